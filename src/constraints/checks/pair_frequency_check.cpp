// The check of PairFrequency: payload rows holding a rare category pair.
#include <algorithm>
#include <unordered_set>
#include <utility>

#include "constraints/checks/kind_checks.hpp"

namespace drift::constraints {

// Each row is matched once to the stored source and target values it equals
// (classes of equal values), and a row is flagged when its pair of classes is
// a rare pair's.
void check_pair_frequency(PayloadColumns& payload, const Present& present, const CheckFields& fields,
                          Violations& found) {
    std::vector<py::object> sources, targets;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;  // (source value, target value)
    for (py::handle rec : py::iter(fields.rare_combinations)) {
        py::object get = rec.attr("get");
        sources.push_back(get("source_value"));
        for (py::handle t : py::iter(get("target_values"))) {
            pairs.emplace_back(sources.size() - 1, targets.size());
            targets.push_back(py::reinterpret_borrow<py::object>(t));
        }
    }
    if (pairs.empty()) return;

    const ValueMatch src = payload.value_classes(fields.source, sources);
    const ValueMatch tgt = payload.value_classes(fields.target, targets);
    const auto n_tgt = static_cast<std::uint64_t>(tgt.n_classes);
    std::unordered_set<std::uint64_t> rare;
    for (auto [s, t] : pairs)
        if (src.value_class[s] >= 0 && tgt.value_class[t] >= 0)
            rare.insert(static_cast<std::uint64_t>(src.value_class[s]) * n_tgt +
                        static_cast<std::uint64_t>(tgt.value_class[t]));
    if (rare.empty()) return;

    std::vector<std::size_t> rows;
    const std::size_t n = std::min(src.row_class.size(), tgt.row_class.size());
    for (std::size_t r = 0; r < n; ++r) {
        const std::int32_t a = src.row_class[r], b = tgt.row_class[r];
        if (a >= 0 && b >= 0 && present.at(r) &&
            rare.count(static_cast<std::uint64_t>(a) * n_tgt + static_cast<std::uint64_t>(b)))
            rows.push_back(r);
    }
    if (rows.empty()) return;
    found = Violations{std::move(rows), "KVRDD9001E", fields.columns};
}

}  // namespace drift::constraints
