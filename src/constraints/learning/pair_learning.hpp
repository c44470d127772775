#pragma once
// Learning of the three column-pair kinds (PairFrequency, CategoricalValueBounds,
// CategoricalValueProfile) from a source record, a target record and the
// training frame. The kinds' learn_constraints call these without a grouping;
// a learner that walks many pairs passes the grouping of each source column
// (group_source) so that the column is coded only once, and its training
// columns, so that each target is sorted only once: a category's values are a
// stable partition of the target's ascending order.
//
// `self` is the kind's instance; its fields are set through attribute access,
// in the order the kinds document, so a failure leaves the same fields set.
#include <pybind11/pybind11.h>

#include "constraints/learning/category_groups.hpp"
#include "constraints/learning/training_columns.hpp"

namespace drift::constraints {
namespace py = pybind11;

// A category pair is rare when its joint count is below this share of the
// count independence predicts (CATEGORY_PROPORTION_THRESHOLD).
inline constexpr double kCategoryProportionThreshold = 0.1;

// Share of all training rows a source category needs before its target
// ranges or distribution are learned.
inline constexpr double kFrequentCategoryShare = 0.02;

// `source` and `target`, when given, must have been grouped from the same
// training frame by the value counts of the two records.
void learn_pair_frequency(py::handle self, py::handle source_column, py::handle target_column,
                          py::handle training_data, const SourceGrouping* source = nullptr,
                          const SourceGrouping* target = nullptr);

void learn_categorical_value_bounds(py::handle self, py::handle source_column, py::handle target_column,
                                    py::handle training_data, const SourceGrouping* source = nullptr,
                                    TrainingColumns* columns = nullptr);

void learn_categorical_value_profile(py::handle self, py::handle source_column, py::handle target_column,
                                     py::handle training_data, const SourceGrouping* source = nullptr,
                                     TrainingColumns* columns = nullptr);

// PairFrequency's private learning steps, with Python's arithmetic on the
// given maps (exactly dicts, else TypeError naming the argument):
// {category: count / total_rows},
py::dict pair_support(py::object category_counts, py::object total_rows);
// {source: {target: source support * target support}},
py::dict pair_lift(py::object source_support, py::object target_support);
// and {source: {target: int(lift * CATEGORY_PROPORTION_THRESHOLD * total_rows)}}.
py::dict expected_joint_counts(py::object source_counts, py::object target_counts, py::object total_rows);

}  // namespace drift::constraints
