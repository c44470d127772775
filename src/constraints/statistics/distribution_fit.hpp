#pragma once
// Distribution fitting and fitted-record reading shared by util and the
// distribution-profile kinds, so they need not call util's Python functions
// once per column or category.
#include <functional>
#include <span>
#include <string>

#include <pybind11/pybind11.h>

#include "constraints/kernels/outlier_intervals.hpp"

namespace drift::constraints {
namespace py = pybind11;

// Parameter names of a SciPy distribution: its shape names, then "loc"
// (discrete) or "loc", "scale" (continuous).
py::list distribution_params(py::handle distribution);

// Fits SciPy's uniform, expon and norm to `sample` (a series or array), scores
// each with the KS test and returns the record {"name", "parameters",
// "p-value"} of the best one with p > 0.05, or None. Warnings are silenced per
// candidate with the filters restored after it; a candidate whose fit or test
// raises an Exception has its text printed to sys.stdout and is skipped.
// Fitted values stay as SciPy returns them, except numpy floats other than
// float64 (from a float32 sample), which become plain floats so that the
// record can be written as JSON.
//
// For a plain finite float64 or int64 sample the fits, the sort and the KS
// statistic are native and give SciPy's bits; the p-value is kstwo's survival
// function at that statistic, as kstest takes it, and is not computed for a
// fit whose statistic bounds it well below 0.05. Anything else (other
// samples, special cases of the fits, non-finite fitted values, a SciPy
// function replaced at run time, numpy errors set to raise) is handed to
// SciPy's fit and kstest.
py::object best_distribution(py::handle sample);

// The state of SciPy and numpy that decides which candidates are fitted and
// tested natively, read once for the many samples of one constraint: nothing
// inside the fits can change it.
class FitSetup {
public:
    FitSetup();
    const py::module_& stats() const { return stats_; }
    bool numpy_quiet() const { return numpy_quiet_; }
    bool own_kstest() const { return own_kstest_; }
    bool own_distribution(std::size_t candidate) const { return own_[candidate]; }

private:
    py::module_ stats_;
    bool numpy_quiet_ = false, own_kstest_ = false;
    bool own_[3] = {false, false, false};
};

// A sample held natively: its values in the sample's own order (which the
// fits' sums follow) and the same values ascending, int64 or float64.
template <class T>
struct SampleValues {
    std::span<const T> in_order;
    std::span<const T> ascending;
};

// best_distribution(python_sample()) for a sample already held natively, in
// the same steps and with the same result, without building the sample for
// Python unless SciPy must take a candidate (or the whole sample, when it
// holds a value that is not finite). `python_sample` must give the sample as
// the caller would have passed it to best_distribution.
py::object best_distribution_of(const SampleValues<double>& sample,
                                const std::function<py::object()>& python_sample, const FitSetup& setup);
py::object best_distribution_of(const SampleValues<std::int64_t>& sample,
                                const std::function<py::object()>& python_sample, const FitSetup& setup);

// One candidate of best_distribution ("uniform", "expon", "norm") as it
// fits and tests it, without the screen: (params, statistic, p-value), each
// as SciPy's fit and kstest would give it. For the tests.
py::tuple fit_and_test(py::handle sample, const std::string& name);

// A fitted distribution record read as is_distribution_outlier reads it:
// "name", then "parameters" (default {}), then "loc" and "scale" unless the
// name is "beta". Raises what that function raises: TypeError for a
// non-dict, AttributeError for None, Exception("Unknown distribution ...
// encountered"), KeyError for a missing "loc" or "scale".
struct DistributionRecord {
    enum class Kind { Beta, Uniform, Norm, Expon };
    Kind kind = Kind::Beta;
    py::object loc, scale;  // unset for Beta
};
DistributionRecord read_distribution(py::handle record);

// The same record as a native test over many values. The interval is native
// only when loc and scale are floats, or ints a double holds with room for
// the bound arithmetic; any other parameters leave `native` false and the
// caller tests each value with util.is_distribution_outlier, so it gets
// Python's arithmetic and errors.
struct DistributionTest {
    bool never_outlier = false;  // a "beta" record: nothing is an outlier
    bool native = true;
    OutlierInterval interval{0, 0};

    template <class T>
    bool outside(T v) const {
        return !never_outlier && interval.outside(v);
    }
};
DistributionTest distribution_test(py::handle record);

}  // namespace drift::constraints
