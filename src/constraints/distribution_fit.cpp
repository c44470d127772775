#include "constraints/distribution_fit.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/numpy.h>

#include "common/errors.hpp"
#include "constraints/kernels/fits.hpp"
#include "constraints/kernels/ks_statistic.hpp"
#include "common/kernels/sort.hpp"
#include "constraints/kernels/stats.hpp"

namespace drift {

namespace {

// `with warnings.catch_warnings(): warnings.simplefilter("ignore")`, the
// saved filters restored by exit() on every path.
class QuietWarnings {
public:
    QuietWarnings() {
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

bool gt(py::handle a, py::handle b) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

bool eq_str(py::handle a, const char* s) {
    PyObject* res = PyObject_RichCompare(a.ptr(), py::str(s).ptr(), Py_EQ);
    if (res == nullptr) throw py::error_already_set();
    const int r = PyObject_IsTrue(res);
    Py_DECREF(res);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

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

// A plain one-dimensional float64 or int64 array or series of finite values,
// read once: the fits and the KS statistic are computed from it natively.
struct NativeSample {
    py::array values;  // the sample's own order, which the fits' sums follow
    bool is_int = false;
    core::Extremes<double> float_extremes;
    core::Extremes<std::int64_t> int_extremes;
    std::vector<double> sorted;
    py::array_t<double> cdf;  // scratch for the cdf values, made on first use

    std::span<const double> floats() const {
        return {static_cast<const double*>(values.data()), static_cast<std::size_t>(values.size())};
    }
    std::span<const std::int64_t> ints() const {
        return {static_cast<const std::int64_t*>(values.data()), static_cast<std::size_t>(values.size())};
    }
};

// numpy's floating-point error handling warns or ignores (warnings are
// silenced): anything else ("raise", "call", "print", "log") would act inside
// SciPy's arithmetic, so SciPy does the work.
bool numpy_errors_quiet(const py::module_& np) {
    py::dict modes = np.attr("geterr")();
    for (auto item : modes) {
        if (!eq_str(item.second, "ignore") && !eq_str(item.second, "warn")) return false;
    }
    return true;
}

// Nothing when the sample is anything else, or numpy's error handling is not
// quiet: SciPy alone then handles it as it does.
std::optional<NativeSample> native_sample(py::handle sample) {
    py::module_ np = py::module_::import("numpy");
    const bool is_array = Py_TYPE(sample.ptr()) == reinterpret_cast<PyTypeObject*>(np.attr("ndarray").ptr());
    const bool is_series =
        Py_TYPE(sample.ptr()) == reinterpret_cast<PyTypeObject*>(py::module_::import("pandas").attr("Series").ptr());
    if (!is_array && !is_series) return std::nullopt;
    py::object dtype = sample.attr("dtype");
    if (!py::isinstance<py::dtype>(dtype)) return std::nullopt;
    const py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
    NativeSample s;
    s.is_int = dt.equal(py::dtype::of<std::int64_t>());
    if (!s.is_int && !dt.equal(py::dtype::of<double>())) return std::nullopt;
    py::array values = np.attr("asarray")(sample);
    if (values.ndim() != 1 || values.size() < 1 || !numpy_errors_quiet(np)) return std::nullopt;

    if (s.is_int) {
        auto v = py::array_t<std::int64_t, py::array::c_style>::ensure(values);
        if (!v) throw py::error_already_set();
        s.values = v;
        const auto e = core::finite_extremes(s.ints());
        if (!e) return std::nullopt;
        s.int_extremes = *e;
        s.sorted.assign(s.ints().begin(), s.ints().end());
    } else {
        auto v = py::array_t<double, py::array::c_style>::ensure(values);
        if (!v) throw py::error_already_set();
        s.values = v;
        const auto e = core::finite_extremes(s.floats());
        if (!e) return std::nullopt;
        s.float_extremes = *e;
        s.sorted.assign(s.floats().begin(), s.floats().end());
    }
    core::sort_values(s.sorted);
    return s;
}

// True when `name` in scipy.stats is SciPy's own distribution object, with
// neither its fit nor its cdf replaced; a replaced one is called instead.
bool scipy_own_distribution(const py::module_& stats, py::handle dist, const char* name) {
    py::object generators = py::module_::import("scipy.stats._continuous_distns");
    const std::string gen = std::string(name) + "_gen";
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

// The candidate's fit as SciPy's `fit` returns it: plain floats for uniform
// and expon, numpy float64 for norm. Nothing where SciPy must answer itself.
py::object native_fit(const NativeSample& s, core::KsDistribution dist) {
    std::optional<core::LocScale> fit;
    switch (dist) {
        case core::KsDistribution::Uniform:
            fit = s.is_int ? core::uniform_fit(s.int_extremes) : core::uniform_fit(s.float_extremes);
            break;
        case core::KsDistribution::Expon:
            fit = s.is_int ? core::expon_fit(s.int_extremes, core::mean(s.ints()))
                           : core::expon_fit(s.float_extremes, core::mean(s.floats()));
            break;
        case core::KsDistribution::Norm: {
            fit = s.is_int ? core::norm_fit(s.ints()) : core::norm_fit(s.floats());
            py::object f64 = py::module_::import("numpy").attr("float64");
            return py::make_tuple(f64(fit->loc), f64(fit->scale));
        }
    }
    if (!fit) return py::object();
    return py::make_tuple(py::float_(fit->loc), py::float_(fit->scale));
}

// The fitted (loc, scale) when both are floats; SciPy's fits of a float64 or
// int64 sample always give floats, a replaced fit may not.
std::optional<core::LocScale> float_params(py::handle params) {
    if (!PyTuple_Check(params.ptr()) || PyTuple_GET_SIZE(params.ptr()) != 2) return std::nullopt;
    PyObject* loc = PyTuple_GET_ITEM(params.ptr(), 0);
    PyObject* scale = PyTuple_GET_ITEM(params.ptr(), 1);
    if (!PyFloat_Check(loc) || !PyFloat_Check(scale)) return std::nullopt;
    return core::LocScale{PyFloat_AS_DOUBLE(loc), PyFloat_AS_DOUBLE(scale)};
}

// kstest's statistic D of the sorted sample against the fitted distribution
// (finite loc, finite scale > 0): the standardizing and the support are ours,
// the cdf inside the support is SciPy's own function, called once.
double ks_statistic(NativeSample& s, core::KsDistribution dist, core::LocScale fit) {
    const auto n = static_cast<py::ssize_t>(s.sorted.size());
    if (s.cdf.size() != n) s.cdf = py::array_t<double>(n);
    const std::span<double> cdf(s.cdf.mutable_data(), s.sorted.size());
    const core::CdfRun run = core::ks_cdf_prepare(s.sorted, dist, fit.loc, fit.scale, cdf);
    if (!run.empty()) {
        py::module_ special = py::module_::import("scipy.special");
        py::object part = s.cdf[py::slice(static_cast<py::ssize_t>(run.begin), static_cast<py::ssize_t>(run.end), 1)];
        const std::span<double> z = cdf.subspan(run.begin, run.end - run.begin);
        if (dist == core::KsDistribution::Norm) {
            special.attr("ndtr")(part, py::arg("out") = part);
        } else {
            // expon's cdf is -expm1(-z)
            for (double& v : z) v = -v;
            special.attr("expm1")(part, py::arg("out") = part);
            for (double& v : z) v = -v;
        }
    }
    return core::ks_statistic_of_cdf(cdf);
}

// kstest's p-value of D over n values: the exact distribution kstwo's
// survival function, clipped to [0, 1], as a numpy float64.
py::object ks_pvalue(const py::module_& stats, double d, std::size_t n) {
    py::object sf = stats.attr("distributions").attr("kstwo").attr("sf")(d, n);
    double p = PyFloat_AsDouble(sf.ptr());
    if (p == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (p < 0.0) p = 0.0;
    else if (p > 1.0) p = 1.0;
    return py::module_::import("numpy").attr("float64")(p);
}

struct Candidate {
    const char* name;
    core::KsDistribution dist;
};
constexpr std::array<Candidate, 3> kCandidates = {{{"uniform", core::KsDistribution::Uniform},
                                                   {"expon", core::KsDistribution::Expon},
                                                   {"norm", core::KsDistribution::Norm}}};
constexpr double kThreshold = 0.05;

// One candidate's fit and KS test. Without a statistic and p-value when the
// screen found the p-value certainly at most its alpha.
struct Trial {
    py::object params, statistic, pvalue;
};

// The fits and KS tests of one sample, read once for all candidates.
class SampleTrials {
public:
    explicit SampleTrials(py::handle sample)
        : sample_(sample), stats_(py::module_::import("scipy.stats")), native_(native_sample(sample)) {
        own_kstest_ = native_ && scipy_own_kstest(stats_);
    }

    // SciPy's `fit` and `kstest(sample, name, args=params)`, or their native
    // stand-ins; `screen_alpha` > 0 skips the p-value of a fit whose
    // statistic bounds it at most that.
    Trial run(const Candidate& c, double screen_alpha) {
        py::object dist = stats_.attr(c.name);
        const bool own = native_ && scipy_own_distribution(stats_, dist, c.name);
        Trial t;
        if (own) t.params = native_fit(*native_, c.dist);
        if (!t.params) t.params = dist.attr("fit")(sample_);
        const std::optional<core::LocScale> fit = native_ ? float_params(t.params) : std::nullopt;
        if (fit && std::isfinite(fit->loc) && std::isfinite(fit->scale)) {
            const std::size_t n = native_->sorted.size();
            const bool native_test = own && own_kstest_;
            if (fit->scale > 0.0) {
                const double d = ks_statistic(*native_, c.dist, *fit);
                if (screen_alpha > 0.0 && core::ks_pvalue_certainly_at_most(d, n, screen_alpha)) return t;
                if (native_test) {
                    t.statistic = py::module_::import("numpy").attr("float64")(d);
                    t.pvalue = ks_pvalue(stats_, d, n);
                    return t;
                }
            } else if (native_test) {
                // No positive scale: SciPy's cdf is NaN throughout, and so are
                // D and its p-value.
                py::object nan = py::module_::import("numpy").attr("float64")(py::float_(std::numeric_limits<double>::quiet_NaN()));
                t.statistic = nan;
                t.pvalue = nan;
                return t;
            }
        }
        py::object result = stats_.attr("kstest")(sample_, c.name, py::arg("args") = t.params);
        t.statistic = result[py::int_(0)];
        t.pvalue = result[py::int_(1)];
        return t;
    }

    const py::module_& stats() const { return stats_; }

private:
    py::handle sample_;
    py::module_ stats_;
    std::optional<NativeSample> native_;
    bool own_kstest_ = false;
};

}  // namespace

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
    SampleTrials trials(sample);
    const py::module_& stats = trials.stats();
    py::object threshold = py::float_(kThreshold);
    py::object best_p = py::float_(0.0);
    py::object best_params;
    const char* best = nullptr;

    for (const Candidate& c : kCandidates) {
        try {
            QuietWarnings quiet;
            // A fit the screen rejects would get a p-value <= 0.05 from
            // kstest too: it could not qualify.
            Trial t = trials.run(c, kThreshold);
            if (t.pvalue && gt(t.pvalue, best_p) && gt(t.pvalue, threshold)) {
                best = c.name;
                best_params = t.params;
                best_p = t.pvalue;
            }
            quiet.exit();
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            py::print(py::str(e.value()));
        }
    }
    if (best == nullptr) return py::none();

    py::list names = distribution_params(stats.attr(best));
    py::dict parameters;
    py::iterator values = py::iter(best_params);
    for (py::handle key : names) {
        if (values == py::iterator::sentinel()) break;
        parameters[key] = json_float(*values);
        ++values;
    }
    py::dict record;
    record["name"] = py::str(best);
    record["parameters"] = parameters;
    record["p-value"] = json_float(best_p);
    return record;
}

py::tuple fit_and_test(py::handle sample, const std::string& name) {
    for (const Candidate& c : kCandidates) {
        if (name != c.name) continue;
        SampleTrials trials(sample);
        QuietWarnings quiet;
        Trial t = trials.run(c, 0.0);
        quiet.exit();
        return py::make_tuple(t.params, t.statistic, t.pvalue);
    }
    raise_py(PyExc_ValueError, "unknown candidate " + name);
}

DistributionRecord read_distribution(py::handle record) {
    using Kind = DistributionRecord::Kind;
    check_dict_arg(record, "distribution");
    py::object name = record.attr("get")("name");
    py::object parameters = record.attr("get")("parameters", py::dict());
    DistributionRecord r;
    if (eq_str(name, "beta")) return r;
    if (eq_str(name, "expon")) r.kind = Kind::Expon;
    else if (eq_str(name, "norm")) r.kind = Kind::Norm;
    else if (eq_str(name, "uniform")) r.kind = Kind::Uniform;
    else {
        py::object message = py::str("Unknown distribution {} encountered").format(name);
        PyErr_SetObject(PyExc_Exception, message.ptr());
        throw py::error_already_set();
    }
    r.loc = parameters[py::str("loc")];
    r.scale = parameters[py::str("scale")];
    return r;
}

DistributionTest distribution_test(py::handle record) {
    using Kind = DistributionRecord::Kind;
    const DistributionRecord r = read_distribution(record);
    DistributionTest t;
    if (r.kind == Kind::Beta) {
        t.never_outlier = true;
        return t;
    }
    double loc = 0, scale = 0;
    if (!native_parameter(r.loc, loc) || !native_parameter(r.scale, scale)) {
        t.native = false;
        return t;
    }
    t.interval = r.kind == Kind::Expon  ? core::expon_interval(loc, scale)
                 : r.kind == Kind::Norm ? core::norm_interval(loc, scale)
                                        : core::uniform_interval(loc, scale);
    return t;
}

}  // namespace drift
