#include "constraints/payload_check.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "constraints/builtin_kinds.hpp"
#include "constraints/category_match.hpp"
#include "constraints/stored_content.hpp"

namespace drift {

struct PayloadColumns::Column {
    py::object series;
    std::optional<ColumnBuffer> buffer;
    std::optional<KeyType> key_type;  // for columns whose element type decides it
    std::optional<bool> object_kind;
    bool distinct_done = false;
    std::optional<Distinct> distinct;
    // The rows of each distinct value, and those values as a Series of the
    // column's dtype (None when the column cannot be grouped).
    bool grouped = false;
    core::RowGroups groups;
    py::object uniques;
    // Stored values already matched: value -> position in uniques_of; plain
    // texts and numbers only, which the dict keys by the equality matching uses.
    py::dict matched;
    std::vector<std::vector<std::size_t>> uniques_of;
};

PayloadColumns::PayloadColumns(py::handle frame) : frame_(py::reinterpret_borrow<py::object>(frame)) {
    n_rows_ = static_cast<std::size_t>(py::len(frame));
    for (py::handle label : frame.attr("columns")) {
        PyObject* seen = PyDict_GetItemWithError(counts_.ptr(), label.ptr());
        if (!seen && PyErr_Occurred()) throw py::error_already_set();
        counts_[label] = py::int_(seen ? PyLong_AsLong(seen) + 1 : 1);
    }
}

PayloadColumns::~PayloadColumns() = default;

bool PayloadColumns::has_single(py::handle label) const {
    PyObject* count = PyDict_GetItemWithError(counts_.ptr(), label.ptr());
    if (!count) {
        // An unhashable label names no column.
        if (PyErr_Occurred()) PyErr_Clear();
        return false;
    }
    return PyLong_AsLong(count) == 1;
}

PayloadColumns::Column& PayloadColumns::column(py::handle label) {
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

const ColumnBuffer& PayloadColumns::buffer(py::handle label) {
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

KeyType PayloadColumns::key_type(py::handle label, const std::vector<py::object>& keys, const Present& present) {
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
    py::array_t<std::int64_t> rows(static_cast<py::ssize_t>(0));
    const std::vector<std::size_t> kept = present.rows();
    rows.resize({static_cast<py::ssize_t>(kept.size())});
    std::copy(kept.begin(), kept.end(), rows.mutable_data());
    return key_type_of(c.series.attr("take")(rows), keys);
}

// ---- distinct values ----------------------------------------------------------

namespace {

template <class T, class KeyOf>
PayloadColumns::Distinct distinct_of(const ColumnBuffer& b, const T* data, KeyOf key_of, const char* dtype) {
    PayloadColumns::Distinct d;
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
std::optional<PayloadColumns::Distinct> distinct_texts(const ColumnBuffer& b) {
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
    PayloadColumns::Distinct d;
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

const PayloadColumns::Distinct* PayloadColumns::distinct(py::handle label) {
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
void PayloadColumns::group(Column& c, py::handle label) {
    c.grouped = true;
    c.uniques = py::none();
    py::object pd = py::module_::import("pandas");
    if (const Distinct* d = distinct(label)) {
        c.groups = core::group_rows(d->code, d->values.size);
        c.uniques = pd.attr("Series")(d->values.data, py::arg("dtype") = c.series.attr("dtype"));
        return;
    }
    try {
        py::tuple f = pd.attr("factorize")(c.series);
        auto codes = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(f[0]);
        if (!codes) throw py::error_already_set();
        std::vector<std::int32_t> coded(static_cast<std::size_t>(codes.size()));
        for (std::size_t r = 0; r < coded.size(); ++r) coded[r] = static_cast<std::int32_t>(codes.data()[r]);
        c.groups = core::group_rows(coded, py::len(f[1]));
        c.uniques = pd.attr("Series")(f[1], py::arg("dtype") = c.series.attr("dtype"));
    } catch (py::error_already_set& e) {
        // Unhashable values: the stored values are matched against every row.
        if (!e.matches(PyExc_TypeError)) throw;
        c.uniques = py::none();
    }
}

PayloadColumns::ValueRows PayloadColumns::rows_per_value(py::handle label, const std::vector<py::object>& values) {
    Column& c = column(label);
    if (!c.grouped) group(c, label);
    ValueRows out;
    out.groups_of_value.resize(values.size());
    if (c.uniques.is_none()) {
        const auto rows = match_values(c.series, values).rows_per_value();
        out.own.offsets.push_back(0);
        for (std::size_t v = 0; v < rows.size(); ++v) {
            out.own.rows.insert(out.own.rows.end(), rows[v].begin(), rows[v].end());
            out.own.offsets.push_back(out.own.rows.size());
            out.groups_of_value[v].push_back(v);
        }
        return out;
    }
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
    for (std::size_t v = 0; v < values.size(); ++v) out.groups_of_value[v] = c.uniques_of[static_cast<std::size_t>(at[v])];
    return out;
}

// ---- rows with every column present ------------------------------------------------

std::vector<std::size_t> PayloadColumns::Present::rows() const {
    std::vector<std::size_t> out;
    const std::size_t n = missing.empty() ? 0 : missing.front()->size();
    for (std::size_t r = 0; r < n; ++r)
        if (at(r)) out.push_back(r);
    return out;
}

PayloadColumns::Present PayloadColumns::present(py::handle labels) {
    Present p;
    for (py::handle label : labels) p.missing.push_back(&buffer(label).missing);
    if (p.missing.size() > 0) p.first = p.missing[0]->data();
    if (p.missing.size() > 1) p.second = p.missing[1]->data();
    // Usually found in the first rows.
    for (std::size_t r = 0; r < n_rows_ && !p.any; ++r) p.any = p.at(r);
    return p;
}

// ---- the kinds -------------------------------------------------------------------

namespace {

void sort_unique(std::vector<std::size_t>& rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

py::object violation_info(py::handle ct, const char* code, py::handle parameters) {
    return ct.attr("get_violation_info")(code, parameters);
}

// CategoricalValueBounds and CategoricalValueProfile: the payload rows of each
// stored category (its key converted by the source column's type) tested
// against the entry stored under the key.
using KeepRows = void (*)(const OutlierTests&, const ColumnBuffer&, py::handle, std::vector<std::size_t>&);

std::vector<std::size_t> category_outliers(PayloadColumns& cols, py::handle source, py::handle target,
                                           py::handle category_map, const PayloadColumns::Present& present,
                                           KeepRows keep) {
    std::vector<py::object> keys;
    for (py::handle k : py::iter(category_map)) keys.push_back(py::reinterpret_borrow<py::object>(k));
    if (keys.empty()) return {};
    const KeyType type = cols.key_type(source, keys, present);
    std::vector<py::object> converted;
    std::vector<std::optional<std::size_t>> value_of_key;
    for (const auto& k : keys) {
        auto c = convert_key(k, type);
        value_of_key.push_back(c ? std::optional<std::size_t>(converted.size()) : std::nullopt);
        if (c) converted.push_back(std::move(*c));
    }
    const PayloadColumns::ValueRows matched = cols.rows_per_value(source, converted);
    const ColumnBuffer& target_values = cols.buffer(target);
    // The usual constraint, on its own source and a float target: a row
    // without a target value holds NaN, which no test flags, so a category's
    // rows go to the test whole once one of them has a target value, and the
    // rows the test keeps are sifted after it (an empty range list keeps all).
    const bool test_whole = target_values.kind == ColumnBuffer::Kind::Float && present.missing.size() == 2 &&
                            present.first == cols.buffer(source).missing.data() &&
                            present.second == target_values.missing.data();
    std::vector<std::size_t> out, rows;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!value_of_key[i]) continue;
        rows.clear();
        if (test_whole) {
            matched.for_each_row(*value_of_key[i], [&](std::size_t r) { rows.push_back(r); });
            if (std::none_of(rows.begin(), rows.end(), [&](std::size_t r) { return present.at(r); })) continue;
        } else {
            matched.for_each_row(*value_of_key[i], [&](std::size_t r) {
                if (present.at(r)) rows.push_back(r);
            });
            if (rows.empty()) continue;
        }
        keep(cols.tests(), target_values, category_map.attr("__getitem__")(keys[i]), rows);
        for (std::size_t r : rows)
            if (!test_whole || present.at(r)) out.push_back(r);
    }
    // Keys that convert to equal values select the same rows.
    sort_unique(out);
    return out;
}

// Equal values select the same rows and different ones disjoint rows, so the
// first value to claim a row stands for the class of its value.
struct Classes {
    std::vector<std::int32_t> of_row;    // -1: the row equals no value
    std::vector<std::int32_t> of_value;  // -1: the value is in no row
};

Classes classes(const PayloadColumns::ValueRows& rows, std::size_t n_values, std::size_t n_rows) {
    Classes c{std::vector<std::int32_t>(n_rows, -1), std::vector<std::int32_t>(n_values, -1)};
    for (std::size_t v = 0; v < n_values; ++v) {
        const std::optional<std::size_t> first = rows.first_row(v);
        if (!first) continue;
        if (c.of_row[*first] >= 0) {  // a value equal to an earlier one
            c.of_value[v] = c.of_row[*first];
            continue;
        }
        c.of_value[v] = static_cast<std::int32_t>(v);
        rows.for_each_row(v, [&](std::size_t r) { c.of_row[r] = static_cast<std::int32_t>(v); });
    }
    return c;
}

// PairFrequency: rows holding a stored source value and one of its rare target values.
std::vector<std::size_t> rare_pair_rows(PayloadColumns& cols, py::handle ct, const PayloadColumns::Present& present) {
    std::vector<py::object> sources, targets;
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (py::handle rec : py::iter(ct.attr("rare_combinations"))) {
        py::object get = rec.attr("get");
        sources.push_back(get("source_value"));
        for (py::handle t : py::iter(get("target_values"))) {
            pairs.emplace_back(sources.size() - 1, targets.size());
            targets.push_back(py::reinterpret_borrow<py::object>(t));
        }
    }
    if (pairs.empty()) return {};
    const std::size_t n = cols.n_rows();
    const Classes src = classes(cols.rows_per_value(ct.attr("src_col_name"), sources), sources.size(), n);
    const Classes tgt = classes(cols.rows_per_value(ct.attr("trgt_col_name"), targets), targets.size(), n);
    const auto n_tgt = static_cast<std::uint64_t>(targets.size());
    std::unordered_set<std::uint64_t> rare;
    for (auto [s, t] : pairs)
        if (src.of_value[s] >= 0 && tgt.of_value[t] >= 0)
            rare.insert(static_cast<std::uint64_t>(src.of_value[s]) * n_tgt + static_cast<std::uint64_t>(tgt.of_value[t]));
    std::vector<std::size_t> out;
    if (rare.empty()) return out;
    for (std::size_t r = 0; r < n; ++r) {
        const std::int32_t a = src.of_row[r], b = tgt.of_row[r];
        if (a >= 0 && b >= 0 && present.at(r) &&
            rare.count(static_cast<std::uint64_t>(a) * n_tgt + static_cast<std::uint64_t>(b)))
            out.push_back(r);
    }
    return out;
}

// FrequencyProfile: the text-form test runs once per distinct value.
std::vector<std::size_t> unknown_category_rows(PayloadColumns& cols, py::handle column, py::handle known,
                                               const PayloadColumns::Present& p) {
    const PayloadColumns::Distinct* d = cols.distinct(column);
    if (!d) {
        std::vector<std::size_t> rows = p.rows();
        keep_unknown_categories(cols.buffer(column), known, rows);
        return rows;
    }
    std::vector<std::size_t> values(d->values.size);
    for (std::size_t v = 0; v < values.size(); ++v) values[v] = v;
    keep_unknown_categories(d->values, known, values);
    std::vector<std::uint8_t> unknown(d->values.size, 0);
    for (std::size_t v : values) unknown[v] = 1;
    std::vector<std::size_t> rows;
    for (std::size_t r = 0; r < d->code.size(); ++r)
        if (d->code[r] >= 0 && unknown[static_cast<std::size_t>(d->code[r])] && p.at(r)) rows.push_back(r);
    return rows;
}

}  // namespace

std::optional<NativeCheck> check_builtin(py::handle ct, PayloadColumns& cols) {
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
        case BuiltinKind::SegmentBounds:
        case BuiltinKind::SegmentProfile:
            if (!cols.has_single(ct.attr("source_column")) || !cols.has_single(ct.attr("target_column")) ||
                !PyDict_CheckExact(py::object(ct.attr("content")).ptr()))
                return std::nullopt;
            break;
        default: break;
    }

    // The check protocol: rows missing a value in one of the columns are not tested.
    const PayloadColumns::Present p = cols.present(columns);
    if (!p.any) return NativeCheck{};
    py::object content = ct.attr("content");
    std::vector<std::size_t> rows;
    const char* code = nullptr;
    py::object parameters = columns;

    switch (kind) {
        case BuiltinKind::ValueBounds: {
            py::object column = columns[py::int_(0)];
            py::object ranges = content[py::str("ranges")];
            rows = p.rows();
            keep_range_outliers_with(cols.tests(), cols.buffer(column), ranges, rows);
            if (rows.empty()) return NativeCheck{};
            py::list with_ranges;
            with_ranges.append(column);
            with_ranges.append(buffered_pairs(ranges));
            parameters = with_ranges;
            code = "KVRDD9003E";
            break;
        }
        case BuiltinKind::ValueProfile: {
            py::object column = columns[py::int_(0)];
            py::object record = content.attr("get")("distribution");
            rows = p.rows();
            keep_distribution_outliers_with(cols.tests(), cols.buffer(column), record, rows);
            code = "KVRDD9002E";
            break;
        }
        case BuiltinKind::FrequencyProfile: {
            py::object column = columns[py::int_(0)];
            py::object known = content[py::str("frequency_distribution")];
            rows = unknown_category_rows(cols, column, known, p);
            code = "KVRDD9006E";
            break;
        }
        case BuiltinKind::PairFrequency:
            rows = rare_pair_rows(cols, ct, p);
            code = "KVRDD9001E";
            break;
        case BuiltinKind::SegmentBounds:
            rows = category_outliers(cols, ct.attr("source_column"), ct.attr("target_column"),
                                     content.attr("__getitem__")("ranges"), p, &keep_range_outliers_with);
            code = "KVRDD9005E";
            break;
        case BuiltinKind::SegmentProfile:
            rows = category_outliers(cols, ct.attr("source_column"), ct.attr("target_column"),
                                     content.attr("get")("distribution", py::dict()), p,
                                     &keep_distribution_outliers_with);
            code = "KVRDD9004E";
            break;
        case BuiltinKind::None: return std::nullopt;
    }
    if (rows.empty()) return NativeCheck{};
    return NativeCheck{std::move(rows), violation_info(ct, code, parameters)};
}

}  // namespace drift
