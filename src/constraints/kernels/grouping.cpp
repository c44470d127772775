/*
 * Splits rows and numeric values by category code with counting sorts, and finds rare pairs of
 * categories across two coded columns. group_values places each grouped row's value, optionally
 * once walking the rows in order, then once walking the column's ascending order, so each group
 * comes out in training order and sorted with no sort of its own. rare_pairs compares JointCounts'
 * observed pair counts with expected_joint_count's independence estimate.
 */
#include "constraints/kernels/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace drift::constraints {

namespace {

// Dense joint tables up to this many cells (32 MiB of counts); beyond that a
// sorted list of the pairs that occur.
constexpr std::size_t kDenseCells = std::size_t{1} << 22;

// Negative codes, such as -1 for missing or unlisted values, and codes at or past n fall outside.
bool in_range(std::int32_t code, std::size_t n) { return code >= 0 && static_cast<std::size_t>(code) < n; }

// The group of every row in the narrowest type that holds the groups, so
// that the lookups of the ascending pass stay in cache; `none` for no group.
// The loops work on raw pointers: through the vectors the compiler reloads
// their storage after every store.
template <class G, class T>
GroupedValues<T> group_values_as(std::span<const T> values, std::span<const std::uint8_t> missing,
                                 std::span<const std::uint32_t> ascending_rows, std::span<const std::int32_t> codes,
                                 std::span<const std::int32_t> group_of_code, std::size_t n_groups,
                                 bool with_row_order) {
    // The largest value of G marks a row with no group; group_values_impl picks G so every group
    // index stays below it.
    constexpr G none = std::numeric_limits<G>::max();
    // Rows past the shortest of the three spans are ignored, and entries of ascending_rows at or
    // past n are skipped below.
    const std::size_t n = std::min({values.size(), missing.size(), codes.size()});
    FilledVector<G> group_storage(n);
    G* const group = group_storage.data();
    std::vector<std::size_t> counts(n_groups, 0);
    {
        std::size_t* const count = counts.data();
        const std::int32_t* const code = codes.data();
        const std::uint8_t* const miss = missing.data();
        const std::int32_t* const of_code = group_of_code.data();
        const std::size_t n_codes = group_of_code.size();
        for (std::size_t r = 0; r < n; ++r) {
            G g = none;
            const std::int32_t c = code[r];
            // A row joins a group only if it is not missing, its code indexes group_of_code and
            // the mapped group is below n_groups; counts are tallied in the same pass.
            if (!miss[r] && in_range(c, n_codes)) {
                const std::int32_t k = of_code[static_cast<std::size_t>(c)];
                if (in_range(k, n_groups)) {
                    g = static_cast<G>(k);
                    ++count[g];
                }
            }
            group[r] = g;
        }
    }
    GroupedValues<T> out;
    out.offsets.assign(n_groups + 1, 0);
    // Prefix sums: counts {2, 0, 3} give offsets {0, 2, 2, 5}, so group 1 is empty and group 2
    // fills positions 2 to 4.
    for (std::size_t k = 0; k < n_groups; ++k) out.offsets[k + 1] = out.offsets[k] + counts[k];
    const std::size_t total = out.offsets[n_groups];
    const T* const value = values.data();
    std::vector<std::size_t> next_storage(out.offsets.begin(), out.offsets.end() - 1);
    std::size_t* const next = next_storage.data();
    if (with_row_order) {
        out.in_row_order.resize(total);
        T* const dst = out.in_row_order.data();
        for (std::size_t r = 0; r < n; ++r) {
            const G g = group[r];
            if (g != none) dst[next[g]++] = value[r];
        }
        // Rewinds the cursors so the ascending pass fills the same slots again.
        std::copy(out.offsets.begin(), out.offsets.end() - 1, next);
    }
    out.ascending.resize(total);
    T* const dst = out.ascending.data();
    const std::uint32_t* const rows = ascending_rows.data();
    const std::size_t m = ascending_rows.size();
    // The rows come in value order, scattered over the column: fetch ahead.
    constexpr std::size_t kAhead = 16;
    // Because ascending_rows are visited in value order and placed in order of arrival, each
    // group's slice ends up ascending without a sort.
    for (std::size_t i = 0; i < m; ++i) {
        if (i + kAhead < m && rows[i + kAhead] < n) {
            __builtin_prefetch(group + rows[i + kAhead]);
            __builtin_prefetch(value + rows[i + kAhead]);
        }
        const std::uint32_t row = rows[i];
        if (row >= n) continue;
        const G g = group[row];
        if (g != none) dst[next[g]++] = value[row];
    }
    return out;
}

template <class T>
GroupedValues<T> group_values_impl(std::span<const T> values, std::span<const std::uint8_t> missing,
                                   std::span<const std::uint32_t> ascending_rows, std::span<const std::int32_t> codes,
                                   std::span<const std::int32_t> group_of_code, std::size_t n_groups,
                                   bool with_row_order) {
    // With n_groups below the type's maximum, every index 0 to n_groups - 1 stays below none; e.g.
    // 254 groups use uint8, 255 use uint16.
    if (n_groups < std::numeric_limits<std::uint8_t>::max())
        return group_values_as<std::uint8_t>(values, missing, ascending_rows, codes, group_of_code, n_groups,
                                             with_row_order);
    if (n_groups < std::numeric_limits<std::uint16_t>::max())
        return group_values_as<std::uint16_t>(values, missing, ascending_rows, codes, group_of_code, n_groups,
                                              with_row_order);
    return group_values_as<std::uint32_t>(values, missing, ascending_rows, codes, group_of_code, n_groups,
                                          with_row_order);
}

}  // namespace

GroupedValues<double> group_values(std::span<const double> values, std::span<const std::uint8_t> missing,
                                   std::span<const std::uint32_t> ascending_rows,
                                   std::span<const std::int32_t> codes, std::span<const std::int32_t> group_of_code,
                                   std::size_t n_groups, bool with_row_order) {
    return group_values_impl(values, missing, ascending_rows, codes, group_of_code, n_groups, with_row_order);
}

GroupedValues<std::int64_t> group_values(std::span<const std::int64_t> values, std::span<const std::uint8_t> missing,
                                         std::span<const std::uint32_t> ascending_rows,
                                         std::span<const std::int32_t> codes,
                                         std::span<const std::int32_t> group_of_code, std::size_t n_groups,
                                         bool with_row_order) {
    return group_values_impl(values, missing, ascending_rows, codes, group_of_code, n_groups, with_row_order);
}

RowGroups group_rows(std::span<const std::int32_t> codes, std::size_t n_groups) {
    RowGroups g;
    g.offsets.assign(n_groups + 1, 0);
    // Counts each code at offsets[c + 1], then prefix sums turn the counts into start positions;
    // out-of-range codes are dropped.
    for (std::int32_t c : codes)
        if (in_range(c, n_groups)) ++g.offsets[static_cast<std::size_t>(c) + 1];
    for (std::size_t c = 0; c < n_groups; ++c) g.offsets[c + 1] += g.offsets[c];
    g.rows.resize(g.offsets[n_groups]);
    std::vector<std::size_t> next(g.offsets.begin(), g.offsets.end() - 1);
    // Rows are visited ascending, so each group's rows come out ascending.
    for (std::size_t r = 0; r < codes.size(); ++r) {
        const std::int32_t c = codes[r];
        if (in_range(c, n_groups)) g.rows[next[static_cast<std::size_t>(c)]++] = r;
    }
    return g;
}

void sort_distinct_rows(std::vector<std::size_t>& rows) {
    if (rows.empty()) return;
    // span is one past the largest row; 100 rows with largest 9999 are sorted (100 < 625), while
    // 1000 such rows are flagged in a span-long array.
    const std::size_t span = *std::max_element(rows.begin(), rows.end()) + 1;
    if (rows.size() < span / 16) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        return;
    }
    std::vector<std::uint8_t> held(span, 0);
    for (std::size_t r : rows) held[r] = 1;
    rows.clear();
    for (std::size_t r = 0; r < span; ++r)
        if (held[r]) rows.push_back(r);
}

JointCounts::JointCounts(std::span<const std::int32_t> a, std::span<const std::int32_t> b, std::size_t n_a,
                         std::size_t n_b)
    : n_b_(n_b) {
    const std::size_t n = std::min(a.size(), b.size());
    // Dense when n_a × n_b is at most kDenseCells, tested by division so the product cannot
    // overflow; n_b of 0 gives an empty dense table.
    dense_ = n_b == 0 || n_a <= kDenseCells / n_b;
    if (dense_) {
        table_.assign(n_a * n_b, 0);
        for (std::size_t r = 0; r < n; ++r)
            if (in_range(a[r], n_a) && in_range(b[r], n_b))
                ++table_[static_cast<std::size_t>(a[r]) * n_b + static_cast<std::size_t>(b[r])];
        return;
    }
    std::vector<std::uint64_t> keys;
    keys.reserve(n);
    for (std::size_t r = 0; r < n; ++r)
        if (in_range(a[r], n_a) && in_range(b[r], n_b))
            keys.push_back(static_cast<std::uint64_t>(a[r]) * n_b + static_cast<std::uint64_t>(b[r]));
    std::sort(keys.begin(), keys.end());
    // Counts each run of equal sorted keys, storing the key once with its run length.
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i;
        while (j < keys.size() && keys[j] == keys[i]) ++j;
        keys_.push_back(keys[i]);
        counts_.push_back(static_cast<std::int64_t>(j - i));
        i = j;
    }
}

std::int64_t JointCounts::operator()(std::size_t a, std::size_t b) const {
    // a and b must be below n_a and n_b; the sparse lookup binary-searches the key and gives 0 for
    // a pair never seen.
    if (dense_) return table_[a * n_b_ + b];
    const std::uint64_t key = static_cast<std::uint64_t>(a) * n_b_ + b;
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    return (it != keys_.end() && *it == key) ? counts_[static_cast<std::size_t>(it - keys_.begin())] : 0;
}

double expected_joint_count(std::int64_t count_a, std::int64_t count_b, std::int64_t n, double proportion) {
    const double dn = static_cast<double>(n);
    const double support_a = static_cast<double>(count_a) / dn;
    const double support_b = static_cast<double>(count_b) / dn;
    const double product = support_a * support_b;
    const double scaled = product * proportion;
    // E.g. counts 50 and 40 of n = 100, proportion 1: 0.5 × 0.4 = 0.2, times 1 is 0.2, times 100
    // is about 20, truncated to 20.
    return std::trunc(scaled * dn);
}

double rare_lower_threshold(std::int64_t n) { return std::trunc(0.02 * static_cast<double>(n)); }

std::vector<std::vector<std::size_t>> rare_pairs(std::span<const std::int64_t> counts_a,
                                                 std::span<const std::int64_t> counts_b, std::int64_t n,
                                                 const JointCounts& joint, double proportion) {
    // One list of target positions per source category, empty when none is rare.
    std::vector<std::vector<std::size_t>> out(counts_a.size());
    // Since expected is integral, a pair needs 3 ≤ expected < lower, so with n below 200 (lower at
    // most 3) no pair is rare.
    const double lower = rare_lower_threshold(n);
    // The expected count grows with each count only while counts and the
    // proportion are non-negative; otherwise every pair is evaluated.
    const bool monotone = proportion >= 0 && n > 0 &&
                          std::all_of(counts_a.begin(), counts_a.end(), [](auto c) { return c >= 0; }) &&
                          std::all_of(counts_b.begin(), counts_b.end(), [](auto c) { return c >= 0; });
    std::vector<std::size_t> by_count(counts_b.size());
    std::iota(by_count.begin(), by_count.end(), std::size_t{0});
    // Targets by count, highest first; the stable sort keeps equal counts in index order. Left
    // unsorted when not monotone, since every target is checked then.
    if (monotone)
        std::stable_sort(by_count.begin(), by_count.end(),
                         [&](std::size_t x, std::size_t y) { return counts_b[x] > counts_b[y]; });
    for (std::size_t s = 0; s < counts_a.size(); ++s) {
        for (std::size_t t : by_count) {
            const double expected = expected_joint_count(counts_a[s], counts_b[t], n, proportion);
            // A NaN expected also fails this test. In the monotone case later targets have no
            // higher count, so their expected counts are no larger and the walk stops.
            if (!(expected > kRareUpperThreshold)) {
                if (monotone) break;
                continue;
            }
            if (expected < lower && static_cast<double>(joint(s, t)) < expected) out[s].push_back(t);
        }
        // The walk went by count, so the targets are put back in ascending position order.
        std::sort(out[s].begin(), out[s].end());
    }
    return out;
}

}  // namespace drift::constraints
