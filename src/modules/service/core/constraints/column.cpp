// service.core.constraints.column: DataColumn, the statistics record of one
// feature column and its column JSON.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>

#include <limits>
#include <span>

#include "common/column_buffer.hpp"
#include "common/errors.hpp"
#include "common/float_width.hpp"
#include "common/kernels/sort.hpp"
#include "common/python_ops.hpp"
#include "constraints/kernels/stats.hpp"
#include "constraints/learning/column_stats.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

constexpr const char* kConstants = "service.core.constraints.constants";
constexpr const char* kUtil = "service.core.constraints.util";

// Fields hold a null handle while absent; reading one then raises
// AttributeError as a plain Python attribute would.
struct DataColumn {
    py::object name, dtype, sparse;
    py::object count, value_counts, percentiles, min, max, mean, std, count_actual;
};

py::object column_type(const char* member) {
    return py::module_::import(kConstants).attr("ColumnType").attr(member);
}

bool is_numeric_type(const DataColumn& c) {
    return drift::py_eq(c.dtype, column_type("NUMERIC_CONTINUOUS")) ||
           drift::py_eq(c.dtype, column_type("NUMERIC_DISCRETE"));
}

bool is_counted_type(const DataColumn& c) {
    return drift::py_eq(c.dtype, column_type("CATEGORICAL")) || drift::py_eq(c.dtype, column_type("NUMERIC_DISCRETE"));
}

const py::object& present(const py::object& field, const char* attr) {
    if (!field) {
        PyErr_Format(PyExc_AttributeError, "'DataColumn' object has no attribute '%s'", attr);
        throw py::error_already_set();
    }
    return field;
}

// all(x == values[0] for x in values), evaluated as that generator is.
py::bool_ all_equal_first(py::handle values) {
    for (py::handle x : values) {
        py::object first = values[py::int_(0)];
        if (!drift::py_eq(x, first)) return py::bool_(false);
    }
    return py::bool_(true);
}

// float(v) as the exact float type (a numpy float64 is a float subclass).
py::float_ plain_float(py::handle v) {
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return py::float_(d);
}

// The present values as a new numpy array, sorted ascending: the one sort of
// the column. Integers of modest range are counted; anything else goes to
// numpy's vectorised sort, which beats a native comparison or radix sort.
template <class T>
py::array_t<T> sorted_present(std::span<const T> values, const std::vector<std::uint8_t>& missing) {
    auto is_present = [&](std::size_t i) {
        if (missing[i]) return false;
        if constexpr (std::is_floating_point_v<T>) return !std::isnan(values[i]);
        return true;
    };
    std::size_t n = 0;
    for (std::size_t i = 0; i < values.size(); ++i) n += is_present(i) ? 1 : 0;
    py::array_t<T> out(static_cast<py::ssize_t>(n));
    T* dst = out.mutable_data();
    for (std::size_t i = 0; i < values.size(); ++i)
        if (is_present(i)) *dst++ = values[i];
    if constexpr (std::is_same_v<T, std::int64_t>) {
        // Counts that stay in cache; wider ranges sort faster in numpy.
        const std::size_t limit = std::min<std::size_t>(2 * n + 1024, std::size_t{1} << 18);
        if (n < (std::size_t{1} << 31) && drift::counting_sort(std::span<T>(out.mutable_data(), n), limit)) return out;
    }
    out.attr("sort")();
    return out;
}

template <class T>
void set_native(DataColumn& c, std::span<const T> values, const std::vector<std::uint8_t>& missing) {
    const py::array_t<T> sorted = sorted_present(values, missing);
    constraints::NumericStats s =
        constraints::numeric_stats(std::span<const T>(sorted.data(), static_cast<std::size_t>(sorted.size())));
    c.sparse = std::move(s.sparse);
    c.min = std::move(s.min);
    c.max = std::move(s.max);
    c.mean = std::move(s.mean);
    c.std = std::move(s.std);
    c.count_actual = std::move(s.count_actual);
    c.percentiles = std::move(s.percentiles);
}

// Element types the native path does not hold exactly (objects, booleans,
// narrow floats) take the same steps through numpy, so they give numpy's
// results and raise numpy's errors.
void set_generic(DataColumn& c, py::object series) {
    py::module_ np = py::module_::import("numpy");
    py::module_ util = py::module_::import(kUtil);
    py::object values = series.attr("dropna")();
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    auto quartiles = [&](py::handle v) {
        py::list out;
        if (py::len(v) == 0) {
            for (int i = 0; i < 3; ++i) out.append(nan);
            return out;
        }
        py::list qs;
        qs.append(25);
        qs.append(50);
        qs.append(75);
        // A zero is stored as 0.0, as the native percentiles give it.
        for (py::handle q : np.attr("percentile")(v, qs)) out.append(py::float_(plain_float(q).cast<double>() + 0.0));
        return out;
    };
    c.percentiles = quartiles(values.attr("to_numpy")());
    c.sparse = all_equal_first(c.percentiles);
    values = util.attr("remove_outliers")(values, c.percentiles);
    py::object sorted = np.attr("sort")(values.attr("to_numpy")());
    py::object gp = util.attr("get_primitive_value");
    const bool empty = py::len(sorted) == 0;
    c.min = empty ? nan : gp(np.attr("min")(sorted));
    c.max = empty ? nan : gp(np.attr("max")(sorted));
    c.mean = empty ? nan : gp(np.attr("mean")(sorted));
    c.std = empty ? nan : gp(np.attr("std")(sorted));
    c.count_actual = py::int_(py::len(sorted));
    c.percentiles = quartiles(sorted);
}

void set_numeric_stats(DataColumn& c, py::object training_data) {
    py::object series = training_data[c.name];
    drift::ColumnBuffer buf = drift::column_buffer(series);
    if (buf.kind == drift::ColumnBuffer::Kind::Int) {
        set_native(c, std::span<const std::int64_t>(buf.ints(), buf.size), buf.missing);
    } else if (buf.kind == drift::ColumnBuffer::Kind::Float && drift::holds_float64(series)) {
        set_native(c, std::span<const double>(buf.floats(), buf.size), buf.missing);
    } else {
        set_generic(c, series);
    }
}

void compute_stats(DataColumn& c, py::object training_data) {
    c.count = py::int_(py::len(training_data));
    if (is_numeric_type(c)) set_numeric_stats(c, training_data);
    if (is_counted_type(c)) c.value_counts = constraints::value_counts_of(training_data[c.name]);
}

py::dict to_json(const DataColumn& c) {
    py::dict out;
    out["name"] = c.name;
    out["dtype"] = c.dtype.attr("value");
    out["count"] = present(c.count, "count");
    out["sparse"] = c.sparse;
    if (is_numeric_type(c)) {
        out["min"] = present(c.min, "min");
        out["max"] = present(c.max, "max");
        out["mean"] = present(c.mean, "mean");
        out["std"] = present(c.std, "std");
        out["percentiles"] = present(c.percentiles, "percentiles");
        out["count_actual"] = present(c.count_actual, "count_actual");
    }
    return out;
}

void from_json(DataColumn& c, py::object json_obj) {
    py::object get = json_obj.attr("get");
    c.count = get("count");
    c.sparse = get("sparse");
    if (!is_numeric_type(c)) return;
    c.min = get("min");
    c.max = get("max");
    c.mean = get("mean");
    c.std = get("std");
    c.percentiles = get("percentiles");
    c.count_actual = get("count_actual");
    if (c.sparse.is_none()) c.sparse = all_equal_first(c.percentiles);
}

template <py::object DataColumn::*Field>
void def_optional(py::class_<DataColumn>& cls, const char* attr, const char* doc) {
    cls.def_property(
        attr, [attr](const DataColumn& c) { return present(c.*Field, attr); },
        [](DataColumn& c, py::object v) { c.*Field = std::move(v); }, doc);
}

}  // namespace

PYBIND11_MODULE(column, m) {
    m.doc() = "Column statistics of the constraint library: the DataColumn record and its JSON form.";
    py::module_::import("numpy");
    py::module_::import("pandas");
    m.attr("ColumnType") = py::module_::import(kConstants).attr("ColumnType");
    py::module_ util = py::module_::import(kUtil);
    m.attr("remove_outliers") = util.attr("remove_outliers");
    m.attr("get_primitive_value") = util.attr("get_primitive_value");

    py::class_<DataColumn> cls(m, "DataColumn", py::dynamic_attr(),
                               "Statistics of one feature column: name, ColumnType, row count, sparse flag, "
                               "numeric summary and value counts.");
    cls.def(py::init([](py::object name, py::object dtype) {
                drift::check_str_arg(name, "name");
                DataColumn c;
                c.name = std::move(name);
                c.dtype = std::move(dtype);
                c.sparse = py::bool_(false);
                return c;
            }),
            py::arg("name"), py::arg("dtype"), "A record of `name` and `dtype`, not sparse and not yet filled.");
    cls.def_readwrite("name", &DataColumn::name, "Label of the column in the training frame.");
    cls.def_readwrite("dtype", &DataColumn::dtype, "ColumnType member of the column.");
    cls.def_readwrite("sparse", &DataColumn::sparse,
                      "True when the 25th, 50th and 75th percentiles of the column's values are equal.");
    def_optional<&DataColumn::count>(cls, "count", "Rows of the training frame, missing values included.");
    def_optional<&DataColumn::value_counts>(cls, "value_counts",
                                            "Counts of the distinct non-missing values, highest first.");
    def_optional<&DataColumn::percentiles>(cls, "percentiles", "25th, 50th and 75th percentile after trimming.");
    def_optional<&DataColumn::min>(cls, "min", "Smallest value after trimming.");
    def_optional<&DataColumn::max>(cls, "max", "Largest value after trimming.");
    def_optional<&DataColumn::mean>(cls, "mean", "Mean of the values after trimming.");
    def_optional<&DataColumn::std>(cls, "std", "Population standard deviation of the values after trimming.");
    def_optional<&DataColumn::count_actual>(cls, "count_actual", "Number of values after trimming.");

    cls.def("compute_stats", &compute_stats, py::arg("training_data"),
            "Fill the record from the training frame: count, then the numeric summary for numeric "
            "types and the value counts for categorical and discrete types.");
    cls.def("set_numeric_stats", &set_numeric_stats, py::arg("training_data"),
            "Fill percentiles, sparse, min, max, mean, std and count_actual from the training frame.");
    cls.def("to_json", &to_json, "The column JSON of this record.");
    cls.def("from_json", &from_json, py::arg("json_obj"),
            "Fill count, sparse and the numeric summary from a column JSON.");
}
