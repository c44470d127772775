#pragma once
// Candidate ranking of the correlated-attribute selection.
#include <cstddef>
#include <vector>

namespace drift::bias {

// Positions of the weights strictly above `tau`, largest weight first (stable,
// so equal weights keep their order), at most `keep` of them.
std::vector<std::size_t> rank_candidates(const std::vector<double>& weights, double tau, std::size_t keep);

}  // namespace drift::bias
