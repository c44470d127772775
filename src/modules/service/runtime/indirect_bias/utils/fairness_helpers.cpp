// FairnessHelpers: questions about the fairness configuration, range keys, and
// the distribution records of a group's correlated attributes per class label.
#include <pybind11/pybind11.h>

#include <cmath>
#include <optional>
#include <vector>

#include "common/py_class.hpp"
#include "bias/columns.hpp"
#include "common/python_ops.hpp"
#include "bias/text.hpp"
#include "bias/kernels/range_key.hpp"
#include "bias/kernels/round.hpp"

namespace py = pybind11;
namespace bias = drift::bias;
using bias::BiasColumn;
using drift::contains;
using drift::getitem;
using drift::truthy;

namespace {

py::object get_protected_attributes(py::object, py::object fairness_config, py::object subscription) {
    py::object features = getitem(fairness_config, "features");
    py::object fields = getitem(getitem(getitem(getitem(subscription, "entity"), "asset_properties"),
                                        "output_data_schema"),
                                "fields");
    py::list result;
    for (py::handle entry : features) {
        py::object name = getitem(entry, "feature");
        for (py::handle field : fields) {
            if (!drift::py_eq(getitem(field, "name"), name)) continue;
            // Only the first field of the name counts, whatever its role.
            if (contains(field, "metadata")) {
                py::object metadata = getitem(field, "metadata");
                if (contains(metadata, "modeling_role") &&
                    drift::py_eq(getitem(metadata, "modeling_role"), py::str("meta-field")))
                    result.append(name);
            }
            break;
        }
    }
    return result;
}

py::object get_feature_details(py::object, py::object attribute, py::object features) {
    for (py::handle entry : features)
        if (drift::py_eq(getitem(entry, "feature"), attribute)) return py::reinterpret_borrow<py::object>(entry);
    return py::none();
}

py::object is_protected_attribute(py::object, py::object fairness_configuration, py::object fairness_attribute) {
    py::object params = getitem(fairness_configuration, "parameters");
    if (!contains(params, "protected_attributes")) return py::bool_(false);
    return py::bool_(contains(getitem(params, "protected_attributes"), fairness_attribute));
}

py::object co_related_attributes_exist(py::object cls, py::object fairness_configuration,
                                       py::object fairness_attribute) {
    py::object features = getitem(getitem(fairness_configuration, "parameters"), "features");
    py::object entry = cls.attr("get_feature_details")(fairness_attribute, features);
    if (entry.is_none() || !contains(entry, "correlated_attributes")) return py::bool_(false);
    return py::bool_(py::len(getitem(entry, "correlated_attributes")) > 0);
}

py::object skip_perturbation(py::object cls, py::object fairness_configuration, py::object fairness_attribute) {
    if (!truthy(cls.attr("is_protected_attribute")(fairness_configuration, fairness_attribute)))
        return py::bool_(false);
    return py::bool_(!truthy(cls.attr("co_related_attributes_exist")(fairness_configuration, fairness_attribute)));
}

py::object is_protected_attr_config_modified(py::object cls, py::object existing_config, py::object new_config,
                                             py::object protected_attributes) {
    py::str key_pa("protected_attributes");
    if (protected_attributes.is_none() || !truthy(protected_attributes)) {
        if (!contains(existing_config, key_pa)) return py::bool_(false);
        // The one change made to a caller's map: the stored list goes away.
        if (PyObject_DelItem(existing_config.ptr(), key_pa.ptr()) < 0) throw py::error_already_set();
        return py::bool_(true);
    }
    if (!contains(existing_config, key_pa)) return py::bool_(true);
    py::object stored = getitem(existing_config, key_pa);
    if (py::len(stored) != py::len(protected_attributes)) return py::bool_(true);
    py::object stored_set = py::reinterpret_steal<py::object>(PySet_New(stored.ptr()));
    if (!stored_set) throw py::error_already_set();
    py::object new_set = py::reinterpret_steal<py::object>(PySet_New(protected_attributes.ptr()));
    if (!new_set) throw py::error_already_set();
    if (drift::py_ne(stored_set, new_set)) return py::bool_(true);

    py::str threshold("threshold");
    for (py::handle name : protected_attributes) {
        py::object existing = cls.attr("get_feature_details")(name, getitem(existing_config, "features"));
        py::object fresh = cls.attr("get_feature_details")(name, getitem(new_config, "features"));
        for (py::handle key : existing.attr("keys")()) {
            if (drift::py_eq(key, threshold)) continue;
            if (!contains(fresh, key)) return py::bool_(true);
            if (drift::py_ne(getitem(fresh, key), getitem(existing, key))) return py::bool_(true);
        }
    }
    return py::bool_(false);
}

py::object get_formatted_range(py::object, py::object range) { return bias::formatted_range(range); }

py::object get_numeric_value(py::object, py::object value) {
    py::object f = py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr()));
    if (!f) throw py::error_already_set();
    const double d = PyFloat_AsDouble(f.ptr());
    if (std::isfinite(d) && std::floor(d) == d) {
        py::object i = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
        if (!i) throw py::error_already_set();
        return i;
    }
    return py::float_(d);
}

py::object get_numerical_range(py::object cls, py::object range_str) {
    const bias::RangeKeyParts parts = bias::split_range_key(bias::str_text(range_str));
    py::object lower = cls.attr("get_numeric_value")(bias::from_utf8(parts.lower).attr("strip")());
    if (!parts.has_upper) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        throw py::error_already_set();
    }
    py::object upper = cls.attr("get_numeric_value")(bias::from_utf8(parts.upper).attr("strip")());
    py::list out;
    out.append(lower);
    out.append(upper);
    return out;
}

py::dict make_record(py::handle attr_value, std::size_t count, py::handle label, py::handle total_rows_percent,
                     py::handle is_favourable) {
    py::dict rec;
    rec["correlated_feature_value"] = attr_value;
    rec["count"] = py::int_(count);
    rec["label"] = label;
    rec["total_rows_percent"] = total_rows_percent;
    rec["is_favourable"] = is_favourable;
    return rec;
}

// How many rows of `rows` match the label: a list is an inclusive range,
// anything else a value.
std::size_t label_count(BiasColumn& labels, const std::vector<std::int64_t>& rows, py::handle label) {
    return PyList_Check(label.ptr()) ? bias::count_range(labels, rows, label) : bias::count_equal(labels, rows, label);
}

py::object get_attr_value_disribution(py::object, py::object df, py::object attr_value, py::object label,
                                      py::object label_column, py::object is_favourable,
                                      py::object total_rows_percent) {
    BiasColumn labels(getitem(df, label_column));
    const std::size_t count = label_count(labels, bias::all_rows(labels.size()), label);
    if (count == 0) return py::none();
    return make_record(attr_value, count, label, total_rows_percent, is_favourable);
}

// Distribution records of one group, computed on row positions; the records
// of one value are built natively unless a subclass overrides the record
// builder, which then gets the value's rows as a frame.
py::object compute_correlated_attr_distribution(py::object cls, py::object own_record_builder, py::object data,
                                                py::object fairness_configuration, py::object inputs,
                                                py::object fairness_attribute, py::object maj_min,
                                                py::object is_majority) {
    py::object class_label = getitem(inputs, "class_label");
    py::object favourable = getitem(inputs, "favourable_class");
    py::object unfavourable = getitem(inputs, "unfavourable_class");

    BiasColumn protected_col(getitem(data, fairness_attribute));
    const std::vector<std::int64_t> everyone = bias::all_rows(protected_col.size());
    std::vector<std::int64_t> group;
    py::object group_key;
    if (protected_col.numeric()) {
        group = bias::select_range(protected_col, everyone, maj_min);
        group_key = cls.attr("get_formatted_range")(maj_min);
    } else {
        group = bias::select_equal(protected_col, everyone, maj_min);
        group_key = maj_min;
    }
    py::dict result;
    if (group.empty()) return result;

    py::object features = getitem(getitem(fairness_configuration, "parameters"), "features");
    py::object entry = cls.attr("get_feature_details")(fairness_attribute, features);
    py::str side(truthy(is_majority) ? "correlated_majority" : "correlated_minority");
    if (entry.is_none() || !contains(entry, side)) return result;
    py::object group_map = getitem(entry, side);
    if (!contains(group_map, group_key)) return result;
    py::object shares = getitem(group_map, group_key);

    const bool native_records = drift::uses_own(cls, "get_attr_value_disribution", own_record_builder);
    std::optional<BiasColumn> labels;
    const double group_size = static_cast<double>(group.size());
    py::object record_builder = cls.attr("get_attr_value_disribution");

    for (py::handle pair : shares.attr("items")()) {
        py::object name = drift::item_at(pair, 0);
        py::object share_map = drift::item_at(pair, 1);
        BiasColumn col(getitem(data, name));
        py::list records;
        for (py::handle key : share_map) {
            std::vector<std::int64_t> value_rows;
            py::object value;
            if (col.numeric()) {
                value = cls.attr("get_numerical_range")(key);
                value_rows = bias::select_range(col, group, value);
            } else {
                value = py::reinterpret_borrow<py::object>(key);
                value_rows = bias::select_equal(col, group, value);
            }
            if (value_rows.empty()) continue;
            const double ratio = static_cast<double>(value_rows.size()) / group_size;
            py::float_ percent(bias::py_round(ratio, 2) * 100.0);

            py::object value_frame;
            auto add_records = [&](py::handle label_list, bool is_favourable) {
                py::bool_ fav(is_favourable);
                for (py::handle label : label_list) {
                    if (native_records) {
                        if (!labels) labels.emplace(getitem(data, class_label));
                        const std::size_t count = label_count(*labels, value_rows, label);
                        if (count > 0) records.append(make_record(value, count, label, percent, fav));
                    } else {
                        if (!value_frame) value_frame = data.attr("iloc")[drift::rows_array(value_rows)];
                        py::object rec = record_builder(value_frame, value, label, class_label, fav, percent);
                        if (!rec.is_none()) records.append(rec);
                    }
                }
            };
            add_records(favourable, true);
            add_records(unfavourable, false);
        }
        result[name] = records;
    }
    return result;
}

}  // namespace

PYBIND11_MODULE(fairness_helpers, m) {
    m.doc() = "Fairness-configuration helpers, range keys and correlated-attribute distribution records.";
    py::module_::import("numpy");

    py::object cls = drift::add_class(
        m, "FairnessHelpers",
        "Questions about the fairness configuration and the subscription, range keys, and the "
        "distribution records of a group's correlated attributes. Class methods only; holds no state.");

    drift::add_classmethod(cls, "get_protected_attributes",
                           "Names of the features whose output-schema field is a meta-field, in the order of the "
                           "parameters map's \"features\".",
                           &get_protected_attributes, py::arg("fairness_config"), py::arg("subscription"));
    drift::add_classmethod(cls, "get_feature_details",
                           "The first feature entry whose \"feature\" equals `attribute` (the entry itself), or None.",
                           &get_feature_details, py::arg("attribute"), py::arg("features"));
    drift::add_classmethod(cls, "is_protected_attr_config_modified",
                           "Whether the new protected attributes or their feature settings differ from the stored "
                           "ones (\"threshold\" aside). An empty or missing new list removes \"protected_attributes\" "
                           "from `existing_config` and reports True.",
                           &is_protected_attr_config_modified, py::arg("existing_config"), py::arg("new_config"),
                           py::arg("protected_attributes"));
    drift::add_classmethod(cls, "get_formatted_range",
                           "The range key \"lo-hi\" of a [lo, hi] pair, each bound in its text form.",
                           &get_formatted_range, py::arg("range"));
    drift::add_classmethod(cls, "is_protected_attribute",
                           "Whether the attribute is listed under parameters \"protected_attributes\".",
                           &is_protected_attribute, py::arg("fairness_configuration"), py::arg("fairness_attribute"));
    drift::add_classmethod(cls, "co_related_attributes_exist",
                           "Whether the attribute's feature entry has a non-empty \"correlated_attributes\" map.",
                           &co_related_attributes_exist, py::arg("fairness_configuration"),
                           py::arg("fairness_attribute"));
    drift::add_classmethod(cls, "skip_perturbation", "True for a protected attribute without correlated attributes.",
                           &skip_perturbation, py::arg("fairness_configuration"), py::arg("fairness_attribute"));
    py::object own_record_builder = drift::add_classmethod(
        cls, "get_attr_value_disribution",
        "One distribution record for the rows of `df` whose label matches `label` (a list is an inclusive [lo, hi] "
        "range), or None when no row matches.",
        &get_attr_value_disribution, py::arg("df"), py::arg("attr_value"), py::arg("label"), py::arg("label_column"),
        py::arg("is_favourable"), py::arg("total_rows_percent"));
    drift::add_classmethod(
        cls, "compute_correlated_attr_distribution",
        "Distribution records of one majority or minority group: correlated attribute name -> records per stored "
        "value or bin and class label. Empty when the group has no rows or no stored attribute shares.",
        [own_record_builder](py::object c, py::object data, py::object fairness_configuration, py::object inputs,
                             py::object fairness_attribute, py::object maj_min, py::object is_majority) {
            return compute_correlated_attr_distribution(c, own_record_builder, data, fairness_configuration,
                                                        inputs, fairness_attribute, maj_min, is_majority);
        },
        py::arg("data"), py::arg("fairness_configuration"), py::arg("inputs"), py::arg("fairness_attribute"),
        py::arg("maj_min"), py::arg("is_majority") = false);
    drift::add_classmethod(cls, "get_numerical_range",
                           "The [lo, hi] numbers of a range key, negative bounds and exponents included.",
                           &get_numerical_range, py::arg("range_str"));
    drift::add_classmethod(cls, "get_numeric_value",
                           "A number or numeric text as an int when integral, otherwise as a float.",
                           &get_numeric_value, py::arg("value"));
}
