// Learning a constraint set: the driver StatRuleLearner and its three phases
// (column typing and statistics, single-column, two-column constraints).
#include <pybind11/pybind11.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/column_buffer.hpp"
#include "common/errors.hpp"
#include "common/python_ops.hpp"
#include "constraints/kernels/column_typing.hpp"
#include "constraints/kernels/stats.hpp"
#include "constraints/learning/category_groups.hpp"
#include "constraints/learning/column_learning.hpp"
#include "constraints/learning/column_stats.hpp"
#include "constraints/learning/pair_learning.hpp"
#include "constraints/learning/training_columns.hpp"
#include "constraints/rules/builtin_kinds.hpp"
#include "constraints/rules/kind_objects.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;

namespace {

// Fields shared by the driver and its phases; a phase leaves unset what it
// does not have (ColStatsComputer has no callback). `columns` holds the
// training columns read so far: the driver hands one to all its phases, a
// phase run on its own has its own for the length of the run.
struct LearnerObject {
    py::object training_data;
    py::object feature_columns;
    py::object categorical_columns;
    py::object progress_bar;
    py::object callback;
    py::object constraint_set;
    std::shared_ptr<constraints::TrainingColumns> columns;
};

// The training columns of a phase's run: the driver's, else new ones kept
// until the run ends.
class RunColumns {
public:
    explicit RunColumns(LearnerObject& l) : l_(l), own_(!l.columns) {
        if (own_) l_.columns = std::make_shared<constraints::TrainingColumns>();
        columns_ = l_.columns;
    }
    ~RunColumns() {
        if (own_) l_.columns.reset();
    }
    RunColumns(const RunColumns&) = delete;
    RunColumns& operator=(const RunColumns&) = delete;
    constraints::TrainingColumns& operator*() const { return *columns_; }
    constraints::TrainingColumns* get() const { return columns_.get(); }
    // Whether later phases of the same run read these columns too.
    bool shared() const { return !own_; }

private:
    LearnerObject& l_;
    bool own_;
    std::shared_ptr<constraints::TrainingColumns> columns_;
};
struct ColStatsComputerObject : LearnerObject {};
struct SingleColCtrLearnerObject : LearnerObject {};
struct TwoColCtrLearnerObject : LearnerObject {};

constexpr const char* MODULE = "service.core.constraints.learner";

py::object constants() { return py::module_::import("service.core.constraints.constants"); }
py::object column_type(const char* member) { return constants().attr("ColumnType").attr(member); }

void check_lists(py::handle feature_columns, py::handle categorical_columns) {
    drift::check_list_arg(feature_columns, "feature_columns");
    drift::check_list_arg(categorical_columns, "categorical_columns");
}

// A field that is not set reads as a missing attribute.
py::object field(py::handle self, const py::object& value, const char* name) {
    if (!value) {
        std::string type_name = py::str(py::type::handle_of(self).attr("__name__"));
        drift::raise_py(PyExc_AttributeError, "'" + type_name + "' object has no attribute '" + name + "'");
    }
    return value;
}

double now_ms() { return py::cast<double>(py::module_::import("time").attr("time")()) * 1000.0; }

// A tqdm bar on the current sys.stdout, width following the terminal,
// switched off when `on` tests false.
py::object make_bar(py::object iterable, py::object total, const char* desc, const char* unit, py::handle on) {
    py::object tqdm = py::module_::import("tqdm").attr("tqdm");
    py::object out = py::module_::import("sys").attr("stdout");
    return tqdm(iterable, py::arg("total") = total, py::arg("desc") = desc, py::arg("unit") = unit,
                py::arg("file") = out, py::arg("dynamic_ncols") = true, py::arg("disable") = !drift::truthy(on));
}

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
    const drift::ColumnBuffer buf = drift::column_buffer(series);
    const std::size_t missing = buf.n_missing > 0 ? 1 : 0;
    switch (buf.kind) {
        case drift::ColumnBuffer::Kind::Int: {
            const auto sorted =
                constraints::sorted_present(std::span<const std::int64_t>(buf.ints(), buf.size), buf.missing);
            return constraints::count_distinct_sorted(std::span<const std::int64_t>(sorted)) + missing;
        }
        case drift::ColumnBuffer::Kind::Float: {
            const auto sorted =
                constraints::sorted_present(std::span<const double>(buf.floats(), buf.size), buf.missing);
            return constraints::count_distinct_sorted(std::span<const double>(sorted)) + missing;
        }
        case drift::ColumnBuffer::Kind::Bool: {
            bool seen[2] = {false, false};
            for (std::size_t i = 0; i < buf.size; ++i) seen[buf.bools()[i] ? 1 : 0] = true;
            return static_cast<std::size_t>(seen[0]) + static_cast<std::size_t>(seen[1]);
        }
        case drift::ColumnBuffer::Kind::Object: break;
    }
    return py::len(series.attr("unique")());
}

// The same count from a column already sorted.
std::size_t distinct_count(const constraints::SortedColumn& c) {
    const std::size_t missing = c.buffer.n_missing > 0 ? 1 : 0;
    if (c.is_int()) return constraints::count_distinct_sorted(std::span<const std::int64_t>(c.sorted_ints)) + missing;
    return constraints::count_distinct_sorted(std::span<const double>(c.sorted_floats)) + missing;
}

bool discrete_count(std::size_t distinct, py::handle series) {
    return static_cast<double>(distinct) <= constraints::discrete_threshold(py::len(series));
}

// ---- ColStatsComputer ----------------------------------------------------

// DataColumn.compute_stats of a numeric record from its column sorted for
// the typing: the count, the numeric statistics, then the value counts of a
// discrete column.
void fill_numeric_stats(py::handle record, const constraints::SortedColumn& c, py::handle series,
                        py::handle training_data, bool discrete) {
    record.attr("count") = py::int_(py::len(training_data));
    constraints::NumericStats s = c.is_int() ? constraints::numeric_stats(std::span<const std::int64_t>(c.sorted_ints))
                                             : constraints::numeric_stats(std::span<const double>(c.sorted_floats));
    record.attr("sparse") = s.sparse;
    record.attr("min") = s.min;
    record.attr("max") = s.max;
    record.attr("mean") = s.mean;
    record.attr("std") = s.std;
    record.attr("count_actual") = s.count_actual;
    record.attr("percentiles") = s.percentiles;
    if (discrete) record.attr("value_counts") = constraints::value_counts_of(series);
}

// Each numeric column is sorted once, for its typing and its statistics; a
// continuous one keeps its order for the constraints learned from it.
void compute_stats(py::object self) {
    auto& l = py::cast<LearnerObject&>(self);
    const RunColumns columns(l);
    py::object data_column = py::module_::import("service.core.constraints.column").attr("DataColumn");
    py::object bar = make_bar(l.feature_columns, py::none(), "Computing feature stats...", "features",
                              l.progress_bar);
    for (py::handle name : bar) {
        py::object series = l.training_data[name];
        py::object type;
        std::shared_ptr<constraints::SortedColumn> sorted;
        bool discrete = false;
        if (in_list_or_none(name, l.categorical_columns)) {
            type = column_type("CATEGORICAL");
        } else {
            sorted = constraints::sort_column(series);
            discrete = discrete_count(sorted ? distinct_count(*sorted) : distinct_count(series), series);
            type = column_type(discrete ? "NUMERIC_DISCRETE" : "NUMERIC_CONTINUOUS");
        }
        py::object record = data_column(name, type);
        // The column module sorts -0.0 and 0.0 its own way: it takes such a column.
        if (sorted && !sorted->both_zeros && constraints::is_builtin_data_column(record) &&
            py::type::handle_of(record).is(data_column)) {
            fill_numeric_stats(record, *sorted, series, l.training_data, discrete);
        } else {
            record.attr("compute_stats")(l.training_data);
        }
        l.constraint_set.attr("add_cl")(record);
        if (sorted && !discrete && columns.shared()) {
            sorted->release_sorted_values();
            const std::size_t size = sorted->buffer.size;
            (*columns).keep(l.training_data, name, std::move(sorted), size);
        }
    }
}

// ---- shared step of the constraint phases ---------------------------------

// After learning: report a learned constraint, offer it to the set, advance.
void after_learning(LearnerObject& l, py::handle constraint, double start_time, py::handle bar) {
    if (py::bool_(l.callback) && py::bool_(constraint.attr("constraint_learned")))
        l.callback(constraint.attr("name"), start_time);
    l.constraint_set.attr("add_ctr")(constraint);
    bar.attr("update")(py::arg("n") = 1);
}

void end_of_phase(LearnerObject& l) {
    if (py::bool_(l.callback)) l.callback(py::arg("post_nr_metric") = true);
}

// ---- SingleColCtrLearner --------------------------------------------------

// The built-in numeric kinds learn natively from the run's sorted columns.
void learn_single(LearnerObject& l, py::handle constraint, py::handle column) {
    switch (l.columns ? constraints::builtin_kind(constraint) : constraints::BuiltinKind::None) {
        case constraints::BuiltinKind::ValueBounds:
            constraints::learn_value_bounds(py::cast<constraints::ValueBoundsObject&>(constraint), column,
                                            l.training_data, l.columns.get());
            return;
        case constraints::BuiltinKind::ValueProfile:
            constraints::learn_value_profile(py::cast<constraints::ValueProfileObject&>(constraint), column,
                                             l.training_data, l.columns.get());
            return;
        default: break;
    }
    constraint.attr("learn_constraints")(column, l.training_data);
}

void single_helper(py::object self, py::object column, py::object constraint, py::object bar) {
    auto& l = py::cast<LearnerObject&>(self);
    const double start = now_ms();
    learn_single(l, constraint, column);
    after_learning(l, constraint, start, bar);
}

void single_learn(py::object self) {
    auto& l = py::cast<LearnerObject&>(self);
    const RunColumns run_columns(l);
    py::object categorical = column_type("CATEGORICAL");
    py::object discrete = column_type("NUMERIC_DISCRETE");
    auto has_frequencies = [&](py::handle col) {
        py::object t = col.attr("dtype");
        return t.equal(categorical) || t.equal(discrete);
    };

    py::list columns(l.constraint_set.attr("columns").attr("values")());
    long total = 0;
    for (py::handle col : columns)
        total += has_frequencies(col) ? 1 : (py::bool_(col.attr("sparse")) ? 0 : 2);
    py::object bar = make_bar(py::none(), py::int_(total), "Learning single feature constraints...",
                              "constraints", l.progress_bar);

    py::object helper = self.attr("_learn_constraints_helper");
    py::object frequency_profile = constraints::builtin_kind_class(constraints::BuiltinKind::FrequencyProfile);
    py::object value_profile = constraints::builtin_kind_class(constraints::BuiltinKind::ValueProfile);
    py::object value_bounds = constraints::builtin_kind_class(constraints::BuiltinKind::ValueBounds);
    for (py::handle col : columns) {
        if (has_frequencies(col)) {
            helper(col, frequency_profile(), bar);
        } else if (!py::bool_(col.attr("sparse"))) {
            helper(col, value_profile(), bar);
            helper(col, value_bounds(), bar);
        }
    }
    end_of_phase(l);
    bar.attr("close")();
}

// ---- TwoColCtrLearner -----------------------------------------------------

// The built-in pair kinds learn natively from the run's columns: each source
// column is coded once and each target sorted once for all their pairs.

void learn_pair(LearnerObject& l, py::handle constraint, py::handle source_column, py::handle target_column,
                constraints::TrainingColumns* cache) {
    const constraints::BuiltinKind kind =
        cache ? constraints::builtin_kind(constraint) : constraints::BuiltinKind::None;
    switch (kind) {
        case constraints::BuiltinKind::CategoricalValueBounds:
            constraints::learn_categorical_value_bounds(constraint, source_column, target_column, l.training_data,
                                                        &cache->source(l.training_data, source_column), cache);
            return;
        case constraints::BuiltinKind::CategoricalValueProfile:
            constraints::learn_categorical_value_profile(constraint, source_column, target_column, l.training_data,
                                                         &cache->source(l.training_data, source_column), cache);
            return;
        case constraints::BuiltinKind::PairFrequency: {
            const constraints::SourceGrouping& s = cache->source(l.training_data, source_column);
            const constraints::SourceGrouping& t = cache->source(l.training_data, target_column);
            constraints::learn_pair_frequency(constraint, source_column, target_column, l.training_data, &s, &t);
            return;
        }
        default: break;
    }
    constraint.attr("learn_constraints")(py::arg("source_column") = source_column,
                                         py::arg("target_column") = target_column,
                                         py::arg("training_data") = l.training_data);
}

void two_helper_impl(LearnerObject& l, py::handle src_col, py::handle tgt_col, py::handle constraint, py::handle bar,
                     constraints::TrainingColumns* cache) {
    py::object columns = l.constraint_set.attr("columns");
    py::object source_column = columns[src_col];
    py::object target_column = columns[tgt_col];
    const double start = now_ms();
    learn_pair(l, constraint, source_column, target_column, cache);
    after_learning(l, constraint, start, bar);
}

void two_helper(py::object self, py::object src_col, py::object tgt_col, py::object constraint, py::object bar) {
    two_helper_impl(py::cast<LearnerObject&>(self), src_col, tgt_col, constraint, bar, nullptr);
}

using Pair = std::pair<py::object, py::object>;

void two_learn(py::object self) {
    auto& l = py::cast<LearnerObject&>(self);
    const RunColumns columns(l);
    py::object set_columns = l.constraint_set.attr("columns");
    py::object discrete = column_type("NUMERIC_DISCRETE");
    py::object continuous = column_type("NUMERIC_CONTINUOUS");

    std::vector<py::object> discrete_columns, continuous_columns, sources;
    for (py::handle name : l.feature_columns) {
        py::object col = set_columns[name];
        if (py::object(col.attr("dtype")).is(discrete))
            discrete_columns.emplace_back(py::reinterpret_borrow<py::object>(name));
    }
    for (py::handle name : l.feature_columns) {
        py::object col = set_columns[name];
        if (py::object(col.attr("dtype")).is(continuous) && !py::bool_(col.attr("sparse")))
            continuous_columns.emplace_back(py::reinterpret_borrow<py::object>(name));
    }
    if (!l.categorical_columns.is_none())
        for (py::handle name : l.categorical_columns) sources.emplace_back(py::reinterpret_borrow<py::object>(name));
    sources.insert(sources.end(), discrete_columns.begin(), discrete_columns.end());

    std::vector<Pair> value_pairs;  // walked twice: ranges, then distributions
    for (const auto& s : sources)
        for (const auto& t : continuous_columns) value_pairs.emplace_back(s, t);
    std::vector<Pair> category_pairs;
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

    const auto total = 2 * value_pairs.size() + category_pairs.size();
    py::object bar = make_bar(py::none(), py::int_(total), "Learning two feature constraints...", "constraints",
                              l.progress_bar);
    py::object bounds = constraints::builtin_kind_class(constraints::BuiltinKind::CategoricalValueBounds);
    py::object profile = constraints::builtin_kind_class(constraints::BuiltinKind::CategoricalValueProfile);
    py::object pair_frequency = constraints::builtin_kind_class(constraints::BuiltinKind::PairFrequency);

    // A subclass that overrides the helper gets every call through it.
    const bool own_helper = py::type::handle_of(self).is(py::type::of<TwoColCtrLearnerObject>());
    py::object helper = self.attr("_learn_constraints_helper");
    auto run = [&](const Pair& p, py::object constraint) {
        if (own_helper)
            two_helper_impl(l, p.first, p.second, constraint, bar, columns.get());
        else
            helper(p.first, p.second, constraint, bar);
    };

    for (const auto& p : value_pairs) run(p, bounds());
    end_of_phase(l);
    for (const auto& p : value_pairs) run(p, profile());
    end_of_phase(l);
    for (const auto& p : category_pairs) run(p, pair_frequency());
    end_of_phase(l);
    bar.attr("close")();
}

// ---- StatRuleLearner ------------------------------------------------------

py::object driver_learn(py::object self, py::object enable_two_col_learner) {
    auto& l = py::cast<LearnerObject&>(self);
    py::object module = py::module_::import(MODULE);
    py::object set = field(self, l.constraint_set, "constraint_set");
    py::object td = field(self, l.training_data, "training_data");
    py::object fc = field(self, l.feature_columns, "feature_columns");
    py::object cc = field(self, l.categorical_columns, "categorical_columns");
    py::object pb = field(self, l.progress_bar, "progress_bar");
    py::object cb = field(self, l.callback, "callback");
    // One reading of the training columns for all the phases.
    const auto columns = std::make_shared<constraints::TrainingColumns>();
    auto run = [&](py::object phase, const char* method) {
        LearnerObject* shared = py::isinstance<LearnerObject>(phase) ? &py::cast<LearnerObject&>(phase) : nullptr;
        if (shared) shared->columns = columns;
        struct Release {
            LearnerObject* l;
            ~Release() {
                if (l) l->columns.reset();
            }
        } release{shared};
        phase.attr(method)();
    };
    run(module.attr("ColStatsComputer")(set, td, fc, cc, pb), "compute_stats");
    run(module.attr("SingleColCtrLearner")(set, td, fc, cc, pb, cb), "learn_constraints");
    if (py::bool_(enable_two_col_learner))
        run(module.attr("TwoColCtrLearner")(set, td, fc, cc, pb, cb), "learn_constraints");
    return set;
}

template <class Obj>
std::unique_ptr<Obj> make_phase(py::object ctrset, py::object training_data, py::object feature_columns,
                                py::object categorical_columns, py::object progress_bar) {
    check_lists(feature_columns, categorical_columns);
    auto l = std::make_unique<Obj>();
    l->constraint_set = std::move(ctrset);
    l->training_data = std::move(training_data);
    l->feature_columns = std::move(feature_columns);
    l->categorical_columns = std::move(categorical_columns);
    l->progress_bar = std::move(progress_bar);
    return l;
}

template <class Member>
void def_field(py::class_<LearnerObject>& cls, const char* name, Member member, const char* doc) {
    cls.def_property(
        name, [member, name](py::object self) { return field(self, py::cast<LearnerObject&>(self).*member, name); },
        [member](py::object self, py::object v) { py::cast<LearnerObject&>(self).*member = std::move(v); }, doc);
}

}  // namespace

PYBIND11_MODULE(learner, m) {
    m.doc() = "Learning a constraint set from a training frame.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.entity");
    constraints::import_builtin_kinds();

    py::class_<LearnerObject> driver(m, "StatRuleLearner", py::dynamic_attr(),
                                     "Learns a new constraint set: column statistics, then single-column, "
                                     "then (optionally) two-column constraints.");
    driver.def(py::init([](py::object training_data, py::object feature_columns, py::object categorical_columns,
                           py::object progress_bar, py::object callback) {
                   check_lists(feature_columns, categorical_columns);
                   auto l = std::make_unique<LearnerObject>();
                   l->training_data = std::move(training_data);
                   l->feature_columns = std::move(feature_columns);
                   l->categorical_columns = std::move(categorical_columns);
                   l->progress_bar = std::move(progress_bar);
                   l->callback = std::move(callback);
                   l->constraint_set =
                       py::module_::import("service.core.constraints.entity").attr("StatRuleSet")();
                   return l;
               }),
               py::arg("training_data"), py::arg("feature_columns"), py::arg("categorical_columns"),
               py::arg("progress_bar"), py::arg("callback") = py::none(),
               "A driver over the training frame with a new, empty StatRuleSet.");
    def_field(driver, "training_data", &LearnerObject::training_data, "The training frame, never changed.");
    def_field(driver, "feature_columns", &LearnerObject::feature_columns, "Names of the feature columns, in order.");
    def_field(driver, "categorical_columns", &LearnerObject::categorical_columns,
              "Names of the columns typed CATEGORICAL, or None.");
    def_field(driver, "progress_bar", &LearnerObject::progress_bar, "Whether the progress bars are shown.");
    def_field(driver, "callback", &LearnerObject::callback, "The learning callback, or None.");
    def_field(driver, "constraint_set", &LearnerObject::constraint_set, "The StatRuleSet every phase writes into.");
    driver.def("learn_constraints", &driver_learn, py::arg("enable_two_col_learner"),
               "Run the phases into this driver's set and return the set.");

    py::class_<ColStatsComputerObject, LearnerObject>(m, "ColStatsComputer", py::dynamic_attr(),
                                                      "Types each feature column and adds its statistics record "
                                                      "to the set.")
        .def(py::init(&make_phase<ColStatsComputerObject>), py::arg("ctrset"), py::arg("training_data"),
             py::arg("feature_columns"), py::arg("categorical_columns"), py::arg("progress_bar"),
             "The statistics phase over the set `ctrset`.")
        .def("compute_stats", &compute_stats, "Add one DataColumn per feature, in feature order.");

    auto phase_init = [](auto tag) {
        using Obj = typename decltype(tag)::type;
        return py::init([](py::object ctrset, py::object training_data, py::object feature_columns,
                           py::object categorical_columns, py::object progress_bar, py::object callback) {
            auto l = make_phase<Obj>(std::move(ctrset), std::move(training_data), std::move(feature_columns),
                                     std::move(categorical_columns), std::move(progress_bar));
            l->callback = std::move(callback);
            return l;
        });
    };
    struct SingleTag { using type = SingleColCtrLearnerObject; };
    struct TwoTag { using type = TwoColCtrLearnerObject; };

    py::class_<SingleColCtrLearnerObject, LearnerObject>(m, "SingleColCtrLearner", py::dynamic_attr(),
                                                         "Learns the single-column constraints of every column "
                                                         "of the set.")
        .def(phase_init(SingleTag{}), py::arg("ctrset"), py::arg("training_data"), py::arg("feature_columns"),
             py::arg("categorical_columns"), py::arg("progress_bar"), py::arg("callback") = py::none(),
             "The single-column phase over the set `ctrset`.")
        .def("learn_constraints", &single_learn, "Learn, report and offer every single-column constraint.")
        .def("_learn_constraints_helper", &single_helper, py::arg("column"), py::arg("constraint"),
             py::arg("tqdm_bar"));

    py::class_<TwoColCtrLearnerObject, LearnerObject>(m, "TwoColCtrLearner", py::dynamic_attr(),
                                                      "Learns the two-column constraints: per-category value "
                                                      "ranges and distributions, then rare category pairs.")
        .def(phase_init(TwoTag{}), py::arg("ctrset"), py::arg("training_data"), py::arg("feature_columns"),
             py::arg("categorical_columns"), py::arg("progress_bar"), py::arg("callback") = py::none(),
             "The two-column phase over the set `ctrset`.")
        .def("learn_constraints", &two_learn, "Learn, report and offer every two-column constraint.")
        .def("_learn_constraints_helper", &two_helper, py::arg("src_col"), py::arg("tgt_col"),
             py::arg("constraint"), py::arg("tqdm_bar"));
}
