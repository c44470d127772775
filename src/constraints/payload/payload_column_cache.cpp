#include "constraints/payload/payload_column_cache.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace drift::constraints {

struct PayloadColumnCache::Column {
    py::object series;
    std::optional<ColumnBuffer> buffer;
    std::optional<KeyType> key_type;  // for columns whose element type decides it
    std::optional<bool> object_kind;
    bool distinct_done = false;
    std::optional<Distinct> distinct;
    // The rows of each distinct value, and those values as a Series of the
    // column's dtype (None when the column cannot be grouped).
    bool grouped = false;
    RowGroups groups;
    py::object uniques;
    // Stored values already matched: value -> position in uniques_of; plain
    // texts and numbers only, which the dict keys by the equality matching uses.
    py::dict matched;
    std::vector<std::vector<std::size_t>> uniques_of;
};

PayloadColumnCache::PayloadColumnCache(py::handle frame) : frame_(py::reinterpret_borrow<py::object>(frame)) {
    n_rows_ = static_cast<std::size_t>(py::len(frame));
    for (py::handle label : frame.attr("columns")) {
        PyObject* seen = PyDict_GetItemWithError(counts_.ptr(), label.ptr());
        if (!seen && PyErr_Occurred()) throw py::error_already_set();
        counts_[label] = py::int_(seen ? PyLong_AsLong(seen) + 1 : 1);
    }
}

PayloadColumnCache::~PayloadColumnCache() = default;

bool PayloadColumnCache::has_single(py::handle label) const {
    PyObject* count = PyDict_GetItemWithError(counts_.ptr(), label.ptr());
    if (!count) {
        // An unhashable label names no column.
        if (PyErr_Occurred()) PyErr_Clear();
        return false;
    }
    return PyLong_AsLong(count) == 1;
}

PayloadColumnCache::Column& PayloadColumnCache::column(py::handle label) {
    PyObject* at = PyDict_GetItemWithError(index_.ptr(), label.ptr());
    if (at) return *columns_[static_cast<std::size_t>(PyLong_AsSsize_t(at))];
    if (PyErr_Occurred()) throw py::error_already_set();
    auto entry = std::make_unique<Column>();
    entry->series = frame_.attr("__getitem__")(label);
    index_[label] = py::int_(columns_.size());
    columns_.push_back(std::move(entry));
    return *columns_.back();
}

namespace {

// Two element types whose missing values need no scan through pandas: a text
// column holds texts and its missing marker only, so a value is missing
// exactly when it is not a text; in a float64 column missing means NaN.
std::optional<ColumnBuffer> direct_buffer(py::handle series) {
    py::object dtype = series.attr("dtype");
    py::object np = py::module_::import("numpy");
    ColumnBuffer buffer;
    if (py::isinstance(dtype, np.attr("dtype")) && dtype.equal(np.attr("dtype")("float64"))) {
        buffer.kind = ColumnBuffer::Kind::Float;
        buffer.data = np.attr("ascontiguousarray")(series.attr("to_numpy")());
        buffer.size = static_cast<std::size_t>(buffer.data.size());
        buffer.missing.resize(buffer.size);
        for (std::size_t r = 0; r < buffer.size; ++r) {
            buffer.missing[r] = std::isnan(buffer.floats()[r]) ? 1 : 0;
            buffer.n_missing += buffer.missing[r];
        }
        return buffer;
    }
    if (!py::isinstance(dtype, py::module_::import("pandas").attr("StringDtype"))) return std::nullopt;
    buffer.kind = ColumnBuffer::Kind::Object;
    buffer.data = np.attr("ascontiguousarray")(series.attr("to_numpy")(py::arg("dtype") = "object"));
    buffer.size = static_cast<std::size_t>(buffer.data.size());
    buffer.missing.resize(buffer.size);
    for (std::size_t r = 0; r < buffer.size; ++r) {
        buffer.missing[r] = PyUnicode_Check(buffer.objects()[r]) ? 0 : 1;
        buffer.n_missing += buffer.missing[r];
    }
    return buffer;
}

}  // namespace

const ColumnBuffer& PayloadColumnCache::buffer(py::handle label) {
    Column& entry = column(label);
    if (!entry.buffer) {
        entry.buffer = direct_buffer(entry.series);
        if (!entry.buffer) entry.buffer = column_buffer(entry.series);
    }
    return *entry.buffer;
}

namespace {

// The keys that key_type_of reads as booleans ("true", "false").
bool has_boolean_text(const std::vector<py::object>& keys) {
    for (const auto& k : keys)
        if (PyUnicode_Check(k.ptr()) && (PyUnicode_CompareWithASCIIString(k.ptr(), "true") == 0 ||
                                         PyUnicode_CompareWithASCIIString(k.ptr(), "false") == 0))
            return true;
    return false;
}

}  // namespace

KeyType PayloadColumnCache::key_type(py::handle label, const std::vector<py::object>& keys, const Present& present) {
    Column& entry = column(label);
    if (!entry.object_kind) entry.object_kind = py::str(entry.series.attr("dtype").attr("kind")).equal(py::str("O"));
    if (!*entry.object_kind) {
        // Decided by the element type alone.
        if (!entry.key_type) entry.key_type = key_type_of(entry.series, keys);
        return *entry.key_type;
    }
    // An object column of booleans asks for boolean keys; whether it is one
    // depends on the rows the constraint tests.
    if (!has_boolean_text(keys)) return KeyType::AsStored;
    std::vector<std::int64_t> kept;
    for (std::size_t r = 0; r < n_rows_; ++r)
        if (present.at(r)) kept.push_back(static_cast<std::int64_t>(r));
    py::array_t<std::int64_t> rows(static_cast<py::ssize_t>(kept.size()));
    std::copy(kept.begin(), kept.end(), rows.mutable_data());
    return key_type_of(entry.series.attr("take")(rows), keys);
}

// ---- distinct values ----------------------------------------------------------

namespace {

template <class T, class KeyOf>
Distinct distinct_of(const ColumnBuffer& buffer, const T* data, KeyOf key_of, const char* dtype) {
    Distinct distinct;
    distinct.code.assign(buffer.size, -1);
    std::unordered_map<decltype(key_of(data[0])), std::int32_t> seen;
    std::vector<T> values;
    for (std::size_t r = 0; r < buffer.size; ++r) {
        if (buffer.missing[r]) continue;
        auto [it, fresh] = seen.try_emplace(key_of(data[r]), static_cast<std::int32_t>(values.size()));
        if (fresh) values.push_back(data[r]);
        distinct.code[r] = it->second;
    }
    py::array_t<T> arr(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), arr.mutable_data());
    distinct.values.kind = buffer.kind;
    distinct.values.size = values.size();
    distinct.values.missing.assign(values.size(), 0);
    distinct.values.data = dtype ? py::array(arr.attr("astype")(dtype)) : py::array(arr);
    return distinct;
}

// Plain texts by their UTF-8 bytes; nothing when a value is of another type.
std::optional<Distinct> distinct_texts(const ColumnBuffer& buffer) {
    std::vector<std::string_view> texts(buffer.size);
    for (std::size_t r = 0; r < buffer.size; ++r) {
        if (buffer.missing[r]) continue;
        PyObject* o = buffer.objects()[r];
        Py_ssize_t size = 0;
        const char* text = PyUnicode_CheckExact(o) ? PyUnicode_AsUTF8AndSize(o, &size) : nullptr;
        if (!text) {
            PyErr_Clear();  // lone surrogates: no UTF-8 form
            return std::nullopt;
        }
        texts[r] = std::string_view(text, static_cast<std::size_t>(size));
    }
    Distinct distinct;
    distinct.code.assign(buffer.size, -1);
    std::unordered_map<std::string_view, std::int32_t> seen;
    std::vector<PyObject*> values;
    for (std::size_t r = 0; r < buffer.size; ++r) {
        if (buffer.missing[r]) continue;
        auto [it, fresh] = seen.try_emplace(texts[r], static_cast<std::int32_t>(values.size()));
        if (fresh) values.push_back(buffer.objects()[r]);
        distinct.code[r] = it->second;
    }
    py::array arr = py::module_::import("numpy").attr("empty")(values.size(), py::arg("dtype") = "object");
    auto** out = static_cast<PyObject**>(arr.mutable_data());
    for (std::size_t i = 0; i < values.size(); ++i) {
        Py_INCREF(values[i]);
        Py_DECREF(out[i]);  // numpy fills new object arrays with None
        out[i] = values[i];
    }
    distinct.values.kind = buffer.kind;
    distinct.values.size = values.size();
    distinct.values.missing.assign(values.size(), 0);
    distinct.values.data = arr;
    return distinct;
}

}  // namespace

const Distinct* PayloadColumnCache::distinct(py::handle label) {
    Column& entry = column(label);
    if (!entry.distinct_done) {
        entry.distinct_done = true;
        const ColumnBuffer& values = buffer(label);
        switch (values.kind) {
            case ColumnBuffer::Kind::Int:
                entry.distinct = distinct_of(values, values.ints(), [](std::int64_t v) { return v; }, nullptr);
                break;
            case ColumnBuffer::Kind::Float:
                // By bits: -0.0 and 0.0 have different text forms.
                entry.distinct = distinct_of(
                    values, values.floats(), [](double v) { return std::bit_cast<std::uint64_t>(v); }, nullptr);
                break;
            case ColumnBuffer::Kind::Bool:
                entry.distinct = distinct_of(values, values.bools(), [](bool v) { return v; }, "bool");
                break;
            case ColumnBuffer::Kind::Object:
                entry.distinct = distinct_texts(values);
                break;
        }
    }
    return entry.distinct ? &*entry.distinct : nullptr;
}

// ---- matching stored values ----------------------------------------------------

namespace {

// Texts and numbers compare alike whenever their tuples are equal, so a list
// of them stands for the rows it selects.
bool plain_values(const std::vector<py::object>& values) {
    for (const auto& v : values) {
        PyObject* p = v.ptr();
        if (!PyUnicode_CheckExact(p) && !PyLong_CheckExact(p) && !PyFloat_CheckExact(p) && !PyBool_Check(p))
            return false;
    }
    return true;
}

}  // namespace

// Matching is by value, so the rows holding one distinct value match alike:
// the stored values are matched against the distinct values only.
void PayloadColumnCache::group(Column& entry, py::handle label) {
    entry.grouped = true;
    entry.uniques = py::none();
    py::object pd = py::module_::import("pandas");
    if (const Distinct* d = distinct(label)) {
        entry.groups = group_rows(d->code, d->values.size);
        entry.uniques = pd.attr("Series")(d->values.data, py::arg("dtype") = entry.series.attr("dtype"));
        return;
    }
    try {
        py::tuple factorized = pd.attr("factorize")(entry.series);
        auto codes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(factorized[0]);
        if (!codes) throw py::error_already_set();
        std::vector<std::int32_t> coded(static_cast<std::size_t>(codes.size()));
        for (std::size_t r = 0; r < coded.size(); ++r) coded[r] = static_cast<std::int32_t>(codes.data()[r]);
        entry.groups = group_rows(coded, py::len(factorized[1]));
        entry.uniques = pd.attr("Series")(factorized[1], py::arg("dtype") = entry.series.attr("dtype"));
    } catch (py::error_already_set& e) {
        // Unhashable values: the stored values are matched against every row.
        if (!e.matches(PyExc_TypeError)) throw;
        entry.uniques = py::none();
    }
}

ValueRows PayloadColumnCache::rows_per_value(py::handle label, const std::vector<py::object>& values) {
    Column& entry = column(label);
    if (!entry.grouped) group(entry, label);
    ValueRows out;
    out.groups_of_value.resize(values.size());
    if (entry.uniques.is_none()) return ValueRows::of_match(match_values(entry.series, values));
    out.groups = &entry.groups;

    // Values not matched before are matched together, against the distinct values.
    std::vector<std::size_t> fresh;
    std::vector<py::object> fresh_values;
    std::vector<std::int64_t> at(values.size(), -1);
    const bool plain = plain_values(values);
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (plain) {
            PyObject* hit = PyDict_GetItemWithError(entry.matched.ptr(), values[v].ptr());
            if (hit) {
                at[v] = PyLong_AsLongLong(hit);
                continue;
            }
            if (PyErr_Occurred()) throw py::error_already_set();
        }
        fresh.push_back(v);
        fresh_values.push_back(values[v]);
    }
    if (!fresh.empty()) {
        const ValueMatch match = match_values(entry.uniques, fresh_values);
        std::vector<std::vector<std::size_t>> uniques_of_class(match.n_classes);
        for (std::size_t u = 0; u < match.row_class.size(); ++u)
            if (match.row_class[u] >= 0) uniques_of_class[static_cast<std::size_t>(match.row_class[u])].push_back(u);
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const std::size_t v = fresh[i];
            at[v] = static_cast<std::int64_t>(entry.uniques_of.size());
            entry.uniques_of.push_back(uniques_of_class[static_cast<std::size_t>(match.value_class[i])]);
            if (plain) entry.matched[values[v]] = py::int_(at[v]);
        }
    }
    for (std::size_t v = 0; v < values.size(); ++v)
        out.groups_of_value[v] = entry.uniques_of[static_cast<std::size_t>(at[v])];
    return out;
}

// ---- rows with every column present ------------------------------------------------

Present PayloadColumnCache::present(py::handle labels) {
    Present tested;
    for (py::handle label : labels) tested.missing.push_back(&buffer(label).missing);
    if (tested.missing.size() > 0) tested.first = tested.missing[0]->data();
    if (tested.missing.size() > 1) tested.second = tested.missing[1]->data();
    // Usually found in the first rows.
    tested.any = false;
    for (std::size_t r = 0; r < n_rows_ && !tested.any; ++r) tested.any = tested.at(r);
    return tested;
}

// ---- classes of equal values ------------------------------------------------------

namespace {

// Equal values select the same rows and different ones disjoint rows, so the
// first value to claim a row stands for the class of its value.
ValueMatch classes(const ValueRows& rows, std::size_t n_values, std::size_t n_rows) {
    ValueMatch match;
    match.row_class.assign(n_rows, -1);
    match.value_class.assign(n_values, -1);
    match.n_classes = n_values;
    for (std::size_t v = 0; v < n_values; ++v) {
        const std::optional<std::size_t> first = rows.first_row(v);
        if (!first) continue;
        if (match.row_class[*first] >= 0) {  // a value equal to an earlier one
            match.value_class[v] = match.row_class[*first];
            continue;
        }
        match.value_class[v] = static_cast<std::int32_t>(v);
        rows.for_each_row(v, [&](std::size_t r) { match.row_class[r] = static_cast<std::int32_t>(v); });
    }
    return match;
}

}  // namespace

ValueMatch PayloadColumnCache::value_classes(py::handle label, const std::vector<py::object>& values) {
    return classes(rows_per_value(label, values), values.size(), n_rows_);
}

}  // namespace drift::constraints
