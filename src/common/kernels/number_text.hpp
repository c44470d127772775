#pragma once
// Python's str() of ints and floats, computed natively.
#include <cstdint>
#include <string>

namespace drift {

// str(float(x)): shortest round-trip digits, ".0" on whole values,
// exponent form below 1e-4 and from 1e16, "inf", "-inf", "nan".
std::string float_text(double x);

// str(int(x)).
std::string int_text(std::int64_t x);

}  // namespace drift
