#pragma once
// Learning a constraint set: the driver StatRuleLearner and its three phases,
// column typing and statistics (ColStatsComputer), the single-column
// constraints (SingleColCtrLearner) and the two-column constraints
// (TwoColCtrLearner). The classes are registered once, by
// service.core.constraints.learner.
//
// The driver reads the training columns once for all its phases; a phase run
// on its own reads them for the length of its run. The built-in kinds learn
// natively from those columns; any other constraint (a subclass, a stand-in)
// through its own learn_constraints.
#include <pybind11/pybind11.h>

#include <memory>

#include "constraints/learning/training_columns.hpp"

namespace drift::constraints {
namespace py = pybind11;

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
    std::shared_ptr<TrainingColumns> columns;
};
struct ColStatsComputerObject : LearnerObject {};
struct SingleColCtrLearnerObject : LearnerObject {};
struct TwoColCtrLearnerObject : LearnerObject {};

// A field's value; AttributeError naming the attribute `name` of self's type
// when the field is not set.
py::object learner_field(py::handle self, const py::object& value, const char* name);

// StatRuleLearner(...): the two lists exactly lists (or None), then a new,
// empty StatRuleSet.
std::unique_ptr<LearnerObject> new_learner(py::object training_data, py::object feature_columns,
                                           py::object categorical_columns, py::object progress_bar,
                                           py::object callback);

// A phase over the set `ctrset`, the two lists checked as the driver checks
// them; the constraint phases also take the callback.
void init_phase(LearnerObject& phase, py::object ctrset, py::object training_data, py::object feature_columns,
                py::object categorical_columns, py::object progress_bar);

template <class Phase>
std::unique_ptr<Phase> new_phase(py::object ctrset, py::object training_data, py::object feature_columns,
                                 py::object categorical_columns, py::object progress_bar) {
    auto phase = std::make_unique<Phase>();
    init_phase(*phase, std::move(ctrset), std::move(training_data), std::move(feature_columns),
               std::move(categorical_columns), std::move(progress_bar));
    return phase;
}

template <class Phase>
std::unique_ptr<Phase> new_constraint_phase(py::object ctrset, py::object training_data, py::object feature_columns,
                                            py::object categorical_columns, py::object progress_bar,
                                            py::object callback) {
    auto phase = new_phase<Phase>(std::move(ctrset), std::move(training_data), std::move(feature_columns),
                                  std::move(categorical_columns), std::move(progress_bar));
    phase->callback = std::move(callback);
    return phase;
}

// ColStatsComputer.compute_stats: one DataColumn per feature, in feature
// order. Each numeric column is sorted once, for its typing and its
// statistics; a continuous one keeps its order for the constraints learned
// from it.
void compute_column_stats(py::object self);

// SingleColCtrLearner.learn_constraints and its _learn_constraints_helper:
// learn, report and offer every single-column constraint.
void learn_single_column_constraints(py::object self);
void learn_single_column_constraint(py::object self, py::object column, py::object constraint, py::object bar);

// TwoColCtrLearner.learn_constraints and its _learn_constraints_helper:
// per-category value ranges, then distributions, then rare category pairs.
// A subclass that overrides the helper gets every call through it.
void learn_two_column_constraints(py::object self);
void learn_two_column_constraint(py::object self, py::object src_col, py::object tgt_col, py::object constraint,
                                 py::object bar);

// StatRuleLearner.learn_constraints: the phases (looked up in the learner
// module) into the driver's set; returns the set.
py::object learn_constraint_set(py::object self, py::object enable_two_col_learner);

// StatRuleMgr.learn_constraints: a new StatRuleLearner's learn_constraints.
py::object learn_new_constraint_set(py::object training_data, py::object feature_columns,
                                    py::object categorical_columns, py::object progress_bar, py::object callback,
                                    py::object enable_two_col_learner);

}  // namespace drift::constraints
