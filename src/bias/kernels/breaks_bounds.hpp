#pragma once
// The error model of the natural-breaks kernel (breaks_errors.md): a value
// together with a rigorous bound on its distance from the exact value it
// stands for, and the moments of a set of runs built from such values. The
// fast pass works in doubles, in units of one segment of the column; where a
// value leaves the range of doubles it is carried in long doubles, in
// absolute units (whose exponent range holds every square of a double).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace drift::bias {

template <class T>
struct Rounding;
// unit: the relative rounding of one operation. under: the absolute slack for
// the products and quotients that underflow (sixteen of them at most in one
// bound).
template <>
struct Rounding<double> {
    static constexpr double unit = 0x1p-53;
    static constexpr double under = 0x1p-1070;
};
template <>
struct Rounding<long double> {
    static constexpr long double unit = 0x1p-64L;
    static constexpr long double under = 0x1p-16440L;
};

inline constexpr double kUnit = Rounding<double>::unit;
inline constexpr double kUnder = Rounding<double>::under;
inline constexpr double kInf = std::numeric_limits<double>::infinity();
// A bound is computed in a few rounded operations (sixteen at most); growing
// it by this factor covers their rounding.
inline constexpr double kGrow = 1.0 + 0x1p-48;

// |exact - v| <= e. A value beyond the range of its type has e infinite.
template <class T>
struct Bounded {
    T v = 0;
    T e = 0;
};

template <class T>
Bounded<T> checked(T v, T e) {
    if (!std::isfinite(v) || !std::isfinite(e)) return {v, std::numeric_limits<T>::infinity()};
    return {v, e};
}

template <class T>
Bounded<T> operator+(Bounded<T> a, Bounded<T> b) {
    const T v = a.v + b.v;
    return checked<T>(v, (a.e + b.e + Rounding<T>::unit * std::fabs(v)) * T(kGrow));
}
template <class T>
Bounded<T> operator-(Bounded<T> a, Bounded<T> b) {
    const T v = a.v - b.v;
    return checked<T>(v, (a.e + b.e + Rounding<T>::unit * std::fabs(v)) * T(kGrow));
}
template <class T>
Bounded<T> operator-(Bounded<T> a) {
    return {-a.v, a.e};
}
template <class T>
Bounded<T> operator*(Bounded<T> a, Bounded<T> b) {
    const T v = a.v * b.v;
    if (!std::isfinite(v) || !std::isfinite(a.e) || !std::isfinite(b.e)) return checked<T>(v, a.e + b.e);
    return checked<T>(v, (std::fabs(a.v) * b.e + std::fabs(b.v) * a.e + a.e * b.e + Rounding<T>::unit * std::fabs(v) +
                          Rounding<T>::under) *
                             T(kGrow));
}
// Division by an exact count n >= 1.
template <class T>
Bounded<T> operator/(Bounded<T> a, T n) {
    const T v = a.v / n;
    return checked<T>(v, (a.e / n + Rounding<T>::unit * std::fabs(v) + Rounding<T>::under) * T(kGrow));
}
// A count or a ratio of counts rounded `ops` times.
template <class T>
Bounded<T> rounded(T v, int ops) {
    return {v, T(ops) * T(1.0 + 0x1p-40) * Rounding<T>::unit * std::fabs(v)};
}

// 2^k for k in [-1022, 1023] (doubles) or [-16382, 16383] (long doubles),
// built from its bits (the library's ldexp is far slower).
inline double power_of_two(double, int k) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}
inline long double power_of_two(long double, int k) {
    if constexpr (std::numeric_limits<long double>::digits == 64) {
        // x87 extended: 64-bit significand with its leading one, then the
        // biased exponent.
        struct Bits {
            std::uint64_t significand;
            std::uint16_t exponent;
        };
        Bits b{std::uint64_t{1} << 63, static_cast<std::uint16_t>(k + 16383)};
        long double out = 0;
        std::memcpy(&out, &b, 10);
        return out;
    } else {
        return std::ldexp(1.0L, k);
    }
}

// Multiplication by 2^k, exact unless the result leaves the normal range; in
// at most two steps, so that each factor is a number of the type.
template <class T>
T times_power(T x, int k) {
    constexpr int reach = std::numeric_limits<T>::max_exponent - 2;
    if (k == 0) return x;
    if (k >= -reach && k <= reach) return x * power_of_two(T(0), k);
    const int a = k < 0 ? -reach : reach;
    const int b = std::clamp(k - a, -reach, reach);
    return x * power_of_two(T(0), a) * power_of_two(T(0), b);
}
template <class T>
Bounded<T> times_power(Bounded<T> x, int k) {
    if (k == 0) return x;
    const T slack = k < 0 ? Rounding<T>::under : T(0);
    return checked<T>(times_power(x.v, k), times_power(x.e, k) + slack);
}

// Count, mean and within sum of squares of a set of runs, the mean as an
// offset from some anchor.
template <class T>
struct Moments {
    T count = 0;
    Bounded<T> mean;
    Bounded<T> within;

    bool finite() const { return std::isfinite(mean.e) && std::isfinite(within.e); }
};

// The union of two sets of runs whose means are taken about one anchor
// (Chan's update).
template <class T>
Moments<T> combine(const Moments<T>& a, const Moments<T>& b) {
    if (a.count == 0) return b;
    if (b.count == 0) return a;
    Moments<T> out;
    out.count = a.count + b.count;
    if (!a.finite() || !b.finite()) {
        const T inf = std::numeric_limits<T>::infinity();
        out.mean = {a.mean.v, inf};
        out.within = {inf, inf};
        return out;
    }
    const Bounded<T> diff = b.mean - a.mean;
    out.mean = a.mean + diff * rounded<T>(b.count / out.count, 1);
    out.within = (a.within + b.within) + rounded<T>(a.count * b.count / out.count, 2) * (diff * diff);
    return out;
}

// The same runs about an anchor `shift` below the current one.
template <class T>
Moments<T> shifted(Moments<T> m, Bounded<T> shift) {
    m.mean = m.mean + shift;
    return m;
}

// The same runs in units 2^k times the current ones (offsets; costs 2^2k).
template <class T>
Moments<T> rescaled(Moments<T> m, int k) {
    m.mean = times_power(m.mean, -k);
    m.within = times_power(m.within, -2 * k);
    return m;
}

}  // namespace drift::bias
