// service.runtime.indirect_bias.utils.proxy_finder: ProxyFinder, the
// attributes from which a protected attribute can be predicted. The methods'
// bodies are in src/bias/proxy_finder_methods.cpp; this file registers them.
#include <pybind11/pybind11.h>

#include "bias/proxy_finder_methods.hpp"
#include "common/py_class.hpp"

namespace py = pybind11;
namespace bias = drift::bias;

PYBIND11_MODULE(proxy_finder, m) {
    m.doc() = "Attributes correlated with a protected attribute.";
    // Each import runs at load, so a missing package, sklearn's modules included, makes importing
    // proxy_finder fail rather than a later call.
    py::module_::import("service.runtime.indirect_bias.utils.proxy_thresholds");
    py::module_::import("numpy");
    py::module_::import("pandas");
    py::module_::import("statistics");
    py::module_::import("sklearn.linear_model");
    py::module_::import("sklearn.metrics");
    py::module_::import("sklearn.model_selection");

    py::object finder = drift::add_class(
        m, "ProxyFinder",
        "Finds the attributes correlated with a protected attribute from a model that predicts it. "
        "Class methods only; holds no state.");

    // Takes the same three arguments as pre_processing_df and returns the same kind of map as
    // co_related_attributes_identifier.
    drift::add_classmethod(finder, "find_co_related_attributes",
                           "Correlated-attributes map: at most five column names -> weight (rounded to four places), "
                           "largest first; empty when none is found or the model of the protected attribute is not "
                           "good enough.",
                           &bias::find_co_related_attributes, py::arg("dataset"), py::arg("protected_attribute"),
                           py::arg("target"));
    // The signatures chain together. The three results here match final_dataset, headers and
    // obj_df_headers of co_related_attributes_identifier, and category_finder takes the
    // text-column names as its obj_df_headers.
    drift::add_classmethod(finder, "pre_processing_df",
                           "(model table, header list, text-column names): the int64, float64 and text columns of "
                           "`dataset`, text replaced by category codes; the header list omits `target`.",
                           &bias::pre_processing_df, py::arg("dataset"), py::arg("protected_attribute"),
                           py::arg("target"));
    // headers is changed in place, so a caller who still needs the full list must pass a copy.
    drift::add_classmethod(finder, "co_related_attributes_identifier",
                           "Correlated-attributes map from a model table. Removes `protected_attribute` from "
                           "`headers` in place once the model-quality gate is passed.",
                           &bias::co_related_attributes_identifier, py::arg("final_dataset"), py::arg("headers"),
                           py::arg("obj_df_headers"), py::arg("protected_attribute"), py::arg("target"));
    // Its two results are the only pa_type values for which find_correlation_coefficient returns a
    // pair.
    drift::add_classmethod(finder, "category_finder", "\"categorical\" for a text column, else \"continuous\".",
                           &bias::category_finder, py::arg("protected_attribute"), py::arg("obj_df_headers"));
    // Any other pa_type yields None instead of a pair, so a caller that unpacks the result must
    // check for None first.
    drift::add_classmethod(finder, "find_correlation_coefficient",
                           "(absolute coefficients, quality): logistic regression and test accuracy for "
                           "\"categorical\", linear regression and normalised RMSE for \"continuous\", None for any "
                           "other kind.",
                           &bias::find_correlation_coefficient, py::arg("dataset"), py::arg("protected_attribute"),
                           py::arg("target"), py::arg("pa_type"));
}
