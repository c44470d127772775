#include "bias/shares.hpp"

#include <pybind11/numpy.h>

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "common/py_errors.hpp"
#include "common/py_ops.hpp"
#include "bias/text.hpp"
#include "bias/kernels/counts.hpp"
#include "bias/kernels/natural_breaks.hpp"
#include "bias/kernels/round.hpp"

namespace drift::bias {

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

// A column's values (missing ones dropped) as the natural-breaks call sees
// them. It takes the checks, messages and conversions of jenkspy, whose
// breaks these are: np.sort of the values, with np.unique's notion of
// distinct values. float64, int64 and uint64 columns are read natively and
// costed exactly as the values they hold; other element types go through the
// same numpy calls jenkspy makes, so they fail, warn and convert as they did,
// and are costed as the float64 values jenkspy converts them to.
class NaturalBreaksInput {
public:
    explicit NaturalBreaksInput(py::object arr) : arr_(std::move(arr)), np_(py::module_::import("numpy")) {
        py::object dtype = arr_.attr("dtype");
        const bool flat = py::cast<int>(arr_.attr("ndim")) == 1;
        is_float64_ = flat && dtype.equal(np_.attr("float64"));
        is_int64_ = flat && dtype.equal(np_.attr("int64"));
        is_uint64_ = flat && dtype.equal(np_.attr("uint64"));
    }

    const py::object& sorted() {
        if (!sorted_) sorted_ = np_.attr("sort")(arr_);
        return sorted_;
    }

    // len(np.unique(values)).
    std::size_t distinct() {
        if (!distinct_) {
            if (is_float64_) distinct_ = distinct_values(float_span());
            else if (is_int64_) distinct_ = distinct_values(int_span());
            else if (is_uint64_) distinct_ = distinct_values(uint_span());
            else
                distinct_ = py::len(np_.attr("unique")(arr_));
        }
        return *distinct_;
    }

    // jenkspy's checks of the class count and the values, in its order; the
    // class count to use.
    std::size_t checked_classes(py::object n_classes) {
        if (PyFloat_Check(n_classes.ptr())) {
            py::object whole = py::reinterpret_steal<py::object>(PyNumber_Long(n_classes.ptr()));
            if (!whole) throw py::error_already_set();
            if (py_eq(whole, n_classes)) n_classes = whole;
        }
        if (!PyLong_Check(n_classes.ptr()))
            raise_py(PyExc_TypeError,
                     "Number of class have to be a positive integer: expected an instance of 'int' but found " +
                         py::str(py::type::handle_of(n_classes)).cast<std::string>());
        if (py::cast<int>(arr_.attr("ndim")) != 1) raise_py(PyExc_ValueError, "A 1D array is expected");
        if (!all_finite()) raise_py(PyExc_ValueError, "All values have to be finite");
        const std::size_t distinct_values = this->distinct();
        int overflow = 0;
        const long long k = PyLong_AsLongLongAndOverflow(n_classes.ptr(), &overflow);
        if (k == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || k < 1 || static_cast<unsigned long long>(k) > distinct_values)
            raise_py(PyExc_ValueError,
                     "Number of class have to be an integer greater than or equal to 1 and smaller than or equal "
                     "to the number of unique values to use");
        return static_cast<std::size_t>(k);
    }

    // Positions in sorted() of the last item of each of the k classes.
    std::vector<std::size_t> class_ends(std::size_t k) {
        try {
            return unlocked_class_ends(k);
        } catch (const Interrupted&) {
            // The signal's exception, set while the kernel held the lock.
            throw py::error_already_set();
        }
    }

private:
    // The kernel runs without the interpreter's lock, taking it back now and
    // then to let Python run a signal's handler (Ctrl-C stops the call).
    static BreaksOptions interruptible() {
        BreaksOptions options;
        options.interrupted = [] {
            py::gil_scoped_acquire held;
            return PyErr_CheckSignals() != 0;
        };
        return options;
    }

    std::vector<std::size_t> unlocked_class_ends(std::size_t k) {
        const BreaksOptions options = interruptible();
        if (is_float64_) {
            const std::span<const double> v = float_span();
            py::gil_scoped_release unlocked;
            return natural_break_ends(v, k, options);
        }
        if (is_int64_) {
            const std::span<const std::int64_t> v = int_span();
            py::gil_scoped_release unlocked;
            return natural_break_ends(v, k, options);
        }
        if (is_uint64_) {
            const std::span<const std::uint64_t> v = uint_span();
            py::gil_scoped_release unlocked;
            return natural_break_ends(v, k, options);
        }
        // Distinct in the column's own type, costed as the float64 jenkspy
        // converts to.
        py::object s = sorted();
        auto as_float = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
            s.attr("astype")(np_.attr("float64")));
        if (!as_float) throw py::error_already_set();
        py::object differs_obj = rich_compare(s[py::slice(1, {}, {})], s[py::slice({}, -1, {})], Py_NE);
        auto differs = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(differs_obj);
        if (!differs) throw py::error_already_set();
        const std::span<const double> v(as_float.data(), static_cast<std::size_t>(as_float.size()));
        const std::span<const std::uint8_t> d(reinterpret_cast<const std::uint8_t*>(differs.data()),
                                              static_cast<std::size_t>(differs.size()));
        py::gil_scoped_release unlocked;
        return natural_break_ends(v, d, k, options);
    }

    template <class T>
    std::span<const T> buffer(std::optional<py::array_t<T, py::array::c_style>>& held) {
        if (!held) {
            auto a = py::array_t<T, py::array::c_style>::ensure(sorted());
            if (!a) throw py::error_already_set();
            held = std::move(a);
        }
        return {held->data(), static_cast<std::size_t>(held->size())};
    }
    std::span<const double> float_span() { return buffer(float_buf_); }
    std::span<const std::int64_t> int_span() { return buffer(int_buf_); }
    std::span<const std::uint64_t> uint_span() { return buffer(uint_buf_); }

    // np.isfinite(values).all(), whose TypeError jenkspy words as an overflow.
    bool all_finite() {
        if (is_int64_ || is_uint64_) return true;
        if (is_float64_) {
            for (double x : float_span())
                if (!std::isfinite(x)) return false;
            return true;
        }
        try {
            return truthy(np_.attr("isfinite")(arr_).attr("all")());
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_TypeError)) throw;
        }
        raise_py(PyExc_TypeError, "The sequence of values contains values that will overflow C double capacities - %s");
    }

    py::object arr_;
    py::module_ np_;
    bool is_float64_ = false;
    bool is_int64_ = false;
    bool is_uint64_ = false;
    py::object sorted_;
    std::optional<std::size_t> distinct_;
    std::optional<py::array_t<double, py::array::c_style>> float_buf_;
    std::optional<py::array_t<std::int64_t, py::array::c_style>> int_buf_;
    std::optional<py::array_t<std::uint64_t, py::array::c_style>> uint_buf_;
};

}  // namespace

py::list cut_bins(py::handle series, py::handle bins_count) {
    py::object values = series.attr("dropna")();
    py::list bins;
    if (py::len(values) == 0) return bins;
    py::object arr = values.attr("to_numpy")();
    NaturalBreaksInput input(arr);

    py::object n_classes = py::reinterpret_borrow<py::object>(bins_count);
    long long wanted = 0;
    bool above_any = false;
    if (whole_count(bins_count, wanted, above_any)) {
        const std::size_t distinct = input.distinct();
        if (above_any || static_cast<long long>(distinct) < wanted) n_classes = py::int_(distinct);
    }
    const std::size_t classes = input.checked_classes(n_classes);
    const std::vector<std::size_t> ends = input.class_ends(classes);

    // The breaks are items of the sorted column: its minimum, then the last
    // item of each class.
    py::object sorted = input.sorted();
    std::vector<py::object> breaks;
    breaks.reserve(classes + 1);
    breaks.push_back(native_number(sorted[py::int_(0)]));
    for (std::size_t e : ends) breaks.push_back(native_number(sorted[py::int_(e)]));

    py::object one = py::int_(1);
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) {
        py::object lo = py::reinterpret_steal<py::object>(PyNumber_Add(breaks[i].ptr(), one.ptr()));
        if (!lo) throw py::error_already_set();
        py::list bin;
        bin.append(lo);
        bin.append(breaks[i + 1]);
        bins.append(bin);
    }
    return bins;
}

py::dict bins_share_map(BiasColumn& col, const std::vector<std::int64_t>& rows, py::handle bins) {
    const std::size_t group_size = rows.size();
    std::vector<std::string> keys;
    std::vector<std::int64_t> counts;
    std::unordered_map<std::string, std::size_t> position;
    for (py::handle bin : bins) {
        const auto count = static_cast<std::int64_t>(count_range(col, rows, bin));
        std::string key = col.is_int64()
                              ? int_bound_text(item_at(bin, 0)) + "-" + int_bound_text(item_at(bin, 1))
                              : float2_bound_text(item_at(bin, 0)) + "-" + float2_bound_text(item_at(bin, 1));
        if (group_size == 0) raise_py(PyExc_ZeroDivisionError, "division by zero");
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
    for (std::size_t p : ranked_positions(counts, kShareEntries)) {
        const double share = py_round(static_cast<double>(counts[p]) / static_cast<double>(group_size), kShareDigits);
        if (share > 0.0) out[py::str(keys[p])] = py::float_(share);
    }
    return out;
}

py::dict value_share_map(BiasColumn& col, const std::vector<std::int64_t>& rows) {
    check_rows(col, rows);
    const ColumnCodes& coded = col.codes();
    const double group_size = static_cast<double>(rows.size());
    const std::vector<CodeCount> ranked =
        ranked_codes(coded.codes.data(), coded.uniques.size(), rows, coded.by_code, kShareEntries);
    // Equal values of different types (1, 1.0, True) share a code; the value
    // counts of these rows name each by its first occurrence among them.
    // Categories are named by the categories themselves.
    py::list keys = coded.uniques;
    std::vector<std::int64_t> first_rows;
    if (!coded.by_code && !ranked.empty()) {
        for (const CodeCount& cc : ranked) first_rows.push_back(cc.first_row);
        keys = col.series().attr("iloc")[rows_array(first_rows)].attr("tolist")();
    }
    py::dict out;
    for (std::size_t k = 0; k < ranked.size(); ++k) {
        const double share = py_round(static_cast<double>(ranked[k].count) / group_size, kShareDigits);
        if (share > 0.0)
            out[coded.by_code ? keys[static_cast<std::size_t>(ranked[k].code)] : keys[k]] = py::float_(share);
    }
    return out;
}

}  // namespace drift::bias
