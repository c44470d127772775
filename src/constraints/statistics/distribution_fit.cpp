#include "constraints/statistics/distribution_fit.hpp"

#include <array>
#include <functional>
#include <memory>
#include <type_traits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "common/py_errors.hpp"
#include "common/kernels/sort.hpp"
#include "common/py_ops.hpp"
#include "constraints/kernels/fits.hpp"
#include "constraints/kernels/ks_statistic.hpp"
#include "constraints/kernels/stats.hpp"

namespace drift::constraints {

namespace {

// `with warnings.catch_warnings(): warnings.simplefilter("ignore")`, entered
// when a candidate first calls into Python (enter()), the saved filters
// restored by exit() on every path. A candidate fitted and tested wholly
// natively raises no warning and needs no scope.
class QuietWarnings {
public:
    QuietWarnings() = default;
    void enter() {
        if (entered_) return;
        py::module_ warnings = py::module_::import("warnings");
        scope_ = warnings.attr("catch_warnings")();
        scope_.attr("__enter__")();
        entered_ = true;
        warnings.attr("simplefilter")("ignore");
    }
    void exit() {
        if (!entered_) return;
        entered_ = false;
        scope_.attr("__exit__")(py::none(), py::none(), py::none());
    }
    ~QuietWarnings() {
        if (!entered_) return;
        try {
            exit();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable("restoring warning filters");
        }
    }
    QuietWarnings(const QuietWarnings&) = delete;
    QuietWarnings& operator=(const QuietWarnings&) = delete;

private:
    py::object scope_;
    bool entered_ = false;
};


// A parameter the native interval takes exactly as Python computes with it:
// a float, or an int (bool included) small enough that loc +- 6 scale stays
// exact in a double.
bool native_parameter(py::handle v, double& out) {
    PyObject* p = v.ptr();
    if (PyFloat_Check(p)) {
        out = PyFloat_AS_DOUBLE(p);
        return true;
    }
    if (!PyLong_Check(p)) return false;
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(p, &overflow);
    if (overflow != 0 || (i == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return false;
    }
    constexpr long long kExact = 1LL << 50;
    if (i > kExact || i < -kExact) return false;
    out = static_cast<double>(i);
    return true;
}

// A fitted value as SciPy gives it, except that a numpy float narrower (or
// wider) than a double becomes a plain float: json.dumps refuses those, and the
// record is written into the constraint-set document. A float64 is a float
// already and stays as it is.
py::object json_float(py::handle v) {
    if (PyFloat_Check(v.ptr()) || !py::isinstance(v, py::module_::import("numpy").attr("floating")))
        return py::reinterpret_borrow<py::object>(v);
    return py::float_(py::reinterpret_borrow<py::object>(v));
}

py::object numpy_float64(double v) { return py::module_::import("numpy").attr("float64")(v); }

struct Candidate {
    const char* name;
    KsDistribution dist;
};
constexpr std::array<Candidate, 3> kCandidates = {
    {{"uniform", KsDistribution::Uniform}, {"expon", KsDistribution::Expon}, {"norm", KsDistribution::Norm}}};
constexpr double kThreshold = 0.05;
// Values the screen reads before it takes the cdf of the whole sample: a
// few first, which reject most poor fits, then more.
constexpr std::size_t kScreenPoints[] = {256, 4096};

// numpy's floating-point error handling warns or ignores (warnings are
// silenced): anything else ("raise", "call", "print", "log") would act inside
// SciPy's arithmetic, so SciPy does the work.
bool numpy_errors_quiet() {
    py::dict modes = py::module_::import("numpy").attr("geterr")();
    for (auto item : modes) {
        if (!py_eq(item.second, py::str("ignore")) && !py_eq(item.second, py::str("warn"))) return false;
    }
    return true;
}

// True when `name` in scipy.stats is SciPy's own distribution object, with
// neither its fit nor its cdf replaced; a replaced one is called instead.
bool scipy_own_distribution(const py::module_& stats, const char* name) {
    py::object generators = py::module_::import("scipy.stats._continuous_distns");
    const std::string gen = std::string(name) + "_gen";
    py::object dist = stats.attr(name);
    if (!py::hasattr(generators, gen.c_str())) return false;
    if (Py_TYPE(dist.ptr()) != reinterpret_cast<PyTypeObject*>(generators.attr(gen.c_str()).ptr())) return false;
    if (!dist.is(stats.attr("distributions").attr(name))) return false;
    py::dict own = dist.attr("__dict__");
    return !own.contains("fit") && !own.contains("cdf");
}

bool scipy_own_kstest(const py::module_& stats) {
    py::object home = py::module_::import("scipy.stats._stats_py");
    return py::hasattr(home, "kstest") && stats.attr("kstest").is(home.attr("kstest"));
}

// A plain one-dimensional float64 or int64 sample of finite values, held
// natively: its own order, which the fits' sums follow, and ascending.
class NativeSample {
public:
    bool is_int = false;

    template <class T>
    NativeSample(std::span<const T> in_order, std::span<const T> ascending) {
        set(in_order, ascending);
    }
    NativeSample(const NativeSample&) = delete;
    NativeSample& operator=(const NativeSample&) = delete;

    // Nothing when the values are not all finite (or there are none).
    template <class T>
    static std::unique_ptr<NativeSample> of(std::span<const T> in_order, std::span<const T> ascending) {
        if (in_order.empty() || in_order.size() != ascending.size()) return nullptr;
        if constexpr (std::is_floating_point_v<T>) {
            if (!std::isfinite(ascending.front()) || !std::isfinite(ascending.back())) return nullptr;
        }
        return std::make_unique<NativeSample>(in_order, ascending);
    }

    // A Python sample read once; the array and its sorted copy are kept here.
    static std::unique_ptr<NativeSample> of(py::handle sample);

    std::size_t size() const { return is_int ? ints_.size() : floats_.size(); }

    std::optional<LocScale> fit(KsDistribution dist) {
        switch (dist) {
            case KsDistribution::Uniform: return is_int ? uniform_fit(int_extremes_) : uniform_fit(float_extremes());
            case KsDistribution::Expon:
                return is_int ? expon_fit(int_extremes_, moments().mean) : expon_fit(float_extremes(), moments().mean);
            case KsDistribution::Norm: return LocScale{moments().mean, moments().std};
        }
        return std::nullopt;
    }

    // True when a lower bound on the statistic already puts the p-value at
    // most `alpha`.
    bool certainly_fails(KsDistribution dist, LocScale fit, double alpha) const {
        const std::size_t n = size();
        for (const std::size_t points : kScreenPoints) {
            const double d = is_int ? ks_statistic_lower_bound(sorted_ints_, dist, fit.loc, fit.scale, points)
                                    : ks_statistic_lower_bound(sorted_floats_, dist, fit.loc, fit.scale, points);
            if (ks_pvalue_certainly_at_most(d, n, alpha)) return true;
            if (points >= n) break;
        }
        return false;
    }

    // kstest's statistic D of the sorted sample against the fitted
    // distribution (finite loc, finite scale > 0): the standardizing and the
    // support are ours, the cdf inside the support is SciPy's own function,
    // called once on the values that need it.
    double statistic(KsDistribution dist, LocScale fit, QuietWarnings& quiet) {
        const std::span<const double> sorted = sorted_as_doubles();
        const auto n = static_cast<py::ssize_t>(sorted.size());
        if (cdf_.size() != n) cdf_ = py::array_t<double>(n);
        const std::span<double> cdf(cdf_.mutable_data(), sorted.size());
        const CdfRun run = ks_cdf_prepare(sorted, dist, fit.loc, fit.scale, cdf);
        if (!run.empty()) {
            quiet.enter();
            py::module_ special = py::module_::import("scipy.special");
            py::object part =
                cdf_[py::slice(static_cast<py::ssize_t>(run.begin), static_cast<py::ssize_t>(run.end), 1)];
            const std::span<double> z = cdf.subspan(run.begin, run.end - run.begin);
            if (dist == KsDistribution::Norm) {
                special.attr("ndtr")(part, py::arg("out") = part);
            } else {
                // expon's cdf is -expm1(-z)
                for (double& v : z) v = -v;
                special.attr("expm1")(part, py::arg("out") = part);
                for (double& v : z) v = -v;
            }
        }
        return ks_statistic_of_cdf(cdf);
    }

private:
    template <class T>
    void set(std::span<const T> in_order, std::span<const T> ascending) {
        if constexpr (std::is_same_v<T, std::int64_t>) {
            is_int = true;
            ints_ = in_order;
            sorted_ints_ = ascending;
            int_extremes_ = {ascending.front(), ascending.back()};
        } else {
            floats_ = in_order;
            sorted_floats_ = ascending;
        }
    }

    // numpy's min and max of the sample. Ascending ends give them, unless an
    // end is a zero: the sample may then hold both zeros, and numpy may give
    // either (a scan of the sample's own order tells).
    const Extremes<double>& float_extremes() {
        if (!float_extremes_) {
            const double lo = sorted_floats_.front(), hi = sorted_floats_.back();
            if (lo == 0.0 || hi == 0.0) {
                float_extremes_ = finite_extremes(floats_);
            } else {
                float_extremes_ = Extremes<double>{lo, hi};
            }
        }
        return *float_extremes_;
    }

    const Moments& moments() {
        if (!moments_) moments_ = is_int ? constraints::moments(ints_) : constraints::moments(floats_);
        return *moments_;
    }

    std::span<const double> sorted_as_doubles() {
        if (!is_int) return sorted_floats_;
        if (sorted_doubles_.size() != sorted_ints_.size())
            sorted_doubles_.assign(sorted_ints_.begin(), sorted_ints_.end());
        return sorted_doubles_;
    }

    std::span<const double> floats_, sorted_floats_;
    std::span<const std::int64_t> ints_, sorted_ints_;
    std::optional<Extremes<double>> float_extremes_;
    Extremes<std::int64_t> int_extremes_;
    std::optional<Moments> moments_;
    std::vector<double> sorted_doubles_;
    py::array_t<double> cdf_;  // scratch for the cdf values, made on first use
    // storage of a sample read from Python
    py::array values_;
    std::vector<double> own_floats_;
    std::vector<std::int64_t> own_ints_;
};

std::unique_ptr<NativeSample> NativeSample::of(py::handle sample) {
    py::module_ np = py::module_::import("numpy");
    const bool is_array = Py_TYPE(sample.ptr()) == reinterpret_cast<PyTypeObject*>(np.attr("ndarray").ptr());
    const bool is_series =
        Py_TYPE(sample.ptr()) == reinterpret_cast<PyTypeObject*>(py::module_::import("pandas").attr("Series").ptr());
    if (!is_array && !is_series) return nullptr;
    py::object dtype = sample.attr("dtype");
    if (!py::isinstance<py::dtype>(dtype)) return nullptr;
    const py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
    const bool is_int = dt.equal(py::dtype::of<std::int64_t>());
    if (!is_int && !dt.equal(py::dtype::of<double>())) return nullptr;
    py::array values = np.attr("asarray")(sample);
    if (values.ndim() != 1 || values.size() < 1) return nullptr;

    std::unique_ptr<NativeSample> native;
    if (is_int) {
        auto v = py::array_t<std::int64_t, py::array::c_style>::ensure(values);
        if (!v) throw py::error_already_set();
        const std::span<const std::int64_t> in_order(v.data(), static_cast<std::size_t>(v.size()));
        std::vector<std::int64_t> sorted(in_order.begin(), in_order.end());
        sort_values(sorted);
        native = of(in_order, std::span<const std::int64_t>(sorted));
        if (!native) return nullptr;
        native->values_ = v;
        native->own_ints_ = std::move(sorted);
        native->sorted_ints_ = native->own_ints_;
    } else {
        auto v = py::array_t<double, py::array::c_style>::ensure(values);
        if (!v) throw py::error_already_set();
        const std::span<const double> in_order(v.data(), static_cast<std::size_t>(v.size()));
        // Not finite anywhere (NaN included): SciPy's.
        if (!finite_extremes(in_order)) return nullptr;
        std::vector<double> sorted(in_order.begin(), in_order.end());
        sort_values(sorted);
        native = of(in_order, std::span<const double>(sorted));
        if (!native) return nullptr;
        native->values_ = v;
        native->own_floats_ = std::move(sorted);
        native->sorted_floats_ = native->own_floats_;
    }
    return native;
}

// A p-value as the comparisons of best_distribution take it: a native double
// (kstwo's, as a numpy float64) or the object SciPy's kstest gave.
struct PValue {
    double value = 0.0;
    py::object object;  // unset: `value` stands for numpy.float64(value)

    py::object as_object() const { return object ? object : numpy_float64(value); }
};

// p > best and p > 0.05, with Python's comparisons.
bool qualifies(const PValue& p, const PValue& best) {
    if (!p.object && !best.object) return p.value > best.value && p.value > kThreshold;
    py::object po = p.as_object();
    return py_gt(po, best.as_object()) && py_gt(po, py::float_(kThreshold));
}

// One candidate's fit and KS test. Without a p-value when the screen found
// it certainly at most its alpha.
struct Trial {
    std::optional<LocScale> native_params;        // the fit, as SciPy's fit gives it
    py::object params;                            // the fit SciPy gave, when not native
    bool norm = false;                            // norm's fit is numpy float64s
    std::optional<double> statistic;
    std::optional<PValue> pvalue;

    // The fitted values as SciPy's `fit` returns them: plain floats for
    // uniform and expon, numpy float64 for norm.
    py::object params_object() const {
        if (params) return params;
        if (norm) return py::make_tuple(numpy_float64(native_params->loc), numpy_float64(native_params->scale));
        return py::make_tuple(py::float_(native_params->loc), py::float_(native_params->scale));
    }
};

// The fitted (loc, scale) when both are floats; SciPy's fits of a float64 or
// int64 sample always give floats, a replaced fit may not.
std::optional<LocScale> float_params(py::handle params) {
    if (!PyTuple_Check(params.ptr()) || PyTuple_GET_SIZE(params.ptr()) != 2) return std::nullopt;
    PyObject* loc = PyTuple_GET_ITEM(params.ptr(), 0);
    PyObject* scale = PyTuple_GET_ITEM(params.ptr(), 1);
    if (!PyFloat_Check(loc) || !PyFloat_Check(scale)) return std::nullopt;
    return LocScale{PyFloat_AS_DOUBLE(loc), PyFloat_AS_DOUBLE(scale)};
}

// kstest's p-value of D over n values: the exact distribution kstwo's
// survival function, clipped to [0, 1].
double ks_pvalue(const py::module_& stats, double d, std::size_t n) {
    py::object sf = stats.attr("distributions").attr("kstwo").attr("sf")(d, n);
    double pvalue = PyFloat_AsDouble(sf.ptr());
    if (pvalue == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (pvalue < 0.0) pvalue = 0.0;
    else if (pvalue > 1.0) pvalue = 1.0;
    return pvalue;
}

// The fits and KS tests of one sample, read once for all candidates.
class SampleTrials {
public:
    // `native` may be null: SciPy then takes every candidate.
    SampleTrials(std::unique_ptr<NativeSample> native, std::function<py::object()> python_sample,
                 const FitSetup& setup)
        : native_(setup.numpy_quiet() ? std::move(native) : nullptr),
          python_sample_(std::move(python_sample)),
          setup_(setup) {}

    // SciPy's `fit` and `kstest(sample, name, args=params)`, or their native
    // stand-ins; `screen_alpha` > 0 skips the p-value of a fit whose
    // statistic bounds it at most that.
    Trial run(std::size_t index, double screen_alpha, QuietWarnings& quiet) {
        const Candidate& candidate = kCandidates[index];
        const py::module_& stats = setup_.stats();
        const bool own = native_ && setup_.own_distribution(index);
        Trial trial;
        trial.norm = candidate.dist == KsDistribution::Norm;
        if (own) trial.native_params = native_->fit(candidate.dist);
        std::optional<LocScale> fit = trial.native_params;
        if (!trial.native_params) {
            quiet.enter();
            trial.params = stats.attr(candidate.name).attr("fit")(sample());
            if (native_) fit = float_params(trial.params);
        }
        if (fit && std::isfinite(fit->loc) && std::isfinite(fit->scale)) {
            const std::size_t n = native_->size();
            const bool native_test = own && setup_.own_kstest();
            if (fit->scale > 0.0) {
                if (screen_alpha > 0.0 && native_->certainly_fails(candidate.dist, *fit, screen_alpha)) return trial;
                const double d = native_->statistic(candidate.dist, *fit, quiet);
                if (screen_alpha > 0.0 && ks_pvalue_certainly_at_most(d, n, screen_alpha)) return trial;
                if (native_test) {
                    quiet.enter();
                    trial.statistic = d;
                    trial.pvalue = PValue{ks_pvalue(stats, d, n), py::object()};
                    return trial;
                }
            } else if (native_test) {
                // No positive scale: SciPy's cdf is NaN throughout, and so are
                // D and its p-value.
                const double nan = std::numeric_limits<double>::quiet_NaN();
                trial.statistic = nan;
                trial.pvalue = PValue{nan, py::object()};
                return trial;
            }
        }
        quiet.enter();
        py::object result = stats.attr("kstest")(sample(), candidate.name, py::arg("args") = trial.params_object());
        statistic_object_ = result[py::int_(0)];
        trial.pvalue = PValue{0.0, result[py::int_(1)]};
        return trial;
    }

    // The statistic of the last trial that SciPy's kstest scored.
    py::object statistic_object() const { return statistic_object_; }

private:
    py::object sample() {
        if (!python_sample_object_) python_sample_object_ = python_sample_();
        return python_sample_object_;
    }

    std::unique_ptr<NativeSample> native_;
    std::function<py::object()> python_sample_;
    py::object python_sample_object_;
    const FitSetup& setup_;
    py::object statistic_object_;
};

py::object best_of_trials(SampleTrials& trials, const FitSetup& setup) {
    PValue best_p;
    std::optional<Trial> best;
    std::size_t best_index = 0;

    for (std::size_t i = 0; i < kCandidates.size(); ++i) {
        try {
            QuietWarnings quiet;
            // A fit the screen rejects would get a p-value <= 0.05 from
            // kstest too: it could not qualify.
            Trial trial = trials.run(i, kThreshold, quiet);
            if (trial.pvalue && qualifies(*trial.pvalue, best_p)) {
                best_p = *trial.pvalue;
                best_index = i;
                best = std::move(trial);
            }
            quiet.exit();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::print(py::str(e.value()));
        }
    }
    if (!best) return py::none();

    const char* name = kCandidates[best_index].name;
    py::list names = distribution_params(setup.stats().attr(name));
    py::dict parameters;
    py::iterator values = py::iter(best->params_object());
    for (py::handle key : names) {
        if (values == py::iterator::sentinel()) break;
        parameters[key] = json_float(*values);
        ++values;
    }
    py::dict record;
    record["name"] = py::str(name);
    record["parameters"] = parameters;
    record["p-value"] = json_float(best_p.as_object());
    return record;
}

template <class T>
py::object best_of_values(const SampleValues<T>& sample, const std::function<py::object()>& python_sample,
                                const FitSetup& setup) {
    std::unique_ptr<NativeSample> native = NativeSample::of(sample.in_order, sample.ascending);
    if (!native) return best_distribution(python_sample());
    SampleTrials trials(std::move(native), python_sample, setup);
    return best_of_trials(trials, setup);
}

}  // namespace

FitSetup::FitSetup() : stats_(py::module_::import("scipy.stats")) {
    numpy_quiet_ = numpy_errors_quiet();
    own_kstest_ = scipy_own_kstest(stats_);
    for (std::size_t i = 0; i < kCandidates.size(); ++i) own_[i] = scipy_own_distribution(stats_, kCandidates[i].name);
}

py::list distribution_params(py::handle distribution) {
    py::object shapes = distribution.attr("shapes");
    py::list names;
    if (PyObject_IsTrue(shapes.ptr()) == 1) {
        for (py::handle part : shapes.attr("split")(","))
            names.append(part.attr("strip")());
    } else if (PyErr_Occurred()) {
        throw py::error_already_set();
    }
    py::object name = distribution.attr("name");
    py::module_ stats = py::module_::import("scipy.stats");
    py::object discrete = stats.attr("_discrete_distns").attr("_distn_names");
    py::object continuous = stats.attr("_continuous_distns").attr("_distn_names");
    if (discrete.contains(name)) {
        names.append("loc");
    } else if (continuous.contains(name)) {
        names.append("loc");
        names.append("scale");
    }
    return names;
}

py::object best_distribution(py::handle sample) {
    const FitSetup setup;
    const py::object own = py::reinterpret_borrow<py::object>(sample);
    SampleTrials trials(NativeSample::of(sample), [own] { return own; }, setup);
    return best_of_trials(trials, setup);
}

py::object best_distribution_of(const SampleValues<double>& sample,
                                const std::function<py::object()>& python_sample, const FitSetup& setup) {
    return best_of_values(sample, python_sample, setup);
}

py::object best_distribution_of(const SampleValues<std::int64_t>& sample,
                                const std::function<py::object()>& python_sample, const FitSetup& setup) {
    return best_of_values(sample, python_sample, setup);
}

py::tuple fit_and_test(py::handle sample, const std::string& name) {
    for (std::size_t i = 0; i < kCandidates.size(); ++i) {
        if (name != kCandidates[i].name) continue;
        const FitSetup setup;
        const py::object own = py::reinterpret_borrow<py::object>(sample);
        SampleTrials trials(NativeSample::of(sample), [own] { return own; }, setup);
        QuietWarnings quiet;
        Trial trial = trials.run(i, 0.0, quiet);
        quiet.exit();
        py::object statistic = trial.pvalue->object ? trials.statistic_object() : numpy_float64(*trial.statistic);
        return py::make_tuple(trial.params_object(), statistic, trial.pvalue->as_object());
    }
    raise_py(PyExc_ValueError, "unknown candidate " + name);
}

DistributionRecord read_distribution(py::handle record) {
    using Kind = DistributionRecord::Kind;
    check_dict_arg(record, "distribution");
    py::object name = record.attr("get")("name");
    py::object parameters = record.attr("get")("parameters", py::dict());
    DistributionRecord out;
    if (py_eq(name, py::str("beta"))) return out;
    if (py_eq(name, py::str("expon"))) out.kind = Kind::Expon;
    else if (py_eq(name, py::str("norm"))) out.kind = Kind::Norm;
    else if (py_eq(name, py::str("uniform"))) out.kind = Kind::Uniform;
    else {
        // Formatted by str.format (the name's __format__, which may differ from its str()).
        raise_py(PyExc_Exception, "%U", py::str("Unknown distribution {} encountered").format(name));
    }
    out.loc = parameters[py::str("loc")];
    out.scale = parameters[py::str("scale")];
    return out;
}

DistributionTest distribution_test(py::handle record) {
    using Kind = DistributionRecord::Kind;
    const DistributionRecord stored = read_distribution(record);
    DistributionTest test;
    if (stored.kind == Kind::Beta) {
        test.never_outlier = true;
        return test;
    }
    double loc = 0, scale = 0;
    if (!native_parameter(stored.loc, loc) || !native_parameter(stored.scale, scale)) {
        test.native = false;
        return test;
    }
    test.interval = stored.kind == Kind::Expon  ? expon_interval(loc, scale)
                    : stored.kind == Kind::Norm ? norm_interval(loc, scale)
                                                : uniform_interval(loc, scale);
    return test;
}

}  // namespace drift::constraints
