#pragma once
// Distribution fitting and fitted-record reading shared by util and the
// distribution-profile kinds, so they need not call util's Python functions
// once per column or category.
#include <pybind11/pybind11.h>

#include "constraints/kernels/distribution.hpp"

namespace drift {
namespace py = pybind11;

// Parameter names of a SciPy distribution: its shape names, then "loc"
// (discrete) or "loc", "scale" (continuous).
py::list distribution_params(py::handle distribution);

// Fits SciPy's uniform, expon and norm to `sample` (a series or array, passed
// to SciPy unchanged), scores each with kstest and returns the record
// {"name", "parameters", "p-value"} of the best one with p > 0.05, or None.
// Warnings are silenced per candidate with the filters restored after it; a
// candidate whose fit or test raises an Exception has its text printed to
// sys.stdout and is skipped. Fitted values stay as SciPy returns them, except
// numpy floats other than float64 (from a float32 sample), which become plain
// floats so that the record can be written as JSON. For a plain finite float64
// or int64 sample, a fit whose KS statistic bounds its p-value well below 0.05
// is not handed to kstest: it could not qualify, and kstest is the costly part.
py::object best_distribution(py::handle sample);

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
    core::OutlierInterval interval{0, 0};

    template <class T>
    bool outside(T v) const {
        return !never_outlier && interval.outside(v);
    }
};
DistributionTest distribution_test(py::handle record);

}  // namespace drift
