#include "constraints/checks/categorical_value_check.hpp"

#include <algorithm>
#include <optional>

#include "constraints/kernels/grouping.hpp"

namespace drift::constraints {

void categorical_value_outliers(PayloadColumns& payload, const Present& present, py::handle source,
                                py::handle target, py::handle category_map, KeepOutliers keep_outliers,
                                std::vector<std::size_t>& found) {
    std::vector<py::object> keys;
    for (py::handle k : py::iter(category_map)) keys.push_back(py::reinterpret_borrow<py::object>(k));
    if (keys.empty()) return;

    const KeyType type = payload.key_type(source, keys, present);
    std::vector<py::object> converted;
    std::vector<std::optional<std::size_t>> value_of_key;  // position in `converted`
    for (const auto& k : keys) {
        auto c = convert_key(k, type);
        value_of_key.push_back(c ? std::optional<std::size_t>(converted.size()) : std::nullopt);
        if (c) converted.push_back(std::move(*c));
    }
    const ValueRows matched = payload.rows_per_value(source, converted);

    // Tested rows given by exactly the source and a float target's masks: a row
    // without a target value holds NaN, which no test flags, so a category's
    // rows go to the test whole once one of them has a target value, and the
    // rows the test keeps are sifted after it (an empty range list keeps all).
    const bool test_whole = present.missing.size() == 2 && present.first == payload.buffer(source).missing.data() &&
                            present.second == payload.buffer(target).missing.data() &&
                            payload.buffer(target).kind == ColumnBuffer::Kind::Float;
    const ColumnBuffer* target_values = nullptr;
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!value_of_key[i]) continue;
        rows.clear();
        if (test_whole) {
            matched.for_each_row(*value_of_key[i], [&](std::size_t r) { rows.push_back(r); });
            if (std::none_of(rows.begin(), rows.end(), [&](std::size_t r) { return present.at(r); })) continue;
        } else if (present.every()) {
            matched.for_each_row(*value_of_key[i], [&](std::size_t r) { rows.push_back(r); });
            if (rows.empty()) continue;
        } else {
            matched.for_each_row(*value_of_key[i], [&](std::size_t r) {
                if (present.at(r)) rows.push_back(r);
            });
            if (rows.empty()) continue;
        }
        if (!target_values) target_values = &payload.buffer(target);
        keep_outliers(payload.tests(), *target_values, category_map.attr("__getitem__")(keys[i]), rows);
        for (std::size_t r : rows)
            if (!test_whole || present.at(r)) found.push_back(r);
    }
    // Keys that convert to equal values select the same rows.
    sort_distinct_rows(found);
}

}  // namespace drift::constraints
