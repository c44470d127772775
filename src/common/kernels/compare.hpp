#pragma once
// Exact comparisons between integers and doubles, as Python compares an int
// with a float (no rounding of the integer to a double). NaN compares false.
#include <cmath>
#include <cstdint>

namespace drift {

using int128 = __int128;

namespace detail {
// Integers below this magnitude are exact in int128 and every bound we
// compare against lies well inside it.
constexpr double kInt128Safe = 1.0e37;
}  // namespace detail

// v < b for a double v and an integer b.
inline bool less(double v, int128 b) {
    if (std::isnan(v)) return false;
    if (v <= -detail::kInt128Safe) return true;
    if (v >= detail::kInt128Safe) return false;
    return static_cast<int128>(std::floor(v)) < b;
}

// v > b for a double v and an integer b.
inline bool greater(double v, int128 b) {
    if (std::isnan(v)) return false;
    if (v >= detail::kInt128Safe) return true;
    if (v <= -detail::kInt128Safe) return false;
    return static_cast<int128>(std::ceil(v)) > b;
}

// v < b for an integer v and a double b.
inline bool less(int128 v, double b) {
    if (std::isnan(b)) return false;
    if (b >= detail::kInt128Safe) return true;
    if (b <= -detail::kInt128Safe) return false;
    return v < static_cast<int128>(std::ceil(b));
}

// v > b for an integer v and a double b.
inline bool greater(int128 v, double b) {
    if (std::isnan(b)) return false;
    if (b <= -detail::kInt128Safe) return true;
    if (b >= detail::kInt128Safe) return false;
    return v > static_cast<int128>(std::floor(b));
}

}  // namespace drift
