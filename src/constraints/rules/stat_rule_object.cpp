/*
 * Fills a new rule's base fields, and marks the violating payload rows in a results frame by
 * matching their scoring_id.
 */
#include "constraints/rules/stat_rule_object.hpp"

#include <pybind11/numpy.h>

namespace drift::constraints {

void init_stat_rule(StatRuleObject& rule, py::object name, py::object kind) {
    rule.name = std::move(name);
    // str of the uuid4 gives its hyphenated text form.
    rule.id = py::str(py::module_::import("uuid").attr("uuid4")());
    rule.kind = std::move(kind);
    rule.columns = py::list();
    rule.content = py::dict();
    rule.constraint_learned = py::bool_(false);
}

void mark_violations(py::handle result_df, py::handle constraint_id, py::handle payload_df,
                     const std::vector<std::uint8_t>& violating) {
    bool any = false;
    for (auto v : violating) any = any || v;
    // When no flag is set, result_df is left untouched.
    if (!any) return;
    py::array_t<bool> mask(static_cast<py::ssize_t>(violating.size()));
    auto m = mask.mutable_unchecked<1>();
    for (std::size_t i = 0; i < violating.size(); ++i) m(static_cast<py::ssize_t>(i)) = violating[i] != 0;
    // Subscripted as Python does, so a frame that is no frame fails as it would there.
    py::object ids = payload_df[py::str("scoring_id")].attr("to_numpy")()[mask];
    // Matching by scoring_id rather than by position marks every results row sharing a violating
    // id: payload ids [7, 9] with flags [0, 1] mark all result rows whose scoring_id is 9.
    py::object rows = result_df[py::str("scoring_id")].attr("isin")(ids);
    result_df.attr("loc").attr("__setitem__")(py::make_tuple(rows, constraint_id), 1);
}

}  // namespace drift::constraints
