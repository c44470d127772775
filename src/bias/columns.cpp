#include "bias/columns.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/py_errors.hpp"
#include "common/py_ops.hpp"

namespace drift::bias {

namespace {

py::object pandas() { return py::module_::import("pandas"); }
py::object numpy() { return py::module_::import("numpy"); }

// Built-in scalars whose == is exact and agrees with their hash: 1, 1.0 and
// True are equal, ints and floats compare by exact value, texts by content,
// and a text never equals a number. numpy scalars are not among them (they
// compare an int with a float as doubles).
bool plain_scalar(PyObject* p) {
    return PyUnicode_CheckExact(p) || PyLong_CheckExact(p) || PyFloat_CheckExact(p) || PyBool_Check(p);
}

[[noreturn]] void length_mismatch() { raise_py(PyExc_ValueError, "columns of the frame differ in length"); }

// pandas' is_hashable: only a TypeError of hash() means unhashable.
bool hashable(py::handle v) {
    if (PyObject_Hash(v.ptr()) == -1) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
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
    py::array_t<std::int64_t, py::array::c_style | py::array::forcecast> values =
        py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(arr);
    if (!values) throw py::error_already_set();
    const auto count = static_cast<std::size_t>(values.size());
    std::vector<std::int64_t> out(count);
    if (count) std::memcpy(out.data(), values.data(), count * sizeof(std::int64_t));
    return out;
}

}  // namespace

BiasColumn::BiasColumn(py::object series) : series_(std::move(series)) {
    py::object dtype = series_.attr("dtype");
    py::object np = numpy();
    is_int64_ = dtype.equal(np.attr("int64"));
    is_float64_ = !is_int64_ && dtype.equal(np.attr("float64"));
    is_object_ = dtype.equal(py::dtype("O"));
    is_category_ = py::isinstance(dtype, pandas().attr("CategoricalDtype"));
    // Text columns kept by pyarrow compare natively in pandas; those kept as
    // Python strings are matched by lookup like object columns.
    is_text_ = is_object_ || (py::isinstance(dtype, pandas().attr("StringDtype")) &&
                              py::str(dtype.attr("storage")).cast<std::string>() == "python");
    size_ = py::len(series_);
}

const ColumnBuffer& BiasColumn::buffer() {
    if (buffer_) return *buffer_;
    ColumnBuffer read = column_buffer(series_);
    // Native loops index the buffer by row and read numeric columns as
    // int64 / float64: a column changed since it was read, or one that only
    // looks like a numeric series, must not reach them.
    if (static_cast<std::size_t>(read.data.size()) != size_) length_mismatch();
    if (numeric() && !read.is_numeric()) raise_py(PyExc_TypeError, "column values are not int64 or float64");
    buffer_ = std::move(read);
    return *buffer_;
}

const ColumnCodes& BiasColumn::codes() {
    if (codes_) return *codes_;
    ColumnCodes read;
    py::object dtype = series_.attr("dtype");
    if (py::isinstance(dtype, pandas().attr("CategoricalDtype"))) {
        py::object cat = series_.attr("cat");
        read.codes = to_int64_vector(cat.attr("codes").attr("to_numpy")());
        read.uniques = cat.attr("categories").attr("tolist")();
        read.by_code = true;
    } else {
        py::tuple factorized = pandas().attr("factorize")(series_);
        read.codes = to_int64_vector(factorized[0]);
        read.uniques = factorized[1].attr("tolist")();
    }
    if (read.codes.size() != size_) length_mismatch();
    codes_ = std::move(read);
    return *codes_;
}

const ColumnCodes* BiasColumn::codes_for_lookup() {
    if (!is_text_ || lookup_ == Lookup::Unusable) return nullptr;
    if (lookup_ == Lookup::Unknown) {
        lookup_ = Lookup::Unusable;
        py::array cells_array = numpy().attr("ascontiguousarray")(
            series_.attr("to_numpy")(py::arg("dtype") = py::str("object")));
        if (static_cast<std::size_t>(cells_array.size()) != size_) length_mismatch();
        PyObject* const* cells = static_cast<PyObject* const*>(cells_array.data());
        // Checked before factorizing, so that no other object is ever hashed.
        if (is_object_)
            for (std::size_t r = 0; r < size_; ++r)
                if (cells[r] != Py_None && !plain_scalar(cells[r])) return nullptr;
        const ColumnCodes& coded = codes();
        // The uncoded cells must be exactly those that == never selects: None
        // and NaN in an object column, the missing markers of a text column.
        for (std::size_t r = 0; r < size_; ++r) {
            PyObject* x = cells[r];
            const bool missing = x == Py_None || (PyFloat_CheckExact(x) && std::isnan(PyFloat_AS_DOUBLE(x)));
            const bool comparable = is_object_ ? !missing : PyUnicode_CheckExact(x);
            if ((coded.codes[r] >= 0) != comparable) return nullptr;
        }
        if (codes_->index.empty())
            for (std::size_t k = 0; k < codes_->uniques.size(); ++k)
                if (!codes_->index.contains(codes_->uniques[k])) codes_->index[codes_->uniques[k]] = py::int_(k);
        lookup_ = Lookup::Usable;
    }
    return &*codes_;
}

bool native_bound(py::handle v, Bound& out) {
    if (exact_int64(v, out.int_value)) {
        out.is_int = true;
        return true;
    }
    if (PyFloat_Check(v.ptr())) {
        out.is_int = false;
        out.float_value = PyFloat_AS_DOUBLE(v.ptr());
        return true;
    }
    return false;
}

std::vector<std::uint8_t> bool_mask(py::handle result) {
    py::object arr = result.attr("to_numpy")(py::arg("dtype") = py::str("bool"), py::arg("na_value") = false);
    py::array_t<bool, py::array::c_style | py::array::forcecast> flags =
        py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(arr);
    if (!flags) throw py::error_already_set();
    const auto count = static_cast<std::size_t>(flags.size());
    std::vector<std::uint8_t> out(count);
    const bool* flag = flags.data();
    for (std::size_t i = 0; i < count; ++i) out[i] = flag[i] ? 1 : 0;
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
    py::object res = rich_compare(series, value, op);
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
    Bound lo_bound, hi_bound;
    py::object lo = item_at(range, 0);
    const bool lo_native = col.numeric() && native_bound(lo, lo_bound);
    std::vector<std::uint8_t> lo_mask;
    if (!lo_native) lo_mask = pandas_compare(col, rows, lo, Py_GE);
    py::object hi = item_at(range, 1);
    const bool hi_native = col.numeric() && native_bound(hi, hi_bound);
    std::vector<std::uint8_t> hi_mask;
    if (!hi_native) hi_mask = pandas_compare(col, rows, hi, Py_LE);

    if (lo_native && hi_native) {
        const ColumnBuffer& buf = col.buffer();
        return buf.kind == ColumnBuffer::Kind::Int ? rows_in_range(buf.ints(), rows, lo_bound, hi_bound)
                                                   : rows_in_range(buf.floats(), rows, lo_bound, hi_bound);
    }
    // Mixed: one bound compared natively, the other by the data-frame library.
    const ColumnBuffer* buf = col.numeric() ? &col.buffer() : nullptr;
    // Masks are aligned with `rows` (position k), buffers with the column (row r).
    auto test = [&](std::size_t k, std::int64_t r, bool native, const Bound& b, const std::vector<std::uint8_t>& mask,
                    bool lower) {
        if (!native) return mask[k] != 0;
        if (buf->kind == ColumnBuffer::Kind::Int)
            return lower ? at_least(buf->ints()[r], b) : at_most(buf->ints()[r], b);
        return lower ? at_least(buf->floats()[r], b) : at_most(buf->floats()[r], b);
    };
    std::vector<std::int64_t> out;
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (test(k, rows[k], lo_native, lo_bound, lo_mask, true) &&
            test(k, rows[k], hi_native, hi_bound, hi_mask, false))
            out.push_back(rows[k]);
    return out;
}

std::vector<std::int64_t> select_equal(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle value) {
    check_rows(col, rows);
    Bound bound;
    if (col.numeric() && native_bound(value, bound)) {
        const ColumnBuffer& buf = col.buffer();
        return buf.kind == ColumnBuffer::Kind::Int ? rows_equal(buf.ints(), rows, bound)
                                                   : rows_equal(buf.floats(), rows, bound);
    }
    if (plain_scalar(value.ptr())) {
        if (const ColumnCodes* coded = col.codes_for_lookup()) {
            PyObject* code = PyDict_GetItemWithError(coded->index.ptr(), value.ptr());
            if (code == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                return {};
            }
            return rows_with_code(coded->codes.data(), rows, PyLong_AsLongLong(code));
        }
    } else if (list_like(value)) {
        // A container is one value, where the library would broadcast some
        // (lists, ranges, arrays) over the rows. Categories take hashable
        // ones as one value themselves; other typed columns hold no element
        // equal to a container.
        if (col.is_category() && hashable(value)) {
            std::vector<std::uint8_t> mask = pandas_compare(col, rows, value, Py_EQ);
            return rows_in_mask(mask.data(), rows);
        }
        if (!col.is_object()) return {};
        // Object columns: each cell as the library compares it with one value
        // (missing cells never match, a TypeError of == means unequal, any
        // other error propagates).
        const ColumnBuffer& buf = col.buffer();
        std::vector<std::int64_t> out;
        for (std::int64_t r : rows) {
            if (buf.missing[static_cast<std::size_t>(r)]) continue;
            // Held while its == runs, which may replace it in the column.
            py::object cell = py::reinterpret_borrow<py::object>(buf.objects()[r]);
            const int eq = PyObject_RichCompareBool(cell.ptr(), value.ptr(), Py_EQ);
            if (eq < 0) {
                if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
                PyErr_Clear();
                continue;
            }
            if (eq == 1) out.push_back(r);
        }
        return out;
    }
    std::vector<std::uint8_t> mask = pandas_compare(col, rows, value, Py_EQ);
    return rows_in_mask(mask.data(), rows);
}

std::size_t count_range(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle range) {
    if (col.numeric()) {
        check_rows(col, rows);
        // Same reading order as select_range: both bounds are fetched first
        // only when neither needs the data-frame library.
        Bound lo_bound, hi_bound;
        py::object lo = item_at(range, 0);
        if (native_bound(lo, lo_bound)) {
            py::object hi = item_at(range, 1);
            if (native_bound(hi, hi_bound)) {
                const ColumnBuffer& buf = col.buffer();
                return buf.kind == ColumnBuffer::Kind::Int ? count_in_range(buf.ints(), rows, lo_bound, hi_bound)
                                                           : count_in_range(buf.floats(), rows, lo_bound, hi_bound);
            }
        }
    }
    return select_range(col, rows, range).size();
}

std::size_t count_equal(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle value) {
    Bound bound;
    if (col.numeric() && native_bound(value, bound)) {
        check_rows(col, rows);
        const ColumnBuffer& buf = col.buffer();
        return buf.kind == ColumnBuffer::Kind::Int ? count_equal(buf.ints(), rows, bound)
                                                   : count_equal(buf.floats(), rows, bound);
    }
    return select_equal(col, rows, value).size();
}

}  // namespace drift::bias
