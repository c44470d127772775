// service.core.constraints.util: stateless statistics helpers of the
// constraint library (value trimming, value ranges, membership tests,
// distribution fitting and distribution outlier tests).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/column_buffer.hpp"
#include "common/errors.hpp"
#include "common/float_width.hpp"
#include "common/py_text.hpp"
#include "common/python_ops.hpp"
#include "constraints/kernels/distribution.hpp"
#include "constraints/kernels/ranges.hpp"
#include "constraints/kernels/stats.hpp"
#include "constraints/statistics/distribution_fit.hpp"
#include "constraints/statistics/range_records.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

constexpr const char* kModule = "service.core.constraints.util";

py::module_ numpy() { return py::module_::import("numpy"); }

// `value < lower` if that holds, else `value > upper` (evaluated only then).
template <class Upper>
bool outside(py::handle value, py::handle lower, Upper upper) {
    if (drift::truthy(drift::rich_compare(value, lower, Py_LT))) return true;
    return drift::truthy(drift::rich_compare(value, upper(), Py_GT));
}

bool is_series(py::handle x) { return py::isinstance(x, py::module_::import("pandas").attr("Series")); }

// Whether the buffer holds the series' own numbers without rounding:
// every integer width (widened to int64) and 64-bit floats. Narrower
// floats stay with numpy so they keep numpy's float32 arithmetic.
bool exact_native(const drift::ColumnBuffer& buf, py::handle series) {
    if (buf.kind == drift::ColumnBuffer::Kind::Int) return true;
    return buf.kind == drift::ColumnBuffer::Kind::Float && drift::holds_float64(series);
}

// A plain int or float argument as a double; false when it is something else
// or out of the double range (numpy then decides what happens).
bool plain_real(py::handle v, double& out) {
    if (!PyFloat_Check(v.ptr()) && !PyLong_Check(v.ptr())) return false;
    out = PyFloat_AsDouble(v.ptr());
    if (out == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

py::object to_int(py::handle v) {
    PyObject* r = PyNumber_Long(v.ptr());
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// Plain numbers that the native tests take exactly as Python would: an int
// (the exact type, within int64) or a float (numpy's float64 included).
struct Plain {
    bool ok = false, is_int = false;
    std::int64_t i = 0;
    double d = 0;
};

Plain plain_number(py::handle v) {
    Plain p;
    if (Py_IS_TYPE(v.ptr(), &PyLong_Type)) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (overflow != 0 || (x == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return p;
        }
        p.ok = p.is_int = true;
        p.i = x;
        p.d = static_cast<double>(x);
    } else if (PyFloat_Check(v.ptr())) {
        p.ok = true;
        p.d = PyFloat_AS_DOUBLE(v.ptr());
    }
    return p;
}

template <class Test>
bool plain_outside(const Test& t, const Plain& v) {
    return v.is_int ? t.outside(v.i) : t.outside(v.d);
}

[[noreturn]] void raise_empty_last() {
    drift::raise_py(PyExc_IndexError, "index -1 is out of bounds for axis 0 with size 0");
}

// ---- plain values, trimming, ranges, membership ------------------------

py::object get_primitive_value(py::object num) {
    if (Py_IS_TYPE(num.ptr(), &PyLong_Type) || Py_IS_TYPE(num.ptr(), &PyFloat_Type)) return num;
    return num.attr("item")();
}

py::object remove_outliers(py::object column, py::object percentiles) {
    const bool series = is_series(column);
    py::object copy = series ? py::object(column) : column.attr("copy")();
    py::object last = percentiles[py::int_(-1)];
    py::object first = percentiles[py::int_(0)];
    py::object iqr = last - first;
    py::object factor = py::float_(1.5);
    py::object lower = first - iqr * factor;
    py::object upper = last + iqr * factor;

    if (series) {
        drift::ColumnBuffer buf = drift::column_buffer(column);
        py::array_t<bool> keep(static_cast<py::ssize_t>(buf.size));
        bool* k = keep.mutable_data();
        if (exact_native(buf, column) && PyFloat_Check(lower.ptr()) && PyFloat_Check(upper.ptr())) {
            const constraints::Fences f{PyFloat_AsDouble(lower.ptr()), PyFloat_AsDouble(upper.ptr())};
            for (std::size_t i = 0; i < buf.size; ++i) {
                if (buf.missing[i]) {
                    k[i] = true;
                } else if (buf.kind == drift::ColumnBuffer::Kind::Int) {
                    k[i] = f.keeps(static_cast<double>(buf.ints()[i]));
                } else {
                    k[i] = f.keeps(buf.floats()[i]);
                }
            }
        } else {
            // Comparisons by pandas; a missing value (NA) is never outside.
            py::object out = drift::rich_compare(column, lower, Py_LT) | drift::rich_compare(column, upper, Py_GT);
            py::array_t<bool> outside_arr =
                out.attr("to_numpy")(py::arg("dtype") = py::str("bool"), py::arg("na_value") = false);
            const bool* o = outside_arr.data();
            for (std::size_t i = 0; i < buf.size; ++i) k[i] = !o[i];
        }
        return column[keep];
    }
    // Anything else goes through its own operations, dropping by label.
    py::object outliers = copy[drift::rich_compare(copy, lower, Py_LT) | drift::rich_compare(copy, upper, Py_GT)];
    return copy.attr("drop")(outliers.attr("index"));
}

template <class T>
py::list ranges_of(std::span<const T> values, const std::vector<std::uint8_t>& missing, double buffer) {
    std::vector<T> sorted = constraints::sorted_present(values, missing);
    if (sorted.empty()) raise_empty_last();
    return constraints::range_records(constraints::split_ranges_sorted(std::span<const T>(sorted), buffer));
}

py::object get_numeric_ranges(py::object data, py::object buffer) {
    double b = 0;
    if (is_series(data) && plain_real(buffer, b)) {
        drift::ColumnBuffer buf = drift::column_buffer(data);
        if (exact_native(buf, data)) {
            if (buf.kind == drift::ColumnBuffer::Kind::Int)
                return ranges_of(std::span<const std::int64_t>(buf.ints(), buf.size), buf.missing, b);
            return ranges_of(std::span<const double>(buf.floats(), buf.size), buf.missing, b);
        }
    }
    // Other element types: the same steps with numpy's own arithmetic.
    py::module_ np = numpy();
    py::array values = np.attr("sort")(data.attr("dropna")().attr("to_numpy")());
    const py::ssize_t n = values.size();
    py::object last = values[py::int_(-1)];
    py::object first = values[py::int_(0)];
    py::object span = last - first;
    py::object threshold = buffer * span;
    if (drift::truthy(np.attr("issubdtype")(values.attr("dtype"), np.attr("integer"))))
        threshold = np.attr("ceil")(threshold);
    py::object starts =
        np.attr("flatnonzero")(drift::rich_compare(np.attr("diff")(values), threshold, Py_GT)) + py::int_(1);
    const double min_size = static_cast<double>(n) * 0.005;
    py::list out;
    for (py::handle group : np.attr("split")(values, starts)) {
        const py::ssize_t size = py::len(group);
        if (!(static_cast<double>(size) > min_size)) continue;
        py::dict rec;
        rec["min"] = get_primitive_value(group[py::int_(0)]);
        rec["max"] = get_primitive_value(group[py::int_(-1)]);
        rec["count"] = py::int_(size);
        out.append(std::move(rec));
    }
    return out;
}

bool is_integer_value_type(py::handle v) {
    if (Py_IS_TYPE(v.ptr(), &PyLong_Type)) return true;
    if (Py_IS_TYPE(v.ptr(), &PyFloat_Type)) return false;
    py::module_ np = numpy();
    return drift::truthy(np.attr("issubdtype")(py::type::of(v), np.attr("integer")));
}

py::object get_min_max_buffer(py::object col_min, py::object col_max) {
    py::object constant = py::module_::import(kModule).attr("RANGE_BUFFER_CONSTANT");
    py::object margin = constant * (col_max - col_min);
    if (!(is_integer_value_type(col_min) && is_integer_value_type(col_max))) return margin;
    py::module_ np = numpy();
    py::object ceiling = np.attr("ceil")(margin);
    // numpy's integer conversion wraps silently outside int64; keep such a
    // margin exact as a Python int instead.
    const double c = PyFloat_AsDouble(ceiling.ptr());
    if (c == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    constexpr double kTwo63 = 9223372036854775808.0;
    if (c >= -kTwo63 && c < kTwo63) return ceiling.attr("astype")(py::type::of(py::int_(0)));
    return to_int(ceiling);
}

bool is_min_max_outlier(py::object value, py::object col_min, py::object col_max) {
    // Plain ints and floats: the native buffered-range test, same arithmetic.
    const Plain v = plain_number(value), lo = plain_number(col_min), hi = plain_number(col_max);
    py::object constant = py::module_::import(kModule).attr("RANGE_BUFFER_CONSTANT");
    if (v.ok && lo.ok && hi.ok && Py_IS_TYPE(constant.ptr(), &PyFloat_Type)) {
        const double c = PyFloat_AS_DOUBLE(constant.ptr());
        const constraints::BufferedRange r = lo.is_int && hi.is_int ? constraints::buffered_range(lo.i, hi.i, c)
                                                                    : constraints::buffered_range(lo.d, hi.d, c);
        return plain_outside(r, v);
    }
    py::object margin = get_min_max_buffer(col_min, col_max);
    // Plain int bounds: arithmetic in Python ints, so wide bounds cannot
    // overflow int64. numpy integer bounds keep numpy's arithmetic with the
    // numpy margin (a Python int would take the bound's own narrow type).
    if (Py_IS_TYPE(col_min.ptr(), &PyLong_Type) && Py_IS_TYPE(col_max.ptr(), &PyLong_Type) &&
        !Py_IS_TYPE(margin.ptr(), &PyLong_Type))
        margin = to_int(margin);
    return outside(value, col_min - margin, [&] { return col_max + margin; });
}

bool is_categorical_outlier(py::object value, py::object frequency_distribution) {
    drift::check_dict_arg(frequency_distribution, "frequency_distribution");
    // Text forms compare by their characters, as str() gives them.
    std::string value_scratch, key_scratch;
    const std::string text(drift::text_form(value.ptr(), value_scratch));
    for (py::handle key : frequency_distribution.attr("keys")())
        if (drift::text_form(key.ptr(), key_scratch) == text) return false;
    return true;
}

// ---- distributions ------------------------------------------------------

// Plain value with float loc and scale: the native interval, same arithmetic.
template <class Make>
bool native_interval(py::handle value, py::handle loc, py::handle scale, Make make, bool& result) {
    const Plain v = plain_number(value);
    if (!v.ok || !PyFloat_Check(loc.ptr()) || !PyFloat_Check(scale.ptr())) return false;
    result = plain_outside(make(PyFloat_AS_DOUBLE(loc.ptr()), PyFloat_AS_DOUBLE(scale.ptr())), v);
    return true;
}

bool is_uniform_outlier(py::object value, py::object loc, py::object scale) {
    bool r = false;
    if (native_interval(value, loc, scale, constraints::uniform_interval, r)) return r;
    return outside(value, loc, [&] { return loc + scale; });
}

bool is_norm_outlier(py::object value, py::object loc, py::object scale) {
    bool r = false;
    if (native_interval(value, loc, scale, constraints::norm_interval, r)) return r;
    py::object six = py::int_(6);
    return outside(value, loc - six * scale, [&] { return loc + six * scale; });
}

bool is_expon_outlier(py::object value, py::object loc, py::object scale) {
    bool r = false;
    if (native_interval(value, loc, scale, constraints::expon_interval, r)) return r;
    return outside(value, loc - py::float_(0.1) * scale, [&] { return loc + py::float_(9.21) * scale; });
}

bool is_beta_outlier(py::object value, py::object loc, py::object scale) {
    bool r = false;
    if (native_interval(value, loc, scale, constraints::beta_interval, r)) return r;
    return outside(value, loc, [&] { return loc + scale; });
}

bool is_distribution_outlier(py::object value, py::object distribution) {
    using Kind = constraints::DistributionRecord::Kind;
    const constraints::DistributionRecord r = constraints::read_distribution(distribution);
    switch (r.kind) {
        case Kind::Beta: return false;
        case Kind::Expon: return is_expon_outlier(value, r.loc, r.scale);
        case Kind::Norm: return is_norm_outlier(value, r.loc, r.scale);
        case Kind::Uniform: return is_uniform_outlier(value, r.loc, r.scale);
    }
    return false;
}

}  // namespace

PYBIND11_MODULE(util, m) {
    m.doc() = "Statistics helpers of the constraint library: value trimming, value ranges, "
              "membership tests, distribution fitting and distribution outlier tests.";
    py::module_::import("warnings");
    py::module_::import("numpy");
    py::module_::import("pandas");
    py::module_::import("scipy.stats");
    py::module_ constants = py::module_::import("service.core.constraints.constants");
    if (!py::hasattr(constants, "RANGE_BUFFER_CONSTANT"))
        drift::raise_py(PyExc_ImportError,
                        "cannot import name 'RANGE_BUFFER_CONSTANT' from 'service.core.constraints.constants'");
    m.attr("RANGE_BUFFER_CONSTANT") = constants.attr("RANGE_BUFFER_CONSTANT");

    m.def("get_primitive_value", &get_primitive_value, py::arg("num"),
          "The interpreter's own int or float for `num`: plain ints and floats unchanged, "
          "anything else through its item().");
    m.def("remove_outliers", &remove_outliers, py::arg("column"), py::arg("percentiles"),
          "A new series without the values strictly outside the quartile fences "
          "first - 1.5 iqr and last + 1.5 iqr, taken from the first and last of `percentiles`.");
    m.def("get_min_max_buffer", &get_min_max_buffer, py::arg("col_min"), py::arg("col_max"),
          "Margin RANGE_BUFFER_CONSTANT * (col_max - col_min) added on each side of a range; "
          "rounded up to a numpy integer when both bounds are integers.");
    m.def("is_min_max_outlier", &is_min_max_outlier, py::arg("value"), py::arg("col_min"), py::arg("col_max"),
          "True when `value` lies outside the range widened by get_min_max_buffer on both sides.");
    m.def("get_numeric_ranges", &get_numeric_ranges, py::arg("data"), py::arg("buffer") = 0.1,
          "Ranges {'min', 'max', 'count'} of the non-null values of `data`, split where neighbouring "
          "sorted values lie more than `buffer` times the span apart; ranges holding at most "
          "0.5% of the values are dropped.");
    m.def("is_categorical_outlier", &is_categorical_outlier, py::arg("value"), py::arg("frequency_distribution"),
          "True when the text form of `value` matches the text form of no key of `frequency_distribution`.");
    m.def("get_distribution_params", &constraints::distribution_params, py::arg("distribution"),
          "Parameter names of a SciPy distribution: its shape names, then 'loc' (discrete) "
          "or 'loc', 'scale' (continuous).");
    m.def("get_best_distribution", &constraints::best_distribution, py::arg("column"),
          "Best of SciPy's uniform, expon and norm fits by Kolmogorov-Smirnov p-value, as "
          "{'name', 'parameters', 'p-value'}; None when no p-value exceeds 0.05.");
    m.def("_fit_and_test", &constraints::fit_and_test, py::arg("column"), py::arg("name"),
          "Internal, for tests: (params, statistic, p-value) of one candidate of get_best_distribution "
          "('uniform', 'expon' or 'norm'), as it computes SciPy's fit and kstest for it, unscreened.");
    m.def("is_uniform_outlier", &is_uniform_outlier, py::arg("value"), py::arg("loc"), py::arg("scale"),
          "True when `value` lies outside [loc, loc + scale].");
    m.def("is_norm_outlier", &is_norm_outlier, py::arg("value"), py::arg("loc"), py::arg("scale"),
          "True when `value` lies outside [loc - 6 scale, loc + 6 scale].");
    m.def("is_expon_outlier", &is_expon_outlier, py::arg("value"), py::arg("loc"), py::arg("scale"),
          "True when `value` lies outside [loc - 0.1 scale, loc + 9.21 scale].");
    m.def("is_beta_outlier", &is_beta_outlier, py::arg("value"), py::arg("loc"), py::arg("scale"),
          "True when `value` lies outside [loc, loc + scale].");
    m.def("is_distribution_outlier", &is_distribution_outlier, py::arg("value"), py::arg("distribution"),
          "True when `value` is an outlier of the fitted distribution record `distribution` "
          "(a 'beta' record never has outliers).");
}
