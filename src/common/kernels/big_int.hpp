#pragma once
// Exact integers of any size, for decisions that doubles cannot make: a
// signed integer as sign and magnitude (BigInt), and sums kept in a fixed
// number of 64-bit limbs in two's complement (the limb helpers), for
// accumulating many terms without allocating.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace drift {

using uint128 = unsigned __int128;

class BigInt {
public:
    BigInt() = default;
    static BigInt from_u64(std::uint64_t v);
    // From limbs in two's complement, least significant first.
    static BigInt from_twos(std::span<const std::uint64_t> limbs);
    // From a sign and the limbs of a magnitude, least significant first.
    static BigInt from_magnitude(bool negative, std::span<const std::uint64_t> limbs);
    // The limbs of the magnitude, least significant first (none for zero).
    std::span<const std::uint64_t> magnitude() const { return mag_; }

    int sign() const { return mag_.empty() ? 0 : (negative_ ? -1 : 1); }
    // Number of bits of the magnitude (0 for zero).
    std::size_t bit_length() const;
    // The value times 2^-shift as a double: relative error below 2^-52, or an
    // absolute one below 2^-1074 where it underflows; infinite beyond range.
    double scaled(long shift) const;
    // The same as a long double (relative error below 2^-63), whose exponent
    // range holds any product of two doubles and a count.
    long double wide(long shift) const;

    friend BigInt operator+(const BigInt& a, const BigInt& b);
    friend BigInt operator-(const BigInt& a, const BigInt& b);
    friend BigInt operator*(const BigInt& a, const BigInt& b);
    // -1, 0 or 1 as a is below, equal to or above b.
    friend int compare(const BigInt& a, const BigInt& b);

private:
    bool negative_ = false;
    std::vector<std::uint64_t> mag_;  // least significant first, no leading zero limb

    void trim();
    static int compare_magnitudes(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);
    static BigInt add_signed(const BigInt& a, const BigInt& b, bool negate_b);
};

// Two's complement sums in fixed width (wrapping at 2^(64 * size), which no
// true result reaches when the width is chosen for the data).

// acc += (value << shift), or acc -= it when `subtract`.
void add_shifted(std::span<std::uint64_t> acc, uint128 value, std::size_t shift, bool subtract);
// acc -= x (same width).
void sub_limbs(std::span<std::uint64_t> acc, std::span<const std::uint64_t> x);

}  // namespace drift
