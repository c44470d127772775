// CategoricalValueProfile: per frequent category of a source column, the
// best-fitting distribution of a numeric target column; payload rows whose
// target value the distribution of their category does not cover violate.
#include <pybind11/pybind11.h>

#include "constraints/category_kind.hpp"
#include "constraints/value_tests.hpp"
#include "constraints/pair_learning.hpp"

namespace py = pybind11;

namespace {

struct SegmentProfileObject : drift::CategoryKindObject {};

py::object check_violations(SegmentProfileObject& rule, py::object payload, py::object result_df) {
    py::object distributions = rule.content.attr("get")("distribution", py::dict());
    return drift::check_category_kind(rule, payload, result_df, distributions, &drift::keep_distribution_outliers,
                                      "KVRDD9004E");
}

}  // namespace

PYBIND11_MODULE(segment_profile, m) {
    m.doc() = "CategoricalValueProfile: fitted distributions of a numeric column per category of another.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    drift::bind_category_kind<SegmentProfileObject>(
        m, "CategoricalValueProfile", "SEGMENT_PROFILE",
        "Two-column constraint: for each frequent category of the source column, the best-fitting "
        "distribution of the numeric target column; payload rows outside it violate.")
        .def(
            "learn_constraints",
            [](SegmentProfileObject& rule, py::object source_column, py::object target_column,
               py::object training_data) {
                drift::learn_segment_profile(drift::self_of(rule), source_column, target_column, training_data);
            },
            py::arg("source_column"), py::arg("target_column"), py::arg("training_data"),
            "Fit the target's distribution for each source category holding at least 2% of the rows, "
            "on the category's values trimmed by their own quartile fences.")
        .def("_check_violations", &check_violations, py::arg("payload"), py::arg("result_df"),
             "Mark the payload rows outside the distribution of their category; the violation record "
             "or an empty map.")
        .def(
            "from_json",
            [](SegmentProfileObject& rule, py::object json_obj, py::object /*columns*/) {
                drift::category_kind_from_json(rule, json_obj);
            },
            py::arg("json_obj"), py::arg("columns") = py::dict(),
            "Restore the constraint from its constraint JSON; `columns` is accepted and ignored.");
}
