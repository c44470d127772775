/*
 * Finds a sample's extremes and derives the closed-form uniform and exponential loc and scale from
 * them, giving nothing where the result might not equal numpy's.
 */
#include "constraints/kernels/fits.hpp"

#include <cmath>

namespace drift::constraints {

std::optional<Extremes<double>> finite_extremes(std::span<const double> values) {
    if (values.empty()) return std::nullopt;
    Extremes<double> e{values[0], values[0]};
    // Since -0.0 == 0.0, a later zero never replaces an extreme that is a zero, so both signs are
    // noted to tell when the kept sign is arbitrary.
    bool positive_zero = false, negative_zero = false;
    for (const double v : values) {
        if (!std::isfinite(v)) return std::nullopt;
        if (v < e.min) e.min = v;
        if (v > e.max) e.max = v;
        if (v == 0.0) (std::signbit(v) ? negative_zero : positive_zero) = true;
    }
    const bool both_zeros = positive_zero && negative_zero;
    // With {-0.0, 0.0, 3} the minimum's sign is unknown; with {-1, -0.0, 0.0} the minimum is -1
    // and known.
    e.min_sign_unknown = both_zeros && e.min == 0.0;
    e.max_sign_unknown = both_zeros && e.max == 0.0;
    return e;
}

std::optional<Extremes<std::int64_t>> finite_extremes(std::span<const std::int64_t> values) {
    if (values.empty()) return std::nullopt;
    Extremes<std::int64_t> e{values[0], values[0]};
    for (const std::int64_t v : values) {
        if (v < e.min) e.min = v;
        if (v > e.max) e.max = v;
    }
    return e;
}

std::optional<LocScale> uniform_fit(const Extremes<double>& e) {
    if (e.min_sign_unknown || e.max_sign_unknown) return std::nullopt;
    return LocScale{e.min, e.max - e.min};
}

std::optional<LocScale> uniform_fit(const Extremes<std::int64_t>& e) {
    std::int64_t ptp = 0;
    // The builtin reports overflow, e.g. max 1 and min INT64_MIN, where numpy would wrap around.
    if (__builtin_sub_overflow(e.max, e.min, &ptp)) return std::nullopt;
    return LocScale{static_cast<double>(e.min), static_cast<double>(ptp)};
}

std::optional<LocScale> expon_fit(const Extremes<double>& e, double mean) {
    if (e.min_sign_unknown) return std::nullopt;
    return LocScale{e.min, mean - e.min};
}

std::optional<LocScale> expon_fit(const Extremes<std::int64_t>& e, double mean) {
    // numpy takes the integer minimum as a double in mean - min.
    const double loc = static_cast<double>(e.min);
    return LocScale{loc, mean - loc};
}

}  // namespace drift::constraints
