/*
 * Keeps the positions whose weight is strictly above tau, orders them by descending weight with a
 * stable sort, then cuts the list to at most keep entries.
 */
#include "bias/kernels/proxy.hpp"

#include <algorithm>

namespace drift::bias {

std::vector<std::size_t> rank_candidates(const std::vector<double>& weights, double tau, std::size_t keep) {
    std::vector<std::size_t> out;
    for (std::size_t k = 0; k < weights.size(); ++k)
        if (weights[k] > tau) out.push_back(k);
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return weights[a] > weights[b]; });
    if (out.size() > keep) out.resize(keep);
    return out;
}

}  // namespace drift::bias
