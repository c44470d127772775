/*
 * Maps a fitted loc and scale to each distribution's outlier interval and flags the values outside
 * it; norm with loc 10 and scale 2, for example, gives -2 to 22.
 */
#include "constraints/kernels/distribution.hpp"

namespace drift::constraints {

OutlierInterval uniform_interval(double loc, double scale) { return {loc, loc + scale}; }
OutlierInterval norm_interval(double loc, double scale) { return {loc - 6 * scale, loc + 6 * scale}; }
OutlierInterval expon_interval(double loc, double scale) { return {loc - 0.1 * scale, loc + 9.21 * scale}; }
OutlierInterval beta_interval(double loc, double scale) { return {loc, loc + scale}; }

// Writes one flag per value, 1 outside and 0 otherwise, so out needs at least values.size() bytes.
void mark_outside(const OutlierInterval& iv, std::span<const double> values, std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = iv.outside(values[i]) ? 1 : 0;
}
void mark_outside(const OutlierInterval& iv, std::span<const std::int64_t> values, std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = iv.outside(values[i]) ? 1 : 0;
}

}  // namespace drift::constraints
