#include "constraints/payload/payload_check.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/document/stored_content.hpp"
#include "constraints/rules/builtin_kinds.hpp"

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
    auto c = std::make_unique<Column>();
    c->series = frame_.attr("__getitem__")(label);
    index_[label] = py::int_(columns_.size());
    columns_.push_back(std::move(c));
    return *columns_.back();
}

namespace {

// Two element types whose missing values need no scan through pandas: a text
// column holds texts and its missing marker only, so a value is missing
// exactly when it is not a text; in a float64 column missing means NaN.
std::optional<ColumnBuffer> direct_buffer(py::handle series) {
    py::object dtype = series.attr("dtype");
    py::object np = py::module_::import("numpy");
    ColumnBuffer b;
    if (py::isinstance(dtype, np.attr("dtype")) && dtype.equal(np.attr("dtype")("float64"))) {
        b.kind = ColumnBuffer::Kind::Float;
        b.data = np.attr("ascontiguousarray")(series.attr("to_numpy")());
        b.size = static_cast<std::size_t>(b.data.size());
        b.missing.resize(b.size);
        for (std::size_t r = 0; r < b.size; ++r) {
            b.missing[r] = std::isnan(b.floats()[r]) ? 1 : 0;
            b.n_missing += b.missing[r];
        }
        return b;
    }
    if (!py::isinstance(dtype, py::module_::import("pandas").attr("StringDtype"))) return std::nullopt;
    b.kind = ColumnBuffer::Kind::Object;
    b.data = np.attr("ascontiguousarray")(series.attr("to_numpy")(py::arg("dtype") = "object"));
    b.size = static_cast<std::size_t>(b.data.size());
    b.missing.resize(b.size);
    for (std::size_t r = 0; r < b.size; ++r) {
        b.missing[r] = PyUnicode_Check(b.objects()[r]) ? 0 : 1;
        b.n_missing += b.missing[r];
    }
    return b;
}

}  // namespace

const ColumnBuffer& PayloadColumnCache::buffer(py::handle label) {
    Column& c = column(label);
    if (!c.buffer) {
        c.buffer = direct_buffer(c.series);
        if (!c.buffer) c.buffer = column_buffer(c.series);
    }
    return *c.buffer;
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
    Column& c = column(label);
    if (!c.object_kind) c.object_kind = py::str(c.series.attr("dtype").attr("kind")).equal(py::str("O"));
    if (!*c.object_kind) {
        // Decided by the element type alone.
        if (!c.key_type) c.key_type = key_type_of(c.series, keys);
        return *c.key_type;
    }
    // An object column of booleans asks for boolean keys; whether it is one
    // depends on the rows the constraint tests.
    if (!has_boolean_text(keys)) return KeyType::AsStored;
    std::vector<std::int64_t> kept;
    for (std::size_t r = 0; r < n_rows_; ++r)
        if (present.at(r)) kept.push_back(static_cast<std::int64_t>(r));
    py::array_t<std::int64_t> rows(static_cast<py::ssize_t>(kept.size()));
    std::copy(kept.begin(), kept.end(), rows.mutable_data());
    return key_type_of(c.series.attr("take")(rows), keys);
}

// ---- distinct values ----------------------------------------------------------

namespace {

template <class T, class KeyOf>
Distinct distinct_of(const ColumnBuffer& b, const T* data, KeyOf key_of, const char* dtype) {
    Distinct d;
    d.code.assign(b.size, -1);
    std::unordered_map<decltype(key_of(data[0])), std::int32_t> seen;
    std::vector<T> values;
    for (std::size_t r = 0; r < b.size; ++r) {
        if (b.missing[r]) continue;
        auto [it, fresh] = seen.try_emplace(key_of(data[r]), static_cast<std::int32_t>(values.size()));
        if (fresh) values.push_back(data[r]);
        d.code[r] = it->second;
    }
    py::array_t<T> arr(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), arr.mutable_data());
    d.values.kind = b.kind;
    d.values.size = values.size();
    d.values.missing.assign(values.size(), 0);
    d.values.data = dtype ? py::array(arr.attr("astype")(dtype)) : py::array(arr);
    return d;
}

// Plain texts by their UTF-8 bytes; nothing when a value is of another type.
std::optional<Distinct> distinct_texts(const ColumnBuffer& b) {
    std::vector<std::string_view> texts(b.size);
    for (std::size_t r = 0; r < b.size; ++r) {
        if (b.missing[r]) continue;
        PyObject* o = b.objects()[r];
        Py_ssize_t size = 0;
        const char* text = PyUnicode_CheckExact(o) ? PyUnicode_AsUTF8AndSize(o, &size) : nullptr;
        if (!text) {
            PyErr_Clear();  // lone surrogates: no UTF-8 form
            return std::nullopt;
        }
        texts[r] = std::string_view(text, static_cast<std::size_t>(size));
    }
    Distinct d;
    d.code.assign(b.size, -1);
    std::unordered_map<std::string_view, std::int32_t> seen;
    std::vector<PyObject*> values;
    for (std::size_t r = 0; r < b.size; ++r) {
        if (b.missing[r]) continue;
        auto [it, fresh] = seen.try_emplace(texts[r], static_cast<std::int32_t>(values.size()));
        if (fresh) values.push_back(b.objects()[r]);
        d.code[r] = it->second;
    }
    py::array arr = py::module_::import("numpy").attr("empty")(values.size(), py::arg("dtype") = "object");
    auto** out = static_cast<PyObject**>(arr.mutable_data());
    for (std::size_t i = 0; i < values.size(); ++i) {
        Py_INCREF(values[i]);
        Py_DECREF(out[i]);  // numpy fills new object arrays with None
        out[i] = values[i];
    }
    d.values.kind = b.kind;
    d.values.size = values.size();
    d.values.missing.assign(values.size(), 0);
    d.values.data = arr;
    return d;
}

}  // namespace

const Distinct* PayloadColumnCache::distinct(py::handle label) {
    Column& c = column(label);
    if (!c.distinct_done) {
        c.distinct_done = true;
        const ColumnBuffer& b = buffer(label);
        switch (b.kind) {
            case ColumnBuffer::Kind::Int:
                c.distinct = distinct_of(b, b.ints(), [](std::int64_t v) { return v; }, nullptr);
                break;
            case ColumnBuffer::Kind::Float:
                // By bits: -0.0 and 0.0 have different text forms.
                c.distinct = distinct_of(
                    b, b.floats(), [](double v) { return std::bit_cast<std::uint64_t>(v); }, nullptr);
                break;
            case ColumnBuffer::Kind::Bool:
                c.distinct = distinct_of(b, b.bools(), [](bool v) { return v; }, "bool");
                break;
            case ColumnBuffer::Kind::Object:
                c.distinct = distinct_texts(b);
                break;
        }
    }
    return c.distinct ? &*c.distinct : nullptr;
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
void PayloadColumnCache::group(Column& c, py::handle label) {
    c.grouped = true;
    c.uniques = py::none();
    py::object pd = py::module_::import("pandas");
    if (const Distinct* d = distinct(label)) {
        c.groups = group_rows(d->code, d->values.size);
        c.uniques = pd.attr("Series")(d->values.data, py::arg("dtype") = c.series.attr("dtype"));
        return;
    }
    try {
        py::tuple f = pd.attr("factorize")(c.series);
        auto codes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(f[0]);
        if (!codes) throw py::error_already_set();
        std::vector<std::int32_t> coded(static_cast<std::size_t>(codes.size()));
        for (std::size_t r = 0; r < coded.size(); ++r) coded[r] = static_cast<std::int32_t>(codes.data()[r]);
        c.groups = group_rows(coded, py::len(f[1]));
        c.uniques = pd.attr("Series")(f[1], py::arg("dtype") = c.series.attr("dtype"));
    } catch (py::error_already_set& e) {
        // Unhashable values: the stored values are matched against every row.
        if (!e.matches(PyExc_TypeError)) throw;
        c.uniques = py::none();
    }
}

ValueRows PayloadColumnCache::rows_per_value(py::handle label, const std::vector<py::object>& values) {
    Column& c = column(label);
    if (!c.grouped) group(c, label);
    ValueRows out;
    out.groups_of_value.resize(values.size());
    if (c.uniques.is_none()) return ValueRows::of_match(match_values(c.series, values));
    out.groups = &c.groups;

    // Values not matched before are matched together, against the distinct values.
    std::vector<std::size_t> fresh;
    std::vector<py::object> fresh_values;
    std::vector<std::int64_t> at(values.size(), -1);
    const bool plain = plain_values(values);
    for (std::size_t v = 0; v < values.size(); ++v) {
        if (plain) {
            PyObject* hit = PyDict_GetItemWithError(c.matched.ptr(), values[v].ptr());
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
        const ValueMatch m = match_values(c.uniques, fresh_values);
        std::vector<std::vector<std::size_t>> uniques_of_class(m.n_classes);
        for (std::size_t u = 0; u < m.row_class.size(); ++u)
            if (m.row_class[u] >= 0) uniques_of_class[static_cast<std::size_t>(m.row_class[u])].push_back(u);
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            const std::size_t v = fresh[i];
            at[v] = static_cast<std::int64_t>(c.uniques_of.size());
            c.uniques_of.push_back(uniques_of_class[static_cast<std::size_t>(m.value_class[i])]);
            if (plain) c.matched[values[v]] = py::int_(at[v]);
        }
    }
    for (std::size_t v = 0; v < values.size(); ++v)
        out.groups_of_value[v] = c.uniques_of[static_cast<std::size_t>(at[v])];
    return out;
}

// ---- rows with every column present ------------------------------------------------

Present PayloadColumnCache::present(py::handle labels) {
    Present p;
    for (py::handle label : labels) p.missing.push_back(&buffer(label).missing);
    if (p.missing.size() > 0) p.first = p.missing[0]->data();
    if (p.missing.size() > 1) p.second = p.missing[1]->data();
    // Usually found in the first rows.
    p.any = false;
    for (std::size_t r = 0; r < n_rows_ && !p.any; ++r) p.any = p.at(r);
    return p;
}

// ---- classes of equal values ------------------------------------------------------

namespace {

// Equal values select the same rows and different ones disjoint rows, so the
// first value to claim a row stands for the class of its value.
ValueMatch classes(const ValueRows& rows, std::size_t n_values, std::size_t n_rows) {
    ValueMatch c;
    c.row_class.assign(n_rows, -1);
    c.value_class.assign(n_values, -1);
    c.n_classes = n_values;
    for (std::size_t v = 0; v < n_values; ++v) {
        const std::optional<std::size_t> first = rows.first_row(v);
        if (!first) continue;
        if (c.row_class[*first] >= 0) {  // a value equal to an earlier one
            c.value_class[v] = c.row_class[*first];
            continue;
        }
        c.value_class[v] = static_cast<std::int32_t>(v);
        rows.for_each_row(v, [&](std::size_t r) { c.row_class[r] = static_cast<std::int32_t>(v); });
    }
    return c;
}

}  // namespace

ValueMatch PayloadColumnCache::value_classes(py::handle label, const std::vector<py::object>& values) {
    return classes(rows_per_value(label, values), values.size(), n_rows_);
}

// ---- the kinds -------------------------------------------------------------------

std::optional<NativeCheck> check_builtin(py::handle ct, PayloadColumnCache& cols) {
    const BuiltinKind kind = builtin_kind(ct);
    if (kind == BuiltinKind::None) return std::nullopt;
    // As the kind's own check_violations does first; the caller has judged
    // the columns already, before it looked them up.
    validate_stored_content(ct, kind);
    py::object columns = ct.attr("columns");
    if (!PyList_CheckExact(columns.ptr()) || py::len(columns) == 0) return std::nullopt;
    for (py::handle label : columns)
        if (!cols.has_single(label)) return std::nullopt;
    switch (kind) {
        case BuiltinKind::PairFrequency:
            if (!cols.has_single(ct.attr("src_col_name")) || !cols.has_single(ct.attr("trgt_col_name")))
                return std::nullopt;
            break;
        case BuiltinKind::CategoricalValueBounds:
        case BuiltinKind::CategoricalValueProfile:
            if (!cols.has_single(ct.attr("source_column")) || !cols.has_single(ct.attr("target_column")) ||
                !PyDict_CheckExact(py::object(ct.attr("content")).ptr()))
                return std::nullopt;
            break;
        default: break;
    }

    // The check protocol: rows missing a value in one of the columns are not tested.
    const Present p = cols.present(columns);
    if (!p.any) return NativeCheck{};
    py::object content = ct.attr("content");
    Violations found;
    switch (kind) {
        case BuiltinKind::ValueBounds: check_value_bounds(cols, p, columns, content, found); break;
        case BuiltinKind::ValueProfile: check_value_profile(cols, p, columns, content, found); break;
        case BuiltinKind::FrequencyProfile: check_frequency_profile(cols, p, columns, content, found); break;
        case BuiltinKind::PairFrequency:
            check_pair_frequency(cols, p, columns, ct.attr("rare_combinations"), ct.attr("src_col_name"),
                                 ct.attr("trgt_col_name"), found);
            break;
        case BuiltinKind::CategoricalValueBounds:
            check_categorical_value_bounds(cols, p, columns, content, ct.attr("source_column"),
                                           ct.attr("target_column"), found);
            break;
        case BuiltinKind::CategoricalValueProfile:
            check_categorical_value_profile(cols, p, columns, content, ct.attr("source_column"),
                                            ct.attr("target_column"), found);
            break;
        case BuiltinKind::None: return std::nullopt;
    }
    if (found.rows.empty()) return NativeCheck{};
    py::object record = ct.attr("get_violation_info")(found.code, found.parameters);
    return NativeCheck{std::move(found.rows), std::move(record)};
}

}  // namespace drift::constraints
