/*
 * Computes how the values or numeric bins of correlated attributes are shared within the majority
 * and minority groups of a protected attribute. group_maps narrows the dataset to those columns
 * and gets bins for the whole dataset through cls.get_numerical_bins. It then selects each group's
 * row positions from the protected column and builds a share map per attribute. While the class
 * still has its own share methods, as uses_own reports, shares are counted natively on row
 * positions over columns read once by FrameColumns. Otherwise the group rows are sliced into a
 * sub-frame with iloc and the override is called.
 */
#include "bias/group_mapper_methods.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "bias/columns.hpp"
#include "bias/shares.hpp"
#include "common/py_class.hpp"
#include "common/py_ops.hpp"

namespace drift::bias {

namespace {

constexpr const char* kFairnessHelpers = "service.runtime.indirect_bias.utils.fairness_helpers";

// Given bins are counted against directly. Without them, bins are cut from the selected rows only,
// and a selection as long as the column is taken as every row and left unsliced.
py::dict bins_mapping(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle bins,
                      py::handle bins_count) {
    if (bins.is_none()) {
        py::object series = col.series();
        if (rows.size() != col.size()) series = series.attr("iloc")[rows_array(rows)];
        py::list own = cut_bins(series, bins_count);
        return bins_share_map(col, rows, own);
    }
    return bins_share_map(col, rows, bins);
}

// Columns of one frame, each read once however many groups use it.
class FrameColumns {
public:
    // Slots are keyed by position in the caller's attribute list, not by name. A filled slot is
    // returned without checking the name, so each call must pass the same name at the same
    // position.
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
py::dict attribute_shares(py::object cls, py::handle own_bins_mapping, py::object frame, FrameColumns& columns,
                          const std::vector<std::int64_t>& rows, py::handle co_related_attributes,
                          py::handle numerical_bins_map) {
    // The native bins path holds only while cls.get_bins_mapping is still own_bins_mapping.
    const bool native_bins = uses_own(cls, "get_bins_mapping", own_bins_mapping);
    py::object group_frame;
    py::dict out;
    std::size_t position = 0;
    // Position advances for every attribute, numeric or not, so repeated calls with one list for
    // each group reuse the same cached columns.
    for (py::handle name : co_related_attributes) {
        BiasColumn& col = columns.at(position++, name);
        if (col.numeric()) {
            py::object bins = py::none();
            // With no map, or no entry for this name, bins stays None. The native path then cuts
            // ten bins from the group's rows, and the override gets bins=None.
            if (!numerical_bins_map.is_none() && contains(numerical_bins_map, name))
                bins = getitem(numerical_bins_map, name);
            if (native_bins) {
                out[name] = bins_mapping(col, rows, bins, py::int_(10));
            } else {
                // The sub-frame is sliced at most once per call, and only when an override needs
                // it.
                if (!group_frame) group_frame = frame.attr("iloc")[rows_array(rows)];
                out[name] = cls.attr("get_bins_mapping")(group_frame, name, py::arg("bins") = bins);
            }
        } else {
            out[name] = value_share_map(col, rows);
        }
    }
    return out;
}

}  // namespace

// Wrapping the series only tests its dtype. Columns that are not int64 or float64 get no entry, so
// later lookups for them miss.
py::object get_numerical_bins(py::object, py::object dataset, py::object co_related_attributes,
                              py::object bins_count) {
    py::dict out;
    for (py::handle name : co_related_attributes) {
        py::object series = getitem(dataset, name);
        if (BiasColumn(series).numeric()) out[name] = cut_bins(series, bins_count);
    }
    return out;
}

// Every row is used, so with bins None the bins come from the whole dataset.
py::object get_bins_mapping(py::object, py::object dataset, py::object attribute, py::object bins,
                            py::object bins_count) {
    BiasColumn col(getitem(dataset, attribute));
    return bins_mapping(col, all_rows(col.size()), bins, bins_count);
}

py::object get_mapping_for_co_related_attributes(py::object cls, py::handle own_bins_mapping, py::object dataset,
                                                 py::object co_related_attributes, py::object numerical_bins_map) {
    // The column cache lives only for this call.
    FrameColumns columns(dataset);
    const std::vector<std::int64_t> rows = all_rows(py::len(dataset));
    return attribute_shares(cls, own_bins_mapping, dataset, columns, rows, co_related_attributes, numerical_bins_map);
}

py::object group_maps(py::object cls, const GroupMapperMethods& own, py::object dataset, py::object protected_attribute,
                      py::object co_related_attributes, py::object majority, py::object minority, bool numeric) {
    py::list head;
    head.append(protected_attribute);
    // The working columns are [protected_attribute] followed by co_related_attributes, joined by
    // sequence concatenation with a list, which raises if the two cannot be concatenated.
    py::object columns_list =
        py::reinterpret_steal<py::object>(PySequence_Concat(head.ptr(), co_related_attributes.ptr()));
    if (!columns_list) throw py::error_already_set();
    py::object working = getitem(dataset, columns_list);

    // Bins come from the full dataset, not a group, and every group is counted against these same
    // bins.
    py::object bins_map = cls.attr("get_numerical_bins")(dataset, co_related_attributes);

    BiasColumn protected_col(getitem(working, protected_attribute));
    const std::vector<std::int64_t> everyone = all_rows(protected_col.size());
    const bool native_shares = uses_own(cls, "get_mapping_for_co_related_attributes", own.attribute_mapping);
    FrameColumns columns(working);
    py::object formatted_range;
    // The range formatter is taken from FairnessHelpers in the helpers module, not from cls.
    if (numeric)
        formatted_range = py::module_::import(kFairnessHelpers).attr("FairnessHelpers").attr("get_formatted_range");

    auto map_groups = [&](py::handle groups) {
        py::dict out;
        for (py::handle item : groups) {
            // Numeric groups are [lo, hi] pairs matched inclusively, and others are single values
            // matched as == would. An empty selection still produces an entry.
            const std::vector<std::int64_t> rows = numeric ? select_range(protected_col, everyone, item)
                                                           : select_equal(protected_col, everyone, item);
            py::object shares;
            if (native_shares) {
                shares =
                    attribute_shares(cls, own.bins_mapping, working, columns, rows, co_related_attributes, bins_map);
            } else {
                py::object group_frame = working.attr("iloc")[rows_array(rows)];
                shares = cls.attr("get_mapping_for_co_related_attributes")(group_frame, co_related_attributes,
                                                                           py::arg("numerical_bins_map") = bins_map);
            }
            // A numeric group [18, 30] is keyed by get_formatted_range([18, 30]). Groups with
            // equal keys overwrite one another, and the last one wins.
            py::object key = numeric ? formatted_range(item) : py::reinterpret_borrow<py::object>(item);
            out[key] = shares;
        }
        return out;
    };
    // Both maps share the same cached columns. Majority groups are processed first, so their
    // errors surface before any minority group runs.
    py::dict majority_map = map_groups(majority);
    py::dict minority_map = map_groups(minority);
    return py::make_tuple(majority_map, minority_map);
}

}  // namespace drift::bias
