/*
 * Answers questions about a fairness configuration and a subscription by walking nested Python
 * mappings. get_protected_attributes, get_feature_details and is_protected_attribute ignore the
 * class argument. co_related_attributes_exist, skip_perturbation and
 * is_protected_attr_config_modified call get_feature_details, is_protected_attribute or
 * co_related_attributes_exist through it, so a subclass override of those changes their answers.
 */
#include "bias/fairness_config.hpp"

#include "common/py_ops.hpp"

namespace drift::bias {

// Each configured feature is matched against the output data schema's fields. The name is kept
// only when the matching field's metadata has modeling_role equal to "meta-field". A feature with
// no matching field is left out, and the result follows the order of fairness_config["features"],
// duplicates included.
py::object get_protected_attributes(py::object, py::object fairness_config, py::object subscription) {
    py::object features = getitem(fairness_config, "features");
    py::object fields = getitem(getitem(getitem(getitem(subscription, "entity"), "asset_properties"),
                                        "output_data_schema"),
                                "fields");
    py::list result;
    for (py::handle entry : features) {
        py::object name = getitem(entry, "feature");
        for (py::handle field : fields) {
            if (!py_eq(getitem(field, "name"), name)) continue;
            // Only the first field of the name counts, whatever its role.
            if (contains(field, "metadata")) {
                py::object metadata = getitem(field, "metadata");
                if (contains(metadata, "modeling_role") &&
                    py_eq(getitem(metadata, "modeling_role"), py::str("meta-field")))
                    result.append(name);
            }
            break;
        }
    }
    return result;
}

// A linear scan that returns the matching entry object itself rather than a copy.
py::object get_feature_details(py::object, py::object attribute, py::object features) {
    for (py::handle entry : features)
        if (py_eq(getitem(entry, "feature"), attribute)) return py::reinterpret_borrow<py::object>(entry);
    return py::none();
}

// A missing "protected_attributes" key answers False; otherwise the answer is a membership test on
// the stored container.
py::object is_protected_attribute(py::object, py::object fairness_configuration, py::object fairness_attribute) {
    py::object params = getitem(fairness_configuration, "parameters");
    if (!contains(params, "protected_attributes")) return py::bool_(false);
    return py::bool_(contains(getitem(params, "protected_attributes"), fairness_attribute));
}

// An attribute without a feature entry, an entry without "correlated_attributes", or an empty list
// there all give False.
py::object co_related_attributes_exist(py::object cls, py::object fairness_configuration,
                                       py::object fairness_attribute) {
    py::object features = getitem(getitem(fairness_configuration, "parameters"), "features");
    py::object entry = cls.attr("get_feature_details")(fairness_attribute, features);
    if (entry.is_none() || !contains(entry, "correlated_attributes")) return py::bool_(false);
    return py::bool_(py::len(getitem(entry, "correlated_attributes")) > 0);
}

// Protected with correlated attributes gives False, and protected without them gives True. Not
// protected gives False, and then co_related_attributes_exist is never called.
py::object skip_perturbation(py::object cls, py::object fairness_configuration, py::object fairness_attribute) {
    if (!truthy(cls.attr("is_protected_attribute")(fairness_configuration, fairness_attribute)))
        return py::bool_(false);
    return py::bool_(!truthy(cls.attr("co_related_attributes_exist")(fairness_configuration, fairness_attribute)));
}

// Returns True at the first change found. It checks, in order, whether a stored list exists, the
// list lengths, set equality, and then each attribute's feature entry key by key.
py::object is_protected_attr_config_modified(py::object cls, py::object existing_config, py::object new_config,
                                             py::object protected_attributes) {
    py::str key_pa("protected_attributes");
    // None or any falsy value means no protected attributes. A stored list then counts as a change
    // and is deleted from existing_config.
    if (protected_attributes.is_none() || !truthy(protected_attributes)) {
        if (!contains(existing_config, key_pa)) return py::bool_(false);
        // The one change made to a caller's map: the stored list goes away.
        if (PyObject_DelItem(existing_config.ptr(), key_pa.ptr()) < 0) throw py::error_already_set();
        return py::bool_(true);
    }
    if (!contains(existing_config, key_pa)) return py::bool_(true);
    py::object stored = getitem(existing_config, key_pa);
    // Length is compared before the sets so that duplicates count: ["a", "a"] against ["a"]
    // differs here even though the sets are equal.
    if (py::len(stored) != py::len(protected_attributes)) return py::bool_(true);
    // Unhashable elements make PySet_New raise, and that error reaches the caller.
    py::object stored_set = py::reinterpret_steal<py::object>(PySet_New(stored.ptr()));
    if (!stored_set) throw py::error_already_set();
    py::object new_set = py::reinterpret_steal<py::object>(PySet_New(protected_attributes.ptr()));
    if (!new_set) throw py::error_already_set();
    if (py_ne(stored_set, new_set)) return py::bool_(true);

    py::str threshold("threshold");
    // Only keys of the existing entry are compared, so a key present only in the new entry is no
    // change. Existing {feature: "sex", threshold: 0.8} against new {feature: "sex", threshold:
    // 0.9} gives False.
    for (py::handle name : protected_attributes) {
        py::object existing = cls.attr("get_feature_details")(name, getitem(existing_config, "features"));
        py::object fresh = cls.attr("get_feature_details")(name, getitem(new_config, "features"));
        for (py::handle key : existing.attr("keys")()) {
            if (py_eq(key, threshold)) continue;
            if (!contains(fresh, key)) return py::bool_(true);
            if (py_ne(getitem(fresh, key), getitem(existing, key))) return py::bool_(true);
        }
    }
    return py::bool_(false);
}

}  // namespace drift::bias
