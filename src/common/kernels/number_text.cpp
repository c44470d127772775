/*
 * Renders doubles in Python's str() form. It takes std::to_chars's shortest round-trip digits in
 * scientific form, separates the sign, digits and decimal exponent, then lays the digits out
 * positionally or in exponent form depending on where the decimal point falls. int_text is
 * std::to_string.
 */
#include "common/kernels/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace drift {

std::string float_text(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";

    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]XX
    char buf[64];
    // Scientific format without a precision gives the shortest digits that read back to the same
    // double.
    auto res = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::scientific);
    std::string sci(buf, res.ptr);

    std::string out;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        pos = 1;
    }
    const std::size_t epos = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < epos; ++i)
        if (sci[i] != '.') digits.push_back(sci[i]);
    const int exp10 = std::atoi(sci.c_str() + epos + 1);
    const int decpt = exp10 + 1;  // digits before the decimal point
    const int ndigits = static_cast<int>(digits.size());

    // Positional form for decpt from -3 to 16. For example, 1e-4 has decpt -3 and gives "0.0001",
    // while 1e16 has decpt 17 and gives "1e+16". 0.0 is "0e+00", so decpt 1 gives "0.0".
    if (decpt > -4 && decpt <= 16) {
        if (decpt <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-decpt), '0');
            out += digits;
        } else if (decpt >= ndigits) {
            out += digits;
            out.append(static_cast<std::size_t>(decpt - ndigits), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(decpt));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(decpt), std::string::npos);
        }
        return out;
    }

    out.push_back(digits[0]);
    if (ndigits > 1) {
        out.push_back('.');
        out.append(digits, 1, std::string::npos);
    }
    const int e = decpt - 1;
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    const int ae = std::abs(e);
    // Exponents get at least two digits, so 1e-5 becomes "1e-05".
    if (ae < 10) out.push_back('0');
    out += std::to_string(ae);
    return out;
}

std::string int_text(std::int64_t x) { return std::to_string(x); }

}  // namespace drift
