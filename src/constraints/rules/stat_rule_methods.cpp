/*
 * Implements StatRule's check protocol, its JSON reading and its coded violation records.
 * check_rule_violations judges stored content, drops rows with missing values through the mangled
 * __preprocess, and passes the rows left to the kind's _check_violations. violation_info builds
 * one record keyed by the rule's id, its message taken from a fixed code-to-template table and
 * filled by str.format.
 */
#include "constraints/rules/stat_rule_methods.hpp"

#include "common/py_errors.hpp"
#include "constraints/document/stored_content.hpp"
#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/vocabulary/lookups.hpp"

namespace drift::constraints {

namespace {

// Each row pairs a code with a str.format template whose {0} and {1} are filled from the
// parameters in order, so a template using {1} needs at least two parameters.
const char* const MESSAGE_TABLE[][2] = {
    {"KVRDD9001E", "The values of the {0} and {1} features rarely occur together."},
    {"KVRDD9002E", "The {0} feature value falls outside of the training data distribution."},
    {"KVRDD9003E", "The {0} feature values are typically between the range of {1}."},
    {"KVRDD9004E",
     "For the {0} feature the value of {1} feature falls outside of the training data distribution."},
    {"KVRDD9005E",
     "For the {0} feature the value of the {1} feature is outside of its typical value ranges."},
    {"KVRDD9006E", "The {0} feature value is unexpected."},
    {"KVRDD9007E",
     "The {0} and {1} feature values are causing a drop in accuracy. The {0} feature has a large "
     "impact on drift. The {1} feature has some impact on drift. The feature values are similar to "
     "those in the training data, but the model is known to provide incorrect predictions for "
     "similar transactions in the training data."},
    {"KVRDD9008E",
     "Review the {0} and {1} feature values to determine why the model may be providing incorrect "
     "predictions. Supplement the training data with similar records with corrected predictions "
     "and retrain the model."},
    {"KVRDD9009E",
     "The {0} and {1} feature values are unexpected compared to the training data. The feature "
     "values exhibit the following inconsistencies."},
    {"KVRDD9010E",
     "These transactions are not causing drift so no action may be needed. Review the {0} and {1} "
     "features to determine why their values are not consistent with the training data. If a value "
     "is unexpected, a data entry or data processing problem may exist or the type of data the "
     "model is processing may be slowly changing."},
};

// The template for `code`, or None when the table has no such code.
py::object message_template(py::handle code) {
    // Compared as Python text, so any str (lone surrogates included) is simply not found.
    if (PyUnicode_Check(code.ptr())) {
        // Linear search; the first row with an equal code wins.
        for (const auto& row : MESSAGE_TABLE)
            if (PyUnicode_CompareWithASCIIString(code.ptr(), row[0]) == 0) return py::str(row[1]);
    }
    return py::none();
}

}  // namespace

py::object preprocess_payload(StatRuleObject& rule, py::object payload) {
    // dropna with subset drops a row when any of the rule's columns holds a missing value there.
    return payload.attr("dropna")(py::arg("subset") = rule.columns);
}

py::object check_rule_violations(py::object self, py::object payload, py::object result_df) {
    // A built-in kind refuses stored content that learning never writes
    // before its columns select rows; the shared payload path does the same.
    validate_stored(self, builtin_kind(self));
    // Looked up under the mangled name _StatRule__preprocess, as a call of self.__preprocess
    // inside StatRule resolves.
    py::object payload_df = self.attr("_StatRule__preprocess")(payload);
    // A payload left empty returns {} without calling _check_violations, so kinds never see zero
    // rows.
    if (py::len(payload_df) == 0) return py::dict();
    return self.attr("_check_violations")(payload_df, result_df);
}

void stat_rule_from_json(StatRuleObject& rule, py::object json_obj) {
    py::object get = json_obj.attr("get");
    rule.id = get("id");
    py::object kind_type = constants().attr("ConstraintKind");
    // The kind is passed through the ConstraintKind enum, so a value outside it raises there.
    rule.kind = kind_type(get("kind"));
    rule.columns = get("columns");
    rule.content = get("content");
    // Learned is set to True whatever the JSON holds.
    rule.constraint_learned = py::bool_(true);
}

py::dict violation_info(StatRuleObject& rule, py::object code, py::object parameters) {
    // The argument checks run first, so a wrong type raises before any record is built.
    check_str_arg(code, "code");
    check_list_arg(parameters, "parameters");
    py::dict record;
    record["name"] = rule.name.attr("value");
    record["code"] = code;
    record["parameters"] = parameters;
    record["columns"] = rule.columns;
    // str.format gives Python's own errors: AttributeError for an unknown code,
    // TypeError for null parameters, IndexError for too few.
    py::object fmt = message_template(code).attr("format");
    // parameters is unpacked as positional arguments, so the list order maps onto {0}, {1} and
    // onwards.
    record["message"] = parameters.is_none() ? fmt(*py::none()) : fmt(*parameters);
    py::dict out;
    // Keyed by the rule's id, so records of several constraints can be merged into one dict.
    out[rule.id] = record;
    return out;
}

}  // namespace drift::constraints
