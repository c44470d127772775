#pragma once
// Checking a scoring payload against a whole constraint set
// (StatRuleMgr.check_violations), and the marking rule by which every check
// marks its violating rows in a results frame.
//
// The results frame holds one int64 column per constraint id, then
// "scoring_id". The marking rule sets a constraint's column to 1 in every row
// that shares a scoring id with a violating payload row. mark_violations is
// the rule as written, on a results frame; the set's check keeps the marks
// of the built-in kinds as rows instead (telling scoring ids apart natively
// where it can) and builds only the flagged rows into a frame, until a
// constraint of another kind asks for the whole results frame.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace drift::constraints {
namespace py = pybind11;

// result_df.loc[result_df["scoring_id"].isin(payload_df["scoring_id"] of the
// `violating` rows), constraint_id] = 1; nothing when no row violates.
// `violating`: positions of payload_df's rows.
void mark_violations(py::handle result_df, py::handle constraint_id, py::handle payload_df,
                     const std::vector<std::size_t>& violating);

// (violations, flagged rows of the results frame): every single-column, then
// every two-column constraint of the set is checked, in set order, except
// ValueBounds on a discrete column, ValueProfile on a sparse one,
// CategoricalValueProfile on a sparse target and CategoricalValueBounds on a
// discrete target. A built-in kind's stored column names are judged before
// they are looked up, its stored content before it is checked.
py::tuple check_payload(py::object constraints_set, py::object payload);

}  // namespace drift::constraints
