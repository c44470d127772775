// FrequencyProfile: the categories a column took in training with their
// counts, and the check that flags payload values never seen there. Values and
// categories match by their text forms (str), so 1 and 1.0 differ.
#include <pybind11/pybind11.h>

#include "bindings/column_buffer.hpp"
#include "bindings/column_tests_py.hpp"
#include "bindings/kind_json.hpp"
#include "bindings/stat_rule_object.hpp"

namespace py = pybind11;

namespace {

struct FrequencyProfileObject : drift::StatRuleObject {};

// A numpy scalar as the plain Python value it holds.
py::object plain(py::handle value, py::handle np_generic) {
    if (py::isinstance(value, np_generic)) return value.attr("item")();
    return py::reinterpret_borrow<py::object>(value);
}

// The value counts (pairs, a dict or a series) as a dict category -> count,
// categories ascending.
py::dict sorted_counts(py::object value_counts) {
    py::object pairs = py::hasattr(value_counts, "items") ? value_counts.attr("items")() : value_counts;
    py::object np_generic = py::module_::import("numpy").attr("generic");
    py::list plain_pairs;
    for (py::handle pair : pairs) {
        py::tuple kv = py::tuple(py::reinterpret_borrow<py::object>(pair));
        if (kv.size() != 2) throw py::value_error("value counts must be (category, count) pairs");
        plain_pairs.append(py::make_tuple(plain(kv[0], np_generic), plain(kv[1], np_generic)));
    }
    // Python's own ordering: categories that do not compare raise its TypeError.
    py::object by_category = py::module_::import("operator").attr("itemgetter")(0);
    py::object ordered = py::module_::import("builtins").attr("sorted")(plain_pairs, py::arg("key") = by_category);
    py::dict out;
    for (py::handle pair : ordered) out[pair[py::int_(0)]] = pair[py::int_(1)];
    return out;
}

void learn_constraints(FrequencyProfileObject& rule, py::object column, py::object /*training_data*/) {
    py::list columns;
    columns.append(column.attr("name"));
    rule.columns = columns;
    rule.content[py::str("frequency_distribution")] = sorted_counts(column.attr("value_counts"));
    rule.constraint_learned = py::bool_(true);
}

py::object check(py::object self, py::object payload, py::object result_df) {
    auto& rule = self.cast<FrequencyProfileObject&>();
    py::object column = rule.columns[py::int_(0)];
    py::object known = rule.content[py::str("frequency_distribution")];

    const drift::ColumnBuffer values = drift::column_buffer(payload[column]);
    std::vector<std::size_t> rows = drift::present_rows(values);
    drift::keep_unknown_categories(values, known, rows);
    if (rows.empty()) return py::dict();

    drift::mark_violations(result_df, rule.id, payload, drift::row_flags(values.size, rows));
    return self.attr("get_violation_info")("KVRDD9006E", rule.columns);
}

}  // namespace

PYBIND11_MODULE(frequency_profile, m) {
    m.doc() = "Frequency profile: the category counts of a categorical or discrete column.";
    py::module_::import("pandas");
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    py::class_<FrequencyProfileObject, drift::StatRuleObject>(
        m, "FrequencyProfile", py::dynamic_attr(),
        "Single-column constraint: the categories of a column with their training counts; payload "
        "values whose text form matches no category violate.")
        .def(py::init([] {
                 auto rule = std::make_unique<FrequencyProfileObject>();
                 py::module_ c = py::module_::import("service.core.constraints.constants");
                 drift::init_stat_rule(*rule, c.attr("ConstraintName").attr("FREQUENCY_PROFILE"),
                                       c.attr("ConstraintKind").attr("SINGLE_COLUMN"));
                 return rule;
             }),
             "A new, unlearned frequency-profile constraint with a fresh id.")
        .def("learn_constraints", &learn_constraints, py::arg("column"), py::arg("training_data"),
             "Store `column.value_counts` as the map category -> count, categories ascending. "
             "`training_data` is not used.")
        .def("_check_violations", &check, py::arg("payload"), py::arg("result_df"),
             "Flag the payload rows whose value's text form matches no learned category; mark them "
             "in `result_df` and return the KVRDD9006E violation record, or {} when none violates.")
        .def("to_json",
             [](const FrequencyProfileObject& rule) { return drift::constraint_json(rule, rule.columns); },
             "The constraint JSON: name, id, kind, columns, content {\"frequency_distribution\": {...}}.")
        .def("from_json", [](py::object self, py::object json_obj) { drift::base_from_json(self, json_obj); },
             py::arg("json_obj"), "Restore the constraint from its constraint JSON.");
}
