/*
 * Finds the payload rows whose target value fails a per-category test and marks them in the
 * results frame. The map's keys are converted by the source column's type, and all converted keys
 * are matched against that column in one pass. Each matched key then has its rows narrowed by the
 * caller's test. A byte flag per payload row gathers the failing rows, so a row is marked once
 * even when several keys select it.
 */
#include "constraints/category_check.hpp"

#include <optional>

#include "constraints/category_keys.hpp"
#include "constraints/category_match.hpp"
#include "constraints/stat_rule_object.hpp"

namespace drift {

bool mark_category_outliers(py::handle payload, py::handle result_df, py::handle constraint_id,
                            py::handle source_name, py::handle target_name, py::handle category_map,
                            const KeepOutliers& keep_outliers) {
    std::vector<py::object> keys;
    for (py::handle k : py::iter(category_map)) keys.push_back(py::reinterpret_borrow<py::object>(k));
    // An empty map returns false before either column is read.
    if (keys.empty()) return false;

    py::object source = payload.attr("__getitem__")(source_name);
    const KeyType type = key_type_of(source, keys);
    std::vector<py::object> converted;
    std::vector<std::optional<std::size_t>> value_of_key;  // position in `converted`
    for (const auto& k : keys) {
        auto c = convert_key(k, type);
        // A key gets nothing here when convert_key finds that no value of the column's type can
        // equal it; the loop below skips such a key. For example, keys "1" and "x" against an
        // integer column give positions 0 and nothing.
        value_of_key.push_back(c ? std::optional<std::size_t>(converted.size()) : std::nullopt);
        if (c) converted.push_back(std::move(*c));
    }
    const auto rows_of = match_values(source, converted).rows_per_value();

    std::optional<ColumnBuffer> target;
    std::vector<std::uint8_t> flags(static_cast<std::size_t>(py::len(payload)), 0);
    bool any = false;
    try {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!value_of_key[i] || rows_of[*value_of_key[i]].empty()) continue;
            std::vector<std::size_t> rows = rows_of[*value_of_key[i]];
            // The target column is built only when the first key that has rows is reached.
            if (!target) target = column_buffer(payload.attr("__getitem__")(target_name));
            keep_outliers(*target, category_map.attr("__getitem__")(keys[i]), rows);
            for (std::size_t r : rows) flags[r] = 1;
            any = any || !rows.empty();
        }
    } catch (py::error_already_set&) {
        // The flags hold only the rows of keys whose test has already finished. Those rows are
        // marked before the error is re-raised.
        if (any) mark_violations(result_df, constraint_id, payload, flags);
        throw;
    }
    if (any) mark_violations(result_df, constraint_id, payload, flags);
    return any;
}

}  // namespace drift
