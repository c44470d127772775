#include "constraints/distribution_fit.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <pybind11/numpy.h>

#include "common/errors.hpp"
#include "constraints/kernels/ks_statistic.hpp"
#include "common/kernels/sort.hpp"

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

// The sample sorted once, for screening out fits that certainly fail the KS
// test; nothing when it is not a plain one-dimensional float64 or int64 array
// or series of finite values, which SciPy alone then handles as it does.
std::optional<std::vector<double>> screenable_sample(py::handle sample) {
    py::module_ np = py::module_::import("numpy");
    const bool is_array = Py_TYPE(sample.ptr()) == reinterpret_cast<PyTypeObject*>(np.attr("ndarray").ptr());
    if (!is_array && !py::isinstance(sample, py::module_::import("pandas").attr("Series")))
        return std::nullopt;
    py::object dtype = sample.attr("dtype");
    if (!py::isinstance<py::dtype>(dtype)) return std::nullopt;
    const py::dtype dt = py::reinterpret_borrow<py::dtype>(dtype);
    const bool is_float = dt.equal(py::dtype::of<double>());
    const bool is_int = dt.equal(py::dtype::of<std::int64_t>());
    if (!is_float && !is_int) return std::nullopt;
    py::array values = np.attr("asarray")(sample);
    if (values.ndim() != 1 || values.size() < 1) return std::nullopt;

    std::vector<double> sorted;
    sorted.reserve(static_cast<std::size_t>(values.size()));
    if (is_float) {
        auto v = py::array_t<double, py::array::c_style>::ensure(values);
        if (!v) throw py::error_already_set();
        for (const double x : std::span<const double>(v.data(), static_cast<std::size_t>(v.size()))) {
            if (!std::isfinite(x)) return std::nullopt;
            sorted.push_back(x);
        }
    } else {
        auto v = py::array_t<std::int64_t, py::array::c_style>::ensure(values);
        if (!v) throw py::error_already_set();
        for (const std::int64_t x : std::span<const std::int64_t>(v.data(), static_cast<std::size_t>(v.size())))
            sorted.push_back(static_cast<double>(x));
    }
    core::sort_values(sorted);
    return sorted;
}

// True when the fitted (loc, scale) certainly gives a KS p-value at most
// `alpha`, so that kstest could not make this candidate the choice. Fitted
// values other than a finite float loc and a finite positive float scale
// leave the decision to kstest.
bool certainly_rejected(const std::vector<double>& sorted, core::KsDistribution dist, py::handle params,
                        double alpha) {
    if (!PyTuple_Check(params.ptr()) || PyTuple_GET_SIZE(params.ptr()) != 2) return false;
    PyObject* loc = PyTuple_GET_ITEM(params.ptr(), 0);
    PyObject* scale = PyTuple_GET_ITEM(params.ptr(), 1);
    if (!PyFloat_Check(loc) || !PyFloat_Check(scale)) return false;
    const double l = PyFloat_AS_DOUBLE(loc);
    const double s = PyFloat_AS_DOUBLE(scale);
    if (!std::isfinite(l) || !std::isfinite(s) || !(s > 0.0)) return false;
    const double d = core::ks_statistic(sorted, dist, l, s);
    return core::ks_pvalue_certainly_at_most(d, sorted.size(), alpha);
}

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
    struct Candidate {
        const char* name;
        core::KsDistribution dist;
    };
    static constexpr std::array<Candidate, 3> kCandidates = {{{"uniform", core::KsDistribution::Uniform},
                                                              {"expon", core::KsDistribution::Expon},
                                                              {"norm", core::KsDistribution::Norm}}};
    constexpr double kThreshold = 0.05;
    py::module_ stats = py::module_::import("scipy.stats");
    py::object threshold = py::float_(kThreshold);
    const std::optional<std::vector<double>> sorted = screenable_sample(sample);
    py::object best_p = py::float_(0.0);
    py::object best_params;
    const char* best = nullptr;

    for (const auto& [name, kind] : kCandidates) {
        try {
            QuietWarnings quiet;
            py::object dist = stats.attr(name);
            py::object params = dist.attr("fit")(sample);
            // A fit the bound rejects would get a p-value <= 0.05 from kstest
            // too: it could not qualify, so kstest's sort and exact p-value
            // are spared.
            if (sorted && certainly_rejected(*sorted, kind, params, kThreshold)) {
                quiet.exit();
                continue;
            }
            py::object result = stats.attr("kstest")(sample, name, py::arg("args") = params);
            py::object p = result[py::int_(1)];
            if (gt(p, best_p) && gt(p, threshold)) {
                best = name;
                best_params = params;
                best_p = p;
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
