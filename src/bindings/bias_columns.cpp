#include "bindings/bias_columns.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstring>

#include "bindings/bias_py.hpp"

namespace drift {

namespace {

py::object pandas() { return py::module_::import("pandas"); }
py::object numpy() { return py::module_::import("numpy"); }

// Element types whose equality with a hashable scalar is exactly a lookup of
// that scalar among the factorized distinct values.
bool lookup_safe_dtype(py::handle dtype) {
    py::object pd = pandas();
    if (py::isinstance(dtype, pd.attr("CategoricalDtype")) || py::isinstance(dtype, pd.attr("StringDtype")))
        return true;
    if (!py::isinstance(dtype, numpy().attr("dtype"))) return false;
    const std::string kind = py::str(dtype.attr("kind"));
    return kind == "O" || kind == "b" || kind == "i" || kind == "u";
}

[[noreturn]] void length_mismatch() {
    PyErr_SetString(PyExc_ValueError, "columns of the frame differ in length");
    throw py::error_already_set();
}

bool hashable(py::handle v) {
    if (PyObject_Hash(v.ptr()) == -1) {
        PyErr_Clear();
        return false;
    }
    return true;
}

bool list_like(py::handle v) {
    PyObject* p = v.ptr();
    if (PyUnicode_Check(p) || PyLong_Check(p) || PyFloat_Check(p) || p == Py_None) return false;
    return pandas().attr("api").attr("types").attr("is_list_like")(v).cast<bool>();
}

std::vector<std::int64_t> to_int64_vector(py::handle arr) {
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> a =
        py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(arr);
    if (!a) throw py::error_already_set();
    const auto n = static_cast<std::size_t>(a.size());
    std::vector<std::int64_t> out(n);
    if (n) std::memcpy(out.data(), a.data(), n * sizeof(std::int64_t));
    return out;
}

}  // namespace

BiasColumn::BiasColumn(py::object series) : series_(std::move(series)) {
    py::object dtype = series_.attr("dtype");
    py::object np = numpy();
    is_int64_ = dtype.equal(np.attr("int64"));
    is_float64_ = !is_int64_ && dtype.equal(np.attr("float64"));
    lookup_safe_ = !numeric() && lookup_safe_dtype(dtype);
    is_object_ = dtype.equal(py::dtype("O"));
    size_ = py::len(series_);
}

const ColumnBuffer& BiasColumn::buffer() {
    if (buffer_) return *buffer_;
    ColumnBuffer b = column_buffer(series_);
    // Native loops index the buffer by row and read numeric columns as
    // int64 / float64: a column changed since it was read, or one that only
    // looks like a numeric series, must not reach them.
    if (static_cast<std::size_t>(b.data.size()) != size_) length_mismatch();
    if (numeric() && !b.is_numeric()) {
        PyErr_SetString(PyExc_TypeError, "column values are not int64 or float64");
        throw py::error_already_set();
    }
    buffer_ = std::move(b);
    return *buffer_;
}

const ColumnCodes& BiasColumn::codes() {
    if (codes_) return *codes_;
    ColumnCodes c;
    py::object dtype = series_.attr("dtype");
    if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
        py::object cat = series_.attr("cat");
        c.codes = to_int64_vector(cat.attr("codes").attr("to_numpy")());
        c.uniques = cat.attr("categories").attr("tolist")();
        c.by_code = true;
    } else {
        py::tuple fz = pandas().attr("factorize")(series_);
        c.codes = to_int64_vector(fz[0]);
        c.uniques = fz[1].attr("tolist")();
    }
    if (c.codes.size() != size_) length_mismatch();
    codes_ = std::move(c);
    return *codes_;
}

const ColumnCodes* BiasColumn::codes_for_lookup() {
    if (!lookup_safe_ || lookup_failed_) return nullptr;
    if (!codes_) {
        try {
            codes();
        } catch (py::error_already_set& e) {
            // Unhashable values: equality falls back to element-wise comparison.
            if (!e.matches(PyExc_TypeError)) throw;
            lookup_failed_ = true;
            return nullptr;
        }
    }
    if (codes_->index.empty() && !codes_->uniques.empty()) {
        for (std::size_t k = 0; k < codes_->uniques.size(); ++k)
            if (!codes_->index.contains(codes_->uniques[k])) codes_->index[codes_->uniques[k]] = py::int_(k);
    }
    return &*codes_;
}

bool native_bound(py::handle v, core::Bound& out) {
    if (exact_int64(v, out.i)) {
        out.is_int = true;
        return true;
    }
    if (PyFloat_Check(v.ptr())) {
        out.is_int = false;
        out.d = PyFloat_AS_DOUBLE(v.ptr());
        return true;
    }
    return false;
}

std::vector<std::uint8_t> bool_mask(py::handle result) {
    py::object arr = result.attr("to_numpy")(py::arg("dtype") = py::str("bool"), py::arg("na_value") = false);
    py::array_t<bool, py::array::c_style | py::array::forcecast> a =
        py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(arr);
    if (!a) throw py::error_already_set();
    const auto n = static_cast<std::size_t>(a.size());
    std::vector<std::uint8_t> out(n);
    const bool* d = a.data();
    for (std::size_t i = 0; i < n; ++i) out[i] = d[i] ? 1 : 0;
    return out;
}

namespace {

// A comparison evaluated by the data-frame library on the rows `rows` only,
// as on a frame holding just those rows: values outside them (say a text in
// a mixed column) must not make the comparison fail. Aligned with `rows`.
std::vector<std::uint8_t> pandas_compare(const BiasColumn& col, const std::vector<std::int64_t>& rows,
                                         py::handle value, int op) {
    py::object series = col.series();
    // Rows are ascending distinct positions, so as many as the column means all.
    if (rows.size() != col.size()) series = series.attr("iloc")[rows_array(rows)];
    py::object res = py::reinterpret_steal<py::object>(PyObject_RichCompare(series.ptr(), value.ptr(), op));
    if (!res) throw py::error_already_set();
    std::vector<std::uint8_t> mask = bool_mask(res);
    if (mask.size() != rows.size()) length_mismatch();
    return mask;
}

}  // namespace

void check_rows(const BiasColumn& col, const std::vector<std::int64_t>& rows) {
    // Rows are ascending positions of one frame.
    if (!rows.empty() && (rows.front() < 0 || static_cast<std::size_t>(rows.back()) >= col.size())) length_mismatch();
}

std::vector<std::int64_t> select_range(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle range) {
    check_rows(col, rows);
    core::Bound lo_b, hi_b;
    py::object lo = item_at(range, 0);
    const bool nlo = col.numeric() && native_bound(lo, lo_b);
    std::vector<std::uint8_t> mlo;
    if (!nlo) mlo = pandas_compare(col, rows, lo, Py_GE);
    py::object hi = item_at(range, 1);
    const bool nhi = col.numeric() && native_bound(hi, hi_b);
    std::vector<std::uint8_t> mhi;
    if (!nhi) mhi = pandas_compare(col, rows, hi, Py_LE);

    if (nlo && nhi) {
        const ColumnBuffer& buf = col.buffer();
        return buf.kind == ColumnBuffer::Kind::Int ? core::rows_in_range(buf.ints(), rows, lo_b, hi_b)
                                                   : core::rows_in_range(buf.floats(), rows, lo_b, hi_b);
    }
    // Mixed: one bound compared natively, the other by the data-frame library.
    const ColumnBuffer* buf = col.numeric() ? &col.buffer() : nullptr;
    // Masks are aligned with `rows` (position k), buffers with the column (row r).
    auto test = [&](std::size_t k, std::int64_t r, bool native, const core::Bound& b,
                    const std::vector<std::uint8_t>& mask, bool lower) {
        if (!native) return mask[k] != 0;
        if (buf->kind == ColumnBuffer::Kind::Int) return lower ? core::ge(buf->ints()[r], b) : core::le(buf->ints()[r], b);
        return lower ? core::ge(buf->floats()[r], b) : core::le(buf->floats()[r], b);
    };
    std::vector<std::int64_t> out;
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (test(k, rows[k], nlo, lo_b, mlo, true) && test(k, rows[k], nhi, hi_b, mhi, false)) out.push_back(rows[k]);
    return out;
}

std::vector<std::int64_t> select_equal(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle value) {
    check_rows(col, rows);
    core::Bound b;
    if (col.numeric() && native_bound(value, b)) {
        const ColumnBuffer& buf = col.buffer();
        return buf.kind == ColumnBuffer::Kind::Int ? core::rows_equal(buf.ints(), rows, b)
                                                   : core::rows_equal(buf.floats(), rows, b);
    }
    if (!col.numeric() && hashable(value)) {
        if (const ColumnCodes* c = col.codes_for_lookup()) {
            PyObject* code = PyDict_GetItemWithError(c->index.ptr(), value.ptr());
            if (code == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return {};
            }
            return core::rows_with_code(c->codes.data(), rows, PyLong_AsLongLong(code));
        }
    }
    if (!list_like(value)) {
        std::vector<std::uint8_t> m = pandas_compare(col, rows, value, Py_EQ);
        return core::rows_in_mask(m.data(), rows);
    }
    // A container is one value (the library would broadcast it over the rows):
    // only an element equal to it as a whole matches, and only text columns
    // can hold such an element.
    if (!col.is_object()) return {};
    const ColumnBuffer& buf = col.buffer();
    std::vector<std::int64_t> out;
    for (std::int64_t r : rows) {
        const int eq = PyObject_RichCompareBool(buf.objects()[r], value.ptr(), Py_EQ);
        if (eq < 0) throw py::error_already_set();
        if (eq == 1) out.push_back(r);
    }
    return out;
}

std::size_t count_range(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle range) {
    if (col.numeric()) {
        check_rows(col, rows);
        // Same reading order as select_range: both bounds are fetched first
        // only when neither needs the data-frame library.
        core::Bound lo_b, hi_b;
        py::object lo = item_at(range, 0);
        if (native_bound(lo, lo_b)) {
            py::object hi = item_at(range, 1);
            if (native_bound(hi, hi_b)) {
                const ColumnBuffer& buf = col.buffer();
                return buf.kind == ColumnBuffer::Kind::Int ? core::count_in_range(buf.ints(), rows, lo_b, hi_b)
                                                           : core::count_in_range(buf.floats(), rows, lo_b, hi_b);
            }
        }
    }
    return select_range(col, rows, range).size();
}

std::size_t count_equal(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle value) {
    core::Bound b;
    if (col.numeric() && native_bound(value, b)) {
        check_rows(col, rows);
        const ColumnBuffer& buf = col.buffer();
        return buf.kind == ColumnBuffer::Kind::Int ? core::count_equal(buf.ints(), rows, b)
                                                   : core::count_equal(buf.floats(), rows, b);
    }
    return select_equal(col, rows, value).size();
}

}  // namespace drift
