// GroupMapper: value and bin shares of correlated attributes within the
// majority and minority groups of a protected attribute.
#include <pybind11/pybind11.h>

#include <memory>
#include <vector>

#include "common/py_class.hpp"
#include "bias/columns.hpp"
#include "common/python_ops.hpp"
#include "bias/shares.hpp"

namespace py = pybind11;
namespace bias = drift::bias;
using bias::BiasColumn;
using drift::getitem;

namespace {

constexpr const char* kFairnessHelpers = "service.runtime.indirect_bias.utils.fairness_helpers";

// The methods a subclass may override; the native paths run only while the
// class still uses these.
struct OwnMethods {
    py::object bins_mapping;
    py::object attribute_mapping;
};

py::object get_numerical_bins(py::object, py::object dataset, py::object co_related_attributes,
                              py::object bins_count) {
    py::dict out;
    for (py::handle name : co_related_attributes) {
        py::object series = getitem(dataset, name);
        if (BiasColumn(series).numeric()) out[name] = bias::cut_bins(series, bins_count);
    }
    return out;
}

py::dict bins_mapping(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle bins,
                      py::handle bins_count) {
    if (bins.is_none()) {
        py::object series = col.series();
        if (rows.size() != col.size()) series = series.attr("iloc")[drift::rows_array(rows)];
        py::list own = bias::cut_bins(series, bins_count);
        return bias::bins_share_map(col, rows, own);
    }
    return bias::bins_share_map(col, rows, bins);
}

py::object get_bins_mapping(py::object, py::object dataset, py::object attribute, py::object bins,
                            py::object bins_count) {
    BiasColumn col(getitem(dataset, attribute));
    return bins_mapping(col, bias::all_rows(col.size()), bins, bins_count);
}

// Columns of one frame, each read once however many groups use it.
class FrameColumns {
public:
    explicit FrameColumns(py::object frame) : frame_(std::move(frame)) {}
    BiasColumn& at(std::size_t position, py::handle name) {
        if (position >= cols_.size()) cols_.resize(position + 1);
        if (!cols_[position]) cols_[position] = std::make_unique<BiasColumn>(getitem(frame_, name));
        return *cols_[position];
    }

private:
    py::object frame_;
    std::vector<std::unique_ptr<BiasColumn>> cols_;
};

// Attribute shares of the rows `rows` of a frame.
py::dict attribute_shares(py::object cls, const OwnMethods& own, py::object frame, FrameColumns& columns,
                          const std::vector<std::int64_t>& rows, py::handle co_related_attributes,
                          py::handle numerical_bins_map) {
    const bool native_bins = drift::uses_own(cls, "get_bins_mapping", own.bins_mapping);
    py::object group_frame;
    py::dict out;
    std::size_t position = 0;
    for (py::handle name : co_related_attributes) {
        BiasColumn& col = columns.at(position++, name);
        if (col.numeric()) {
            py::object bins = py::none();
            if (!numerical_bins_map.is_none() && drift::contains(numerical_bins_map, name))
                bins = getitem(numerical_bins_map, name);
            if (native_bins) {
                out[name] = bins_mapping(col, rows, bins, py::int_(10));
            } else {
                if (!group_frame) group_frame = frame.attr("iloc")[drift::rows_array(rows)];
                out[name] = cls.attr("get_bins_mapping")(group_frame, name, py::arg("bins") = bins);
            }
        } else {
            out[name] = bias::value_share_map(col, rows);
        }
    }
    return out;
}

py::object get_mapping_for_co_related_attributes(py::object cls, const OwnMethods& own, py::object dataset,
                                                 py::object co_related_attributes, py::object numerical_bins_map) {
    FrameColumns columns(dataset);
    const std::vector<std::int64_t> rows = bias::all_rows(py::len(dataset));
    return attribute_shares(cls, own, dataset, columns, rows, co_related_attributes, numerical_bins_map);
}

// Both entries: the working frame, the bins map of the whole dataset, then
// each group's attribute shares under its key.
py::object group_maps(py::object cls, const OwnMethods& own, py::object dataset, py::object protected_attribute,
                      py::object co_related_attributes, py::object majority, py::object minority, bool numeric) {
    py::list head;
    head.append(protected_attribute);
    py::object columns_list =
        py::reinterpret_steal<py::object>(PySequence_Concat(head.ptr(), co_related_attributes.ptr()));
    if (!columns_list) throw py::error_already_set();
    py::object working = getitem(dataset, columns_list);

    py::object bins_map = cls.attr("get_numerical_bins")(dataset, co_related_attributes);

    BiasColumn protected_col(getitem(working, protected_attribute));
    const std::vector<std::int64_t> everyone = bias::all_rows(protected_col.size());
    const bool native_shares = drift::uses_own(cls, "get_mapping_for_co_related_attributes", own.attribute_mapping);
    FrameColumns columns(working);
    py::object formatted_range;
    if (numeric)
        formatted_range = py::module_::import(kFairnessHelpers).attr("FairnessHelpers").attr("get_formatted_range");

    auto map_groups = [&](py::handle groups) {
        py::dict out;
        for (py::handle item : groups) {
            const std::vector<std::int64_t> rows = numeric ? bias::select_range(protected_col, everyone, item)
                                                           : bias::select_equal(protected_col, everyone, item);
            py::object shares;
            if (native_shares) {
                shares = attribute_shares(cls, own, working, columns, rows, co_related_attributes, bins_map);
            } else {
                py::object group_frame = working.attr("iloc")[drift::rows_array(rows)];
                shares = cls.attr("get_mapping_for_co_related_attributes")(group_frame, co_related_attributes,
                                                                           py::arg("numerical_bins_map") = bins_map);
            }
            py::object key = numeric ? formatted_range(item) : py::reinterpret_borrow<py::object>(item);
            out[key] = shares;
        }
        return out;
    };
    py::dict majority_map = map_groups(majority);
    py::dict minority_map = map_groups(minority);
    return py::make_tuple(majority_map, minority_map);
}

}  // namespace

PYBIND11_MODULE(group_mapper, m) {
    m.doc() = "Value and bin shares of correlated attributes within majority and minority groups.";
    py::module_::import("service.runtime.indirect_bias.utils.fairness_helpers");
    py::module_::import("service.runtime.indirect_bias.utils.proxy_thresholds");
    py::module_::import("numpy");
    py::module_::import("pandas");

    py::object cls = drift::add_class(
        m, "GroupMapper",
        "Maps the majority and minority groups of a protected attribute onto the value shares, or the "
        "natural-breaks bin shares, of its correlated attributes. Class methods only; holds no state.");

    drift::add_classmethod(cls, "get_numerical_bins",
                           "Natural-breaks bins of every int64 / float64 column among `co_related_attributes`: name "
                           "-> [[lo, hi], ...]. Missing values are left out, a column with fewer distinct values than "
                           "`bins_count` gets one class per value, and a column without values gets no bin.",
                           &get_numerical_bins, py::arg("dataset"), py::arg("co_related_attributes"),
                           py::arg("bins_count") = 10);
    OwnMethods own;
    own.bins_mapping = drift::add_classmethod(
        cls, "get_bins_mapping",
        "Share map of bin keys for a numeric attribute: the ten largest shares of rows per bin, rounded to four "
        "places, zero shares dropped. Without `bins` the bins are cut from this dataset.",
        &get_bins_mapping, py::arg("dataset"), py::arg("attribute"), py::arg("bins") = py::none(),
        py::arg("bins_count") = 10);
    own.attribute_mapping = drift::add_classmethod(
        cls, "get_mapping_for_co_related_attributes",
        "Attribute shares: name -> share map (bin shares for int64 / float64 columns, value shares otherwise).",
        [own](py::object c, py::object dataset, py::object co_related_attributes, py::object numerical_bins_map) {
            return get_mapping_for_co_related_attributes(c, own, dataset, co_related_attributes, numerical_bins_map);
        },
        py::arg("dataset"), py::arg("co_related_attributes"), py::arg("numerical_bins_map") = py::none());
    drift::add_classmethod(
        cls, "get_indirect_majority_minority_for_categorical_attr",
        "(majority map, minority map) for a categorical protected attribute: group value -> attribute shares of the "
        "rows holding that value.",
        [own](py::object c, py::object dataset, py::object protected_attribute, py::object co_related_attributes,
              py::object majority, py::object minority) {
            return group_maps(c, own, dataset, protected_attribute, co_related_attributes, majority, minority, false);
        },
        py::arg("dataset"), py::arg("protected_attribute"), py::arg("co_related_attributes"), py::arg("majority"),
        py::arg("minority"));
    drift::add_classmethod(
        cls, "get_indirect_majority_minority_for_numerical_attr",
        "(majority map, minority map) for a numeric protected attribute: range key -> attribute shares of the rows "
        "within the inclusive range.",
        [own](py::object c, py::object dataset, py::object protected_attribute, py::object co_related_attributes,
              py::object majority, py::object minority) {
            return group_maps(c, own, dataset, protected_attribute, co_related_attributes, majority, minority, true);
        },
        py::arg("dataset"), py::arg("protected_attribute"), py::arg("co_related_attributes"), py::arg("majority"),
        py::arg("minority"));
}
