/*
 * Implements the learner classes' methods. learn_constraint_set runs ColStatsComputer, then
 * SingleColCtrLearner, then TwoColCtrLearner when enabled, all over one StatRuleSet. It hands each
 * native phase the same TrainingColumns, so columns read and sorted while typing can be reused by
 * later phases. The stats phase must run first: the later phases take each column's dtype and
 * sparse flag from the records it adds to the set. Built-in kinds learn natively when run columns
 * exist, and every other kind goes through its learn_constraints method. after_learning then
 * reports each constraint, adds it to the set and advances the tqdm bar.
 */
#include "constraints/learning/learner_methods.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/py_column_buffer.hpp"
#include "common/py_errors.hpp"
#include "common/py_ops.hpp"
#include "constraints/kernels/column_typing.hpp"
#include "constraints/kernels/stats.hpp"
#include "constraints/learning/column_learning.hpp"
#include "constraints/learning/column_stats.hpp"
#include "constraints/learning/data_column.hpp"
#include "constraints/learning/pair_learning.hpp"
#include "constraints/vocabulary/builtin_kinds.hpp"
#include "constraints/vocabulary/kind_objects.hpp"
#include "constraints/vocabulary/lookups.hpp"

namespace drift::constraints {

namespace {

// The training columns of a phase's run: the driver's, else new ones kept
// until the run ends.
class RunColumns {
public:
    // own_ is true when no driver supplied columns. The phase then installs a fresh
    // TrainingColumns and resets it on destruction, so the cache lives no longer than this phase
    // call.
    explicit RunColumns(LearnerObject& learner) : learner_(learner), own_(!learner.columns) {
        if (own_) learner_.columns = std::make_shared<TrainingColumns>();
        columns_ = learner_.columns;
    }
    ~RunColumns() {
        if (own_) learner_.columns.reset();
    }
    RunColumns(const RunColumns&) = delete;
    RunColumns& operator=(const RunColumns&) = delete;
    TrainingColumns& operator*() const { return *columns_; }
    TrainingColumns* get() const { return columns_.get(); }
    // Whether later phases of the same run read these columns too.
    bool shared() const { return !own_; }

private:
    LearnerObject& learner_;
    bool own_;
    std::shared_ptr<TrainingColumns> columns_;
};

void check_lists(py::handle feature_columns, py::handle categorical_columns) {
    check_list_arg(feature_columns, "feature_columns");
    check_list_arg(categorical_columns, "categorical_columns");
}

// The start time passed to the callback is in milliseconds, taken from Python's time.time.
double now_ms() { return py::cast<double>(py::module_::import("time").attr("time")()) * 1000.0; }

// A tqdm bar on the current sys.stdout, width following the terminal,
// switched off when `on` tests false.
py::object make_bar(py::object iterable, py::object total, const char* desc, const char* unit, py::handle on) {
    py::object tqdm = py::module_::import("tqdm").attr("tqdm");
    py::object out = py::module_::import("sys").attr("stdout");
    return tqdm(iterable, py::arg("total") = total, py::arg("desc") = desc, py::arg("unit") = unit,
                py::arg("file") = out, py::arg("dynamic_ncols") = true, py::arg("disable") = !truthy(on));
}

// A None list contains nothing. Otherwise Python's `in` decides, and any error it raises
// propagates.
bool in_list_or_none(py::handle name, py::handle list) {
    if (list.is_none()) return false;
    int r = PySequence_Contains(list.ptr(), name.ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Distinct values as the frame library's unique() reports them: a missing
// value counts as one, -0.0 equals 0.0. Numbers are counted natively, other
// element types through unique().
std::size_t distinct_count(py::handle series) {
    // Int and float columns sort their present values, count distinct runs, and add 1 if any value
    // is missing. For example, ints [3, 1, 3, missing] sort to [1, 3], giving 2 + 1 = 3.
    const ColumnBuffer buf = column_buffer(series);
    const std::size_t missing = buf.n_missing > 0 ? 1 : 0;
    switch (buf.kind) {
        case ColumnBuffer::Kind::Int: {
            const auto sorted =
                sorted_present(std::span<const std::int64_t>(buf.ints(), buf.size), buf.missing);
            return count_distinct_sorted(std::span<const std::int64_t>(sorted)) + missing;
        }
        case ColumnBuffer::Kind::Float: {
            const auto sorted =
                sorted_present(std::span<const double>(buf.floats(), buf.size), buf.missing);
            return count_distinct_sorted(std::span<const double>(sorted)) + missing;
        }
        case ColumnBuffer::Kind::Bool: {
            // Booleans count which of false and true occur, so the result is at most 2.
            bool seen[2] = {false, false};
            for (std::size_t i = 0; i < buf.size; ++i) seen[buf.bools()[i] ? 1 : 0] = true;
            return static_cast<std::size_t>(seen[0]) + static_cast<std::size_t>(seen[1]);
        }
        case ColumnBuffer::Kind::Object: break;
    }
    return py::len(series.attr("unique")());
}

// The same count from a column already sorted.
std::size_t distinct_count(const SortedColumn& sorted) {
    const std::size_t missing = sorted.buffer.n_missing > 0 ? 1 : 0;
    if (sorted.is_int()) return count_distinct_sorted(std::span<const std::int64_t>(sorted.sorted_ints)) + missing;
    return count_distinct_sorted(std::span<const double>(sorted.sorted_floats)) + missing;
}

// A column is typed discrete when its distinct count is at most discrete_threshold of its row
// count.
bool discrete_count(std::size_t distinct, py::handle series) {
    return static_cast<double>(distinct) <= discrete_threshold(py::len(series));
}

// DataColumn.compute_stats of a numeric record from its column sorted for
// the typing: the count, the numeric statistics, then the value counts of a
// discrete column.
void fill_numeric_stats(DataColumnObject& record, const SortedColumn& sorted, py::handle series,
                        py::handle training_data, bool discrete) {
    // The steps follow the order of compute_stats: count, then the numeric fields, then value
    // counts only for a discrete column.
    record.count = py::int_(py::len(training_data));
    set_numeric_fields(record, sorted.is_int() ? numeric_stats(std::span<const std::int64_t>(sorted.sorted_ints))
                                               : numeric_stats(std::span<const double>(sorted.sorted_floats)));
    if (discrete) record.value_counts = value_counts_of(series);
}

// ---- shared step of the constraint phases ---------------------------------

// After learning: report a learned constraint, offer it to the set, advance.
void after_learning(LearnerObject& learner, py::handle constraint, double start_time, py::handle bar) {
    // The callback runs only when it is truthy and the constraint was learned. add_ctr and the bar
    // update happen for every constraint, learned or not.
    if (py::bool_(learner.callback) && py::bool_(constraint.attr("constraint_learned")))
        learner.callback(constraint.attr("name"), start_time);
    learner.constraint_set.attr("add_ctr")(constraint);
    bar.attr("update")(py::arg("n") = 1);
}

void end_of_phase(LearnerObject& learner) {
    // The callback is called with post_nr_metric=True after each pass over constraints.
    if (py::bool_(learner.callback)) learner.callback(py::arg("post_nr_metric") = true);
}

// ---- SingleColCtrLearner --------------------------------------------------

// The built-in numeric kinds learn natively from the run's sorted columns.
void learn_single(LearnerObject& learner, py::handle constraint, py::handle column) {
    // Without run columns, builtin_kind is never consulted. In that case, and for any kind other
    // than ValueBounds or ValueProfile, the constraint's own learn_constraints is called.
    switch (learner.columns ? builtin_kind(constraint) : BuiltinKind::None) {
        case BuiltinKind::ValueBounds:
            learn_value_bounds(py::cast<ValueBoundsObject&>(constraint), column, learner.training_data,
                               learner.columns.get());
            return;
        case BuiltinKind::ValueProfile:
            learn_value_profile(py::cast<ValueProfileObject&>(constraint), column, learner.training_data,
                                learner.columns.get());
            return;
        default: break;
    }
    constraint.attr("learn_constraints")(column, learner.training_data);
}

// ---- TwoColCtrLearner -----------------------------------------------------

// The built-in pair kinds learn natively from the run's columns: each source
// column is coded once and each target sorted once for all their pairs.

void learn_pair(LearnerObject& learner, py::handle constraint, py::handle source_column, py::handle target_column,
                TrainingColumns* cache) {
    // The categorical kinds pass the grouped source column and hand over the cache so the target
    // can be sorted. PairFrequency groups both columns through the same cache.
    const BuiltinKind kind = cache ? builtin_kind(constraint) : BuiltinKind::None;
    switch (kind) {
        case BuiltinKind::CategoricalValueBounds:
            learn_categorical_value_bounds(constraint, source_column, target_column, learner.training_data,
                                           &cache->source(learner.training_data, source_column), cache);
            return;
        case BuiltinKind::CategoricalValueProfile:
            learn_categorical_value_profile(constraint, source_column, target_column, learner.training_data,
                                            &cache->source(learner.training_data, source_column), cache);
            return;
        case BuiltinKind::PairFrequency: {
            const SourceGrouping& source = cache->source(learner.training_data, source_column);
            const SourceGrouping& target = cache->source(learner.training_data, target_column);
            learn_pair_frequency(constraint, source_column, target_column, learner.training_data, &source, &target);
            return;
        }
        default: break;
    }
    constraint.attr("learn_constraints")(py::arg("source_column") = source_column,
                                         py::arg("target_column") = target_column,
                                         py::arg("training_data") = learner.training_data);
}

void learn_pair_and_report(LearnerObject& learner, py::handle src_col, py::handle tgt_col, py::handle constraint,
                           py::handle bar, TrainingColumns* cache) {
    // Column records are looked up by name in the set's columns mapping, which the stats phase
    // filled.
    py::object columns = learner.constraint_set.attr("columns");
    py::object source_column = columns[src_col];
    py::object target_column = columns[tgt_col];
    const double start = now_ms();
    learn_pair(learner, constraint, source_column, target_column, cache);
    after_learning(learner, constraint, start, bar);
}

using Pair = std::pair<py::object, py::object>;

}  // namespace

py::object learner_field(py::handle self, const py::object& value, const char* name) {
    // A null field raises AttributeError for `name` on self, as a missing Python attribute would.
    if (!value) raise_no_attribute(self, name);
    return value;
}

std::unique_ptr<LearnerObject> new_learner(py::object training_data, py::object feature_columns,
                                           py::object categorical_columns, py::object progress_bar,
                                           py::object callback) {
    // Both list arguments are checked before any field is set, so a bad argument raises before a
    // learner exists.
    check_lists(feature_columns, categorical_columns);
    auto learner = std::make_unique<LearnerObject>();
    learner->training_data = std::move(training_data);
    learner->feature_columns = std::move(feature_columns);
    learner->categorical_columns = std::move(categorical_columns);
    learner->progress_bar = std::move(progress_bar);
    learner->callback = std::move(callback);
    // Each learner starts with its own new StatRuleSet.
    learner->constraint_set = py::module_::import("service.core.constraints.entity").attr("StatRuleSet")();
    return learner;
}

// A phase shares the set passed to it, while the callback field is left untouched.
void init_phase(LearnerObject& phase, py::object ctrset, py::object training_data, py::object feature_columns,
                py::object categorical_columns, py::object progress_bar) {
    check_lists(feature_columns, categorical_columns);
    phase.constraint_set = std::move(ctrset);
    phase.training_data = std::move(training_data);
    phase.feature_columns = std::move(feature_columns);
    phase.categorical_columns = std::move(categorical_columns);
    phase.progress_bar = std::move(progress_bar);
}

// ---- ColStatsComputer ----------------------------------------------------

// Each numeric column is sorted once, for its typing and its statistics; a
// continuous one keeps its order for the constraints learned from it.
void compute_column_stats(py::object self) {
    // Columns named in categorical_columns are typed CATEGORICAL without sorting. Every other
    // column is sorted, then typed discrete or continuous from its distinct count.
    auto& learner = py::cast<LearnerObject&>(self);
    const RunColumns columns(learner);
    py::object data_column = py::module_::import("service.core.constraints.column").attr("DataColumn");
    py::object bar = make_bar(learner.feature_columns, py::none(), "Computing feature stats...", "features",
                              learner.progress_bar);
    for (py::handle name : bar) {
        py::object series = learner.training_data[name];
        py::object type;
        std::shared_ptr<SortedColumn> sorted;
        bool discrete = false;
        if (in_list_or_none(name, learner.categorical_columns)) {
            type = column_type("CATEGORICAL");
        } else {
            sorted = sort_column(series);
            // sort_column may return null; the distinct count then comes from the series itself.
            discrete = discrete_count(sorted ? distinct_count(*sorted) : distinct_count(series), series);
            type = column_type(discrete ? "NUMERIC_DISCRETE" : "NUMERIC_CONTINUOUS");
        }
        py::object record = data_column(name, type);
        // The column module sorts -0.0 and 0.0 its own way: it takes such a column.
        if (sorted && !sorted->both_zeros && is_builtin_data_column(record) &&
            py::type::handle_of(record).is(data_column)) {
            fill_numeric_stats(py::cast<DataColumnObject&>(record), *sorted, series, learner.training_data,
                               discrete);
        } else {
            record.attr("compute_stats")(learner.training_data);
        }
        learner.constraint_set.attr("add_cl")(record);
        // Only continuous sorted columns are kept, and only when a driver supplied the columns.
        // Columns this phase owns would be dropped when it ends, so keeping them would serve
        // nothing.
        if (sorted && !discrete && columns.shared()) {
            sorted->release_sorted_values();
            const std::size_t size = sorted->buffer.size;
            (*columns).keep(learner.training_data, name, std::move(sorted), size);
        }
    }
}

// ---- SingleColCtrLearner --------------------------------------------------

void learn_single_column_constraints(py::object self) {
    auto& learner = py::cast<LearnerObject&>(self);
    const RunColumns run_columns(learner);
    py::object categorical = column_type("CATEGORICAL");
    py::object discrete = column_type("NUMERIC_DISCRETE");
    auto has_frequencies = [&](py::handle col) {
        py::object dtype = col.attr("dtype");
        return dtype.equal(categorical) || dtype.equal(discrete);
    };

    py::list columns(learner.constraint_set.attr("columns").attr("values")());
    long total = 0;
    for (py::handle col : columns)
        total += has_frequencies(col) ? 1 : (py::bool_(col.attr("sparse")) ? 0 : 2);
    py::object bar = make_bar(py::none(), py::int_(total), "Learning single feature constraints...",
                              "constraints", learner.progress_bar);

    // The helper is looked up on self, so a subclass override of _learn_constraints_helper handles
    // every column.
    py::object helper = self.attr("_learn_constraints_helper");
    py::object frequency_profile = builtin_kind_class(BuiltinKind::FrequencyProfile);
    py::object value_profile = builtin_kind_class(BuiltinKind::ValueProfile);
    py::object value_bounds = builtin_kind_class(BuiltinKind::ValueBounds);
    for (py::handle col : columns) {
        if (has_frequencies(col)) {
            helper(col, frequency_profile(), bar);
        } else if (!py::bool_(col.attr("sparse"))) {
            // For each non-sparse numeric column, the profile is learned before the bounds.
            helper(col, value_profile(), bar);
            helper(col, value_bounds(), bar);
        }
    }
    end_of_phase(learner);
    bar.attr("close")();
}

void learn_single_column_constraint(py::object self, py::object column, py::object constraint, py::object bar) {
    auto& learner = py::cast<LearnerObject&>(self);
    const double start = now_ms();
    learn_single(learner, constraint, column);
    after_learning(learner, constraint, start, bar);
}

// ---- TwoColCtrLearner -----------------------------------------------------

void learn_two_column_constraints(py::object self) {
    auto& learner = py::cast<LearnerObject&>(self);
    const RunColumns columns(learner);
    py::object set_columns = learner.constraint_set.attr("columns");
    py::object discrete = column_type("NUMERIC_DISCRETE");
    py::object continuous = column_type("NUMERIC_CONTINUOUS");

    std::vector<py::object> discrete_columns, continuous_columns, sources;
    // Discrete columns match NUMERIC_DISCRETE by identity, and continuous ones must also not be
    // sparse. Both lists keep the order of feature_columns.
    for (py::handle name : learner.feature_columns) {
        py::object col = set_columns[name];
        if (py::object(col.attr("dtype")).is(discrete))
            discrete_columns.emplace_back(py::reinterpret_borrow<py::object>(name));
    }
    for (py::handle name : learner.feature_columns) {
        py::object col = set_columns[name];
        if (py::object(col.attr("dtype")).is(continuous) && !py::bool_(col.attr("sparse")))
            continuous_columns.emplace_back(py::reinterpret_borrow<py::object>(name));
    }
    if (!learner.categorical_columns.is_none())
        for (py::handle name : learner.categorical_columns)
            sources.emplace_back(py::reinterpret_borrow<py::object>(name));
    // Sources are the categorical names, when given, followed by the discrete columns.
    sources.insert(sources.end(), discrete_columns.begin(), discrete_columns.end());

    std::vector<Pair> value_pairs;  // walked twice: ranges, then distributions
    for (const auto& s : sources)
        for (const auto& t : continuous_columns) value_pairs.emplace_back(s, t);
    std::vector<Pair> category_pairs;
    // Each unordered pair of different sources is kept once, in the first order met. Sources [a,
    // b, c] give (a, b), (a, c), (b, c).
    for (const auto& s : sources)
        for (const auto& t : sources) {
            if (s.equal(t)) continue;
            bool seen = false;
            for (const auto& p : category_pairs)
                if (p.first.equal(t) && p.second.equal(s)) {
                    seen = true;
                    break;
                }
            if (!seen) category_pairs.emplace_back(s, t);
        }

    // Value pairs are walked twice. For example, 2 sources and 3 continuous columns give 6 pairs,
    // so 12 steps, plus 1 category pair, for a total of 13.
    const auto total = 2 * value_pairs.size() + category_pairs.size();
    py::object bar = make_bar(py::none(), py::int_(total), "Learning two feature constraints...", "constraints",
                              learner.progress_bar);
    py::object bounds = builtin_kind_class(BuiltinKind::CategoricalValueBounds);
    py::object profile = builtin_kind_class(BuiltinKind::CategoricalValueProfile);
    py::object pair_frequency = builtin_kind_class(BuiltinKind::PairFrequency);

    // A subclass that overrides the helper gets every call through it.
    const bool own_helper = py::type::handle_of(self).is(py::type::of<TwoColCtrLearnerObject>());
    py::object helper = self.attr("_learn_constraints_helper");
    auto run = [&](const Pair& p, py::object constraint) {
        // Only the class's own helper receives the run's column cache; an overriding helper
        // receives names and the constraint as before.
        if (own_helper)
            learn_pair_and_report(learner, p.first, p.second, constraint, bar, columns.get());
        else
            helper(p.first, p.second, constraint, bar);
    };

    // Bounds, profiles and pair frequencies run as three separate passes, each ending with
    // end_of_phase.
    for (const auto& p : value_pairs) run(p, bounds());
    end_of_phase(learner);
    for (const auto& p : value_pairs) run(p, profile());
    end_of_phase(learner);
    for (const auto& p : category_pairs) run(p, pair_frequency());
    end_of_phase(learner);
    bar.attr("close")();
}

void learn_two_column_constraint(py::object self, py::object src_col, py::object tgt_col, py::object constraint,
                                 py::object bar) {
    // A null cache sends every kind through its learn_constraints method.
    learn_pair_and_report(py::cast<LearnerObject&>(self), src_col, tgt_col, constraint, bar, nullptr);
}

// ---- StatRuleLearner ------------------------------------------------------

py::object learn_constraint_set(py::object self, py::object enable_two_col_learner) {
    auto& learner = py::cast<LearnerObject&>(self);
    py::object module = py::module_::import("service.core.constraints.learner");
    // All six fields are checked for presence before any phase is built.
    py::object set = learner_field(self, learner.constraint_set, "constraint_set");
    py::object td = learner_field(self, learner.training_data, "training_data");
    py::object fc = learner_field(self, learner.feature_columns, "feature_columns");
    py::object cc = learner_field(self, learner.categorical_columns, "categorical_columns");
    py::object pb = learner_field(self, learner.progress_bar, "progress_bar");
    py::object cb = learner_field(self, learner.callback, "callback");
    // One reading of the training columns for all the phases.
    const auto columns = std::make_shared<TrainingColumns>();
    auto run = [&](py::object phase, const char* method) {
        // Only phases that are LearnerObject instances receive the shared columns. Release resets
        // them after the method, even when it raises, so no phase keeps the cache.
        LearnerObject* shared = py::isinstance<LearnerObject>(phase) ? &py::cast<LearnerObject&>(phase) : nullptr;
        if (shared) shared->columns = columns;
        struct Release {
            LearnerObject* learner;
            ~Release() {
                if (learner) learner->columns.reset();
            }
        } release{shared};
        phase.attr(method)();
    };
    run(module.attr("ColStatsComputer")(set, td, fc, cc, pb), "compute_stats");
    run(module.attr("SingleColCtrLearner")(set, td, fc, cc, pb, cb), "learn_constraints");
    if (py::bool_(enable_two_col_learner))
        run(module.attr("TwoColCtrLearner")(set, td, fc, cc, pb, cb), "learn_constraints");
    // The set returned is the one shared by all the phases, now holding their records and
    // constraints.
    return set;
}

py::object learn_new_constraint_set(py::object training_data, py::object feature_columns,
                                    py::object categorical_columns, py::object progress_bar, py::object callback,
                                    py::object enable_two_col_learner) {
    // The learner is built through the Python module's StatRuleLearner, and its learn_constraints
    // method is called by keyword.
    py::object learner = py::module_::import("service.core.constraints.learner").attr("StatRuleLearner")(
        training_data, feature_columns, categorical_columns, progress_bar, callback);
    return learner.attr("learn_constraints")(py::arg("enable_two_col_learner") = enable_two_col_learner);
}

}  // namespace drift::constraints
