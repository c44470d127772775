#pragma once
// The marking rule by which every check marks its violating rows in a results
// frame. The results frame holds one int64 column per constraint id, then
// "scoring_id"; the rule sets a constraint's column to 1 in every row that
// shares a scoring id with a violating payload row.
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

}  // namespace drift::constraints
