// service.runtime.indirect_bias.utils.group_mapper: GroupMapper, value and bin
// shares of correlated attributes within the majority and minority groups of a
// protected attribute. The methods' bodies are in src/bias/group_mapper_methods.cpp;
// this file registers them.
#include <pybind11/pybind11.h>

#include "bias/group_mapper_methods.hpp"
#include "common/py_class.hpp"

namespace py = pybind11;
namespace bias = drift::bias;

// Registration order matters here: get_bins_mapping is registered before the attribute-mapping
// method captures it, and both are registered before the group-map methods copy `own`.
PYBIND11_MODULE(group_mapper, m) {
    m.doc() = "Value and bin shares of correlated attributes within majority and minority groups.";
    // These imports run when the module loads, so a missing package makes importing group_mapper
    // itself fail rather than a later call.
    py::module_::import("service.runtime.indirect_bias.utils.fairness_helpers");
    py::module_::import("service.runtime.indirect_bias.utils.proxy_thresholds");
    py::module_::import("numpy");
    py::module_::import("pandas");

    // Every later add_classmethod call attaches its method to the class object returned here.
    py::object mapper = drift::add_class(
        m, "GroupMapper",
        "Maps the majority and minority groups of a protected attribute onto the value shares, or the "
        "natural-breaks bin shares, of its correlated attributes. Class methods only; holds no state.");

    // bins_count defaults to 10. Unlike the next two registrations, the object returned here is
    // not kept.
    drift::add_classmethod(mapper, "get_numerical_bins",
                           "Natural-breaks bins of every int64 / float64 column among `co_related_attributes`: name "
                           "-> [[lo, hi], ...]. Missing values are left out, a column with fewer distinct values than "
                           "`bins_count` gets one class per value, and a column without values gets no bin.",
                           &bias::get_numerical_bins, py::arg("dataset"), py::arg("co_related_attributes"),
                           py::arg("bins_count") = 10);
    // Collects registered method objects so that the methods registered after them can be handed
    // them.
    bias::GroupMapperMethods own;
    own.bins_mapping = drift::add_classmethod(
        mapper, "get_bins_mapping",
        "Share map of bin keys for a numeric attribute: the ten largest shares of rows per bin, rounded to four "
        "places, zero shares dropped. Without `bins` the bins are cut from this dataset.",
        &bias::get_bins_mapping, py::arg("dataset"), py::arg("attribute"), py::arg("bins") = py::none(),
        py::arg("bins_count") = 10);
    // The lambda captures bins_mapping by value at this point, so a later assignment to
    // own.bins_mapping would not reach this method.
    own.attribute_mapping = drift::add_classmethod(
        mapper, "get_mapping_for_co_related_attributes",
        "Attribute shares: name -> share map (bin shares for int64 / float64 columns, value shares otherwise).",
        [own_bins_mapping = own.bins_mapping](py::object cls, py::object dataset, py::object co_related_attributes,
                                              py::object numerical_bins_map) {
            // cls is passed through unchanged, and the captured get_bins_mapping object goes in as
            // the second argument.
            return bias::get_mapping_for_co_related_attributes(cls, own_bins_mapping, dataset, co_related_attributes,
                                                               numerical_bins_map);
        },
        py::arg("dataset"), py::arg("co_related_attributes"), py::arg("numerical_bins_map") = py::none());
    // The two group maps differ in how a group selects its rows and is keyed.
    auto add_group_maps = [&mapper, &own](const char* name, const char* doc, bool numeric) {
        // Each call copies `own` into the new closure, so both fields must already be set when it
        // runs. Both calls below follow the two assignments above.
        drift::add_classmethod(
            mapper, name, doc,
            [own, numeric](py::object cls, py::object dataset, py::object protected_attribute,
                           py::object co_related_attributes, py::object majority, py::object minority) {
                // The flag is the only difference between the two registered methods: false for
                // the categorical form, true for the numeric one.
                return bias::group_maps(cls, own, dataset, protected_attribute, co_related_attributes, majority,
                                        minority, numeric);
            },
            py::arg("dataset"), py::arg("protected_attribute"), py::arg("co_related_attributes"), py::arg("majority"),
            py::arg("minority"));
    };
    add_group_maps("get_indirect_majority_minority_for_categorical_attr",
                   "(majority map, minority map) for a categorical protected attribute: group value -> attribute "
                   "shares of the rows holding that value.",
                   false);
    add_group_maps("get_indirect_majority_minority_for_numerical_attr",
                   "(majority map, minority map) for a numeric protected attribute: range key -> attribute shares of "
                   "the rows within the inclusive range.",
                   true);
}
