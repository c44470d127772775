/*
 * Ranks codes by how often they occur among chosen rows, and ranks positions by their counts,
 * largest first. ranked_codes counts in one pass over `rows`, noting where each code first
 * appears, then sorts only the prefix it returns.
 */
#include "bias/kernels/counts.hpp"

#include <algorithm>
#include <numeric>

namespace drift::bias {

std::vector<CodeCount> ranked_codes(const std::int64_t* codes, std::size_t n_codes,
                                    const std::vector<std::int64_t>& rows, bool by_code, std::size_t limit) {
    std::vector<std::int64_t> count(n_codes, 0);
    std::vector<std::int64_t> first(n_codes, 0);
    std::vector<std::int64_t> present;
    // pos advances for every row, skipped ones too, so first[c] is an index into `rows`; it is
    // used for tie order and for first_row below.
    std::int64_t pos = 0;
    for (std::int64_t r : rows) {
        const std::int64_t c = codes[r];
        // Codes outside 0..n_codes-1 are skipped uncounted, the missing negative codes among them.
        if (c >= 0 && static_cast<std::size_t>(c) < n_codes) {
            if (count[c]++ == 0) {
                first[c] = pos;
                present.push_back(c);
            }
        }
        ++pos;
    }
    auto tie = [&](std::int64_t c) { return by_code ? c : first[c]; };
    auto before = [&](std::int64_t a, std::int64_t b) {
        if (count[a] != count[b]) return count[a] > count[b];
        return tie(a) < tie(b);
    };
    // Only the first `keep` entries are ordered; a limit of 0 or no present codes gives an empty
    // result.
    const std::size_t keep = std::min(limit, present.size());
    std::partial_sort(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(keep), present.end(), before);
    std::vector<CodeCount> out;
    out.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) {
        const std::int64_t c = present[k];
        out.push_back({c, count[c], rows[static_cast<std::size_t>(first[c])]});
    }
    return out;
}

std::vector<std::size_t> ranked_positions(const std::vector<std::int64_t>& counts, std::size_t limit) {
    std::vector<std::size_t> order(counts.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // stable_sort keeps equal counts in position order, so ties fall to the lower position.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    if (order.size() > limit) order.resize(limit);
    return order;
}

}  // namespace drift::bias
