#pragma once
// Python's round(x, ndigits) for floats, computed natively.
namespace drift::bias {

// round(x, ndigits): the double's exact value to the nearest multiple of
// 10**-ndigits, ties to the even last digit; inf and nan come back unchanged.
double py_round(double x, int ndigits);

}  // namespace drift::bias
