/*
 * Builds row-index lists for the selection helpers: a mask filter, a code filter and the full
 * range, each keeping the input order.
 */
#include "bias/kernels/select.hpp"

#include <numeric>

namespace drift::bias {

std::vector<std::int64_t> rows_in_mask(const std::uint8_t* mask, const std::vector<std::int64_t>& rows) {
    std::vector<std::int64_t> out;
    // The mask is read at position k, not at the row number, so it must have at least rows.size()
    // entries.
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (mask[k]) out.push_back(rows[k]);
    return out;
}

std::vector<std::int64_t> rows_with_code(const std::int64_t* codes, const std::vector<std::int64_t>& rows,
                                         std::int64_t code) {
    std::vector<std::int64_t> out;
    for (std::int64_t r : rows)
        if (codes[r] == code) out.push_back(r);
    return out;
}

std::vector<std::int64_t> all_rows(std::size_t n) {
    std::vector<std::int64_t> out(n);
    std::iota(out.begin(), out.end(), std::int64_t{0});
    return out;
}

}  // namespace drift::bias
