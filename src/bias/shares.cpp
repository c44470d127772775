#include "bias/shares.hpp"

#include <cmath>
#include <string>
#include <unordered_map>

#include "common/python_ops.hpp"
#include "bias/text.hpp"
#include "bias/kernels/counts.hpp"
#include "bias/kernels/round.hpp"

namespace drift {

namespace {

constexpr std::size_t kShareEntries = 10;
constexpr int kShareDigits = 4;

// bins_count as a whole number when it is an int or an integral float, the
// forms the natural-breaks call accepts; anything else goes to it unchanged.
bool whole_count(py::handle v, long long& out, bool& above_any) {
    above_any = false;
    if (PyLong_Check(v.ptr())) {
        int overflow = 0;
        out = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
        if (out == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow > 0) above_any = true;
        return overflow >= 0;
    }
    if (PyFloat_Check(v.ptr())) {
        const double d = PyFloat_AS_DOUBLE(v.ptr());
        if (!std::isfinite(d) || std::floor(d) != d) return false;
        if (d >= 9.2e18) {
            above_any = true;
            return true;
        }
        out = static_cast<long long>(d);
        return true;
    }
    return false;
}

py::object native_number(py::handle b) {
    if (PyFloat_Check(b.ptr())) return py::float_(PyFloat_AsDouble(b.ptr()));
    if (PyLong_CheckExact(b.ptr())) return py::reinterpret_borrow<py::object>(b);
    py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(b.ptr()));
    if (as_int) return as_int;
    PyErr_Clear();
    return py::reinterpret_borrow<py::object>(b);
}

}  // namespace

py::list cut_bins(py::handle series, py::handle bins_count) {
    py::object values = series.attr("dropna")();
    py::list bins;
    if (py::len(values) == 0) return bins;
    py::object arr = values.attr("to_numpy")();

    py::object n_classes = py::reinterpret_borrow<py::object>(bins_count);
    long long wanted = 0;
    bool above_any = false;
    if (whole_count(bins_count, wanted, above_any)) {
        // Same distinct count as the natural-breaks call checks against.
        const long long distinct = py::len(py::module_::import("numpy").attr("unique")(arr));
        if (above_any || distinct < wanted) n_classes = py::int_(distinct);
    }
    py::object jenks_breaks = py::module_::import("jenkspy").attr("jenks_breaks");
    py::list breaks = py::list(jenks_breaks(arr, py::arg("n_classes") = n_classes));

    py::object one = py::int_(1);
    for (std::size_t k = 0; k + 1 < breaks.size(); ++k) {
        py::object b = native_number(breaks[k]);
        py::object lo = py::reinterpret_steal<py::object>(PyNumber_Add(b.ptr(), one.ptr()));
        if (!lo) throw py::error_already_set();
        py::list bin;
        bin.append(lo);
        bin.append(native_number(breaks[k + 1]));
        bins.append(bin);
    }
    return bins;
}

py::dict bins_share_map(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle bins) {
    const std::size_t n = rows.size();
    std::vector<std::string> keys;
    std::vector<std::int64_t> counts;
    std::unordered_map<std::string, std::size_t> position;
    for (py::handle bin : bins) {
        const auto count = static_cast<std::int64_t>(count_range(col, rows, bin));
        std::string key = col.is_int64() ? int_bound_text(item_at(bin, 0)) + "-" + int_bound_text(item_at(bin, 1))
                                         : float2_bound_text(item_at(bin, 0)) + "-" + float2_bound_text(item_at(bin, 1));
        if (n == 0) {
            PyErr_SetString(PyExc_ZeroDivisionError, "division by zero");
            throw py::error_already_set();
        }
        // A later bin with the same key replaces the earlier share in place.
        auto [it, fresh] = position.emplace(key, keys.size());
        if (fresh) {
            keys.push_back(std::move(key));
            counts.push_back(count);
        } else {
            counts[it->second] = count;
        }
    }
    py::dict out;
    for (std::size_t p : core::ranked_positions(counts, kShareEntries)) {
        const double share = core::py_round(static_cast<double>(counts[p]) / static_cast<double>(n), kShareDigits);
        if (share > 0.0) out[py::str(keys[p])] = py::float_(share);
    }
    return out;
}

py::dict value_share_map(BiasColumn& col, const std::vector<std::int64_t>& rows) {
    check_rows(col, rows);
    const ColumnCodes& c = col.codes();
    const double n = static_cast<double>(rows.size());
    const std::vector<core::CodeCount> ranked =
        core::ranked_codes(c.codes.data(), c.uniques.size(), rows, c.by_code, kShareEntries);
    // Equal values of different types (1, 1.0, True) share a code; the value
    // counts of these rows name each by its first occurrence among them.
    // Categories are named by the categories themselves.
    py::list keys = c.uniques;
    std::vector<std::int64_t> first_rows;
    if (!c.by_code && !ranked.empty()) {
        for (const core::CodeCount& cc : ranked) first_rows.push_back(cc.first_row);
        keys = col.series().attr("iloc")[rows_array(first_rows)].attr("tolist")();
    }
    py::dict out;
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        const double share = core::py_round(static_cast<double>(ranked[k].count) / n, kShareDigits);
        if (share > 0.0) out[c.by_code ? keys[static_cast<std::size_t>(ranked[k].code)] : keys[k]] = py::float_(share);
    }
    return out;
}

}  // namespace drift
