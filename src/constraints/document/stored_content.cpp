#include "constraints/document/stored_content.hpp"

#include <string>
#include <utility>
#include <vector>

#include "common/py_errors.hpp"
#include "common/py_ops.hpp"
#include "constraints/vocabulary/check_fields.hpp"
#include "constraints/vocabulary/stat_rule_object.hpp"

namespace drift::constraints {

namespace {

// The JSON value kinds a document can hold; Other is any other Python object.
enum Json : unsigned {
    Object = 1u << 0,
    Array = 1u << 1,
    Text = 1u << 2,
    Bool = 1u << 3,
    Int = 1u << 4,
    Float = 1u << 5,
    Null = 1u << 6,
    Other = 1u << 7,
};

constexpr unsigned kNumber = Int | Float;
constexpr unsigned kCategory = Text | Bool | Int | Float;
constexpr unsigned kColumnName = Text | Null;

Json json_kind(py::handle v) {
    PyObject* p = v.ptr();
    if (p == Py_None) return Null;
    if (PyBool_Check(p)) return Bool;  // before Int: bool is an int subtype
    if (PyLong_Check(p)) return Int;
    if (PyFloat_Check(p)) return Float;
    if (PyUnicode_Check(p)) return Text;
    if (PyList_Check(p)) return Array;
    if (PyDict_Check(p)) return Object;
    return Other;
}

// The value under `key` of a dict, or nothing.
py::object item(py::handle dict, py::handle key) {
    PyObject* v = PyDict_GetItemWithError(dict.ptr(), key.ptr());
    if (!v) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::object();
    }
    return py::reinterpret_borrow<py::object>(v);
}

// Calls f(key, value) for each item of a dict. Both are held while f runs,
// which may run Python code (a comparison); PyDict_Next stays within the dict
// as it is at each step.
template <class F>
void for_each_item(py::handle dict, F f) {
    PyObject *k = nullptr, *v = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(dict.ptr(), &pos, &k, &v)) {
        py::object key = py::reinterpret_borrow<py::object>(k), value = py::reinterpret_borrow<py::object>(v);
        f(key, value);
    }
}

// The walk through one constraint, with the path of the value being judged
// for the messages.
class Walk {
public:
    explicit Walk(py::handle id) : id_(id) {}

    struct Part {
        const char* key = nullptr;  // a member name
        Py_ssize_t index = -1;      // a list position
        py::object category;        // a category map's key
    };

    class Step {
    public:
        Step(Walk& w, Part p) : w_(w) { w_.path_.push_back(std::move(p)); }
        ~Step() { w_.path_.pop_back(); }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

    private:
        Walk& w_;
    };

    static Part key(const char* k) { return Part{k, -1, py::object()}; }
    static Part at(Py_ssize_t i) { return Part{nullptr, i, py::object()}; }
    static Part category(py::handle c) { return Part{nullptr, -1, py::reinterpret_borrow<py::object>(c)}; }

    // TypeError unless `v` is of one of the `allowed` kinds (Other always is).
    void expect(py::handle v, unsigned allowed, const char* expected) const {
        const Json k = json_kind(v);
        if (k == Other || (allowed & k)) return;
        fail(PyExc_TypeError, std::string("must be ") + expected + ", got " + Py_TYPE(v.ptr())->tp_name);
    }

    // expect() for the member `k` of the current record.
    void expect_member(const char* k, py::handle v, unsigned allowed, const char* expected) {
        Step s(*this, key(k));
        expect(v, allowed, expected);
    }

    [[noreturn]] void missing(const char* k) {
        Step s(*this, key(k));
        fail(PyExc_ValueError, "is missing");
    }

    [[noreturn]] void fail(PyObject* type, const std::string& detail) const {
        raise_py(type, "Stored constraint '%S': %U %s.", id_, path(), detail);
    }

private:
    py::object path() const {
        py::object out = py::str("");
        for (const Part& p : path_) {
            PyObject* piece = nullptr;
            if (p.key)
                piece = &p == &path_.front() ? PyUnicode_FromFormat("\"%s\"", p.key)
                                             : PyUnicode_FromFormat("[\"%s\"]", p.key);
            else if (p.category)
                piece = PyUnicode_FromFormat("[%R]", p.category.ptr());
            else
                piece = PyUnicode_FromFormat("[%zd]", p.index);
            if (!piece) throw py::error_already_set();
            out = py::reinterpret_steal<py::object>(PyUnicode_Concat(out.ptr(), piece));
            Py_DECREF(piece);
            if (!out) throw py::error_already_set();
        }
        return out;
    }

    py::handle id_;
    std::vector<Part> path_;
};

// The member names, made once: interned texts kept for the life of the
// process (never released, so nothing is freed after the interpreter ends).
struct Keys {
    py::handle min = text("min"), max = text("max");
    py::handle name = text("name"), parameters = text("parameters"), loc = text("loc"), scale = text("scale");
    py::handle source_value = text("source_value"), target_values = text("target_values");
    py::handle source_column = text("source_column"), target_column = text("target_column");
    py::handle ranges = text("ranges"), distribution = text("distribution");

    static const Keys& get() {
        static const Keys keys;
        return keys;
    }

private:
    static py::handle text(const char* s) {
        PyObject* t = PyUnicode_InternFromString(s);
        if (!t) throw py::error_already_set();
        return t;
    }
};

// The fields a check reads, taken once from the constraint's C++ object,
// and the id the messages name.
struct Stored : CheckFields {
    py::object id;
};

Stored stored_of(py::handle ct, BuiltinKind kind) {
    return Stored{check_fields_of(ct, kind), py::cast<const StatRuleObject&>(ct).id};
}

// ---- parts shared by the kinds ------------------------------------------------

void column_names(Walk& walk, const Stored& ct, Py_ssize_t n) {
    const py::object& columns = ct.columns;
    Walk::Step step(walk, Walk::key("columns"));
    walk.expect(columns, Array, "a list of column names");
    if (json_kind(columns) != Array) return;
    const Py_ssize_t got = PyList_GET_SIZE(columns.ptr());
    if (got != n)
        walk.fail(PyExc_ValueError, "must name " + std::to_string(n) + (n == 1 ? " column" : " columns") +
                                        ", got " + std::to_string(got));
    for (Py_ssize_t i = 0; i < n && i < PyList_GET_SIZE(columns.ptr()); ++i) {
        py::object name = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(columns.ptr(), i));
        Walk::Step at(walk, Walk::at(i));
        walk.expect(name, kColumnName, "a column name (text)");
    }
}

// The content, which must be a map; nothing when it is another object.
py::object content_map(Walk& walk, const Stored& ct) {
    const py::object& content = ct.content;
    Walk::Step step(walk, Walk::key("content"));
    walk.expect(content, Object, "a map");
    return json_kind(content) == Object ? content : py::object();
}

// The pair kinds select rows by their name fields (read from the content's
// "source_column" and "target_column") and drop rows missing in "columns":
// learning writes the same two names in both places.
void pair_names(Walk& walk, const Stored& ct, const Keys& keys) {
    column_names(walk, ct, 2);
    // A PairFrequency without rare pairs fails its check with its own
    // TypeError, before it selects rows by the names (an unlearned one's
    // content is empty).
    if (ct.rare_combinations && ct.rare_combinations.is_none()) return;
    if (py::object content = content_map(walk, ct)) {
        Walk::Step step(walk, Walk::key("content"));
        if (!item(content, keys.source_column)) walk.missing("source_column");
        if (!item(content, keys.target_column)) walk.missing("target_column");
    }
    const py::object &source = ct.source, &target = ct.target;
    {
        Walk::Step step(walk, Walk::key("content"));
        walk.expect_member("source_column", source, kColumnName, "a column name (text)");
        walk.expect_member("target_column", target, kColumnName, "a column name (text)");
    }
    const py::object& columns = ct.columns;
    if (json_kind(columns) != Array || PyList_GET_SIZE(columns.ptr()) != 2) return;
    py::object first = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(columns.ptr(), 0));
    py::object second = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(columns.ptr(), 1));
    if (!same_or_equal(first, source) || !same_or_equal(second, target)) {
        Walk::Step step(walk, Walk::key("columns"));
        walk.fail(PyExc_ValueError, "must name the content's \"source_column\" and \"target_column\", in this order");
    }
}

// A list (`expected`); each element judged by `element` with its position on
// the path. An empty list holds nothing to judge.
template <class Element>
void list_elements(Walk& walk, py::handle list, const char* expected, Element element) {
    walk.expect(list, Array, expected);
    if (json_kind(list) != Array) return;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
        py::object value = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(list.ptr(), i));
        Walk::Step at(walk, Walk::at(i));
        element(value);
    }
}

void range_records(Walk& walk, py::handle ranges, const Keys& keys) {
    list_elements(walk, ranges, "a list of range records", [&](py::handle record) {
        walk.expect(record, Object, "a range record (a map)");
        if (json_kind(record) != Object) return;
        py::object lo = item(record, keys.min), hi = item(record, keys.max);
        if (!lo || !hi) return;  // the check's KeyError for that key
        walk.expect_member("min", lo, kNumber, "a number");
        walk.expect_member("max", hi, kNumber, "a number");
    });
}

// A name the outlier test tests by ("uniform", "expon", "norm"), compared as
// that test compares it.
bool tested_distribution(py::handle name) {
    if (PyUnicode_CheckExact(name.ptr()))
        return PyUnicode_CompareWithASCIIString(name.ptr(), "uniform") == 0 ||
               PyUnicode_CompareWithASCIIString(name.ptr(), "expon") == 0 ||
               PyUnicode_CompareWithASCIIString(name.ptr(), "norm") == 0;
    return same_or_equal(name, py::str("uniform")) || same_or_equal(name, py::str("expon")) ||
           same_or_equal(name, py::str("norm"));
}

void distribution_record(Walk& walk, py::handle record, const Keys& keys) {
    // Records the outlier test itself refuses, and "beta" records (never an
    // outlier, whatever they hold), are left to it.
    if (!PyDict_CheckExact(record.ptr())) return;
    py::object name = item(record, keys.name);
    if (!name || !tested_distribution(name)) return;
    py::object parameters = item(record, keys.parameters);
    if (!parameters) return;  // the test's KeyError for "loc"
    {
        Walk::Step step(walk, Walk::key("parameters"));
        walk.expect(parameters, Object, "a map of numbers");
        if (json_kind(parameters) == Object) {
            py::object loc = item(parameters, keys.loc), scale = item(parameters, keys.scale);
            if (!loc || !scale) return;  // the test's KeyError for that key
            walk.expect_member("loc", loc, kNumber, "a number");
            walk.expect_member("scale", scale, kNumber, "a number");
        }
    }
}

// ---- the kinds ------------------------------------------------------------------

void value_bounds(Walk& walk, const Stored& ct, const Keys& keys) {
    py::object content = content_map(walk, ct);
    if (!content) return;
    py::object ranges = item(content, keys.ranges);
    if (!ranges) return;  // the check's KeyError
    Walk::Step step(walk, Walk::key("content"));
    Walk::Step inner(walk, Walk::key("ranges"));
    range_records(walk, ranges, keys);
}

void value_profile(Walk& walk, const Stored& ct, const Keys& keys) {
    py::object content = content_map(walk, ct);
    if (!content) return;
    py::object record = item(content, keys.distribution);
    if (!record) return;  // the outlier test's failure on no record
    Walk::Step step(walk, Walk::key("content"));
    Walk::Step inner(walk, Walk::key("distribution"));
    distribution_record(walk, record, keys);
}

// The check reads the map's keys only; a missing or mistyped map fails in
// the membership test as it always did.
void frequency_profile(Walk& walk, const Stored& ct) { content_map(walk, ct); }

// An empty list of rare pairs, or of a pair's targets, is an empty
// constraint: the check finds no rare pair there.
void pair_frequency(Walk& walk, const Stored& ct, const Keys& keys) {
    const py::object& rare = ct.rare_combinations;
    if (rare.is_none()) return;  // the check's TypeError: nothing to iterate
    Walk::Step step(walk, Walk::key("content"));
    Walk::Step inner(walk, Walk::key("rare_combinations"));
    list_elements(walk, rare, "a list of rare-pair records", [&](py::handle record) {
        walk.expect(record, Object, "a rare-pair record (a map)");
        if (json_kind(record) != Object) return;
        py::object targets = item(record, keys.target_values);
        if (!targets || targets.is_none()) return;  // the check's TypeError
        py::object source = item(record, keys.source_value);
        if (!source) walk.missing("source_value");
        walk.expect_member("source_value", source, kCategory, "a category (text, number or boolean)");
        Walk::Step in_targets(walk, Walk::key("target_values"));
        list_elements(walk, targets, "a list of categories", [&](py::handle target) {
            walk.expect(target, kCategory, "a category (text, number or boolean)");
        });
    });
}

// A category map of the two categorical value kinds: each entry judged by `entry`.
template <class Entry>
void category_map(Walk& walk, py::handle content, py::handle key, const char* key_name, const char* expected,
                  Entry entry) {
    py::object map = item(content, key);
    if (!map) return;  // the check's KeyError ("ranges"), or no violation ("distribution")
    Walk::Step step(walk, Walk::key("content"));
    Walk::Step inner(walk, Walk::key(key_name));
    walk.expect(map, Object, expected);
    if (json_kind(map) != Object) return;
    for_each_item(map, [&](py::handle category, py::handle value) {
        Walk::Step in_category(walk, Walk::category(category));
        entry(value);
    });
}

void categorical_value_bounds(Walk& walk, const Stored& ct, const Keys& keys) {
    py::object content = content_map(walk, ct);
    if (!content) return;
    category_map(walk, content, keys.ranges, "ranges", "a map of category to range records",
                 [&](py::handle ranges) { range_records(walk, ranges, keys); });
}

void categorical_value_profile(Walk& walk, const Stored& ct, const Keys& keys) {
    py::object content = content_map(walk, ct);
    if (!content) return;
    category_map(walk, content, keys.distribution, "distribution", "a map of category to distribution records",
                 [&](py::handle record) { distribution_record(walk, record, keys); });
}

void columns_of(Walk& walk, const Stored& ct, BuiltinKind kind, const Keys& keys) {
    switch (kind) {
        case BuiltinKind::ValueBounds:
        case BuiltinKind::ValueProfile:
        case BuiltinKind::FrequencyProfile: column_names(walk, ct, 1); return;
        case BuiltinKind::PairFrequency:
        case BuiltinKind::CategoricalValueBounds:
        case BuiltinKind::CategoricalValueProfile: pair_names(walk, ct, keys); return;
        case BuiltinKind::None: return;
    }
}

void content_of(Walk& walk, const Stored& ct, BuiltinKind kind, const Keys& keys) {
    switch (kind) {
        case BuiltinKind::ValueBounds: value_bounds(walk, ct, keys); return;
        case BuiltinKind::ValueProfile: value_profile(walk, ct, keys); return;
        case BuiltinKind::FrequencyProfile: frequency_profile(walk, ct); return;
        case BuiltinKind::PairFrequency: pair_frequency(walk, ct, keys); return;
        case BuiltinKind::CategoricalValueBounds: categorical_value_bounds(walk, ct, keys); return;
        case BuiltinKind::CategoricalValueProfile: categorical_value_profile(walk, ct, keys); return;
        case BuiltinKind::None: return;
    }
}

// Only a learned constraint holds stored content: one that learning left
// unlearned holds what learning left (an empty content), which its check
// reads as the kind says.
bool judged(py::handle constraint, BuiltinKind kind) {
    if (kind == BuiltinKind::None) return false;
    return truthy(py::cast<const StatRuleObject&>(constraint).constraint_learned);
}

}  // namespace

void validate_stored_columns(py::handle constraint, BuiltinKind kind) {
    if (!judged(constraint, kind)) return;
    const Stored ct = stored_of(constraint, kind);
    Walk walk(ct.id);
    columns_of(walk, ct, kind, Keys::get());
}

void validate_stored_content(py::handle constraint, BuiltinKind kind) {
    if (!judged(constraint, kind)) return;
    const Stored ct = stored_of(constraint, kind);
    Walk walk(ct.id);
    content_of(walk, ct, kind, Keys::get());
}

void validate_stored(py::handle constraint, BuiltinKind kind) {
    if (!judged(constraint, kind)) return;
    const Stored ct = stored_of(constraint, kind);
    Walk walk(ct.id);
    columns_of(walk, ct, kind, Keys::get());
    content_of(walk, ct, kind, Keys::get());
}

}  // namespace drift::constraints
