#pragma once
// What the three single-column kinds share: the constructor's base fields and
// the shape of their check (test the column's values, mark the violating rows,
// return the violation record).
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "common/column_buffer.hpp"
#include "constraints/value_tests.hpp"
#include "constraints/stat_rule_object.hpp"

namespace drift {
namespace py = pybind11;

// A new rule with the base fields for ConstraintName.<name_member> and
// ConstraintKind.SINGLE_COLUMN: a fresh id, [], {}, not learned.
template <class Rule>
std::unique_ptr<Rule> new_single_column_rule(const char* name_member) {
    auto rule = std::make_unique<Rule>();
    py::module_ c = py::module_::import("service.core.constraints.constants");
    init_stat_rule(*rule, c.attr("ConstraintName").attr(name_member), c.attr("ConstraintKind").attr("SINGLE_COLUMN"));
    return rule;
}

// The check of a single-column kind on a preprocessed payload. Reads the
// column name (columns[0]), then `learned()` (the content the test needs),
// then the payload's column; `keep_violating(values, learned, rows)` (a test of
// column_tests_py.hpp) narrows the present rows to the violating ones. No
// violating row: {} and `result_df` untouched. Otherwise marks them by the
// marking rule and returns get_violation_info(code, parameters(column, learned)).
template <class Rule, class Learned, class Keep, class Parameters>
py::object check_single_column(Rule& rule, py::handle payload, py::handle result_df, const char* code,
                               Learned learned, Keep keep_violating, Parameters parameters) {
    py::object column = rule.columns[py::int_(0)];
    py::object tested = learned();
    const ColumnBuffer values = column_buffer(payload[column]);
    std::vector<std::size_t> rows = present_rows(values);
    keep_violating(values, tested, rows);
    if (rows.empty()) return py::dict();
    mark_violations(result_df, rule.id, payload, row_flags(values.size, rows));
    // Through the Python object, so a subclass's get_violation_info is honoured.
    py::object self = py::cast(&rule, py::return_value_policy::reference);
    return self.attr("get_violation_info")(code, parameters(column, tested));
}

}  // namespace drift
