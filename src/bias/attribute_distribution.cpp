/*
 * Builds the distribution records of a fairness group's correlated attributes. The group's rows
 * are found in the protected column, the configured attributes and their stored values or bins are
 * read, and for each value the rows are counted per favourable and per unfavourable label. Rows
 * travel as ascending position vectors through the BiasColumn select and count helpers. A
 * sub-frame is built only for a get_attr_value_disribution that the class overrides.
 */
#include "bias/attribute_distribution.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bias/columns.hpp"
#include "bias/kernels/round.hpp"
#include "common/py_class.hpp"
#include "common/py_ops.hpp"

namespace drift::bias {

namespace {

py::dict make_record(py::handle attr_value, std::size_t count, py::handle label, py::handle total_rows_percent,
                     py::handle is_favourable) {
    py::dict record;
    record["correlated_feature_value"] = attr_value;
    record["count"] = py::int_(count);
    record["label"] = label;
    record["total_rows_percent"] = total_rows_percent;
    record["is_favourable"] = is_favourable;
    return record;
}

// How many rows of `rows` match the label: a list is an inclusive range,
// anything else a value.
std::size_t label_count(BiasColumn& labels, const std::vector<std::int64_t>& rows, py::handle label) {
    return PyList_Check(label.ptr()) ? count_range(labels, rows, label) : count_equal(labels, rows, label);
}

}  // namespace

py::object get_attr_value_disribution(py::object, py::object df, py::object attr_value, py::object label,
                                      py::object label_column, py::object is_favourable,
                                      py::object total_rows_percent) {
    BiasColumn labels(getitem(df, label_column));
    // Counted over every row of the frame; a label with no matching row yields None.
    const std::size_t count = label_count(labels, all_rows(labels.size()), label);
    if (count == 0) return py::none();
    return make_record(attr_value, count, label, total_rows_percent, is_favourable);
}

py::object compute_correlated_attr_distribution(py::object cls, py::object own_record_builder, py::object data,
                                                py::object fairness_configuration, py::object inputs,
                                                py::object fairness_attribute, py::object maj_min,
                                                py::object is_majority) {
    py::object class_label = getitem(inputs, "class_label");
    py::object favourable = getitem(inputs, "favourable_class");
    py::object unfavourable = getitem(inputs, "unfavourable_class");

    BiasColumn protected_col(getitem(data, fairness_attribute));
    const std::vector<std::int64_t> everyone = all_rows(protected_col.size());
    std::vector<std::int64_t> group;
    py::object group_key;
    // A numeric protected column reads maj_min as a range and looks the group up by its formatted
    // key; any other column uses the value itself as both filter and key.
    if (protected_col.numeric()) {
        group = select_range(protected_col, everyone, maj_min);
        group_key = cls.attr("get_formatted_range")(maj_min);
    } else {
        group = select_equal(protected_col, everyone, maj_min);
        group_key = maj_min;
    }
    py::dict result;
    // An empty group, a side missing from the configuration, or an unlisted group key all yield an
    // empty dict rather than an error.
    if (group.empty()) return result;

    py::object features = getitem(getitem(fairness_configuration, "parameters"), "features");
    py::object entry = cls.attr("get_feature_details")(fairness_attribute, features);
    py::str side(truthy(is_majority) ? "correlated_majority" : "correlated_minority");
    if (entry.is_none() || !contains(entry, side)) return result;
    py::object group_map = getitem(entry, side);
    if (!contains(group_map, group_key)) return result;
    py::object shares = getitem(group_map, group_key);

    // Counting is native only while the class's get_attr_value_disribution is still
    // own_record_builder; an override is called instead, with the value's rows as a frame built
    // once per value.
    const bool native_records = uses_own(cls, "get_attr_value_disribution", own_record_builder);
    std::optional<BiasColumn> labels;
    const double group_size = static_cast<double>(group.size());
    py::object record_builder = cls.attr("get_attr_value_disribution");

    for (py::handle pair : shares.attr("items")()) {
        py::object name = item_at(pair, 0);
        py::object share_map = item_at(pair, 1);
        BiasColumn col(getitem(data, name));
        py::list records;
        for (py::handle key : share_map) {
            std::vector<std::int64_t> value_rows;
            py::object value;
            if (col.numeric()) {
                value = cls.attr("get_numerical_range")(key);
                value_rows = select_range(col, group, value);
            } else {
                value = py::reinterpret_borrow<py::object>(key);
                value_rows = select_equal(col, group, value);
            }
            if (value_rows.empty()) continue;
            const double ratio = static_cast<double>(value_rows.size()) / group_size;
            // The share of the group is rounded to two places before scaling: 30 of 120 rows is
            // 0.25, giving 25.0.
            py::float_ percent(py_round(ratio, 2) * 100.0);

            py::object value_frame;
            auto add_records = [&](py::handle label_list, bool is_favourable) {
                py::bool_ fav(is_favourable);
                for (py::handle label : label_list) {
                    if (native_records) {
                        // The class label column is wrapped on the first native count only, and
                        // that one wrapper then serves every attribute and value.
                        if (!labels) labels.emplace(getitem(data, class_label));
                        const std::size_t count = label_count(*labels, value_rows, label);
                        // Labels matching none of this value's rows add no record, just as
                        // get_attr_value_disribution returns None for them.
                        if (count > 0) records.append(make_record(value, count, label, percent, fav));
                    } else {
                        if (!value_frame) value_frame = data.attr("iloc")[rows_array(value_rows)];
                        py::object record = record_builder(value_frame, value, label, class_label, fav, percent);
                        if (!record.is_none()) records.append(record);
                    }
                }
            };
            // Within each value, the favourable labels' records come before the unfavourable ones.
            add_records(favourable, true);
            add_records(unfavourable, false);
        }
        // An attribute none of whose values occur in the group still gets an empty list.
        result[name] = records;
    }
    return result;
}

}  // namespace drift::bias
