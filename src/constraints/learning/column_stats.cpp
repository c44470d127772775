/*
 * Turns an ascending span of a column's present values into the Python-number fields of a
 * DataColumn, using the native summarize_sorted kernel, and takes a column's value counts through
 * pandas.
 */
#include "constraints/learning/column_stats.hpp"

#include <limits>

#include "constraints/kernels/stats.hpp"
#include "constraints/statistics/range_records.hpp"

namespace drift::constraints {

namespace {

py::list quartile_list(const Quartiles& q) {
    py::list out;
    out.append(py::float_(q.q25));
    out.append(py::float_(q.q50));
    out.append(py::float_(q.q75));
    return out;
}

// When the summary has no values, min and max become NaN; mean, std and count_actual are taken
// from the summary whatever its contents.
template <class T>
NumericStats stats_of(std::span<const T> ascending) {
    const NumericSummary<T> summary = summarize_sorted(ascending);
    const py::object nan = py::float_(std::numeric_limits<double>::quiet_NaN());
    NumericStats out;
    out.sparse = py::bool_(summary.sparse);
    out.min = summary.has_values ? plain_number(summary.min) : nan;
    out.max = summary.has_values ? plain_number(summary.max) : nan;
    out.mean = py::float_(summary.mean);
    out.std = py::float_(summary.std);
    out.count_actual = py::int_(summary.count_actual);
    out.percentiles = quartile_list(summary.trimmed);
    return out;
}

}  // namespace

NumericStats numeric_stats(std::span<const double> ascending) { return stats_of(ascending); }
NumericStats numeric_stats(std::span<const std::int64_t> ascending) { return stats_of(ascending); }

py::object value_counts_of(py::handle series) {
    py::object counts = series.attr("value_counts")();
    // Keeping only counts greater than 0 drops the zero-count categories that value_counts reports
    // for a categorical dtype.
    if (py::isinstance(series.attr("dtype"), py::module_::import("pandas").attr("CategoricalDtype")))
        counts = counts[counts.attr("__gt__")(0)];
    return counts;
}

}  // namespace drift::constraints
