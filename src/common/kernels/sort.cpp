/*
 * Sorts int64 and double vectors, optionally carrying a parallel vector of row indices. Values map
 * to unsigned 64-bit keys whose unsigned order matches numeric order. Small inputs use std::sort
 * or std::stable_sort, large ones an 11-bit LSD radix sort in six passes, and int64 values of
 * narrow range a counting sort. Every with-rows path is stable, so equal values keep their rows in
 * input order.
 */
#include "common/kernels/sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <type_traits>

namespace drift {

namespace {

constexpr std::size_t kRadixMin = 4096;
// Six 11-bit digits cover the 64-bit key, since 6 × 11 = 66.
constexpr int kBits = 11;
constexpr int kPasses = (64 + kBits - 1) / kBits;
constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
constexpr std::uint64_t kSign = std::uint64_t{1} << 63;

// Negative doubles flip all bits, which reverses their order, and others set the sign bit so they
// sort above every negative. -0.0 therefore sorts before +0.0.
inline std::uint64_t key_of(double x) {
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b & kSign) ? ~b : (b | kSign);
}
inline double value_of(std::uint64_t k, double) {
    return std::bit_cast<double>((k & kSign) ? (k & ~kSign) : ~k);
}
// Flipping the sign bit maps INT64_MIN to 0 and INT64_MAX to 2^64 - 1.
inline std::uint64_t key_of(std::int64_t x) { return std::bit_cast<std::uint64_t>(x) ^ kSign; }
inline std::int64_t value_of(std::uint64_t k, std::int64_t) { return std::bit_cast<std::int64_t>(k ^ kSign); }

// LSD radix sort of the keys: stable, so with kCarryRows the rows (one per
// key) keep their order among equal keys.
template <bool kCarryRows>
void radix_sort_keys(std::vector<std::uint64_t>& keys, std::vector<std::uint32_t>* rows) {
    const std::size_t n = keys.size();
    // All six digit histograms are filled in a single pass over the keys.
    std::array<std::array<std::size_t, kMask + 1>, kPasses> counts{};
    for (std::uint64_t k : keys)
        for (int p = 0; p < kPasses; ++p) ++counts[p][(k >> (p * kBits)) & kMask];
    std::vector<std::uint64_t> tmp_keys(n);
    std::vector<std::uint32_t> tmp_rows(kCarryRows ? n : 0);
    for (int p = 0; p < kPasses; ++p) {
        auto& c = counts[p];
        // A digit shared by every key leaves the order as it is.
        if (c[(keys[0] >> (p * kBits)) & kMask] == n) continue;
        std::size_t sum = 0;
        // An exclusive prefix sum turns the counts into each bucket's start position.
        for (auto& x : c) {
            const std::size_t v = x;
            x = sum;
            sum += v;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = c[(keys[i] >> (p * kBits)) & kMask]++;
            tmp_keys[at] = keys[i];
            if constexpr (kCarryRows) tmp_rows[at] = (*rows)[i];
        }
        keys.swap(tmp_keys);
        if constexpr (kCarryRows) rows->swap(tmp_rows);
    }
}

template <class T>
void sort_impl(std::vector<T>& values) {
    if (values.size() < kRadixMin) {
        std::sort(values.begin(), values.end());
        return;
    }
    std::vector<std::uint64_t> keys(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) keys[i] = key_of(values[i]);
    radix_sort_keys<false>(keys, nullptr);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = value_of(keys[i], T{});
}

// Counting sort carrying the rows, for integers of a range narrower than
// `range_limit`; false (nothing moved) otherwise.
bool counting_sort_with_rows(std::vector<std::int64_t>& values, std::vector<std::uint32_t>& rows,
                             std::size_t range_limit) {
    // Trace for values {5, 7, 5} with rows {a, b, c}: lo is 5 and start becomes [0, 2, 2, 3].
    // Placing gives rows {a, c, b} and values {5, 5, 7}.
    const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
    const auto lo = static_cast<std::uint64_t>(*lo_it);
    const std::uint64_t range = static_cast<std::uint64_t>(*hi_it) - lo;
    if (range >= range_limit) return false;
    std::vector<std::size_t> start(static_cast<std::size_t>(range) + 2, 0);
    for (std::int64_t v : values) ++start[static_cast<std::uint64_t>(v) - lo + 1];
    for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<std::uint32_t> placed(rows.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        placed[start[static_cast<std::uint64_t>(values[i]) - lo]++] = rows[i];
    rows.swap(placed);
    // start[k] now ends bucket k: rewrite the values bucket by bucket.
    std::size_t pos = 0;
    for (std::size_t k = 0; k + 1 < start.size(); ++k) {
        const auto v = static_cast<std::int64_t>(lo + k);
        for (; pos < start[k]; ++pos) values[pos] = v;
    }
    return true;
}

template <class T>
void sort_with_rows_impl(std::vector<T>& values, std::vector<std::uint32_t>& rows) {
    const std::size_t n = values.size();
    if (n < 2) return;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        // The range limit is min(2n + 1024, 2^18), so the bucket array stays proportional to the
        // input.
        if (counting_sort_with_rows(values, rows, std::min<std::size_t>(2 * n + 1024, std::size_t{1} << 18)))
            return;
    }
    std::vector<std::uint64_t> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = key_of(values[i]);
    // Small inputs stable-sort an index permutation by key, then gather values and rows through
    // it.
    if (n < kRadixMin) {
        std::vector<std::uint32_t> order(n);
        for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
        std::vector<std::uint32_t> sorted_rows(n);
        for (std::size_t i = 0; i < n; ++i) {
            values[i] = value_of(keys[order[i]], T{});
            sorted_rows[i] = rows[order[i]];
        }
        rows.swap(sorted_rows);
        return;
    }
    radix_sort_keys<true>(keys, &rows);
    for (std::size_t i = 0; i < n; ++i) values[i] = value_of(keys[i], T{});
}

}  // namespace

void sort_with_rows(std::vector<double>& values, std::vector<std::uint32_t>& rows) {
    sort_with_rows_impl(values, rows);
}
void sort_with_rows(std::vector<std::int64_t>& values, std::vector<std::uint32_t>& rows) {
    sort_with_rows_impl(values, rows);
}

// An empty span counts as sorted. Otherwise this counts each value's occurrences and rewrites the
// span in order, so {3, 1, 3} becomes {1, 3, 3}.
bool counting_sort(std::span<std::int64_t> values, std::size_t range_limit) {
    if (values.empty()) return true;
    const auto [lo_it, hi_it] = std::minmax_element(values.begin(), values.end());
    const std::int64_t lo = *lo_it;
    // Unsigned difference: exact even across the whole int64 range.
    const std::uint64_t range = static_cast<std::uint64_t>(*hi_it) - static_cast<std::uint64_t>(lo);
    if (range >= range_limit) return false;
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(range) + 1, 0);
    for (std::int64_t v : values) ++counts[static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(lo)];
    std::size_t pos = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const std::int64_t v = static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + k);
        for (std::uint32_t c = counts[k]; c > 0; --c) values[pos++] = v;
    }
    return true;
}

// Below kRadixMin values go to std::sort; above it they take the radix sort over their keys.
void sort_values(std::vector<double>& values) { sort_impl(values); }
void sort_values(std::vector<std::int64_t>& values) { sort_impl(values); }

}  // namespace drift
