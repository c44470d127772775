#include "constraints/learning/pair_learning.hpp"

#include <pybind11/numpy.h>

#include <optional>

#include "common/py_errors.hpp"
#include "common/kernels/sort.hpp"
#include "constraints/kernels/ranges.hpp"
#include "constraints/kernels/stats.hpp"
#include "constraints/vocabulary/lookups.hpp"
#include "constraints/statistics/distribution_fit.hpp"
#include "constraints/statistics/range_records.hpp"

namespace drift::constraints {

namespace {

// Positions of the categories counted at least kFrequentCategoryShare × rows.
std::vector<std::size_t> frequent_categories(const CategoryCounts& counts, std::size_t n_rows) {
    const double threshold = kFrequentCategoryShare * static_cast<double>(n_rows);
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < counts.size(); ++i)
        if (!(static_cast<double>(counts.counts[i]) < threshold)) out.push_back(i);
    return out;
}

// The first steps of every pair kind: the field `src_field` := the source
// record's name (set before the target record is read), `tgt_field` := the
// target's, then columns := [source name, target name].
std::pair<py::object, py::object> set_names(py::handle self, py::handle source_column, py::handle target_column,
                                            const char* src_field, const char* tgt_field) {
    py::object src = source_column.attr("name");
    self.attr(src_field) = src;
    py::object tgt = target_column.attr("name");
    self.attr(tgt_field) = tgt;
    py::list columns;
    columns.append(src);
    columns.append(tgt);
    self.attr("columns") = columns;
    return {src, tgt};
}

// Names, columns and the two name keys of the content: the first steps of
// both categorical value kinds, taken before the value counts are read.
std::pair<py::object, py::object> set_pair_names(py::handle self, py::handle source_column,
                                                 py::handle target_column) {
    auto names = set_names(self, source_column, target_column, "source_column", "target_column");
    py::object content = self.attr("content");
    content.attr("__setitem__")("source_column", names.first);
    content.attr("__setitem__")("target_column", names.second);
    return names;
}

// The frequent categories' target values, from the learner's grouping when
// given, else from a grouping of just those categories. An integer or 64-bit
// float target is split natively (`floats` or `ints`): each category's values
// ascending, and in row order when `with_row_order`; any other target keeps
// its rows (`target`).
struct FrequentTargets {
    py::list categories;  // the frequent categories, value-count order
    std::optional<GroupedValues<double>> floats;
    std::optional<GroupedValues<std::int64_t>> ints;
    GroupedTarget target;

    std::size_t size(std::size_t i) const {
        if (floats) return floats->size(i);
        if (ints) return ints->size(i);
        return target.size(i);
    }
};

std::optional<FrequentTargets> frequent_targets(py::handle source_column, py::handle training_data,
                                                py::handle src, py::handle tgt, const SourceGrouping* source,
                                                TrainingColumns* columns, bool with_row_order) {
    const std::size_t n_rows = static_cast<std::size_t>(py::len(training_data));
    std::optional<CategoryCounts> own_counts;
    if (!source) own_counts = category_counts(source_column.attr("value_counts"));
    const CategoryCounts& counts = source ? source->counts : *own_counts;
    std::vector<std::size_t> chosen = frequent_categories(counts, n_rows);
    if (chosen.empty()) return std::nullopt;

    FrequentTargets out;
    for (std::size_t i : chosen) out.categories.append(counts.categories[i]);
    std::optional<SourceGrouping> own;
    if (!source) {
        CategoryCounts sub;
        sub.categories = out.categories;
        for (std::size_t i : chosen) sub.counts.push_back(counts.counts[i]);
        own = group_source(training_data, src, std::move(sub));
        for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = i;
    }
    const SourceGrouping& grouping = source ? *source : *own;

    py::object series = training_data.attr("__getitem__")(tgt);
    // A target sorted for many pairs is partitioned; for one pair, sorting
    // each category's values costs no more.
    const std::shared_ptr<const SortedColumn> sorted = columns ? columns->sorted(training_data, tgt, series) : nullptr;
    // -0.0 and 0.0 in one target: the categories' own sorts decide which
    // bounds a range, so they keep them.
    if (!sorted || sorted->both_zeros) {
        out.target = group_target(grouping, chosen, series);
        return out;
    }
    if (sorted->buffer.size != grouping.n_rows())
        raise_py(PyExc_ValueError, "the source and target columns differ in length");
    std::vector<std::int32_t> group_of_code(grouping.counts.size(), -1);
    for (std::size_t k = 0; k < chosen.size(); ++k) group_of_code[chosen[k]] = static_cast<std::int32_t>(k);
    if (sorted->is_int()) {
        out.ints = group_values(sorted->ints(), sorted->buffer.missing, sorted->ascending, grouping.codes,
                                group_of_code, chosen.size(), with_row_order);
    } else {
        out.floats = group_values(sorted->floats(), sorted->buffer.missing, sorted->ascending, grouping.codes,
                                  group_of_code, chosen.size(), with_row_order);
    }
    return out;
}

template <class T>
py::list range_records_of(std::span<const T> values) {
    std::vector<T> sorted(values.begin(), values.end());
    sort_values(sorted);
    return range_records(split_ranges_sorted(std::span<const T>(sorted), kRangeSplitBuffer));
}

template <class T>
py::object series_of(std::span<const T> values) {
    py::array_t<T> arr(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), arr.mutable_data());
    return py::module_::import("pandas").attr("Series")(arr);
}

// The quartile fences of a category's own untrimmed quartiles, from its
// values ascending.
template <class T>
Fences own_fences(std::span<const T> ascending) {
    const Quartiles quartiles = quartiles_sorted(ascending);
    return quartile_fences(quartiles.q25, quartiles.q75);
}

// The values the fences keep, in their original order.
template <class T>
std::vector<T> kept_values(std::span<const T> in_order, const Fences& fences, std::size_t expected) {
    std::vector<T> kept;
    kept.reserve(expected);
    for (T v : in_order)
        if (fences.keeps(static_cast<double>(v))) kept.push_back(v);
    return kept;
}

// The values within the quartile fences of their own untrimmed quartiles, in
// their original order, as a Series for the distribution fit.
template <class T>
py::object trimmed_series(std::span<const T> values) {
    std::vector<T> sorted(values.begin(), values.end());
    sort_values(sorted);
    const Fences fences = own_fences(std::span<const T>(sorted));
    const std::vector<T> kept = kept_values(values, fences, values.size());
    return series_of(std::span<const T>(kept));
}

// The best distribution of one category's values (`in_order`, and the same
// values `ascending`), trimmed by the quartile fences of their own
// quartiles: the same sample trimmed_series gives, without a sort.
template <class T>
py::object category_distribution(std::span<const T> in_order, std::span<const T> ascending, const FitSetup& setup) {
    const Fences fences = own_fences(ascending);
    const Run run = fence_run_sorted(ascending, fences);
    const std::vector<T> kept = kept_values(in_order, fences, run.size());
    const SampleValues<T> sample{kept, ascending.subspan(run.begin, run.size())};
    return best_distribution_of(sample, [&kept] { return series_of(std::span<const T>(kept)); }, setup);
}

// Names, columns and the name keys first; then for each frequent category
// with target values, in value-count order, entry_of(grouped target values,
// category position) stored under the category unless it is None, the
// constraint learned with the first entry; content[key] := the map, also empty.
template <class EntryOf>
void learn_per_category(py::handle self, py::handle source_column, py::handle target_column,
                        py::handle training_data, const SourceGrouping* source, TrainingColumns* columns,
                        bool with_row_order, const char* key, const EntryOf& entry_of) {
    auto [src, tgt] = set_pair_names(self, source_column, target_column);
    py::dict entries;
    if (auto groups = frequent_targets(source_column, training_data, src, tgt, source, columns, with_row_order)) {
        for (std::size_t i = 0; i < py::len(groups->categories); ++i) {
            if (groups->size(i) == 0) continue;
            py::object entry = entry_of(*groups, i);
            if (entry.is_none()) continue;
            entries[groups->categories[i]] = entry;
            self.attr("constraint_learned") = py::bool_(true);
        }
    }
    self.attr("content").attr("__setitem__")(key, entries);
}

}  // namespace

void learn_pair_frequency(py::handle self, py::handle source_column, py::handle target_column,
                          py::handle training_data, const SourceGrouping* source, const SourceGrouping* target) {
    auto [src, tgt] = set_names(self, source_column, target_column, "src_col_name", "trgt_col_name");

    const auto n = static_cast<std::int64_t>(py::len(training_data));
    std::optional<CategoryCounts> own_s, own_t;
    if (!source) own_s = category_counts(source_column.attr("value_counts"));
    if (!target) own_t = category_counts(target_column.attr("value_counts"));
    const CategoryCounts& cs = source ? source->counts : *own_s;
    const CategoryCounts& ct = target ? target->counts : *own_t;
    // Supports are counts divided by the row count.
    if (n == 0 && (cs.size() > 0 || ct.size() > 0)) raise_py(PyExc_ZeroDivisionError, "division by zero");

    std::vector<std::int32_t> own_codes_s, own_codes_t;
    if (!source) own_codes_s = category_codes(training_data.attr("__getitem__")(src), cs.categories);
    if (!target) own_codes_t = category_codes(training_data.attr("__getitem__")(tgt), ct.categories);
    const std::vector<std::int32_t>& codes_s = source ? source->codes : own_codes_s;
    const std::vector<std::int32_t>& codes_t = target ? target->codes : own_codes_t;

    const JointCounts joint(codes_s, codes_t, cs.size(), ct.size());
    const auto rare = rare_pairs(cs.counts, ct.counts, n, joint, kCategoryProportionThreshold);

    // Source categories visited in ascending order (Python's ordering:
    // categories that do not compare raise its TypeError).
    py::object sorted = py::module_::import("builtins").attr("sorted");
    py::list positions;
    for (std::size_t s = 0; s < cs.size(); ++s) positions.append(py::int_(s));
    py::list records;
    self.attr("rare_combinations") = records;
    for (py::handle position : sorted(positions, py::arg("key") = cs.categories.attr("__getitem__"))) {
        const auto source_at = position.cast<std::size_t>();
        if (rare[source_at].empty()) continue;
        py::list targets;
        for (std::size_t target_at : rare[source_at]) targets.append(ct.categories[target_at]);
        py::dict rec;
        rec["source_value"] = cs.categories[source_at];
        rec["target_values"] = sorted(targets);
        records.append(rec);
    }
    if (records.empty()) return;
    self.attr("constraint_learned") = py::bool_(true);
    py::object content = self.attr("content");
    content.attr("__setitem__")("source_column", src);
    content.attr("__setitem__")("target_column", tgt);
    py::object by_source = py::module_::import("operator").attr("itemgetter")("source_value");
    content.attr("__setitem__")("rare_combinations", sorted(records, py::arg("key") = by_source));
}

void learn_categorical_value_bounds(py::handle self, py::handle source_column, py::handle target_column,
                                    py::handle training_data, const SourceGrouping* source, TrainingColumns* columns) {
    learn_per_category(self, source_column, target_column, training_data, source, columns, false, "ranges",
                       [](const FrequentTargets& targets, std::size_t i) -> py::object {
                           if (targets.ints)
                               return range_records(split_ranges_sorted(targets.ints->sorted(i), kRangeSplitBuffer));
                           if (targets.floats)
                               return range_records(split_ranges_sorted(targets.floats->sorted(i), kRangeSplitBuffer));
                           const GroupedTarget& grouped = targets.target;
                           if (grouped.kind == ColumnBuffer::Kind::Int) return range_records_of(grouped.int_values(i));
                           if (grouped.kind == ColumnBuffer::Kind::Float)
                               return range_records_of(grouped.float_values(i));
                           return util_attr("get_numeric_ranges")(py::arg("data") = grouped.sample(i));
                       });
}

void learn_categorical_value_profile(py::handle self, py::handle source_column, py::handle target_column,
                                     py::handle training_data, const SourceGrouping* source, TrainingColumns* columns) {
    std::optional<FitSetup> setup;
    learn_per_category(self, source_column, target_column, training_data, source, columns, true, "distribution",
                       [&setup](const FrequentTargets& targets, std::size_t i) {
                           if (targets.ints || targets.floats) {
                               if (!setup) setup.emplace();
                               if (targets.ints)
                                   return category_distribution(targets.ints->row_order(i), targets.ints->sorted(i),
                                                                *setup);
                               return category_distribution(targets.floats->row_order(i), targets.floats->sorted(i),
                                                            *setup);
                           }
                           const GroupedTarget& grouped = targets.target;
                           py::object trimmed;
                           if (grouped.kind == ColumnBuffer::Kind::Int) {
                               trimmed = trimmed_series(grouped.int_values(i));
                           } else if (grouped.kind == ColumnBuffer::Kind::Float) {
                               trimmed = trimmed_series(grouped.float_values(i));
                           } else {
                               // The quartiles as numpy gives them (float32 for a float32
                               // sample), so the fences take the sample's own arithmetic.
                               py::object sample = grouped.sample(i);
                               py::list quartiles(py::module_::import("numpy").attr("percentile")(
                                   sample, py::make_tuple(25, 50, 75)));
                               trimmed = util_attr("remove_outliers")(sample, quartiles);
                           }
                           return best_distribution(trimmed);
                       });
}

py::dict pair_support(py::object category_counts, py::object total_rows) {
    check_dict_arg(category_counts, "category_counts");
    py::dict out;
    for (py::handle item : category_counts.attr("items")()) {
        py::tuple category_count = py::reinterpret_borrow<py::tuple>(item);
        PyObject* support = PyNumber_TrueDivide(category_count[1].ptr(), total_rows.ptr());
        if (!support) throw py::error_already_set();
        out[category_count[0]] = py::reinterpret_steal<py::object>(support);
    }
    return out;
}

py::dict pair_lift(py::object source_support, py::object target_support) {
    check_dict_arg(source_support, "src_col_support");
    check_dict_arg(target_support, "trgt_col_support");
    py::dict out;
    for (py::handle source_item : source_support.attr("items")()) {
        py::tuple source = py::reinterpret_borrow<py::tuple>(source_item);
        py::dict row;
        for (py::handle target_item : target_support.attr("items")()) {
            py::tuple target = py::reinterpret_borrow<py::tuple>(target_item);
            PyObject* product = PyNumber_Multiply(source[1].ptr(), target[1].ptr());
            if (!product) throw py::error_already_set();
            row[target[0]] = py::reinterpret_steal<py::object>(product);
        }
        out[source[0]] = row;
    }
    return out;
}

py::dict expected_joint_counts(py::object source_counts, py::object target_counts, py::object total_rows) {
    check_dict_arg(source_counts, "src_unique_counts");
    check_dict_arg(target_counts, "trgt_unique_counts");
    py::dict lift = pair_lift(pair_support(source_counts, total_rows), pair_support(target_counts, total_rows));
    py::object threshold = py::float_(kCategoryProportionThreshold);
    py::object to_int = py::module_::import("builtins").attr("int");
    py::dict out;
    for (auto [source, row] : lift) {
        py::dict expected;
        for (auto [target, product] : py::reinterpret_borrow<py::dict>(row))
            expected[target] = to_int((product * threshold) * total_rows);
        out[source] = expected;
    }
    return out;
}

}  // namespace drift::constraints
