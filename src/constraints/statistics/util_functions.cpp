/*
 * Carries out the util functions in two ways: native kernels for plain Python ints and floats and
 * for integer or float64 pandas series, and a fallback that repeats the same steps through Python
 * operators and numpy so that other types get numpy's results and errors. Each public function
 * first checks its arguments (exact_number, plain_real, exact_native, native_interval). It runs a
 * kernel only when every argument passes, and otherwise falls through to the Python path. Range
 * building sorts the present values, splits them at wide gaps and turns each group into a record
 * dict.
 */
#include "constraints/statistics/util_functions.hpp"

#include <pybind11/numpy.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "common/py_errors.hpp"
#include "common/py_float_width.hpp"
#include "common/py_text.hpp"
#include "common/py_ops.hpp"
#include "constraints/kernels/outlier_intervals.hpp"
#include "constraints/kernels/ranges.hpp"
#include "constraints/kernels/stats.hpp"
#include "constraints/vocabulary/lookups.hpp"
#include "constraints/statistics/distribution_fit.hpp"
#include "constraints/statistics/range_records.hpp"

namespace drift::constraints {

namespace {

// Imports on every call; after the first import, Python's module cache turns this into a
// dictionary lookup.
py::module_ numpy() { return py::module_::import("numpy"); }

// `value < lower` if that holds, else `value > upper` (evaluated only then).
template <class Upper>
bool outside(py::handle value, py::handle lower, Upper upper) {
    // Taking the upper bound as a callable means its Python arithmetic, and any error it raises,
    // happens only when the value is not below lower, like Python's short-circuiting `or`.
    if (truthy(rich_compare(value, lower, Py_LT))) return true;
    return truthy(rich_compare(value, upper(), Py_GT));
}

// pandas is imported at each call, and subclasses of Series also count as series.
bool is_series(py::handle x) { return py::isinstance(x, py::module_::import("pandas").attr("Series")); }

// Whether the buffer holds the series' own numbers without rounding:
// every integer width (widened to int64) and 64-bit floats. Narrower
// floats stay with numpy so they keep numpy's float32 arithmetic.
bool exact_native(const ColumnBuffer& buf, py::handle series) {
    if (buf.kind == ColumnBuffer::Kind::Int) return true;
    return buf.kind == ColumnBuffer::Kind::Float && holds_float64(series);
}

// A plain int or float argument as a double; false when it is something else
// or out of the double range (numpy then decides what happens).
bool plain_real(py::handle v, double& out) {
    // PyLong_Check also accepts bool, and PyFloat_Check accepts float subclasses such as
    // numpy.float64. An int too large for a double makes PyFloat_AsDouble raise OverflowError,
    // which is cleared here so the caller takes the numpy path.
    if (!PyFloat_Check(v.ptr()) && !PyLong_Check(v.ptr())) return false;
    out = PyFloat_AsDouble(v.ptr());
    if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

// Converts any number, numpy scalars included, to an exact Python int; a failure is rethrown as
// the pending Python exception.
py::object python_int(py::handle v) {
    PyObject* r = PyNumber_Long(v.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Numbers that the native tests take exactly as Python would: an int (the
// exact type, within int64) or a float (numpy's float64 included).
struct ExactNumber {
    bool ok = false, is_int = false;
    std::int64_t integer = 0;
    double real = 0;
};

ExactNumber exact_number(py::handle v) {
    ExactNumber number;
    // The exact-type test rejects bool and other int subclasses, so True and False give ok ==
    // false and go through Python.
    if (Py_IS_TYPE(v.ptr(), &PyLong_Type)) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        // For example, 2**63 sets overflow and leaves the number not ok.
        if (overflow != 0 || (x == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return number;
        }
        number.ok = number.is_int = true;
        number.integer = x;
        // The double copy serves tests built from float bounds; ints beyond 2**53 may round there.
        number.real = static_cast<double>(x);
    } else if (PyFloat_Check(v.ptr())) {
        number.ok = true;
        number.real = PyFloat_AS_DOUBLE(v.ptr());
    }
    return number;
}

template <class Test>
bool exact_outside(const Test& t, const ExactNumber& v) {
    // Chooses the int64 or double overload, so integer values are compared without going through a
    // double.
    return v.is_int ? t.outside(v.integer) : t.outside(v.real);
}

[[noreturn]] void raise_empty_last() {
    // The message matches what numpy raises for values[-1] on an empty array, so an empty or
    // all-null column fails the same way on both paths.
    raise_py(PyExc_IndexError, "index -1 is out of bounds for axis 0 with size 0");
}

template <class T>
py::list ranges_of(std::span<const T> values, const std::vector<std::uint8_t>& missing, double buffer) {
    std::vector<T> sorted = sorted_present(values, missing);
    // Covers a column whose values are all missing, as well as an empty one.
    if (sorted.empty()) raise_empty_last();
    return range_records(split_ranges_sorted(std::span<const T>(sorted), buffer));
}

bool is_integer_value_type(py::handle v) {
    // Exact int and exact float are decided without numpy; any other value is tested by
    // numpy.issubdtype on its type.
    if (Py_IS_TYPE(v.ptr(), &PyLong_Type)) return true;
    if (Py_IS_TYPE(v.ptr(), &PyFloat_Type)) return false;
    py::module_ np = numpy();
    return truthy(np.attr("issubdtype")(py::type::of(v), np.attr("integer")));
}

// Plain value with float loc and scale: the native interval, same arithmetic.
template <class Make>
bool native_interval(py::handle value, py::handle loc, py::handle scale, Make make, bool& result) {
    const ExactNumber v = exact_number(value);
    // The value must be an exact number, and loc and scale must both be floats (float subclasses
    // included); `result` is written only when this returns true.
    if (!v.ok || !PyFloat_Check(loc.ptr()) || !PyFloat_Check(scale.ptr())) return false;
    result = exact_outside(make(PyFloat_AS_DOUBLE(loc.ptr()), PyFloat_AS_DOUBLE(scale.ptr())), v);
    return true;
}

}  // namespace

// ---- plain values, trimming, ranges, membership ------------------------

py::object get_primitive_value(py::object num) {
    // Exact types come back unchanged; a subclass such as numpy.float64 is not exact, so its
    // item() gives the plain number.
    if (Py_IS_TYPE(num.ptr(), &PyLong_Type) || Py_IS_TYPE(num.ptr(), &PyFloat_Type)) return num;
    return num.attr("item")();
}

py::object remove_outliers(py::object column, py::object percentiles) {
    const bool series = is_series(column);
    // A series is filtered by a boolean mask, which yields a new object; any other input is copied
    // first.
    py::object copy = series ? py::object(column) : column.attr("copy")();
    // Worked example: first 10, last 30 gives iqr 20, lower -20 and upper 60.
    py::object last = percentiles[py::int_(-1)];
    py::object first = percentiles[py::int_(0)];
    py::object iqr = last - first;
    py::object factor = py::float_(1.5);
    py::object lower = first - iqr * factor;
    py::object upper = last + iqr * factor;

    if (series) {
        ColumnBuffer buf = column_buffer(column);
        py::array_t<bool> keep(static_cast<py::ssize_t>(buf.size));
        bool* kept = keep.mutable_data();
        // The native fences are used only when both fences came out as floats (numpy.float64
        // included); an int fence, or a Decimal, takes the pandas comparison.
        if (exact_native(buf, column) && PyFloat_Check(lower.ptr()) && PyFloat_Check(upper.ptr())) {
            const Fences fences{PyFloat_AsDouble(lower.ptr()), PyFloat_AsDouble(upper.ptr())};
            for (std::size_t i = 0; i < buf.size; ++i) {
                // Missing rows are kept, just as the fallback treats NA comparisons as not
                // outside.
                if (buf.missing[i]) {
                    kept[i] = true;
                } else if (buf.kind == ColumnBuffer::Kind::Int) {
                    // Integer values are compared against the double fences as doubles.
                    kept[i] = fences.keeps(static_cast<double>(buf.ints()[i]));
                } else {
                    kept[i] = fences.keeps(buf.floats()[i]);
                }
            }
        } else {
            // Comparisons by pandas; a missing value (NA) is never outside.
            py::object out = rich_compare(column, lower, Py_LT) | rich_compare(column, upper, Py_GT);
            py::array_t<bool> outside_arr =
                out.attr("to_numpy")(py::arg("dtype") = py::str("bool"), py::arg("na_value") = false);
            const bool* outside_rows = outside_arr.data();
            for (std::size_t i = 0; i < buf.size; ++i) kept[i] = !outside_rows[i];
        }
        // The mask keeps row order and index labels.
        return column[keep];
    }
    // Anything else goes through its own operations, dropping by label.
    py::object outliers = copy[rich_compare(copy, lower, Py_LT) | rich_compare(copy, upper, Py_GT)];
    return copy.attr("drop")(outliers.attr("index"));
}

py::object get_numeric_ranges(py::object data, py::object buffer) {
    double split_buffer = 0;
    // The native path needs a series and a buffer that is a plain int or float within the double
    // range.
    if (is_series(data) && plain_real(buffer, split_buffer)) {
        ColumnBuffer buf = column_buffer(data);
        if (exact_native(buf, data)) {
            if (buf.kind == ColumnBuffer::Kind::Int)
                return ranges_of(std::span<const std::int64_t>(buf.ints(), buf.size), buf.missing, split_buffer);
            return ranges_of(std::span<const double>(buf.floats(), buf.size), buf.missing, split_buffer);
        }
    }
    // Other element types: the same steps with numpy's own arithmetic.
    py::module_ np = numpy();
    // dropna, to_numpy and sort; an empty result raises IndexError at values[-1] on the next
    // lines.
    py::array values = np.attr("sort")(data.attr("dropna")().attr("to_numpy")());
    const py::ssize_t n = values.size();
    py::object last = values[py::int_(-1)];
    py::object first = values[py::int_(0)];
    py::object span = last - first;
    // Worked example: values [1, 2, 3, 40] with buffer 0.1 give span 39 and threshold 3.9, which
    // becomes 4 for an integer dtype.
    py::object threshold = buffer * span;
    if (truthy(np.attr("issubdtype")(values.attr("dtype"), np.attr("integer"))))
        threshold = np.attr("ceil")(threshold);
    py::object starts =
        np.attr("flatnonzero")(rich_compare(np.attr("diff")(values), threshold, Py_GT)) + py::int_(1);
    const double min_size = static_cast<double>(n) * 0.005;
    py::list out;
    for (py::handle group : np.attr("split")(values, starts)) {
        const py::ssize_t size = py::len(group);
        // The group size must strictly exceed n * 0.005; with n = 1000, a group of exactly 5
        // values is dropped.
        if (!(static_cast<double>(size) > min_size)) continue;
        py::dict rec;
        // Converts numpy scalars to plain Python numbers for the record.
        rec["min"] = get_primitive_value(group[py::int_(0)]);
        rec["max"] = get_primitive_value(group[py::int_(-1)]);
        rec["count"] = py::int_(size);
        out.append(std::move(rec));
    }
    return out;
}

py::object get_min_max_buffer(py::object col_min, py::object col_max) {
    py::object constant = util_attr("RANGE_BUFFER_CONSTANT");
    py::object margin = constant * (col_max - col_min);
    // With any non-integer bound the margin is returned unrounded.
    if (!(is_integer_value_type(col_min) && is_integer_value_type(col_max))) return margin;
    py::module_ np = numpy();
    py::object ceiling = np.attr("ceil")(margin);
    // numpy's integer conversion wraps silently outside int64; keep such a
    // margin exact as a Python int instead.
    const double rounded = PyFloat_AsDouble(ceiling.ptr());
    // An error in the conversion is rethrown as the pending Python exception.
    if (rounded == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    constexpr double kTwo63 = 9223372036854775808.0;
    // Inside [-2**63, 2**63) the ceiling becomes a numpy integer; for example, a margin of 2.5
    // gives 3.
    if (rounded >= -kTwo63 && rounded < kTwo63) return ceiling.attr("astype")(py::type::of(py::int_(0)));
    // Outside that range the exact Python int keeps the full value.
    return python_int(ceiling);
}

// numpy integer bounds keep numpy's arithmetic with the numpy margin (a
// Python int would take the bound's own narrow type).
py::object int_bounds_margin(py::object margin, py::handle col_min, py::handle col_max) {
    // Only when both bounds are exact Python ints does the margin become a Python int, so col_min
    // - margin uses Python's unbounded arithmetic.
    if (Py_IS_TYPE(col_min.ptr(), &PyLong_Type) && Py_IS_TYPE(col_max.ptr(), &PyLong_Type) &&
        !Py_IS_TYPE(margin.ptr(), &PyLong_Type))
        return python_int(margin);
    return margin;
}

bool is_min_max_outlier(py::object value, py::object col_min, py::object col_max) {
    // Plain ints and floats: the native buffered-range test, same arithmetic.
    const ExactNumber v = exact_number(value), lo = exact_number(col_min), hi = exact_number(col_max);
    py::object constant = util_attr("RANGE_BUFFER_CONSTANT");
    // The native test needs all three arguments to be exact numbers and the constant to be an
    // exact float.
    if (v.ok && lo.ok && hi.ok && Py_IS_TYPE(constant.ptr(), &PyFloat_Type)) {
        const double fraction = PyFloat_AS_DOUBLE(constant.ptr());
        // Two int bounds use the integer range; any float bound switches to the double range.
        const BufferedRange range = lo.is_int && hi.is_int ? buffered_range(lo.integer, hi.integer, fraction)
                                                           : buffered_range(lo.real, hi.real, fraction);
        return exact_outside(range, v);
    }
    // Fallback: the margin follows get_min_max_buffer's rules, and Python operators do the
    // comparisons.
    py::object margin = int_bounds_margin(get_min_max_buffer(col_min, col_max), col_min, col_max);
    return outside(value, col_min - margin, [&] { return col_max + margin; });
}

bool is_categorical_outlier(py::object value, py::object frequency_distribution) {
    check_dict_arg(frequency_distribution, "frequency_distribution");
    // Text forms compare by their characters, as str() gives them.
    std::string value_scratch, key_scratch;
    const std::string text(text_form(value.ptr(), value_scratch));
    for (py::handle key : frequency_distribution.attr("keys")())
        if (text_form(key.ptr(), key_scratch) == text) return false;
    return true;
}

// ---- distributions ------------------------------------------------------

bool is_uniform_outlier(py::object value, py::object loc, py::object scale) {
    bool native = false;
    if (native_interval(value, loc, scale, uniform_interval, native)) return native;
    // Fallback: outside when value < loc or value > loc + scale.
    return outside(value, loc, [&] { return loc + scale; });
}

bool is_norm_outlier(py::object value, py::object loc, py::object scale) {
    bool native = false;
    if (native_interval(value, loc, scale, norm_interval, native)) return native;
    py::object six = py::int_(6);
    // Fallback interval: loc ± 6·scale.
    return outside(value, loc - six * scale, [&] { return loc + six * scale; });
}

bool is_expon_outlier(py::object value, py::object loc, py::object scale) {
    bool native = false;
    if (native_interval(value, loc, scale, expon_interval, native)) return native;
    // Worked example: loc 0 and scale 10 flag values below -1 or above 92.1.
    return outside(value, loc - py::float_(0.1) * scale, [&] { return loc + py::float_(9.21) * scale; });
}

bool is_beta_outlier(py::object value, py::object loc, py::object scale) {
    bool native = false;
    if (native_interval(value, loc, scale, beta_interval, native)) return native;
    return outside(value, loc, [&] { return loc + scale; });
}

bool is_distribution_outlier(py::object value, py::object distribution) {
    using Kind = DistributionRecord::Kind;
    const DistributionRecord record = read_distribution(distribution);
    switch (record.kind) {
        // A beta record is never reported as an outlier by this dispatch.
        case Kind::Beta: return false;
        case Kind::Expon: return is_expon_outlier(value, record.loc, record.scale);
        case Kind::Norm: return is_norm_outlier(value, record.loc, record.scale);
        case Kind::Uniform: return is_uniform_outlier(value, record.loc, record.scale);
    }
    // Reached only for a kind value outside the enumerators.
    return false;
}

}  // namespace drift::constraints
