#pragma once
// FairnessHelpers' questions about the fairness configuration and the
// subscription. Each takes the class first and asks the other questions
// through it, so a subclass's overrides take part.
#include <pybind11/pybind11.h>

namespace drift::bias {
namespace py = pybind11;

// Names of the features whose output-schema field is a meta-field, in the
// order of the parameters map's "features".
py::object get_protected_attributes(py::object cls, py::object fairness_config, py::object subscription);

// The first feature entry whose "feature" equals `attribute`, or None.
py::object get_feature_details(py::object cls, py::object attribute, py::object features);

// Whether the attribute is listed under parameters "protected_attributes".
py::object is_protected_attribute(py::object cls, py::object fairness_configuration, py::object fairness_attribute);

// Whether the attribute's feature entry has a non-empty "correlated_attributes".
py::object co_related_attributes_exist(py::object cls, py::object fairness_configuration,
                                       py::object fairness_attribute);

// True for a protected attribute without correlated attributes.
py::object skip_perturbation(py::object cls, py::object fairness_configuration, py::object fairness_attribute);

// Whether the protected attributes or their feature settings changed
// ("threshold" aside). An empty or missing new list removes the stored one.
py::object is_protected_attr_config_modified(py::object cls, py::object existing_config, py::object new_config,
                                             py::object protected_attributes);

}  // namespace drift::bias
