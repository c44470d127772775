#pragma once
// GroupMapper's class methods: value and bin shares of correlated attributes
// within the majority and minority groups of a protected attribute. Each takes
// the class first; the shares are computed natively on row positions while the
// class still uses its own share methods, and through the overrides otherwise.
#include <pybind11/pybind11.h>

namespace drift::bias {
namespace py = pybind11;

// The functions the class methods a subclass may override wrap, as
// add_classmethod returned them.
struct GroupMapperMethods {
    py::object bins_mapping;       // get_bins_mapping
    py::object attribute_mapping;  // get_mapping_for_co_related_attributes
};

// Natural-breaks bins of every int64 / float64 column among
// `co_related_attributes`: name -> [[lo, hi], ...].
py::object get_numerical_bins(py::object cls, py::object dataset, py::object co_related_attributes,
                              py::object bins_count);

// Share map of bin keys of a numeric attribute; without `bins` the bins are
// cut from this dataset.
py::object get_bins_mapping(py::object cls, py::object dataset, py::object attribute, py::object bins,
                            py::object bins_count);

// Attribute shares of the whole dataset: name -> share map. `own_bins_mapping`
// is GroupMapperMethods::bins_mapping.
py::object get_mapping_for_co_related_attributes(py::object cls, py::handle own_bins_mapping, py::object dataset,
                                                 py::object co_related_attributes, py::object numerical_bins_map);

// (majority map, minority map): the working frame, the bins of the whole
// dataset, then each group's attribute shares under its key, the group value
// itself or, when `numeric`, the range key of an inclusive [lo, hi] group.
py::object group_maps(py::object cls, const GroupMapperMethods& own, py::object dataset, py::object protected_attribute,
                      py::object co_related_attributes, py::object majority, py::object minority, bool numeric);

}  // namespace drift::bias
