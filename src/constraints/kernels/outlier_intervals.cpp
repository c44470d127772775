/*
 * Builds, from a fit's loc and scale alone, the interval outside which a value counts as an
 * outlier for each distribution; for example norm with loc 10 and scale 2 gives [-2, 22].
 */
#include "constraints/kernels/outlier_intervals.hpp"

namespace drift::constraints {

OutlierInterval uniform_interval(double loc, double scale) { return {loc, loc + scale}; }
OutlierInterval norm_interval(double loc, double scale) { return {loc - 6 * scale, loc + 6 * scale}; }
OutlierInterval expon_interval(double loc, double scale) { return {loc - 0.1 * scale, loc + 9.21 * scale}; }
OutlierInterval beta_interval(double loc, double scale) { return {loc, loc + scale}; }

}  // namespace drift::constraints
