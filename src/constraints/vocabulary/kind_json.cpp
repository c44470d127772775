/*
 * Builds each kind's constraint JSON dict from its C++ fields through constraint_json. Reading
 * back runs StatRule.from_json first, then copies the kind's own fields out of the restored
 * content. Only FrequencyProfile rewrites content on the way out: in a copied dict,
 * frequency_distribution keys that json.dumps spells differently from str() are replaced by their
 * str() text.
 */
#include "constraints/vocabulary/kind_json.hpp"

#include <cmath>

#include "common/py_errors.hpp"

namespace drift::constraints {

namespace {

// A category whose JSON text is not its text form: json.dumps writes True as
// "true" and inf as "Infinity", which str() of the same payload value never
// matches after the document is read back.
bool json_key_differs(py::handle key) {
    // bool is tested first because True is an int, which PyFloat_Check would not catch; nan and
    // ±inf both count as non-finite.
    if (PyBool_Check(key.ptr())) return true;
    return PyFloat_Check(key.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(key.ptr()));
}

// The content as the document holds it (frequency_profile_json).
py::object frequency_content_for_json(py::object content) {
    // Only exact dicts are rewritten; any other content is written as it is.
    if (!PyDict_CheckExact(content.ptr())) return content;
    py::object known = content.attr("get")("frequency_distribution");
    if (!PyDict_CheckExact(known.ptr())) return content;
    py::dict map = py::reinterpret_borrow<py::dict>(known);
    bool differs = false;
    // Scanning all keys first lets the common case return the original object without copying it.
    for (auto item : map) differs = differs || json_key_differs(item.first);
    if (!differs) return content;
    py::dict texts;
    for (auto item : map) {
        py::object key = py::reinterpret_borrow<py::object>(item.first);
        // For example, {True: 3, "x": 1} becomes {"True": 3, "x": 1}; if "True" is already a key,
        // True stays as it is so the two keys do not merge.
        if (json_key_differs(key) && !map.contains(py::str(key))) key = py::str(key);
        texts[key] = item.second;
    }
    py::dict out;
    // A shallow copy, so rule.content itself is left unchanged.
    for (auto item : py::reinterpret_borrow<py::dict>(content)) out[item.first] = item.second;
    out["frequency_distribution"] = texts;
    return out;
}

}  // namespace

py::dict own_columns_json(const StatRuleObject& rule) { return constraint_json(rule, rule.columns); }

py::dict frequency_profile_json(const FrequencyProfileObject& rule) {
    py::dict out = constraint_json(rule, rule.columns);
    out["content"] = frequency_content_for_json(rule.content);
    return out;
}

py::dict categorical_value_json(const CategoricalValueObject& rule) {
    py::list columns;
    columns.append(rule.source_column);
    columns.append(rule.target_column);
    return constraint_json(rule, columns);
}

void value_profile_from_json(ValueProfileObject& rule, py::object json_obj) {
    base_from_json(self_of(rule), json_obj);
    // Read after the base restores content; the value is None when the key is absent.
    rule.distribution = rule.content.attr("get")("distribution");
}

void pair_frequency_from_json(PairFrequencyObject& rule, py::object json_obj) {
    // The exact-dict check runs before anything is restored.
    check_dict_arg(json_obj, "json_obj");
    base_from_json(self_of(rule), json_obj);
    py::object get = rule.content.attr("get");
    rule.src_col_name = get("source_column");
    // Each key that is absent gives None.
    rule.trgt_col_name = get("target_column");
    rule.rare_combinations = get("rare_combinations");
}

void categorical_value_from_json(py::handle self, CategoricalValueObject& rule, py::object json_obj) {
    base_from_json(self, json_obj);
    py::object get = rule.content.attr("get");
    rule.source_column = get("source_column");
    rule.target_column = get("target_column");
}

}  // namespace drift::constraints
