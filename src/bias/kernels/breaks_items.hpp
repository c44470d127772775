#pragma once
// Sorted items as the natural-breaks kernel reads them: in doubles for the
// fast costs (a difference of two items rounded once), in long doubles
// where doubles overflow, as exact integers for the decisions, and whether an
// item starts a new run of equal values.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace drift::bias {

// value = (negative ? -1 : 1) * magnitude * 2^exponent.
struct ExactParts {
    bool negative;
    std::uint64_t magnitude;
    int exponent;
};

struct DoubleItems {
    std::span<const double> v;
    std::size_t size() const { return v.size(); }
    double value(std::size_t i) const { return v[i]; }
    double difference(std::size_t i, std::size_t j) const { return v[i] - v[j]; }
    // Exact: a long double holds every double.
    long double wide(std::size_t i) const { return v[i]; }
    bool starts_run(std::size_t i) const { return v[i] != v[i - 1]; }
    bool descends(std::size_t i) const { return v[i] < v[i - 1]; }
    // Odd magnitudes, so that the lowest exponent of a column divides every value.
    ExactParts exact(std::size_t i) const {
        const auto bits = std::bit_cast<std::uint64_t>(v[i]);
        const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
        std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
        if (biased != 0) mantissa |= std::uint64_t{1} << 52;
        if (mantissa == 0) return {false, 0, 0};
        const int zeros = std::countr_zero(mantissa);
        return {(bits >> 63) != 0, mantissa >> zeros, (biased != 0 ? biased : 1) - 1075 + zeros};
    }
};

// int64 or uint64 items: equal, ordered and costed as the integers they are.
template <class T>
struct IntegerItems {
    std::span<const T> v;
    std::size_t size() const { return v.size(); }
    double value(std::size_t i) const { return static_cast<double>(v[i]); }
    double difference(std::size_t i, std::size_t j) const {
        return static_cast<double>(static_cast<__int128>(v[i]) - static_cast<__int128>(v[j]));
    }
    // Exact: a long double holds 64 bits.
    long double wide(std::size_t i) const { return static_cast<long double>(v[i]); }
    bool starts_run(std::size_t i) const { return v[i] != v[i - 1]; }
    bool descends(std::size_t i) const { return v[i] < v[i - 1]; }
    ExactParts exact(std::size_t i) const {
        const T x = v[i];
        if constexpr (std::is_signed_v<T>)
            if (x < 0) return {true, std::uint64_t{0} - static_cast<std::uint64_t>(x), 0};
        return {false, static_cast<std::uint64_t>(x), 0};
    }
};

// Doubles converted from another type, in which equality is decided:
// differs[i - 1] is set when item i differs from item i - 1 in that type.
struct FlaggedItems : DoubleItems {
    std::span<const std::uint8_t> differs;
    bool starts_run(std::size_t i) const { return differs[i - 1] != 0; }
};

}  // namespace drift::bias
