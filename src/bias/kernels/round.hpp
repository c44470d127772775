#pragma once
// Python's round(x, ndigits) for floats and ndigits >= 0, computed natively.
namespace drift::bias {

// round(x, ndigits) for ndigits >= 0: the double's exact value to the nearest
// multiple of 10**-ndigits, ties to the even last digit (a zero result keeps
// the sign of x); inf and nan come back unchanged, and so does x for
// ndigits > 323, as in Python.
// A negative ndigits counts as 0 (a whole number): Python would round to
// tens, hundreds, ... instead (round(1250.0, -2) is 1200.0, this gives
// 1250.0). Every caller passes a fixed positive count.
double py_round(double x, int ndigits);

}  // namespace drift::bias
