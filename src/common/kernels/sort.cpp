#include "common/kernels/sort.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace drift::core {

namespace {

constexpr std::size_t kRadixMin = 4096;
constexpr int kBits = 11;
constexpr int kPasses = (64 + kBits - 1) / kBits;
constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
constexpr std::uint64_t kSign = std::uint64_t{1} << 63;

inline std::uint64_t key_of(double x) {
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b & kSign) ? ~b : (b | kSign);
}
inline double value_of(std::uint64_t k, double) {
    return std::bit_cast<double>((k & kSign) ? (k & ~kSign) : ~k);
}
inline std::uint64_t key_of(std::int64_t x) { return std::bit_cast<std::uint64_t>(x) ^ kSign; }
inline std::int64_t value_of(std::uint64_t k, std::int64_t) { return std::bit_cast<std::int64_t>(k ^ kSign); }

void radix_sort_keys(std::vector<std::uint64_t>& keys) {
    const std::size_t n = keys.size();
    std::array<std::array<std::size_t, kMask + 1>, kPasses> counts{};
    for (std::uint64_t k : keys)
        for (int p = 0; p < kPasses; ++p) ++counts[p][(k >> (p * kBits)) & kMask];
    std::vector<std::uint64_t> tmp(n);
    for (int p = 0; p < kPasses; ++p) {
        auto& c = counts[p];
        // A digit shared by every key leaves the order as it is.
        if (c[(keys[0] >> (p * kBits)) & kMask] == n) continue;
        std::size_t sum = 0;
        for (auto& x : c) {
            const std::size_t v = x;
            x = sum;
            sum += v;
        }
        for (std::uint64_t k : keys) tmp[c[(k >> (p * kBits)) & kMask]++] = k;
        keys.swap(tmp);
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
    radix_sort_keys(keys);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = value_of(keys[i], T{});
}

}  // namespace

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

void sort_values(std::vector<double>& values) { sort_impl(values); }
void sort_values(std::vector<std::int64_t>& values) { sort_impl(values); }

}  // namespace drift::core
