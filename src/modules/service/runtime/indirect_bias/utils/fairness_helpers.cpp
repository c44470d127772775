// service.runtime.indirect_bias.utils.fairness_helpers: FairnessHelpers,
// questions about the fairness configuration, range keys and the distribution
// records of a group's correlated attributes. The methods' bodies are in
// src/bias/fairness_config.cpp, range_keys.cpp and attribute_distribution.cpp;
// this file registers them.
#include <pybind11/pybind11.h>

#include "bias/attribute_distribution.hpp"
#include "bias/fairness_config.hpp"
#include "bias/range_keys.hpp"
#include "common/py_class.hpp"

namespace py = pybind11;
namespace bias = drift::bias;

PYBIND11_MODULE(fairness_helpers, m) {
    m.doc() = "Fairness-configuration helpers, range keys and correlated-attribute distribution records.";
    // numpy is loaded at module import, before any helper runs.
    py::module_::import("numpy");

    // The class holds no state; every helper is a classmethod and can be called on the class
    // itself.
    py::object helpers = drift::add_class(
        m, "FairnessHelpers",
        "Questions about the fairness configuration and the subscription, range keys, and the "
        "distribution records of a group's correlated attributes. Class methods only; holds no state.");

    drift::add_classmethod(helpers, "get_protected_attributes",
                           "Names of the features whose output-schema field is a meta-field, in the order of the "
                           "parameters map's \"features\".",
                           &bias::get_protected_attributes, py::arg("fairness_config"), py::arg("subscription"));
    // Because the entry itself is returned, edits to it change the caller's features list.
    drift::add_classmethod(helpers, "get_feature_details",
                           "The first feature entry whose \"feature\" equals `attribute` (the entry itself), or None.",
                           &bias::get_feature_details, py::arg("attribute"), py::arg("features"));
    // This call can change existing_config: an empty or missing new list removes its
    // "protected_attributes" and reports True.
    drift::add_classmethod(helpers, "is_protected_attr_config_modified",
                           "Whether the new protected attributes or their feature settings differ from the stored "
                           "ones (\"threshold\" aside). An empty or missing new list removes \"protected_attributes\" "
                           "from `existing_config` and reports True.",
                           &bias::is_protected_attr_config_modified, py::arg("existing_config"), py::arg("new_config"),
                           py::arg("protected_attributes"));
    // Worked case: [10, 20] gives "10-20". A negative lower bound gives "-5-20", which
    // get_numerical_range has to split back correctly.
    drift::add_classmethod(helpers, "get_formatted_range",
                           "The range key \"lo-hi\" of a [lo, hi] pair, each bound in its text form.",
                           &bias::get_formatted_range, py::arg("range"));
    drift::add_classmethod(helpers, "is_protected_attribute",
                           "Whether the attribute is listed under parameters \"protected_attributes\".",
                           &bias::is_protected_attribute, py::arg("fairness_configuration"),
                           py::arg("fairness_attribute"));
    drift::add_classmethod(helpers, "co_related_attributes_exist",
                           "Whether the attribute's feature entry has a non-empty \"correlated_attributes\" map.",
                           &bias::co_related_attributes_exist, py::arg("fairness_configuration"),
                           py::arg("fairness_attribute"));
    // Only a protected attribute with no correlated attributes is skipped; an attribute that is
    // not protected gives False.
    drift::add_classmethod(helpers, "skip_perturbation",
                           "True for a protected attribute without correlated attributes.", &bias::skip_perturbation,
                           py::arg("fairness_configuration"), py::arg("fairness_attribute"));
    // The object returned for this registration is captured by the lambda below and passed on with
    // cls, so the distribution function receives this record builder directly.
    py::object own_record_builder = drift::add_classmethod(
        helpers, "get_attr_value_disribution",
        "One distribution record for the rows of `df` whose label matches `label` (a list is an inclusive [lo, hi] "
        "range), or None when no row matches.",
        &bias::get_attr_value_disribution, py::arg("df"), py::arg("attr_value"), py::arg("label"),
        py::arg("label_column"), py::arg("is_favourable"), py::arg("total_rows_percent"));
    // is_majority defaults to False, so a call without it builds the records as the minority side.
    drift::add_classmethod(
        helpers, "compute_correlated_attr_distribution",
        "Distribution records of one majority or minority group: correlated attribute name -> records per stored "
        "value or bin and class label. Empty when the group has no rows or no stored attribute shares.",
        [own_record_builder](py::object cls, py::object data, py::object fairness_configuration, py::object inputs,
                             py::object fairness_attribute, py::object maj_min, py::object is_majority) {
            return bias::compute_correlated_attr_distribution(cls, own_record_builder, data, fairness_configuration,
                                                              inputs, fairness_attribute, maj_min, is_majority);
        },
        py::arg("data"), py::arg("fairness_configuration"), py::arg("inputs"), py::arg("fairness_attribute"),
        py::arg("maj_min"), py::arg("is_majority") = false);
    // Worked cases: "-5-20" gives [-5, 20] and "1e-3-2" gives [0.001, 2].
    drift::add_classmethod(helpers, "get_numerical_range",
                           "The [lo, hi] numbers of a range key, negative bounds and exponents included.",
                           &bias::get_numerical_range, py::arg("range_str"));
    // Worked cases: "3.0" and 3.0 give the int 3, while "2.5" gives the float 2.5.
    drift::add_classmethod(helpers, "get_numeric_value",
                           "A number or numeric text as an int when integral, otherwise as a float.",
                           &bias::get_numeric_value, py::arg("value"));
}
