#include "bias/kernels/round.hpp"

#include <charconv>
#include <cmath>

namespace drift::bias {

double py_round(double x, int ndigits) {
    if (!std::isfinite(x) || x == 0.0) return x;
    if (ndigits > 323) return x;
    // Fixed notation with a given precision is correctly rounded from the exact
    // binary value (half to even on exact ties), which is what Python does.
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::fixed, ndigits < 0 ? 0 : ndigits);
    if (res.ec != std::errc()) return x;
    double out = 0.0;
    std::from_chars(buf, res.ptr, out);
    if (out == 0.0) out = std::copysign(0.0, x);
    return out;
}

}  // namespace drift::bias
