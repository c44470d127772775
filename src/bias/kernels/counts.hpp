#pragma once
// Counting kernels behind the share maps of the group mapper.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace drift::bias {

struct CodeCount {
    std::int64_t code;
    std::int64_t count;
    std::int64_t first_row;  // the first of `rows` holding the code
};

// Codes present among `rows` (codes < 0 are missing and skipped), ordered the
// way value counts order them: larger count first; equal counts by first
// appearance among `rows`, or by code when `by_code` (category order).
// At most `limit` entries.
std::vector<CodeCount> ranked_codes(const std::int64_t* codes, std::size_t n_codes,
                                    const std::vector<std::int64_t>& rows, bool by_code, std::size_t limit);

// Positions 0..n-1 of `counts` ordered by count, largest first, stably;
// at most `limit` of them.
std::vector<std::size_t> ranked_positions(const std::vector<std::int64_t>& counts, std::size_t limit);

}  // namespace drift::bias
