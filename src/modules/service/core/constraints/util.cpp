// service.core.constraints.util: stateless statistics helpers of the
// constraint library (value trimming, value ranges, membership tests,
// distribution fitting and distribution outlier tests).
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "common/py_errors.hpp"
#include "constraints/statistics/distribution_fit.hpp"
#include "constraints/statistics/util_functions.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

// Registration happens in two steps: first the dependencies are imported and the buffer constant
// is re-exported, then the helper functions are bound.
PYBIND11_MODULE(util, m) {
    m.doc() = "Statistics helpers of the constraint library: value trimming, value ranges, "
              "membership tests, distribution fitting and distribution outlier tests.";
    // numpy, pandas and SciPy are loaded at module import. If one is missing, importing util fails
    // at once instead of at a helper's first call.
    py::module_::import("warnings");
    py::module_::import("numpy");
    py::module_::import("pandas");
    py::module_::import("scipy.stats");
    py::module_ constants = py::module_::import("service.core.constraints.constants");
    // The error text matches what Python's from-import gives for a missing name, so a constants
    // module without the constant looks like an ordinary failed import.
    if (!py::hasattr(constants, "RANGE_BUFFER_CONSTANT"))
        drift::raise_py(PyExc_ImportError,
                        "cannot import name 'RANGE_BUFFER_CONSTANT' from 'service.core.constraints.constants'");
    // util's attribute is bound once to the object that constants holds now; rebinding the name in
    // constants later does not update it.
    m.attr("RANGE_BUFFER_CONSTANT") = constants.attr("RANGE_BUFFER_CONSTANT");

    drift::add_function(m, "get_primitive_value",
                        "The interpreter's own int or float for `num`: plain ints and floats unchanged, "
                        "anything else through its item().",
                        &constraints::get_primitive_value, py::arg("num"));
    // Worked case: with first 10, last 20 and an iqr of 10, the fences are -5 and 35. Then 35
    // stays and 35.5 is dropped, because only values strictly outside the fences go.
    drift::add_function(m, "remove_outliers",
                        "A new series without the values strictly outside the quartile fences "
                        "first - 1.5 iqr and last + 1.5 iqr, taken from the first and last of `percentiles`.",
                        &constraints::remove_outliers, py::arg("column"), py::arg("percentiles"));
    // With bounds 0 and 10 the margin is ten times the constant. If both bounds are integers and
    // that product were 2.5, the margin returned is the numpy integer 3.
    drift::add_function(m, "get_min_max_buffer",
                        "Margin RANGE_BUFFER_CONSTANT * (col_max - col_min) added on each side of a range; "
                        "rounded up to a numpy integer when both bounds are integers.",
                        &constraints::get_min_max_buffer, py::arg("col_min"), py::arg("col_max"));
    // Both sides get the same margin: the tested interval is [col_min - m, col_max + m], with m
    // from get_min_max_buffer.
    drift::add_function(m, "is_min_max_outlier",
                        "True when `value` lies outside the range widened by get_min_max_buffer on both sides.",
                        &constraints::is_min_max_outlier, py::arg("value"), py::arg("col_min"), py::arg("col_max"));
    // Worked case: for values 1, 2, 3, 50, 51 with buffer 0.1, the span is 50 and the split gap is
    // 5. The gap from 3 to 50 yields ranges [1, 3] and [50, 51]. Among 1000 values, a range of 5
    // values or fewer is dropped.
    drift::add_function(m, "get_numeric_ranges",
                        "Ranges {'min', 'max', 'count'} of the non-null values of `data`, split where neighbouring "
                        "sorted values lie more than `buffer` times the span apart; ranges holding at most "
                        "0.5% of the values are dropped.",
                        &constraints::get_numeric_ranges, py::arg("data"), py::arg("buffer") = 0.1);
    // Comparing text forms makes the int 1 match a key "1". A float 1.0, whose text is "1.0", does
    // not match a key 1.
    drift::add_function(m, "is_categorical_outlier",
                        "True when the text form of `value` matches the text form of no key of "
                        "`frequency_distribution`.",
                        &constraints::is_categorical_outlier, py::arg("value"), py::arg("frequency_distribution"));
    // norm has no shape names, so it gives ['loc', 'scale']. A discrete distribution such as
    // poisson, with shape mu, gives ['mu', 'loc'].
    drift::add_function(m, "get_distribution_params",
                        "Parameter names of a SciPy distribution: its shape names, then 'loc' (discrete) "
                        "or 'loc', 'scale' (continuous).",
                        &constraints::distribution_params, py::arg("distribution"));
    // Only the three candidates are tried. The highest p-value wins, and it must exceed 0.05 or
    // the result is None.
    drift::add_function(m, "get_best_distribution",
                        "Best of SciPy's uniform, expon and norm fits by Kolmogorov-Smirnov p-value, as "
                        "{'name', 'parameters', 'p-value'}; None when no p-value exceeds 0.05.",
                        &constraints::best_distribution, py::arg("column"));
    // Unscreened means the 0.05 cut is not applied, so even a fit that get_best_distribution would
    // reject is returned.
    drift::add_function(m, "_fit_and_test",
                        "Internal, for tests: (params, statistic, p-value) of one candidate of get_best_distribution "
                        "('uniform', 'expon' or 'norm'), as it computes SciPy's fit and kstest for it, unscreened.",
                        &constraints::fit_and_test, py::arg("column"), py::arg("name"));
    drift::add_function(m, "is_uniform_outlier",
                        "True when `value` lies outside [loc, loc + scale].",
                        &constraints::is_uniform_outlier, py::arg("value"), py::arg("loc"), py::arg("scale"));
    // Worked case: loc 10 and scale 2 give [-2, 22].
    drift::add_function(m, "is_norm_outlier",
                        "True when `value` lies outside [loc - 6 scale, loc + 6 scale].",
                        &constraints::is_norm_outlier, py::arg("value"), py::arg("loc"), py::arg("scale"));
    // The interval is lopsided: loc 0 and scale 1 give [-0.1, 9.21].
    drift::add_function(m, "is_expon_outlier",
                        "True when `value` lies outside [loc - 0.1 scale, loc + 9.21 scale].",
                        &constraints::is_expon_outlier, py::arg("value"), py::arg("loc"), py::arg("scale"));
    // This is the same interval as the uniform test, but is_distribution_outlier does not apply it
    // to a beta record.
    drift::add_function(m, "is_beta_outlier",
                        "True when `value` lies outside [loc, loc + scale].",
                        &constraints::is_beta_outlier, py::arg("value"), py::arg("loc"), py::arg("scale"));
    // The record's name picks the test, and the loc and scale of its parameters bound the
    // interval.
    drift::add_function(m, "is_distribution_outlier",
                        "True when `value` is an outlier of the fitted distribution record `distribution` "
                        "(a 'beta' record never has outliers).",
                        &constraints::is_distribution_outlier, py::arg("value"), py::arg("distribution"));
}
