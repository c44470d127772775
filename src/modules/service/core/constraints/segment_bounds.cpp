// CategoricalValueBounds: per frequent category of a source column, the value
// ranges of a numeric target column; payload rows outside every buffered
// range of their category violate.
#include <pybind11/pybind11.h>

#include "bindings/category_check.hpp"
#include "bindings/column_tests_py.hpp"
#include "bindings/kind_json.hpp"
#include "bindings/pair_learning.hpp"
#include "bindings/stat_rule_object.hpp"

namespace py = pybind11;

namespace {

struct SegmentBoundsObject : drift::StatRuleObject {
    py::object source_column;
    py::object target_column;
};

py::dict to_json(SegmentBoundsObject& self) {
    py::list columns;
    columns.append(self.source_column);
    columns.append(self.target_column);
    return drift::constraint_json(self, columns);
}

void from_json(py::object self, py::object json_obj) {
    drift::base_from_json(self, json_obj);
    auto& rule = py::cast<SegmentBoundsObject&>(self);
    py::object get = rule.content.attr("get");
    rule.source_column = get("source_column");
    rule.target_column = get("target_column");
}

py::object check_violations(py::object self, py::object payload, py::object result_df) {
    auto& rule = py::cast<SegmentBoundsObject&>(self);
    py::object ranges = rule.content.attr("__getitem__")("ranges");
    const bool violated = drift::mark_category_outliers(payload, result_df, rule.id, rule.source_column,
                                                        rule.target_column, ranges, &drift::keep_range_outliers);
    if (!violated) return py::dict();
    return self.attr("get_violation_info")("KVRDD9005E", rule.columns);
}

}  // namespace

PYBIND11_MODULE(segment_bounds, m) {
    m.doc() = "CategoricalValueBounds: value ranges of a numeric column per category of another.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    py::class_<SegmentBoundsObject, drift::StatRuleObject>(
        m, "CategoricalValueBounds", py::dynamic_attr(),
        "Two-column constraint: for each frequent category of the source column, the value ranges of "
        "the numeric target column; payload rows outside all buffered ranges of their category violate.")
        .def(py::init([] {
                 auto rule = std::make_unique<SegmentBoundsObject>();
                 py::module_ c = py::module_::import("service.core.constraints.constants");
                 drift::init_stat_rule(*rule, c.attr("ConstraintName").attr("SEGMENT_BOUNDS"),
                                       c.attr("ConstraintKind").attr("TWO_COLUMN"));
                 rule->source_column = py::none();
                 rule->target_column = py::none();
                 rule->content = py::dict();
                 return rule;
             }),
             "A new, unlearned constraint with a fresh id.")
        .def_readwrite("source_column", &SegmentBoundsObject::source_column, "Name of the source column, or None.")
        .def_readwrite("target_column", &SegmentBoundsObject::target_column, "Name of the target column, or None.")
        .def(
            "learn_constraints",
            [](py::object self, py::object source_column, py::object target_column, py::object training_data) {
                drift::learn_segment_bounds(self, source_column, target_column, training_data);
            },
            py::arg("source_column"), py::arg("target_column"), py::arg("training_data"),
            "Learn the target's value ranges for each source category holding at least 2% of the rows.")
        .def("to_json", &to_json, "The constraint JSON; \"columns\" is [source_column, target_column].")
        .def("_check_violations", &check_violations, py::arg("payload"), py::arg("result_df"),
             "Mark the payload rows outside every buffered range of their category; the violation "
             "record or an empty map.")
        .def("from_json", &from_json, py::arg("json_obj"),
             "Restore the constraint from its constraint JSON, with both column names from the content.");
}
