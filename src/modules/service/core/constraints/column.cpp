// service.core.constraints.column: DataColumn, the statistics record of one
// feature column and its column JSON.
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "constraints/learning/data_column.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::DataColumnObject;

namespace {

// A field that reads as a missing attribute until it is set.
template <py::object DataColumnObject::*Field>
void def_optional(py::class_<DataColumnObject>& cls, const char* attr, const char* doc) {
    // The getter captures `attr` so present_field can name the attribute when the field is unset.
    // The setter stores any value, None included, with no type check. Because `Field` is a
    // template argument, each call of def_optional creates a separate getter/setter pair bound to
    // one member.
    cls.def_property(
        attr,
        [attr](const DataColumnObject& column) { return constraints::present_field(column, column.*Field, attr); },
        [](DataColumnObject& column, py::object value) { column.*Field = std::move(value); }, doc);
}

}  // namespace

// Loading this module also loads numpy, pandas, the constants module and the util module. The
// statistics code can then rely on them being present.
PYBIND11_MODULE(column, m) {
    m.doc() = "Column statistics of the constraint library: the DataColumn record and its JSON form.";
    py::module_::import("numpy");
    py::module_::import("pandas");
    // ColumnType and the two util helpers are re-exported as module attributes, so code that looks
    // them up on this module finds the same objects as in their home modules.
    m.attr("ColumnType") = py::module_::import("service.core.constraints.constants").attr("ColumnType");
    py::module_ util = py::module_::import("service.core.constraints.util");
    m.attr("remove_outliers") = util.attr("remove_outliers");
    m.attr("get_primitive_value") = util.attr("get_primitive_value");

    // py::dynamic_attr lets Python attach extra attributes to a DataColumn beyond the bound
    // fields.
    py::class_<DataColumnObject> cls(m, "DataColumn", py::dynamic_attr(),
                                     "Statistics of one feature column: name, ColumnType, row count, sparse flag, "
                                     "numeric summary and value counts.");
    // Only name and dtype are set here; sparse starts false. The statistics read as missing
    // attributes until compute_stats, set_numeric_stats or from_json fills them.
    drift::add_init(cls, "A record of `name` and `dtype`, not sparse and not yet filled.",
                    &constraints::new_data_column, py::arg("name"), py::arg("dtype"));
    // name, dtype and sparse are plain read-write members: they always read a value, unlike the
    // optional statistics below.
    cls.def_readwrite("name", &DataColumnObject::name, "Label of the column in the training frame.");
    cls.def_readwrite("dtype", &DataColumnObject::dtype, "ColumnType member of the column.");
    cls.def_readwrite("sparse", &DataColumnObject::sparse,
                      "True when the 25th, 50th and 75th percentiles of the column's values are equal.");
    def_optional<&DataColumnObject::count>(cls, "count", "Rows of the training frame, missing values included.");
    def_optional<&DataColumnObject::value_counts>(cls, "value_counts",
                                                  "Counts of the distinct non-missing values, highest first.");
    def_optional<&DataColumnObject::percentiles>(cls, "percentiles",
                                                 "25th, 50th and 75th percentile after trimming.");
    def_optional<&DataColumnObject::min>(cls, "min", "Smallest value after trimming.");
    def_optional<&DataColumnObject::max>(cls, "max", "Largest value after trimming.");
    def_optional<&DataColumnObject::mean>(cls, "mean", "Mean of the values after trimming.");
    def_optional<&DataColumnObject::std>(cls, "std", "Population standard deviation of the values after trimming.");
    def_optional<&DataColumnObject::count_actual>(cls, "count_actual", "Number of values after trimming.");

    // compute_stats dispatches on dtype. Numeric types get the numeric summary, categorical and
    // discrete types get value_counts. So on a record of one kind, the other kind's fields stay
    // missing.
    drift::add_method(cls, "compute_stats",
                      "Fill the record from the training frame: count, then the numeric summary for numeric "
                      "types and the value counts for categorical and discrete types.",
                      &constraints::compute_stats, py::arg("training_data"));
    drift::add_method(cls, "set_numeric_stats",
                      "Fill percentiles, sparse, min, max, mean, std and count_actual from the training frame.",
                      &constraints::set_numeric_stats, py::arg("training_data"));
    drift::add_method(cls, "to_json", "The column JSON of this record.", &constraints::data_column_json);
    // from_json restores count, sparse and the numeric summary but not value_counts; that field
    // stays unset after reading a column JSON.
    drift::add_method(cls, "from_json", "Fill count, sparse and the numeric summary from a column JSON.",
                      &constraints::data_column_from_json, py::arg("json_obj"));
}
