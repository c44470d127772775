/*
 * Implements the proxy search as Python class methods. pre_processing_df turns a pandas table into
 * int64, float64 and category-coded text columns. co_related_attributes_identifier fits a model
 * that predicts the protected attribute, gates on its quality, turns the absolute coefficients
 * into weight shares and keeps the heaviest ones above a mean-and-stdev cut. Each step is looked
 * up on cls, so find_co_related_attributes drives the others through whatever the class provides.
 * Thresholds are read from a Python module at each call, and unpack checks the tuples the methods
 * pass to each other.
 */
#include "bias/proxy_finder_methods.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "bias/kernels/proxy.hpp"
#include "bias/kernels/round.hpp"
#include "common/py_errors.hpp"
#include "common/py_ops.hpp"

namespace drift::bias {

namespace {

constexpr const char* kThresholds = "service.runtime.indirect_bias.utils.proxy_thresholds";
// Caps both the ranked list and the cumulative pass at five attributes.
constexpr std::size_t kMaxAttributes = 5;
// Weights are rounded to four decimals after ranking, before they are compared with thresholds and
// stored.
constexpr int kWeightDigits = 4;

// Read at the moment of use, so a caller's change of the module takes effect.
py::object threshold(const char* name) { return py::module_::import(kThresholds).attr(name); }

// a, b, ... = seq, with the interpreter's unpacking errors.
std::vector<py::object> unpack(py::handle seq, std::size_t count) {
    // PyObject_GetIter gives a new reference or null with an error set; stealing it hands that
    // reference to the object.
    py::object iterator = py::reinterpret_steal<py::object>(PyObject_GetIter(seq.ptr()));
    if (!iterator) {
        PyErr_Clear();
        raise_py(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(seq.ptr())->tp_name);
    }
    std::vector<py::object> out;
    while (PyObject* item = PyIter_Next(iterator.ptr())) {
        // An extra item raises at once, so a long or endless iterator is not drained; the item's
        // reference is dropped before raising.
        if (out.size() == count) {
            Py_DECREF(item);
            raise_py(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
        }
        out.push_back(py::reinterpret_steal<py::object>(item));
    }
    // PyIter_Next returns null both at the end and on error, so the pending error tells the two
    // apart.
    if (PyErr_Occurred()) throw py::error_already_set();
    if (out.size() < count)
        raise_py(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", count, out.size());
    return out;
}

py::list abs_list(py::handle values) {
    py::list out;
    // tolist yields Python scalars, so PyNumber_Absolute gets plain ints or floats; each magnitude
    // is stored as a float.
    for (py::handle value : values.attr("tolist")()) {
        py::object magnitude = py::reinterpret_steal<py::object>(PyNumber_Absolute(value.ptr()));
        if (!magnitude) throw py::error_already_set();
        out.append(py::float_(as_double(magnitude)));
    }
    return out;
}

}  // namespace

py::object pre_processing_df(py::object, py::object dataset, py::object /*protected_attribute*/,
                             py::object target) {
    py::object pd = py::module_::import("pandas");
    // The copy lets code columns replace the text columns in obj_df without writing into dataset.
    auto select = [&](py::list kinds) {
        return dataset.attr("select_dtypes")(py::arg("include") = kinds).attr("copy")();
    };
    py::list ints, floats, texts;
    ints.append("int64");
    floats.append("float64");
    // Text columns: numpy objects and pandas' string dtype alike.
    texts.append("object");
    texts.append("string");
    py::object int_df = select(ints);
    py::object float_df = select(floats);
    py::object obj_df = select(texts);

    // Names are taken before the replacement; this list is what category_finder later checks.
    py::list obj_df_headers(obj_df.attr("columns"));
    for (py::handle name : obj_df_headers) {
        // Category codes are integers per distinct text, -1 for a missing value.
        py::object codes = getitem(obj_df, name).attr("astype")("category").attr("cat").attr("codes");
        if (PyObject_SetItem(obj_df.ptr(), name.ptr(), codes.ptr()) < 0) throw py::error_already_set();
    }
    py::list frames;
    frames.append(int_df);
    frames.append(float_df);
    frames.append(obj_df);
    // Only the three selections are joined side by side, so columns of any other dtype are
    // dropped.
    py::object final_dataset = pd.attr("concat")(frames, py::arg("axis") = 1);
    py::list headers(final_dataset.attr("columns"));
    // list.remove raises ValueError when target is not among the kept columns.
    headers.attr("remove")(target);
    return py::make_tuple(final_dataset, headers, obj_df_headers);
}

py::object category_finder(py::object, py::object protected_attribute, py::object obj_df_headers) {
    return py::str(contains(obj_df_headers, protected_attribute) ? "categorical" : "continuous");
}

py::object find_correlation_coefficient(py::object, py::object dataset, py::object protected_attribute,
                                        py::object target, py::object pa_type) {
    // Either removal raises ValueError if that column is absent; the rest are the model inputs.
    py::list features(dataset.attr("columns"));
    features.attr("remove")(protected_attribute);
    features.attr("remove")(target);
    py::object inputs = getitem(dataset, features);
    py::object protected_values = getitem(dataset, protected_attribute);

    py::object split = py::module_::import("sklearn.model_selection").attr("train_test_split");
    // With shuffle off, the last 20% of rows form the test part, so random_state has no effect.
    std::vector<py::object> parts = unpack(split(inputs, protected_values, py::arg("test_size") = 0.20,
                                                 py::arg("random_state") = 0, py::arg("shuffle") = false),
                                           4);
    py::object& inputs_train = parts[0];
    py::object& inputs_test = parts[1];
    py::object& protected_train = parts[2];
    py::object& protected_test = parts[3];

    py::object linear_model = py::module_::import("sklearn.linear_model");
    py::object metrics = py::module_::import("sklearn.metrics");
    if (py_eq(pa_type, py::str("categorical"))) {
        // Fitted on all rows; the accuracy is measured on the trailing ones.
        py::object model = linear_model.attr("LogisticRegression")();
        model.attr("fit")(inputs, protected_values);
        // Row 0 of coef_ is the whole row for two classes; with more classes only the first
        // class's coefficients are used.
        py::list coef = abs_list(getitem(model.attr("coef_"), py::int_(0)));
        py::object predicted = model.attr("predict")(inputs_test);
        const double accuracy = as_double(metrics.attr("accuracy_score")(protected_test, predicted));
        return py::make_tuple(coef, py::float_(accuracy));
    }
    if (py_eq(pa_type, py::str("continuous"))) {
        py::object model = linear_model.attr("LinearRegression")();
        model.attr("fit")(inputs_train, protected_train);
        py::list coef = abs_list(model.attr("coef_"));
        py::object predicted = model.attr("predict")(inputs_test);
        py::object mse = metrics.attr("mean_squared_error")(protected_test, predicted);
        const double rmse = as_double(py::module_::import("numpy").attr("sqrt")(mse));
        // statistics.stdev raises when there are fewer than two test labels.
        const double sd =
            as_double(py::module_::import("statistics").attr("stdev")(protected_test.attr("tolist")()));
        // Float division on purpose: equal test labels give inf or nan, not an error.
        return py::make_tuple(coef, py::float_(rmse / sd));
    }
    return py::none();
}

py::object co_related_attributes_identifier(py::object cls, py::object final_dataset, py::object headers,
                                            py::object obj_df_headers, py::object protected_attribute,
                                            py::object target) {
    py::object pa_type = cls.attr("category_finder")(protected_attribute, obj_df_headers);
    // A None from find_correlation_coefficient fails here with the non-iterable TypeError.
    std::vector<py::object> fitted =
        unpack(cls.attr("find_correlation_coefficient")(final_dataset, protected_attribute, target, pa_type), 2);
    py::object coef = fitted[0];
    py::object quality = fitted[1];

    py::dict result;
    // A categorical model must reach the accuracy threshold; a continuous one must keep its
    // RMSE-to-stdev ratio at most 1.
    if (py_eq(pa_type, py::str("categorical"))) {
        if (py_lt(quality, threshold("MODEL_ACCURACY_THRESHOLD"))) return result;
    } else if (py_gt(quality, py::int_(1))) {
        return result;
    }

    // Each weight is a coefficient's share of the sum, e.g. [1, 3] gives 0.25 and 0.75.
    const double total = as_double(py::module_::import("builtins").attr("sum")(coef));
    std::vector<double> weights;
    for (py::handle coefficient : coef) weights.push_back(as_double(coefficient) / total);
    // headers is changed in place, so the caller's list loses the protected attribute even when an
    // empty map follows.
    headers.attr("remove")(protected_attribute);
    // Every coefficient 0: no attribute carries any weight, so none is a proxy.
    if (total == 0.0) return result;

    py::list weight_list;
    for (double w : weights) weight_list.append(py::float_(w));
    py::object statistics = py::module_::import("statistics");
    const double meu = as_double(statistics.attr("mean")(weight_list));
    const double sigma = as_double(statistics.attr("stdev")(weight_list));
    // statistics.stdev needs at least two weights. For weights 0.9, 0.05, 0.05 the mean is 0.333
    // and the stdev about 0.491, so mean minus stdev is negative and tau becomes about 0.824,
    // leaving only 0.9.
    const double tau = meu - sigma > 0 ? meu - sigma : meu + sigma;

    // Names and weights are paired by position, as far as both reach.
    std::vector<py::object> names;
    for (py::handle header : headers) {
        // Stopping at the weight count, then trimming the weights to the names, keeps names[k] and
        // weights[k] of equal length.
        if (names.size() == weights.size()) break;
        names.push_back(py::reinterpret_borrow<py::object>(header));
    }
    weights.resize(names.size());

    std::vector<std::pair<py::object, py::float_>> kept;
    // Ranked indices hold at most five weights above tau, heaviest first.
    for (std::size_t k : rank_candidates(weights, tau, kMaxAttributes))
        kept.emplace_back(names[k], py::float_(py_round(weights[k], kWeightDigits)));

    py::object single = threshold("CO_RELATED_ATTR_COEFF_THRESHOLD");
    // Every attribute whose rounded weight alone reaches the single threshold is returned,
    // possibly several of them.
    for (auto& [name, w] : kept)
        if (py_ge(w, single)) result[name] = w;
    if (!result.empty()) return result;

    py::object cumulative = threshold("CUMULATIVE_CO_RELATION_COEFF_THRESHOLD");
    double running = 0.0;
    std::size_t taken = 0;
    // Otherwise attributes are added heaviest first, summing their rounded weights, until the sum
    // reaches the cumulative threshold or five are taken.
    for (auto& [name, w] : kept) {
        running += as_double(w);
        result[name] = w;
        if (++taken == kMaxAttributes || py_ge(py::float_(running), cumulative)) break;
    }
    // When even the kept attributes fall short, an empty dict replaces the partial one.
    if (py_lt(py::float_(running), cumulative)) return py::dict();
    return result;
}

py::object find_co_related_attributes(py::object cls, py::object dataset, py::object protected_attribute,
                                      py::object target) {
    // The preparation step must unpack to exactly three items.
    std::vector<py::object> prepared = unpack(cls.attr("pre_processing_df")(dataset, protected_attribute, target), 3);
    return cls.attr("co_related_attributes_identifier")(prepared[0], prepared[1], prepared[2], protected_attribute,
                                                       target);
}

}  // namespace drift::bias
