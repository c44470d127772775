// Learning a constraint set: the driver StatRuleLearner and its three phases
// (column typing and statistics, single-column, two-column constraints).
#include <pybind11/pybind11.h>

#include "common/py_class.hpp"
#include "constraints/learning/learner_methods.hpp"
#include "constraints/vocabulary/builtin_kinds.hpp"

namespace py = pybind11;
namespace constraints = drift::constraints;
using constraints::LearnerObject;

namespace {

// A field that reads as a missing attribute until it is set.
template <class Member>
void def_field(py::class_<LearnerObject>& cls, const char* name, Member member, const char* doc) {
    // The getter and setter cast `self` back to LearnerObject, so they work unchanged on the three
    // phase classes that derive from it. `member` is captured by value as a pointer-to-member.
    cls.def_property(
        name,
        [member, name](py::object self) {
            return constraints::learner_field(self, py::cast<LearnerObject&>(self).*member, name);
        },
        [member](py::object self, py::object value) { py::cast<LearnerObject&>(self).*member = std::move(value); },
        doc);
}

}  // namespace

// Loading this module loads constants, column, entity and the built-in kinds first, so every class
// a learning run creates is registered.
PYBIND11_MODULE(learner, m) {
    m.doc() = "Learning a constraint set from a training frame.";
    py::module_::import("service.core.constraints.constants");
    py::module_::import("service.core.constraints.column");
    py::module_::import("service.core.constraints.entity");
    constraints::import_builtin_kinds();

    py::class_<LearnerObject> driver(m, "StatRuleLearner", py::dynamic_attr(),
                                     "Learns a new constraint set: column statistics, then single-column, "
                                     "then (optionally) two-column constraints.");
    // `callback` defaults to None, while `progress_bar` has no default and must be passed.
    drift::add_init(driver, "A driver over the training frame with a new, empty StatRuleSet.",
                    &constraints::new_learner, py::arg("training_data"), py::arg("feature_columns"), py::arg("categorical_columns"),
                    py::arg("progress_bar"), py::arg("callback") = py::none());
    // These fields read as missing until set. After construction they hold the constructor's
    // arguments and the new set; assigning one from Python replaces what later phases read.
    def_field(driver, "training_data", &LearnerObject::training_data, "The training frame, never changed.");
    def_field(driver, "feature_columns", &LearnerObject::feature_columns, "Names of the feature columns, in order.");
    def_field(driver, "categorical_columns", &LearnerObject::categorical_columns,
              "Names of the columns typed CATEGORICAL, or None.");
    def_field(driver, "progress_bar", &LearnerObject::progress_bar, "Whether the progress bars are shown.");
    def_field(driver, "callback", &LearnerObject::callback, "The learning callback, or None.");
    def_field(driver, "constraint_set", &LearnerObject::constraint_set, "The StatRuleSet every phase writes into.");
    // Runs statistics, single-column and, when enable_two_col_learner is true, two-column
    // learning, each writing into the driver's own constraint_set, then returns that set.
    drift::add_method(driver, "learn_constraints", "Run the phases into this driver's set and return the set.",
                      &constraints::learn_constraint_set, py::arg("enable_two_col_learner"));

    using constraints::ColStatsComputerObject;
    // Each phase class derives from LearnerObject, so it inherits the fields above. A phase is
    // built over an existing set (`ctrset`) instead of creating its own.
    py::class_<ColStatsComputerObject, LearnerObject> stats(m, "ColStatsComputer", py::dynamic_attr(),
                                                            "Types each feature column and adds its statistics "
                                                            "record to the set.");
    // The statistics phase takes no callback argument; its callback field is left unset.
    drift::add_init(stats, "The statistics phase over the set `ctrset`.",
                    &constraints::new_phase<ColStatsComputerObject>, py::arg("ctrset"), py::arg("training_data"),
                    py::arg("feature_columns"), py::arg("categorical_columns"), py::arg("progress_bar"));
    // Records are added in feature order. A feature already in the set is replaced in place by
    // add_cl.
    drift::add_method(stats, "compute_stats", "Add one DataColumn per feature, in feature order.",
                      &constraints::compute_column_stats);

    using constraints::SingleColCtrLearnerObject;
    py::class_<SingleColCtrLearnerObject, LearnerObject> single(m, "SingleColCtrLearner", py::dynamic_attr(),
                                                                "Learns the single-column constraints of every "
                                                                "column of the set.");
    drift::add_init(single, "The single-column phase over the set `ctrset`.",
                    &constraints::new_constraint_phase<SingleColCtrLearnerObject>, py::arg("ctrset"),
                    py::arg("training_data"), py::arg("feature_columns"), py::arg("categorical_columns"),
                    py::arg("progress_bar"), py::arg("callback") = py::none());
    // Each constraint is learned, reported and offered to the set. add_ctr then drops any that did
    // not end up learned.
    drift::add_method(single, "learn_constraints", "Learn, report and offer every single-column constraint.",
                      &constraints::learn_single_column_constraints);
    // The per-constraint step is exposed without a docstring so a learning run can call it per
    // column with its own progress bar.
    drift::add_method(single, "_learn_constraints_helper", nullptr, &constraints::learn_single_column_constraint,
                      py::arg("column"), py::arg("constraint"), py::arg("tqdm_bar"));

    using constraints::TwoColCtrLearnerObject;
    py::class_<TwoColCtrLearnerObject, LearnerObject> pairs(m, "TwoColCtrLearner", py::dynamic_attr(),
                                                            "Learns the two-column constraints: per-category value "
                                                            "ranges and distributions, then rare category pairs.");
    drift::add_init(pairs, "The two-column phase over the set `ctrset`.",
                    &constraints::new_constraint_phase<TwoColCtrLearnerObject>, py::arg("ctrset"),
                    py::arg("training_data"), py::arg("feature_columns"), py::arg("categorical_columns"),
                    py::arg("progress_bar"), py::arg("callback") = py::none());
    drift::add_method(pairs, "learn_constraints", "Learn, report and offer every two-column constraint.",
                      &constraints::learn_two_column_constraints);
    // Unlike the single-column helper, this one takes both columns of the pair, source then
    // target.
    drift::add_method(pairs, "_learn_constraints_helper", nullptr, &constraints::learn_two_column_constraint,
                      py::arg("src_col"), py::arg("tgt_col"), py::arg("constraint"), py::arg("tqdm_bar"));
}
