// FrequencyProfile: the categories a column took in training with their
// counts, and the check that flags payload values never seen there. Values and
// categories match by their text forms (str), so 1 and 1.0 differ.
#include <pybind11/pybind11.h>

#include <cmath>

#include "constraints/checks/kind_checks.hpp"
#include "constraints/rules/kind_json.hpp"
#include "constraints/rules/single_column_kind.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

struct FrequencyProfileObject : constraints::StatRuleObject {};

// A numpy scalar as the plain Python value it holds.
py::object plain(py::handle value, py::handle np_generic) {
    if (py::isinstance(value, np_generic)) return value.attr("item")();
    return py::reinterpret_borrow<py::object>(value);
}

// The value counts (pairs, a dict or a series) as a dict category -> count,
// categories ascending.
py::dict sorted_counts(py::object value_counts) {
    py::object pairs = py::hasattr(value_counts, "items") ? value_counts.attr("items")() : value_counts;
    py::object np_generic = py::module_::import("numpy").attr("generic");
    py::list plain_pairs;
    for (py::handle pair : pairs) {
        py::tuple kv = py::tuple(py::reinterpret_borrow<py::object>(pair));
        if (kv.size() != 2) throw py::value_error("value counts must be (category, count) pairs");
        plain_pairs.append(py::make_tuple(plain(kv[0], np_generic), plain(kv[1], np_generic)));
    }
    // Python's own ordering: categories that do not compare raise its TypeError.
    py::object by_category = py::module_::import("operator").attr("itemgetter")(0);
    py::object ordered = py::module_::import("builtins").attr("sorted")(plain_pairs, py::arg("key") = by_category);
    py::dict out;
    for (py::handle pair : ordered) out[pair[py::int_(0)]] = pair[py::int_(1)];
    return out;
}

// A category whose JSON text is not its text form: json.dumps writes True as
// "true" and inf as "Infinity", which str() of the same payload value never
// matches after the document is read back.
bool json_key_differs(py::handle key) {
    if (PyBool_Check(key.ptr())) return true;
    return PyFloat_Check(key.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(key.ptr()));
}

// The content as the document holds it: such categories are written as their
// text forms (unless that text is a category of its own), so the check matches
// the same payload values before and after a trip through JSON. The
// constraint's own content is left as it is.
py::object content_for_json(py::object content) {
    if (!PyDict_CheckExact(content.ptr())) return content;
    py::object known = content.attr("get")("frequency_distribution");
    if (!PyDict_CheckExact(known.ptr())) return content;
    py::dict map = py::reinterpret_borrow<py::dict>(known);
    bool differs = false;
    for (auto item : map) differs = differs || json_key_differs(item.first);
    if (!differs) return content;
    py::dict texts;
    for (auto item : map) {
        py::object key = py::reinterpret_borrow<py::object>(item.first);
        if (json_key_differs(key) && !map.contains(py::str(key))) key = py::str(key);
        texts[key] = item.second;
    }
    py::dict out;
    for (auto item : py::reinterpret_borrow<py::dict>(content)) out[item.first] = item.second;
    out["frequency_distribution"] = texts;
    return out;
}

void learn_constraints(FrequencyProfileObject& rule, py::object column, py::object /*training_data*/) {
    py::list columns;
    columns.append(column.attr("name"));
    rule.columns = columns;
    rule.content[py::str("frequency_distribution")] = sorted_counts(column.attr("value_counts"));
    rule.constraint_learned = py::bool_(true);
}

py::object check(FrequencyProfileObject& rule, py::object payload, py::object result_df) {
    py::object self = py::cast(&rule, py::return_value_policy::reference);
    return constraints::run_own_check(
        self, rule.id, payload, result_df, [&](auto& columns, auto& present, auto& found) {
            constraints::check_frequency_profile(columns, present, rule.columns, rule.content, found);
        });
}

}  // namespace

PYBIND11_MODULE(frequency_profile, m) {
    m.doc() = "Frequency profile: the category counts of a categorical or discrete column.";
    py::module_::import("pandas");
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.stat_rule");
    py::module_::import("service.core.constraints.util");

    py::class_<FrequencyProfileObject, constraints::StatRuleObject>(
        m, "FrequencyProfile", py::dynamic_attr(),
        "Single-column constraint: the categories of a column with their training counts; payload "
        "values whose text form matches no category violate.\n\n"
        "Of a stored constraint the check reads \"columns\" and the categories (keys) of the content's "
        "\"frequency_distribution\"; the counts and keys it does not know are carried as they stand "
        "and never judged.")
        .def(py::init([] { return constraints::new_single_column_rule<FrequencyProfileObject>("FREQUENCY_PROFILE"); }),
             "A new, unlearned frequency-profile constraint with a fresh id.")
        .def("learn_constraints", &learn_constraints, py::arg("column"), py::arg("training_data"),
             "Store `column.value_counts` as the map category -> count, categories ascending. "
             "`training_data` is not used.")
        .def("_check_violations", &check, py::arg("payload"), py::arg("result_df"),
             "Flag the payload rows whose value's text form matches no learned category; mark them "
             "in `result_df` and return the violation record, or {} when none violates.")
        .def(
            "to_json",
            [](const FrequencyProfileObject& rule) {
                py::dict out = constraints::constraint_json(rule, rule.columns);
                out["content"] = content_for_json(rule.content);
                return out;
            },
            "The constraint JSON: name, id, kind, columns, content {\"frequency_distribution\": {...}}.")
        .def(
            "from_json", [](py::object self, py::object json_obj) { constraints::base_from_json(self, json_obj); },
            py::arg("json_obj"), "Restore the constraint from its constraint JSON.");
}
