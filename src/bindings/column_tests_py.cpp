/*
 * Runs column-level drift checks on a ColumnBuffer by narrowing a vector of row indices in place:
 * each keep_* function leaves only the rows that fail its check, being outside an interval or a
 * category missing from a known set. make_interval records whether both bounds have native numeric
 * forms; when they do, keep_outside runs the core kernels over int, float or bool storage, and
 * otherwise it compares each value through Python rich comparison. present_rows gives the
 * non-missing rows such a vector can start from. Each filter returns at once on an empty vector,
 * so chained filters only visit surviving rows. Categories are matched by their str() text.
 */
#include "bindings/column_tests_py.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bindings/errors.hpp"
#include "core/text_form.hpp"

namespace drift {

namespace {

// Python caches imported modules, so repeated calls look the module up rather than reloading it.
py::object util_fn(const char* name) {
    return py::module_::import("service.core.constraints.util").attr(name);
}

// A plain Python number as a native one: int (bool included) within int64, or
// float. Other objects stay with Python.
bool plain_num(PyObject* o, core::Num& out) {
    // PyFloat_Check and PyLong_Check accept subclasses, so a bool becomes the int 0 or 1 here.
    if (PyFloat_Check(o)) {
        out = core::Num::of_float(PyFloat_AS_DOUBLE(o));
        return true;
    }
    if (PyLong_Check(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        // Ints beyond long long range are left to Python comparison.
        if (overflow != 0) return false;
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        out = core::Num::of_int(v);
        return true;
    }
    return false;
}

// A bound as a native number: plain numbers and numpy's integer, bool and
// (at most double-width) floating scalars.
bool bound_num(py::handle o, core::Num& out) {
    if (plain_num(o.ptr(), out)) return true;
    // numpy is imported only once the value is known not to be a plain number.
    py::object np = py::module_::import("numpy");
    if (py::isinstance(o, np.attr("integer")) || py::isinstance(o, np.attr("bool_")))
        return plain_num(py::int_(py::reinterpret_borrow<py::object>(o)).ptr(), out);
    // Floating scalars wider than 8 bytes would lose precision as a double, so those bounds stay
    // with Python.
    if (py::isinstance(o, np.attr("floating")) && py::cast<int>(o.attr("itemsize")) <= 8) {
        out = core::Num::of_float(py::cast<double>(py::float_(py::reinterpret_borrow<py::object>(o))));
        return true;
    }
    return false;
}

// PyObject_RichCompareBool returns -1 when the comparison raised; that error is rethrown.
bool rich_less(PyObject* a, PyObject* b) {
    const int r = PyObject_RichCompareBool(a, b, Py_LT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool rich_greater(PyObject* a, PyObject* b) {
    const int r = PyObject_RichCompareBool(a, b, Py_GT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Outside test of one Python value, native when both sides allow it.
bool object_outside(PyObject* v, const Interval& iv) {
    core::Num n;
    // The native path needs both a native interval and a plain value; n.is_int picks the integer
    // or float overload. Outside means strictly below lo or strictly above hi, so a value equal to
    // a bound counts as inside.
    if (iv.native && plain_num(v, n)) {
        if (n.is_int) return core::less(n.i, iv.lo_num) || core::greater(n.i, iv.hi_num);
        return core::less(n.f, iv.lo_num) || core::greater(n.f, iv.hi_num);
    }
    // Fallback with the same strict tests, using whatever ordering the Python objects define.
    return rich_less(v, iv.lo.ptr()) || rich_greater(v, iv.hi.ptr());
}

// A native column value as a Python object (for bounds that stay with Python).
py::object boxed(const ColumnBuffer& col, std::size_t r) {
    // Values of native columns are boxed only when the interval's bounds could not be made native.
    switch (col.kind) {
        case ColumnBuffer::Kind::Int: return py::int_(col.ints()[r]);
        case ColumnBuffer::Kind::Float: return py::float_(col.floats()[r]);
        case ColumnBuffer::Kind::Bool: return py::bool_(col.bools()[r]);
        case ColumnBuffer::Kind::Object: break;
    }
    // The column holds a borrowed pointer; reinterpret_borrow adds a reference for the returned
    // object.
    return py::reinterpret_borrow<py::object>(col.objects()[r]);
}

// Python's str(o) as UTF-8, native for exact int, float, bool and str.
// Returns a view into o's own text or into `scratch`.
std::string_view text_form(PyObject* o, std::string& scratch) {
    // For an exact str the view points into the object's own cached UTF-8, valid while o lives.
    if (PyUnicode_CheckExact(o)) {
        Py_ssize_t size = 0;
        if (const char* s = PyUnicode_AsUTF8AndSize(o, &size)) return {s, static_cast<std::size_t>(size)};
        // Lone surrogates: encode them as they stand, for keys and values alike.
        PyErr_Clear();
        py::object bytes = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(o, "utf-8", "surrogatepass"));
        if (!bytes) throw py::error_already_set();
        scratch.assign(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
        return scratch;
    }
    // Bools get the same text that str() gives them.
    if (PyBool_Check(o)) return o == Py_True ? "True" : "False";
    if (PyFloat_CheckExact(o)) {
        scratch = core::float_text(PyFloat_AS_DOUBLE(o));
        return scratch;
    }
    if (PyLong_CheckExact(o)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0) {
            if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
            scratch = core::int_text(v);
            return scratch;
        }
    }
    // Everything else, including int subclasses and ints beyond long long, goes through str(). Its
    // result is encoded by the same routine, then copied into scratch because `inner` dies on
    // return.
    py::object s = py::reinterpret_steal<py::object>(PyObject_Str(o));
    if (!s) throw py::error_already_set();
    std::string inner;
    const std::string_view view = text_form(s.ptr(), inner);
    scratch.assign(view);
    return scratch;
}

// Widens bools to 0 and 1 so the int64 kernel can test them against native bounds.
std::vector<std::int64_t> bools_as_ints(const ColumnBuffer& col) {
    std::vector<std::int64_t> out(col.size);
    for (std::size_t i = 0; i < col.size; ++i) out[i] = col.bools()[i] ? 1 : 0;
    return out;
}

// The interval of a fitted distribution record, or nothing for "beta".
std::optional<Interval> distribution_interval(py::handle distribution) {
    // Worked bounds: expon with loc 0 and scale 1 gives [-0.1, 9.21], norm with loc 10 and scale 2
    // gives [-2, 22], and uniform with loc 3 and scale 4 gives [3, 7]. The arithmetic runs on
    // Python objects, so the parameter types keep their own semantics.
    check_dict_arg(distribution, "distribution");
    py::object get = distribution.attr("get");  // None: AttributeError naming "get"
    py::object name = get("name");
    py::object parameters = get("parameters", py::dict());
    auto is = [&](const char* text) { return name.equal(py::str(text)); };
    // For beta no interval is built; keep_distribution_outliers then clears the rows, so no row is
    // flagged.
    if (is("beta")) return std::nullopt;
    py::object lo, hi;
    if (is("expon")) {
        py::object loc = parameters[py::str("loc")], scale = parameters[py::str("scale")];
        lo = loc - py::float_(0.1) * scale;
        hi = loc + py::float_(9.21) * scale;
    } else if (is("norm")) {
        py::object loc = parameters[py::str("loc")], scale = parameters[py::str("scale")];
        lo = loc - py::int_(6) * scale;
        hi = loc + py::int_(6) * scale;
    } else if (is("uniform")) {
        py::object loc = parameters[py::str("loc")], scale = parameters[py::str("scale")];
        lo = loc;
        hi = loc + scale;
    } else {
        // Any other name is reported through raise_exception with the name in its message.
        raise_exception(py::str("Unknown distribution {} encountered").format(name).cast<std::string>());
    }
    return make_interval(lo, hi);
}

}  // namespace

// Indices come out ascending.
std::vector<std::size_t> present_rows(const ColumnBuffer& col) {
    std::vector<std::size_t> rows;
    rows.reserve(col.size - col.n_missing);
    for (std::size_t i = 0; i < col.size; ++i)
        if (!col.missing[i]) rows.push_back(i);
    return rows;
}

// Builds a byte mask of length n with 1 at each listed row; every index must be below n.
std::vector<std::uint8_t> row_flags(std::size_t n, const std::vector<std::size_t>& rows) {
    std::vector<std::uint8_t> flags(n, 0);
    for (std::size_t r : rows) flags[r] = 1;
    return flags;
}

// The Python bound objects are kept even when native forms exist, since boxed and object columns
// still compare against them.
Interval make_interval(py::object lo, py::object hi) {
    Interval iv;
    iv.native = bound_num(lo, iv.lo_num) && bound_num(hi, iv.hi_num);
    iv.lo = std::move(lo);
    iv.hi = std::move(hi);
    return iv;
}

// Filters in place and keeps the order of the surviving rows.
void keep_outside(const ColumnBuffer& col, const Interval& iv, std::vector<std::size_t>& rows) {
    if (rows.empty()) return;
    if (iv.native) {
        switch (col.kind) {
            case ColumnBuffer::Kind::Int:
                core::keep_outside(std::span<const std::int64_t>(col.ints(), col.size), iv.lo_num, iv.hi_num, rows);
                return;
            case ColumnBuffer::Kind::Float:
                core::keep_outside(std::span<const double>(col.floats(), col.size), iv.lo_num, iv.hi_num, rows);
                return;
            case ColumnBuffer::Kind::Bool: {
                const auto ints = bools_as_ints(col);
                core::keep_outside(std::span<const std::int64_t>(ints), iv.lo_num, iv.hi_num, rows);
                return;
            }
            case ColumnBuffer::Kind::Object: break;
        }
    }
    // Compaction: the write index never passes the read index, so survivors are written over rows
    // already read.
    std::size_t out = 0;
    for (std::size_t r : rows) {
        bool outside;
        if (col.kind == ColumnBuffer::Kind::Object) {
            outside = object_outside(col.objects()[r], iv);
        } else {
            py::object v = boxed(col, r);
            outside = object_outside(v.ptr(), iv);
        }
        if (outside) rows[out++] = r;
    }
    rows.resize(out);
}

// With min 0, max 10 and a margin m from get_min_max_buffer, the interval is [-m, 10 + m].
Interval buffered_interval(py::handle range_record) {
    py::object col_min = range_record[py::str("min")];
    py::object col_max = range_record[py::str("max")];
    py::object margin = util_fn("get_min_max_buffer")(col_min, col_max);
    return make_interval(col_min - margin, col_max + margin);
}

// Each record filters what the previous records left, so a row survives only if it lies outside
// every buffered range.
void keep_range_outliers(const ColumnBuffer& col, py::handle ranges, std::vector<std::size_t>& rows) {
    for (py::handle record : ranges) {
        if (rows.empty()) return;
        keep_outside(col, buffered_interval(record), rows);
    }
}

// Builds the same buffered intervals as keep_range_outliers, returned as pairs after each bound
// passes through get_primitive_value.
py::list buffered_pairs(py::handle ranges) {
    py::object primitive = util_fn("get_primitive_value");
    py::list pairs;
    for (py::handle record : ranges) {
        const Interval iv = buffered_interval(record);
        pairs.append(py::make_tuple(primitive(iv.lo), primitive(iv.hi)));
    }
    return pairs;
}

void keep_distribution_outliers(const ColumnBuffer& col, py::handle distribution, std::vector<std::size_t>& rows) {
    // With no rows left, the distribution record is neither read nor checked.
    if (rows.empty()) return;
    const auto iv = distribution_interval(distribution);
    if (!iv) {
        rows.clear();
        return;
    }
    keep_outside(col, *iv, rows);
}

void keep_unknown_categories(const ColumnBuffer& col, py::handle frequency_distribution,
                             std::vector<std::size_t>& rows) {
    if (rows.empty()) return;
    check_dict_arg(frequency_distribution, "frequency_distribution");
    py::object keys = frequency_distribution.attr("keys")();  // None: AttributeError naming "keys"
    core::TextSet known;
    std::string scratch;
    // Keys get the same str()-based text as object values, so a key and a value with equal text
    // match.
    for (py::handle key : keys) known.emplace(text_form(key.ptr(), scratch));

    // Native columns go to the core text kernels, which take the known set built from the Python
    // keys.
    switch (col.kind) {
        case ColumnBuffer::Kind::Int:
            core::keep_unknown_texts(std::span<const std::int64_t>(col.ints(), col.size), known, rows);
            return;
        case ColumnBuffer::Kind::Float:
            core::keep_unknown_texts(std::span<const double>(col.floats(), col.size), known, rows);
            return;
        case ColumnBuffer::Kind::Bool:
            core::keep_unknown_texts(std::span<const bool>(col.bools(), col.size), known, rows);
            return;
        case ColumnBuffer::Kind::Object: break;
    }
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (!known.contains(text_form(col.objects()[r], scratch))) rows[out++] = r;
    rows.resize(out);
}

}  // namespace drift
