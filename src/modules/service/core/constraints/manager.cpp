// StatRuleMgr: learning a constraint set and checking scoring payloads against one.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "bindings/errors.hpp"

namespace py = pybind11;

namespace {

struct StatRuleMgrObject {};

py::object constants() { return py::module_::import("service.core.constraints.constants"); }

py::object learn_constraints(py::object training_data, py::object feature_columns, py::object categorical_columns,
                             py::object progress_bar, py::object callback, py::object enable_two_col_learner) {
    py::object learner = py::module_::import("service.core.constraints.learner").attr("StatRuleLearner")(
        training_data, feature_columns, categorical_columns, progress_bar, callback);
    return learner.attr("learn_constraints")(py::arg("enable_two_col_learner") = enable_two_col_learner);
}

// Rows of different lengths would be padded with missing values by the frame
// constructor; a payload row must carry exactly one value per field.
void check_row_lengths(py::handle values, py::handle fields) {
    if (!PyList_Check(values.ptr()) && !PyTuple_Check(values.ptr())) return;
    if (!PyList_Check(fields.ptr()) && !PyTuple_Check(fields.ptr())) return;
    const auto n_fields = py::len(fields);
    py::ssize_t i = 0;
    for (py::handle row : values) {
        if (PyList_Check(row.ptr()) || PyTuple_Check(row.ptr())) {
            const auto n = py::len(row);
            if (n != n_fields)
                drift::raise_py(PyExc_ValueError, "Row " + std::to_string(i) + " of the payload values has " +
                                                      std::to_string(n) + " values, expected one per field (" +
                                                      std::to_string(n_fields) + ")");
        }
        ++i;
    }
}

// Entries of a kind's result go into `violations` in run order.
void merge(py::dict& violations, py::handle result) {
    for (auto item : py::reinterpret_borrow<py::dict>(result)) violations[item.first] = item.second;
}

py::tuple check_violations(py::object constraints_set, py::object payload) {
    drift::check_dict_arg(payload, "payload");
    if (payload.is_none()) drift::raise_py(PyExc_TypeError, "'NoneType' object is not subscriptable");
    py::dict violations;

    py::object values = payload["values"];
    py::object fields = payload["fields"];
    check_row_lengths(values, fields);
    py::object pd = py::module_::import("pandas");
    py::object np = py::module_::import("numpy");
    py::object payload_df = pd.attr("DataFrame")(values, py::arg("columns") = fields);

    py::list ids(constraints_set.attr("constraints").attr("keys")());
    py::object zeros = np.attr("zeros")(py::make_tuple(py::len(payload_df), py::len(ids)), py::arg("dtype") = np.attr("int64"));
    py::object result_df =
        pd.attr("DataFrame")(zeros, py::arg("columns") = ids, py::arg("index") = payload_df.attr("index"));
    result_df["scoring_id"] = payload_df["scoring_id"];

    py::object names = constants().attr("ConstraintName");
    py::object value_bounds = names.attr("VALUE_BOUNDS"), value_profile = names.attr("VALUE_PROFILE");
    py::object segment_profile = names.attr("SEGMENT_PROFILE"), segment_bounds = names.attr("SEGMENT_BOUNDS");
    py::object discrete = constants().attr("ColumnType").attr("NUMERIC_DISCRETE");
    py::object set_columns = constraints_set.attr("columns");

    for (py::handle ct : constraints_set.attr("single_column_constraints")()) {
        py::object column = set_columns[ct.attr("columns")[py::int_(0)]];
        py::object name = ct.attr("name");
        if (name.is(value_bounds) && py::object(column.attr("dtype")).is(discrete)) continue;
        if (name.is(value_profile) && py::bool_(column.attr("sparse"))) continue;
        merge(violations, ct.attr("check_violations")(payload_df, result_df));
    }
    for (py::handle ct : constraints_set.attr("two_column_constraints")()) {
        py::object name = ct.attr("name");
        if (name.is(segment_profile) && py::bool_(set_columns[ct.attr("target_column")].attr("sparse"))) continue;
        if (name.is(segment_bounds) && py::object(set_columns[ct.attr("target_column")].attr("dtype")).is(discrete)) continue;
        merge(violations, ct.attr("check_violations")(payload_df, result_df));
    }

    py::object marks = result_df.attr("iloc")[py::make_tuple(py::slice(py::none(), py::none(), py::none()),
                                                             py::slice(py::none(), py::int_(-1), py::none()))];
    py::object flagged = marks.attr("sum")(py::arg("axis") = 1).attr("__gt__")(0);
    return py::make_tuple(violations, result_df.attr("loc")[flagged]);
}

}  // namespace

PYBIND11_MODULE(manager, m) {
    m.doc() = "Entry points for learning constraint sets and checking payloads against them.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.entity");
    py::module_::import("service.core.constraints.learner");

    py::class_<StatRuleMgrObject>(m, "StatRuleMgr", py::dynamic_attr(),
                                  "Entry class: learn a constraint set, check a scoring payload against one.")
        .def(py::init<>())
        .def_static("learn_constraints", &learn_constraints, py::arg("training_data"), py::arg("feature_columns"),
                    py::arg("categorical_columns"), py::arg("progress_bar") = false,
                    py::arg("callback") = py::none(), py::arg("enable_two_col_learner") = true,
                    "Learn a new StatRuleSet from a training frame.")
        .def_static("check_violations", &check_violations, py::arg("constraints_set"), py::arg("payload"),
                    "Check a scoring payload {\"fields\", \"values\"} against a set; returns the violations "
                    "map and the flagged rows of the results frame.");
}
