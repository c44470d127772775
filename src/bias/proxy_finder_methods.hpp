#pragma once
// ProxyFinder's class methods: the attributes from which a protected
// attribute can be predicted, weighted by their share of a fitted model's
// coefficients. Each takes the class first and calls the other methods
// through it, so a subclass's overrides take part.
#include <pybind11/pybind11.h>

namespace drift::bias {
namespace py = pybind11;

// (model table, header list, text-column names): the int64, float64 and text
// columns of `dataset`, text replaced by category codes; the headers omit `target`.
py::object pre_processing_df(py::object cls, py::object dataset, py::object protected_attribute, py::object target);

// "categorical" when the protected attribute is a text column, else "continuous".
py::object category_finder(py::object cls, py::object protected_attribute, py::object obj_df_headers);

// (absolute coefficients, quality) of the model predicting the protected
// attribute, or None for a kind that is neither categorical nor continuous.
py::object find_correlation_coefficient(py::object cls, py::object dataset, py::object protected_attribute,
                                        py::object target, py::object pa_type);

// The correlated-attributes map from a model table; removes the protected
// attribute from `headers` once the model-quality gate is passed.
py::object co_related_attributes_identifier(py::object cls, py::object final_dataset, py::object headers,
                                            py::object obj_df_headers, py::object protected_attribute,
                                            py::object target);

// pre_processing_df, then co_related_attributes_identifier.
py::object find_co_related_attributes(py::object cls, py::object dataset, py::object protected_attribute,
                                      py::object target);

}  // namespace drift::bias
