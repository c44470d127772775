#include "constraints/checks/value_tests.hpp"

#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/py_errors.hpp"
#include "common/py_text.hpp"
#include "common/py_ops.hpp"
#include "constraints/kernels/column_tests.hpp"
#include "constraints/kernels/ranges.hpp"
#include "constraints/vocabulary/lookups.hpp"
#include "constraints/statistics/distribution_fit.hpp"
#include "constraints/statistics/util_functions.hpp"

namespace drift::constraints {

namespace {

// A Python number as the kernels take it. `Other` stays with Python.
struct Number {
    enum class Class { Int, Float, Other } cls = Class::Other;
    std::int64_t integer = 0;
    double real = 0.0;
    double as_double() const { return cls == Class::Int ? static_cast<double>(integer) : real; }
};

Number int_number(PyObject* o) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) return {};
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return {Number::Class::Int, v, 0.0};
}

// A payload value: ints (bool included, as Python compares it) and floats.
Number value_number(PyObject* o) {
    if (PyFloat_Check(o)) return {Number::Class::Float, 0, PyFloat_AS_DOUBLE(o)};
    if (PyLong_Check(o)) return int_number(o);
    return {};
}

// A stored range bound: ints and numpy integers are integral; floats (numpy's
// float64 included) and booleans (which numpy does not count as integers, so
// their margin is not rounded) are fractional. Narrower numpy floats compute
// in their own precision and numpy booleans do not subtract: both stay with
// util.is_min_max_outlier.
Number bound_number(py::handle o) {
    PyObject* p = o.ptr();
    if (PyBool_Check(p)) return {Number::Class::Float, 0, p == Py_True ? 1.0 : 0.0};
    if (PyFloat_Check(p)) return {Number::Class::Float, 0, PyFloat_AS_DOUBLE(p)};
    if (PyLong_Check(p)) return int_number(p);
    if (py::isinstance(o, py::module_::import("numpy").attr("integer")))
        return int_number(py::int_(py::reinterpret_borrow<py::object>(o)).ptr());
    return {};
}

// A native column value as a Python object, for tests that stay with Python.
py::object boxed(const ColumnBuffer& col, std::size_t r) {
    switch (col.kind) {
        case ColumnBuffer::Kind::Int: return py::int_(col.ints()[r]);
        case ColumnBuffer::Kind::Float: return py::float_(col.floats()[r]);
        case ColumnBuffer::Kind::Bool: return py::bool_(col.bools()[r]);
        case ColumnBuffer::Kind::Object: break;
    }
    return py::reinterpret_borrow<py::object>(col.objects()[r]);
}

using PyOutside = std::function<bool(py::handle)>;

// Keep the rows outside: natively through `interval` where it exists and the
// value is a plain number, else through `py_outside` (util's single-value test).
template <class Interval>
void keep_outside(const ColumnBuffer& col, const std::optional<Interval>& interval, const PyOutside& py_outside,
                  std::vector<std::size_t>& rows) {
    if (rows.empty()) return;
    if (interval) {
        switch (col.kind) {
            case ColumnBuffer::Kind::Int:
                keep_outside(*interval, std::span<const std::int64_t>(col.ints(), col.size), rows);
                return;
            case ColumnBuffer::Kind::Float:
                keep_outside(*interval, std::span<const double>(col.floats(), col.size), rows);
                return;
            case ColumnBuffer::Kind::Bool: {
                std::vector<std::int64_t> ints(col.size);
                for (std::size_t i = 0; i < col.size; ++i) ints[i] = col.bools()[i] ? 1 : 0;
                keep_outside(*interval, std::span<const std::int64_t>(ints), rows);
                return;
            }
            case ColumnBuffer::Kind::Object: break;
        }
    }
    std::size_t out = 0;
    for (std::size_t r : rows) {
        bool outside;
        const Number number = col.kind == ColumnBuffer::Kind::Object ? value_number(col.objects()[r]) : Number{};
        if (interval && number.cls == Number::Class::Int) {
            outside = interval->outside(number.integer);
        } else if (interval && number.cls == Number::Class::Float) {
            outside = interval->outside(number.real);
        } else {
            outside = py_outside(boxed(col, r));
        }
        if (outside) rows[out++] = r;
    }
    rows.resize(out);
}

// The native buffered range of stored bounds, when both are plain numbers and
// util's buffer fraction is a float.
std::optional<BufferedRange> native_range(py::handle col_min, py::handle col_max, py::handle constant) {
    if (!Py_IS_TYPE(constant.ptr(), &PyFloat_Type)) return std::nullopt;
    const double buffer_fraction = PyFloat_AS_DOUBLE(constant.ptr());
    const Number lo = bound_number(col_min), hi = bound_number(col_max);
    if (lo.cls == Number::Class::Other || hi.cls == Number::Class::Other) return std::nullopt;
    if (lo.cls == Number::Class::Int && hi.cls == Number::Class::Int)
        return buffered_range(lo.integer, hi.integer, buffer_fraction);
    return buffered_range(lo.as_double(), hi.as_double(), buffer_fraction);
}

// An exact integer range end as a Python int.
py::object int_object(int128 v) {
    if (v >= std::numeric_limits<std::int64_t>::min() && v <= std::numeric_limits<std::int64_t>::max())
        return py::int_(static_cast<std::int64_t>(v));
    py::object high = py::int_(static_cast<std::int64_t>(v >> 64));
    py::object low = py::int_(static_cast<std::uint64_t>(v));
    return (high << py::int_(64)) + low;
}

}  // namespace

OutlierTests OutlierTests::load() {
    OutlierTests tests;
    // The fraction util.is_min_max_outlier itself uses: util's own binding.
    tests.range_buffer_constant = util_attr("RANGE_BUFFER_CONSTANT");
    tests.is_min_max_outlier = util_attr("is_min_max_outlier");
    tests.is_distribution_outlier = util_attr("is_distribution_outlier");
    return tests;
}

void keep_range_outliers(const OutlierTests& tests, const ColumnBuffer& col, py::handle ranges,
                         std::vector<std::size_t>& rows) {
    if (rows.empty()) return;
    const py::object& constant = tests.range_buffer_constant;
    const py::object& is_min_max_outlier = tests.is_min_max_outlier;
    for (py::handle record : ranges) {
        if (rows.empty()) return;
        py::object col_min = record[py::str("min")];
        py::object col_max = record[py::str("max")];
        const PyOutside py_outside = [&](py::handle value) {
            return truthy(is_min_max_outlier(value, py::arg("col_min") = col_min, py::arg("col_max") = col_max));
        };
        keep_outside(col, native_range(col_min, col_max, constant), py_outside, rows);
    }
}

py::list buffered_pairs(py::handle ranges) {
    py::object constant = util_attr("RANGE_BUFFER_CONSTANT");
    py::object margin_of = util_attr("get_min_max_buffer");
    py::object primitive = util_attr("get_primitive_value");
    py::list pairs;
    for (py::handle record : ranges) {
        py::object col_min = record[py::str("min")];
        py::object col_max = record[py::str("max")];
        // The ends the range test accepts: bounds it tests natively report its
        // own exact ends, so integer ends neither wrap nor overflow.
        if (const std::optional<BufferedRange> r = native_range(col_min, col_max, constant)) {
            if (r->integral) {
                pairs.append(py::make_tuple(int_object(r->ilo), int_object(r->ihi)));
            } else {
                pairs.append(py::make_tuple(py::float_(r->lo), py::float_(r->hi)));
            }
            continue;
        }
        // Other bounds are tested by util.is_min_max_outlier: the same arithmetic.
        py::object margin = int_bounds_margin(margin_of(col_min, col_max), col_min, col_max);
        pairs.append(py::make_tuple(primitive(col_min - margin), primitive(col_max + margin)));
    }
    return pairs;
}

void keep_distribution_outliers(const OutlierTests& tests, const ColumnBuffer& col, py::handle distribution,
                                std::vector<std::size_t>& rows) {
    if (rows.empty()) return;
    const DistributionTest test = distribution_test(distribution);
    if (test.never_outlier) {
        rows.clear();
        return;
    }
    const py::object& is_distribution_outlier = tests.is_distribution_outlier;
    const PyOutside py_outside = [&](py::handle value) { return truthy(is_distribution_outlier(value, distribution)); };
    keep_outside(col, test.native ? std::optional<DistributionTest>(test) : std::nullopt, py_outside, rows);
}

void keep_unknown_categories(const ColumnBuffer& col, py::handle frequency_distribution,
                             std::vector<std::size_t>& rows) {
    if (rows.empty()) return;
    check_dict_arg(frequency_distribution, "frequency_distribution");
    py::object keys = frequency_distribution.attr("keys")();  // None: AttributeError naming "keys"
    TextSet known;
    std::string scratch;
    for (py::handle key : keys) known.emplace(text_form(key.ptr(), scratch));

    switch (col.kind) {
        case ColumnBuffer::Kind::Int:
            keep_unknown_texts(std::span<const std::int64_t>(col.ints(), col.size), known, rows);
            return;
        case ColumnBuffer::Kind::Float:
            keep_unknown_texts(std::span<const double>(col.floats(), col.size), known, rows);
            return;
        case ColumnBuffer::Kind::Bool:
            keep_unknown_texts(std::span<const bool>(col.bools(), col.size), known, rows);
            return;
        case ColumnBuffer::Kind::Object: break;
    }
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (!known.contains(text_form(col.objects()[r], scratch))) rows[out++] = r;
    rows.resize(out);
}

}  // namespace drift::constraints
