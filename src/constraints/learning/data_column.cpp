/*
 * Fills, serialises and restores DataColumnObject records. compute_stats sets the row count, then
 * for numeric types calls set_numeric_stats, which picks a path by element type. Int64 and float64
 * buffers have their present values copied out, sorted once and summarised natively. Any other
 * element type goes through numpy and util, using the same order of steps. Categorical and
 * discrete types also get value counts. data_column_json and data_column_from_json carry the same
 * fields in both directions. Until a field is filled it holds a null handle, and reading it
 * through present_field raises AttributeError.
 */
#include "constraints/learning/data_column.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "common/py_errors.hpp"
#include "common/py_float_width.hpp"
#include "common/kernels/sort.hpp"
#include "common/py_ops.hpp"
#include "constraints/kernels/stats.hpp"
#include "constraints/vocabulary/lookups.hpp"

namespace drift::constraints {

namespace {

bool is_numeric_type(const DataColumnObject& column) {
    return py_eq(column.dtype, column_type("NUMERIC_CONTINUOUS")) ||
           py_eq(column.dtype, column_type("NUMERIC_DISCRETE"));
}

// NUMERIC_DISCRETE is both numeric and counted, so a discrete column gets the numeric summary and
// the value counts.
bool is_counted_type(const DataColumnObject& column) {
    return py_eq(column.dtype, column_type("CATEGORICAL")) || py_eq(column.dtype, column_type("NUMERIC_DISCRETE"));
}

// all(x == values[0] for x in values), evaluated as that generator is.
py::bool_ all_equal_first(py::handle values) {
    for (py::handle x : values) {
        // values[0] is fetched again on each pass, as the Python generator would do. An empty
        // sequence returns true without ever indexing.
        py::object first = values[py::int_(0)];
        if (!py_eq(x, first)) return py::bool_(false);
    }
    return py::bool_(true);
}

// float(v) as the exact float type (a numpy float64 is a float subclass).
py::float_ plain_float(py::handle v) {
    // PyFloat_AsDouble signals failure by returning -1.0, but -1.0 is also a valid value, so only
    // PyErr_Occurred tells the two apart.
    const double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return py::float_(d);
}

// The present values as a new numpy array, sorted ascending: the one sort of
// the column. Integers of modest range are counted; anything else goes to
// numpy's vectorised sort, which beats a native comparison or radix sort.
template <class T>
py::array_t<T> present_sorted_array(std::span<const T> values, const std::vector<std::uint8_t>& missing) {
    // A value is present when its missing flag is clear; a float value must also not be NaN.
    auto is_present = [&](std::size_t i) {
        if (missing[i]) return false;
        if constexpr (std::is_floating_point_v<T>) return !std::isnan(values[i]);
        return true;
    };
    // The first pass counts the present values so the array is allocated at its exact size; the
    // second pass copies them in.
    std::size_t n = 0;
    for (std::size_t i = 0; i < values.size(); ++i) n += is_present(i) ? 1 : 0;
    py::array_t<T> out(static_cast<py::ssize_t>(n));
    T* dst = out.mutable_data();
    for (std::size_t i = 0; i < values.size(); ++i)
        if (is_present(i)) *dst++ = values[i];
    if constexpr (std::is_same_v<T, std::int64_t>) {
        // Counts that stay in cache; wider ranges sort faster in numpy.
        const std::size_t limit = std::min<std::size_t>(2 * n + 1024, std::size_t{1} << 18);
        // Only columns with fewer than 2^31 values try counting_sort. When it returns false, the
        // array falls through to numpy's in-place sort.
        if (n < (std::size_t{1} << 31) && counting_sort(std::span<T>(out.mutable_data(), n), limit)) return out;
    }
    out.attr("sort")();
    return out;
}

template <class T>
void set_native(DataColumnObject& column, std::span<const T> values, const std::vector<std::uint8_t>& missing) {
    // The span passed to numeric_stats points into this array's buffer, so the array must stay
    // alive through that call.
    const py::array_t<T> sorted = present_sorted_array(values, missing);
    set_numeric_fields(column,
                       numeric_stats(std::span<const T>(sorted.data(), static_cast<std::size_t>(sorted.size()))));
}

// Element types the native path does not hold exactly (objects, booleans,
// narrow floats) take the same steps through numpy, so they give numpy's
// results and raise numpy's errors.
void set_generic(DataColumnObject& column, py::object series) {
    // The quartiles are taken twice. The first set comes from the non-null values and gives sparse
    // and the outlier fences. The final stored quartiles come from the trimmed values and
    // overwrite the first set.
    py::module_ np = py::module_::import("numpy");
    py::object values = series.attr("dropna")();
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    auto quartiles = [&](py::handle v) {
        py::list out;
        // An empty input gives three NaN quartiles instead of calling np.percentile.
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
    column.percentiles = quartiles(values.attr("to_numpy")());
    column.sparse = all_equal_first(column.percentiles);
    // The percentiles read here are still the untrimmed quartiles, because the later assignment
    // has not happened yet.
    values = util_attr("remove_outliers")(values, column.percentiles);
    py::object sorted = np.attr("sort")(values.attr("to_numpy")());
    py::object primitive = util_attr("get_primitive_value");
    // If trimming leaves nothing, min, max, mean and std are NaN and count_actual is 0.
    const bool empty = py::len(sorted) == 0;
    column.min = empty ? nan : primitive(np.attr("min")(sorted));
    column.max = empty ? nan : primitive(np.attr("max")(sorted));
    column.mean = empty ? nan : primitive(np.attr("mean")(sorted));
    column.std = empty ? nan : primitive(np.attr("std")(sorted));
    column.count_actual = py::int_(py::len(sorted));
    column.percentiles = quartiles(sorted);
}

}  // namespace

// Only name, dtype and sparse are set; the other fields stay null until compute_stats or
// data_column_from_json fills them.
std::unique_ptr<DataColumnObject> new_data_column(py::object name, py::object dtype) {
    check_str_arg(name, "name");
    auto column = std::make_unique<DataColumnObject>();
    column->name = std::move(name);
    column->dtype = std::move(dtype);
    column->sparse = py::bool_(false);
    return column;
}

const py::object& present_field(const DataColumnObject& column, const py::object& field, const char* attr) {
    // The message names the instance's own type, a subclass included.
    if (!field) raise_no_attribute(py::cast(&column, py::return_value_policy::reference), attr);
    return field;
}

void set_numeric_fields(DataColumnObject& column, NumericStats stats) {
    column.sparse = std::move(stats.sparse);
    column.min = std::move(stats.min);
    column.max = std::move(stats.max);
    column.mean = std::move(stats.mean);
    column.std = std::move(stats.std);
    column.count_actual = std::move(stats.count_actual);
    column.percentiles = std::move(stats.percentiles);
}

// Integer buffers go native. A float buffer goes native only when holds_float64 is true, so
// narrower floats take the generic path. Every other kind also takes the generic path.
void set_numeric_stats(DataColumnObject& column, py::object training_data) {
    py::object series = training_data[column.name];
    ColumnBuffer buf = column_buffer(series);
    if (buf.kind == ColumnBuffer::Kind::Int) {
        set_native(column, std::span<const std::int64_t>(buf.ints(), buf.size), buf.missing);
    } else if (buf.kind == ColumnBuffer::Kind::Float && holds_float64(series)) {
        set_native(column, std::span<const double>(buf.floats(), buf.size), buf.missing);
    } else {
        set_generic(column, series);
    }
}

void compute_stats(DataColumnObject& column, py::object training_data) {
    // count is the frame's full row length, missing values included; count_actual is the count
    // left after trimming.
    column.count = py::int_(py::len(training_data));
    if (is_numeric_type(column)) set_numeric_stats(column, training_data);
    if (is_counted_type(column)) column.value_counts = value_counts_of(training_data[column.name]);
}

py::dict data_column_json(const DataColumnObject& column) {
    py::dict out;
    out["name"] = column.name;
    out["dtype"] = column.dtype.attr("value");
    out["count"] = present_field(column, column.count, "count");
    out["sparse"] = column.sparse;
    // A non-numeric record writes only name, dtype, count and sparse. For a numeric record, each
    // numeric field must be set or present_field raises AttributeError.
    if (is_numeric_type(column)) {
        out["min"] = present_field(column, column.min, "min");
        out["max"] = present_field(column, column.max, "max");
        out["mean"] = present_field(column, column.mean, "mean");
        out["std"] = present_field(column, column.std, "std");
        out["percentiles"] = present_field(column, column.percentiles, "percentiles");
        out["count_actual"] = present_field(column, column.count_actual, "count_actual");
    }
    return out;
}

void data_column_from_json(DataColumnObject& column, py::object json_obj) {
    // get returns None for a missing key, so absent JSON entries become None rather than raising
    // KeyError.
    py::object get = json_obj.attr("get");
    column.count = get("count");
    column.sparse = get("sparse");
    if (!is_numeric_type(column)) return;
    column.min = get("min");
    column.max = get("max");
    column.mean = get("mean");
    column.std = get("std");
    column.percentiles = get("percentiles");
    column.count_actual = get("count_actual");
    // A None sparse is rebuilt from the percentiles: [1.0, 1.0, 1.0] gives True, and [1.0, 2.0,
    // 3.0] gives False.
    if (column.sparse.is_none()) column.sparse = all_equal_first(column.percentiles);
}

}  // namespace drift::constraints
