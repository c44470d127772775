/*
 * Represents doubles and long doubles as exact fractions num/den of big integers, so tests can
 * measure rounding error without rounding. Values come from of() or integer(), are combined with
 * +, -, * and over(), and are compared through the sign of an exact difference. Fractions are
 * never reduced.
 */
#pragma once
// Exact rationals for the kernel tests: the exact values of doubles and long
// doubles, with sums, products and comparisons that do not round.
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/kernels/big_int.hpp"

namespace kernel_tests {

struct Exact {
    drift::BigInt num;
    // compare() relies on every denominator staying positive.
    drift::BigInt den = drift::BigInt::from_u64(1);  // positive

    static drift::BigInt power_of_two(long k) {
        // k/64 + 2 limbs leave a zero limb above the set bit; k=70 gives three limbs with limb 1
        // equal to 1<<6. k must be non-negative, and scaled only passes positive values.
        std::vector<std::uint64_t> limbs(static_cast<std::size_t>(k / 64) + 2, 0);
        limbs[static_cast<std::size_t>(k / 64)] = std::uint64_t{1} << (k % 64);
        return drift::BigInt::from_twos(limbs);
    }
    // mantissa * 2^exponent.
    static Exact scaled(std::uint64_t mantissa, bool negative, long exponent) {
        Exact out;
        out.num = drift::BigInt::from_u64(mantissa);
        if (exponent > 0) out.num = out.num * power_of_two(exponent);
        if (exponent < 0) out.den = power_of_two(-exponent);
        if (negative) out.num = drift::BigInt() - out.num;
        return out;
    }
    static Exact of(long double x) {
        if (x == 0) return {};
        int e = 0;
        const long double f = std::frexp(std::fabs(x), &e);  // in [0.5, 1)
        // The mantissa lies in [2^63, 2^64). For example, x=3 gives f=0.75 and e=2, so mantissa is
        // 3*2^62 and the result is 3*2^62/2^62.
        const auto mantissa = static_cast<std::uint64_t>(std::ldexp(f, 64));
        return scaled(mantissa, x < 0, e - 64);
    }
    static Exact of(double x) { return of(static_cast<long double>(x)); }
    static Exact integer(long long v) {
        // Unsigned subtraction negates LLONG_MIN without signed overflow.
        return scaled(v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), v < 0, 0);
    }

    // Denominators stay positive as products of positives.
    Exact operator+(const Exact& o) const { return {num * o.den + o.num * den, den * o.den}; }
    Exact operator-(const Exact& o) const { return {num * o.den - o.num * den, den * o.den}; }
    Exact operator*(const Exact& o) const { return {num * o.num, den * o.den}; }
    Exact over(std::uint64_t n) const { return {num, den * drift::BigInt::from_u64(n)}; }
    Exact abs() const { return num.sign() < 0 ? Exact{drift::BigInt() - num, den} : *this; }
    int sign() const { return num.sign(); }
};

inline int compare(const Exact& a, const Exact& b) { return (a - b).sign(); }
inline bool operator<(const Exact& a, const Exact& b) { return compare(a, b) < 0; }
inline bool operator==(const Exact& a, const Exact& b) { return compare(a, b) == 0; }

// |approx - exact| <= bound, all exactly.
inline bool within(long double approx, long double bound, const Exact& exact) {
    // The bound is converted exactly too, so the test itself adds no rounding.
    return compare((Exact::of(approx) - exact).abs(), Exact::of(bound)) <= 0;
}

}  // namespace kernel_tests
