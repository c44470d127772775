#include "constraints/checks/category_match.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/py_column_buffer.hpp"

namespace drift::constraints {

namespace {

// A stored value as a number: exactly one of the two is set when the value
// can equal a number at all.
struct Numeric {
    std::optional<std::int64_t> integer;  // the value is this integer
    std::optional<double> real;           // the value is this double (not integral in int64)
    bool comparable = true;         // false: compare through pandas
};

constexpr double kTwo63 = 9223372036854775808.0;

std::optional<std::int64_t> whole_int64(double d) {
    if (!std::isfinite(d) || d != std::trunc(d) || d < -kTwo63 || d >= kTwo63) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

Numeric numeric_of(py::handle v) {
    Numeric out;
    PyObject* p = v.ptr();
    if (PyUnicode_Check(p) || PyBytes_Check(p) || p == Py_None) return out;  // equals no number
    if (PyFloat_Check(p)) {
        const double d = PyFloat_AsDouble(p);
        if (auto w = whole_int64(d)) out.integer = w;
        else if (!std::isnan(d)) out.real = d;
        return out;
    }
    if (PyLong_Check(p) || PyIndex_Check(p)) {
        py::object idx = py::reinterpret_steal<py::object>(PyNumber_Index(p));
        if (!idx) throw py::error_already_set();
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(idx.ptr(), &overflow);
        if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (!overflow) {
            out.integer = x;
            return out;
        }
        // Beyond int64 an integer can still equal a large double exactly.
        const double d = PyLong_AsDouble(idx.ptr());
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return out;
        }
        if (py::float_(d).equal(idx)) out.real = d;
        return out;
    }
    out.comparable = false;
    return out;
}

double unsigned_zero(double d) { return d + 0.0; }  // -0.0 and 0.0 are one key

bool hashable(py::handle v) {
    if (PyObject_Hash(v.ptr()) != -1) return true;
    PyErr_Clear();
    return false;
}

// Rows equal to `v` through pandas, for the values the native paths cannot take.
void pandas_equal(py::handle series, py::handle v, std::int32_t cls, std::vector<std::int32_t>& row_class) {
    py::array_t<bool> eq = series.attr("__eq__")(v).attr("to_numpy")(py::arg("dtype") = "bool",
                                                                     py::arg("na_value") = false);
    auto e = eq.unchecked<1>();
    for (py::ssize_t r = 0; r < e.shape(0) && static_cast<std::size_t>(r) < row_class.size(); ++r)
        if (e(r) && row_class[static_cast<std::size_t>(r)] < 0) row_class[static_cast<std::size_t>(r)] = cls;
}

template <class Key>
void scan(const Key* data, const ColumnBuffer& buf, const std::unordered_map<Key, std::int32_t>& index,
          std::vector<std::int32_t>& row_class) {
    if (index.empty()) return;
    for (std::size_t r = 0; r < buf.size; ++r) {
        if (buf.missing[r]) continue;
        Key k = data[r];
        if constexpr (std::is_floating_point_v<Key>) k = unsigned_zero(k);
        auto it = index.find(k);
        if (it != index.end()) row_class[r] = it->second;
    }
}

void match_numeric(py::handle series, const ColumnBuffer& buf, const std::vector<py::object>& reps,
                   std::vector<std::int32_t>& row_class) {
    std::unordered_map<std::int64_t, std::int32_t> ints;
    std::unordered_map<double, std::int32_t> floats;
    std::vector<std::int32_t> odd;
    for (std::size_t c = 0; c < reps.size(); ++c) {
        const auto cls = static_cast<std::int32_t>(c);
        const Numeric number = numeric_of(reps[c]);
        if (!number.comparable) {
            odd.push_back(cls);
            continue;
        }
        if (buf.kind == ColumnBuffer::Kind::Float) {
            if (number.integer) {
                const double d = static_cast<double>(*number.integer);
                // Only integers a double holds exactly can equal one.
                if (d < kTwo63 && static_cast<std::int64_t>(d) == *number.integer)
                    floats.emplace(unsigned_zero(d), cls);
            } else if (number.real) {
                floats.emplace(unsigned_zero(*number.real), cls);
            }
        } else if (number.integer) {  // int and bool columns hold only integers
            ints.emplace(*number.integer, cls);
        }
    }
    if (buf.kind == ColumnBuffer::Kind::Int) {
        scan(buf.ints(), buf, ints, row_class);
    } else if (buf.kind == ColumnBuffer::Kind::Float) {
        scan(buf.floats(), buf, floats, row_class);
    } else {
        auto f = ints.find(0), t = ints.find(1);
        const std::int32_t cls[2] = {f == ints.end() ? -1 : f->second, t == ints.end() ? -1 : t->second};
        for (std::size_t r = 0; r < buf.size; ++r)
            if (!buf.missing[r]) row_class[r] = cls[buf.bools()[r] ? 1 : 0];
    }
    for (std::int32_t cls : odd) pandas_equal(series, reps[static_cast<std::size_t>(cls)], cls, row_class);
}

// Each payload value looked up among the classes by hash, as pandas' hash
// tables compare objects. Missing values need no mask: no class holds one.
// An unhashable payload value (a list, a dict) equals no hashable stored value.
void match_objects(py::handle series, const py::dict& class_of, std::vector<std::int32_t>& row_class) {
    py::array values = py::module_::import("numpy").attr("ascontiguousarray")(
        series.attr("to_numpy")(py::arg("dtype") = "object"));
    auto* data = static_cast<PyObject* const*>(values.data());
    const std::size_t n = std::min(row_class.size(), static_cast<std::size_t>(values.size()));
    for (std::size_t r = 0; r < n; ++r) {
        PyObject* hit = PyDict_GetItemWithError(class_of.ptr(), data[r]);
        if (hit) {
            row_class[r] = static_cast<std::int32_t>(PyLong_AsLong(hit));
        } else if (PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
            PyErr_Clear();
        }
    }
}

// None, NaN, NA, NaT: equal to nothing under pandas' ==.
bool is_missing(py::handle v, py::handle isna) {
    py::object r = isna(v);
    return PyBool_Check(r.ptr()) && r.ptr() == Py_True;
}

}  // namespace

ValueMatch match_values(py::handle series, const std::vector<py::object>& values) {
    ValueMatch match;
    match.row_class.assign(static_cast<std::size_t>(py::len(series)), -1);
    // Classes of equal values: hashable values by dict lookup, each unhashable
    // one alone. Missing values get a class that nothing is looked up in.
    py::dict class_of;
    std::vector<py::object> reps;
    std::vector<std::int32_t> unhashable;
    py::object isna = py::module_::import("pandas").attr("isna");
    for (const py::object& v : values) {
        const auto next = static_cast<std::int32_t>(reps.size());
        if (!hashable(v)) {
            unhashable.push_back(next);
            match.value_class.push_back(next);
            reps.push_back(v);
            continue;
        }
        PyObject* hit = PyDict_GetItemWithError(class_of.ptr(), v.ptr());
        if (!hit && PyErr_Occurred()) throw py::error_already_set();
        if (hit) {
            match.value_class.push_back(static_cast<std::int32_t>(PyLong_AsLong(hit)));
            continue;
        }
        if (!is_missing(v, isna)) class_of[v] = py::int_(next);
        match.value_class.push_back(next);
        reps.push_back(v);
    }
    match.n_classes = reps.size();
    if (reps.empty() || match.row_class.empty()) return match;

    const std::string kind = py::str(series.attr("dtype").attr("kind"));
    if (kind == "i" || kind == "u" || kind == "f" || kind == "b") {
        const ColumnBuffer buf = column_buffer(series);
        if (buf.kind != ColumnBuffer::Kind::Object) {
            // Unhashable values are neither numbers nor texts: they go to pandas there.
            match_numeric(series, buf, reps, match.row_class);
            return match;
        }
    }
    match_objects(series, class_of, match.row_class);
    for (std::int32_t cls : unhashable) pandas_equal(series, reps[static_cast<std::size_t>(cls)], cls, match.row_class);
    return match;
}

}  // namespace drift::constraints
