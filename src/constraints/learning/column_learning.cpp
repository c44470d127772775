/*
 * Learns the single-column rules: value ranges, the best-fitting distribution of the
 * outlier-trimmed values, and the table of category frequencies. Each one sets the rule's columns
 * to the column's name and fills rule.content. It marks the rule learned only when there was
 * something to learn, so an empty column leaves the rule unlearned. Where a column's values can be
 * taken natively, they come from a shared sorted column (TrainingColumns) or from a fresh sort.
 * Otherwise, or where the native path could not match util's result, util's own Python helpers do
 * the work.
 */
#include "constraints/learning/column_learning.hpp"

#include <optional>
#include <vector>

#include "common/py_errors.hpp"
#include "constraints/kernels/ranges.hpp"
#include "constraints/kernels/stats.hpp"
#include "constraints/learning/category_groups.hpp"
#include "constraints/vocabulary/lookups.hpp"
#include "constraints/statistics/distribution_fit.hpp"
#include "constraints/statistics/range_records.hpp"

namespace drift::constraints {

namespace {

// columns := [column.name]; the name.
py::object set_single_column(StatRuleObject& rule, py::handle column) {
    py::object name = column.attr("name");
    py::list names;
    names.append(name);
    rule.columns = names;
    return name;
}

// The same, and the training column of that name.
std::pair<py::object, py::object> column_of(StatRuleObject& rule, py::handle column, py::handle training_data) {
    py::object name = set_single_column(rule, column);
    return {name, training_data[name]};
}

std::shared_ptr<const SortedColumn> sorted_of(TrainingColumns* columns, py::handle training_data, py::handle name,
                                              py::handle series) {
    // Without shared training columns, the series is sorted afresh on each call.
    return columns ? columns->sorted(training_data, name, series) : sort_column(series);
}

template <class T>
std::vector<T> ascending_values(const SortedColumn& sorted) {
    if constexpr (std::is_same_v<T, double>) return sorted.ascending_floats();
    else return sorted.ascending_ints();
}

template <class T>
std::span<const T> row_values(const SortedColumn& sorted) {
    if constexpr (std::is_same_v<T, double>) return sorted.floats();
    else return sorted.ints();
}

// The quartile fences util.remove_outliers takes from a stored quartile list
// of plain floats: iqr = last - first, first - 1.5 iqr, last + 1.5 iqr.
// Nothing for any other list, which util's own function then takes.
std::optional<Fences> stored_fences(py::handle percentiles) {
    PyObject* p = percentiles.ptr();
    // Only an exact list of at least one item, with exact floats first and last, qualifies; a
    // one-item list [x] gives iqr 0 and fences at x on both sides.
    if (!PyList_CheckExact(p) || PyList_GET_SIZE(p) < 1) return std::nullopt;
    PyObject* first = PyList_GET_ITEM(p, 0);
    PyObject* last = PyList_GET_ITEM(p, PyList_GET_SIZE(p) - 1);
    if (!PyFloat_CheckExact(first) || !PyFloat_CheckExact(last)) return std::nullopt;
    return quartile_fences(PyFloat_AS_DOUBLE(first), PyFloat_AS_DOUBLE(last));
}

// Whether the trimmed sample would be a float64 or int64 Series, the samples
// the fits take natively.
bool plain_numeric_series(py::handle series) {
    // The type must be exactly pandas' Series, so a subclass is not taken natively; an extension
    // dtype is no numpy dtype and fails the next test.
    if (Py_TYPE(series.ptr()) != reinterpret_cast<PyTypeObject*>(py::module_::import("pandas").attr("Series").ptr()))
        return false;
    py::object dtype = series.attr("dtype");
    if (!py::isinstance<py::dtype>(dtype)) return false;
    const auto dt = py::reinterpret_borrow<py::dtype>(dtype);
    return dt.equal(py::dtype::of<std::int64_t>()) || dt.equal(py::dtype::of<double>());
}

template <class T>
py::object native_best_distribution(const SortedColumn& c, Fences f, const std::function<py::object()>& trimmed) {
    const std::vector<T> ascending = ascending_values<T>(c);
    // The run over the ascending values and the keeps test below apply the same comparisons, so
    // both sequences hold the same values, one in ascending order and one in row order.
    const Run run = fence_run_sorted(std::span<const T>(ascending), f);
    std::vector<T> in_order;
    in_order.reserve(run.size());
    const std::span<const T> values = row_values<T>(c);
    for (std::size_t r = 0; r < values.size(); ++r)
        if (!c.buffer.missing[r] && f.keeps(static_cast<double>(values[r]))) in_order.push_back(values[r]);
    const SampleValues<T> sample{in_order, std::span<const T>(ascending).subspan(run.begin, run.size())};
    // trimmed is passed uncalled; calling it yields the Series util's remove_outliers gives.
    return best_distribution_of(sample, trimmed, FitSetup());
}

}  // namespace

void learn_value_bounds(ValueBoundsObject& rule, py::handle column, py::handle training_data,
                        TrainingColumns* columns) {
    auto [name, series] = column_of(rule, column, training_data);
    // On its own the kind sorts the column once either way: util does it
    // (and takes whatever else the frame gives for the name).
    const bool shared = columns && py::isinstance(series, py::module_::import("pandas").attr("Series"));
    const auto sorted = shared ? columns->sorted(training_data, name, series) : nullptr;
    // -0.0 and 0.0 in one column: util's sort decides which bounds a range.
    if (sorted && !sorted->both_zeros) {
        // With no present values the rule stays unlearned.
        if (sorted->n_present() == 0) return;
        if (sorted->is_int()) {
            const auto v = sorted->ascending_ints();
            rule.content[py::str("ranges")] =
                range_records(split_ranges_sorted(std::span<const std::int64_t>(v), kRangeSplitBuffer));
        } else {
            const auto v = sorted->ascending_floats();
            rule.content[py::str("ranges")] =
                range_records(split_ranges_sorted(std::span<const double>(v), kRangeSplitBuffer));
        }
        rule.constraint_learned = py::bool_(true);
        return;
    }
    // On util's path the missing values are dropped first, and an all-missing column again leaves
    // the rule unlearned.
    py::object values = series.attr("dropna")();
    if (py::len(values) == 0) return;
    rule.content[py::str("ranges")] = util_attr("get_numeric_ranges")(values);
    rule.constraint_learned = py::bool_(true);
}

void learn_value_profile(ValueProfileObject& rule, py::handle column, py::handle training_data,
                         TrainingColumns* columns) {
    auto [name, series] = column_of(rule, column, training_data);
    std::shared_ptr<const SortedColumn> sorted;
    // Other series keep sorted empty and go through util below.
    if (plain_numeric_series(series)) sorted = sorted_of(columns, training_data, name, series);
    py::object distribution;
    if (sorted) {
        if (sorted->n_present() == 0) return;
        // Trim by the quartiles the column statistics keep, not the sample's own.
        py::object percentiles = column.attr("percentiles");
        if (const std::optional<Fences> f = stored_fences(percentiles)) {
            // The trimmed Series util would give, for SciPy's candidates.
            const py::object frame = py::reinterpret_borrow<py::object>(training_data);
            const py::object col_name = name;
            // The lambda holds its own references to the frame, the name and the quartile list, so
            // it stays valid for as long as it is kept.
            auto trimmed = [frame, col_name, percentiles] {
                return util_attr("remove_outliers")(frame[col_name].attr("dropna")(), percentiles);
            };
            distribution = sorted->is_int() ? native_best_distribution<std::int64_t>(*sorted, *f, trimmed)
                                            : native_best_distribution<double>(*sorted, *f, trimmed);
        } else {
            // With a quartile list of any other shape, util trims the column itself and the fit
            // runs on its result.
            py::object trimmed = util_attr("remove_outliers")(series.attr("dropna")(), percentiles);
            distribution = best_distribution(trimmed);
        }
    } else {
        py::object sample = series.attr("dropna")();
        if (py::len(sample) == 0) return;
        py::object trimmed = util_attr("remove_outliers")(sample, column.attr("percentiles"));
        distribution = best_distribution(trimmed);
    }
    // rule.distribution is set even when the fit finds none; content and the learned flag are set
    // only for a fit.
    rule.distribution = distribution;
    if (distribution.is_none()) return;
    rule.content[py::str("distribution")] = distribution;
    rule.constraint_learned = py::bool_(true);
}

void learn_frequency_profile(FrequencyProfileObject& rule, py::handle column) {
    set_single_column(rule, column);
    py::object value_counts = column.attr("value_counts");
    py::object pairs = py::hasattr(value_counts, "items") ? value_counts.attr("items")() : value_counts;
    py::object numpy_generic = py::module_::import("numpy").attr("generic");
    py::list plain_pairs;
    for (py::handle pair : pairs) {
        // Each pair becomes a tuple, and any length other than 2 raises ValueError.
        py::tuple category_count = py::tuple(py::reinterpret_borrow<py::object>(pair));
        if (category_count.size() != 2) raise_py(PyExc_ValueError, "value counts must be (category, count) pairs");
        // Counts go through plain_scalar too, so numpy integers are stored as Python ints.
        plain_pairs.append(py::make_tuple(plain_scalar(category_count[0], numpy_generic),
                                          plain_scalar(category_count[1], numpy_generic)));
    }
    py::object by_category = py::module_::import("operator").attr("itemgetter")(0);
    // Python's sorted is stable and raises TypeError when categories cannot be compared, such as a
    // str with an int.
    py::object ordered = py::module_::import("builtins").attr("sorted")(plain_pairs, py::arg("key") = by_category);
    py::dict counts;
    // Equal categories such as 1 and 1.0 collapse into one dict key: the first key object stays
    // and the later count replaces the earlier one.
    for (py::handle pair : ordered) counts[pair[py::int_(0)]] = pair[py::int_(1)];
    rule.content[py::str("frequency_distribution")] = counts;
    rule.constraint_learned = py::bool_(true);
}

}  // namespace drift::constraints
