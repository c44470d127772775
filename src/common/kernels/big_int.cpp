/*
 * Implements BigInt as a sign plus a little-endian vector of 64-bit limbs, with schoolbook
 * addition, subtraction and multiplication, three-way comparison, and conversion to floating point
 * from the top 64 bits. Every constructor and arithmetic result passes through trim, which removes
 * leading zero limbs and makes zero non-negative; compare_magnitudes and the sign logic rely on
 * both. The free functions add_shifted and sub_limbs instead work in place on a caller-owned
 * fixed-width span in two's complement, adding or subtracting a 128-bit value at any bit offset
 * without allocating.
 */
#include "common/kernels/big_int.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace drift {

// Zero is the empty magnitude, which keeps the trimmed invariant.
BigInt BigInt::from_u64(std::uint64_t v) {
    BigInt out;
    if (v != 0) out.mag_.push_back(v);
    return out;
}

BigInt BigInt::from_twos(std::span<const std::uint64_t> limbs) {
    BigInt out;
    out.mag_.assign(limbs.begin(), limbs.end());
    // A set top bit means negative, and the magnitude is then ~x + 1 across the limbs. A single
    // limb of all ones gives ~x = 0, plus 1 is 1, so the value is -1.
    if (!limbs.empty() && (limbs.back() >> 63) != 0) {
        out.negative_ = true;
        std::uint64_t carry = 1;
        for (std::uint64_t& w : out.mag_) {
            w = ~w + carry;
            // The +1 carries into the next limb only while the current limb wrapped to zero.
            carry = (carry != 0 && w == 0) ? 1 : 0;
        }
    }
    out.trim();
    return out;
}

BigInt BigInt::from_magnitude(bool negative, std::span<const std::uint64_t> limbs) {
    BigInt out;
    out.negative_ = negative;
    out.mag_.assign(limbs.begin(), limbs.end());
    out.trim();
    return out;
}

void BigInt::trim() {
    while (!mag_.empty() && mag_.back() == 0) mag_.pop_back();
    // A zero result drops its sign, so no negative zero exists.
    if (mag_.empty()) negative_ = false;
}

std::size_t BigInt::bit_length() const {
    if (mag_.empty()) return 0;
    // For example, a magnitude of {5} has 61 leading zeros, giving 0 + (64 - 61) = 3 bits.
    return 64 * (mag_.size() - 1) + (64 - static_cast<std::size_t>(std::countl_zero(mag_.back())));
}

namespace {

// The top 64 bits of a magnitude (the rest truncated: below 2^-63 of it) and
// the weight of their lowest bit.
std::uint64_t top_bits(const std::vector<std::uint64_t>& mag, std::size_t bits, long& low_bit) {
    low_bit = 0;
    // A value of at most 64 bits is one limb and is taken whole, with weight 2^0.
    if (bits <= 64) return mag[0];
    // low_bit is the weight of the lowest kept bit. For 100 bits it is 36, so limb 0 shifted right
    // by 36 is joined with limb 1 shifted left by 28.
    low_bit = static_cast<long>(bits - 64);
    const std::size_t limb = static_cast<std::size_t>(low_bit) / 64;
    const unsigned offset = static_cast<unsigned>(low_bit % 64);
    std::uint64_t top = mag[limb] >> offset;
    // offset 0 skips the join, since a shift by 64 is undefined.
    if (offset != 0 && limb + 1 < mag.size()) top |= mag[limb + 1] << (64 - offset);
    return top;
}

}  // namespace

double BigInt::scaled(long shift) const {
    if (mag_.empty()) return 0.0;
    long low_bit = 0;
    const std::uint64_t top = top_bits(mag_, bit_length(), low_bit);
    // ldexp saturates; keep the exponent within int range first.
    const int e = static_cast<int>(std::clamp<long>(low_bit - shift, -4000, 4000));
    const double v = std::ldexp(static_cast<double>(top), e);
    return negative_ ? -v : v;
}

long double BigInt::wide(long shift) const {
    if (mag_.empty()) return 0.0L;
    long low_bit = 0;
    const std::uint64_t top = top_bits(mag_, bit_length(), low_bit);
    // The wider clamp leaves room for long double's larger exponent range.
    const int e = static_cast<int>(std::clamp<long>(low_bit - shift, -40000, 40000));
    const long double v = std::ldexp(static_cast<long double>(top), e);
    return negative_ ? -v : v;
}

// With both sides trimmed, more limbs means a larger magnitude; equal lengths compare from the top
// limb down.
int BigInt::compare_magnitudes(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

BigInt BigInt::add_signed(const BigInt& a, const BigInt& b, bool negate_b) {
    // Negating zero keeps it non-negative.
    const bool b_negative = negate_b ? !b.negative_ && !b.mag_.empty() : b.negative_;
    BigInt out;
    // Equal signs add magnitudes and keep the sign; the extra top limb takes the last carry, and
    // trim drops it when it is zero.
    if (a.negative_ == b_negative) {
        out.negative_ = a.negative_;
        const auto& longer = a.mag_.size() >= b.mag_.size() ? a.mag_ : b.mag_;
        const auto& shorter = a.mag_.size() >= b.mag_.size() ? b.mag_ : a.mag_;
        out.mag_.resize(longer.size() + 1);
        uint128 carry = 0;
        for (std::size_t i = 0; i < longer.size(); ++i) {
            carry += longer[i];
            if (i < shorter.size()) carry += shorter[i];
            out.mag_[i] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        out.mag_[longer.size()] = static_cast<std::uint64_t>(carry);
    } else {
        // Unequal signs subtract the smaller magnitude from the larger and take the larger's sign;
        // equal magnitudes give zero.
        const int c = compare_magnitudes(a.mag_, b.mag_);
        if (c == 0) return out;
        const auto& big = c > 0 ? a.mag_ : b.mag_;
        const auto& small = c > 0 ? b.mag_ : a.mag_;
        out.negative_ = c > 0 ? a.negative_ : b_negative;
        out.mag_.resize(big.size());
        std::uint64_t borrow = 0;
        for (std::size_t i = 0; i < big.size(); ++i) {
            const std::uint64_t s = i < small.size() ? small[i] : 0;
            const std::uint64_t d = big[i] - s - borrow;
            // A borrow occurs when the subtrahend exceeds the limb, or equals it while a borrow is
            // pending, so the difference wraps.
            borrow = (big[i] < s || (big[i] == s && borrow != 0)) ? 1 : 0;
            out.mag_[i] = d;
        }
    }
    out.trim();
    return out;
}

BigInt operator+(const BigInt& a, const BigInt& b) { return BigInt::add_signed(a, b, false); }

BigInt operator-(const BigInt& a, const BigInt& b) { return BigInt::add_signed(a, b, true); }

// An n-limb by m-limb product fits n + m limbs. Each step stays under 2^128 because (2^64-1)^2
// plus two limbs of 2^64-1 equals exactly 2^128 - 1.
BigInt operator*(const BigInt& a, const BigInt& b) {
    BigInt out;
    if (a.mag_.empty() || b.mag_.empty()) return out;
    out.negative_ = a.negative_ != b.negative_;
    out.mag_.assign(a.mag_.size() + b.mag_.size(), 0);
    for (std::size_t i = 0; i < a.mag_.size(); ++i) {
        uint128 carry = 0;
        for (std::size_t j = 0; j < b.mag_.size(); ++j) {
            carry += static_cast<uint128>(a.mag_[i]) * b.mag_[j] + out.mag_[i + j];
            out.mag_[i + j] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        out.mag_[i + b.mag_.size()] = static_cast<std::uint64_t>(carry);
    }
    out.trim();
    return out;
}

int compare(const BigInt& a, const BigInt& b) {
    // Signs can be compared directly because trim keeps zero non-negative.
    if (a.negative_ != b.negative_) return a.negative_ ? -1 : 1;
    const int c = BigInt::compare_magnitudes(a.mag_, b.mag_);
    return a.negative_ ? -c : c;
}

namespace {

// acc += x << (64 * at) over three limbs of x, carrying to the top.
void add_from(std::span<std::uint64_t> acc, std::size_t at, const std::uint64_t (&x)[3]) {
    std::uint64_t carry = 0;
    for (std::size_t i = at; i < acc.size(); ++i) {
        const std::size_t k = i - at;
        if (k >= 3 && carry == 0) break;
        const uint128 s = static_cast<uint128>(acc[i]) + (k < 3 ? x[k] : 0) + carry;
        acc[i] = static_cast<std::uint64_t>(s);
        carry = static_cast<std::uint64_t>(s >> 64);
    }
}

void sub_from(std::span<std::uint64_t> acc, std::size_t at, const std::uint64_t (&x)[3]) {
    std::uint64_t borrow = 0;
    for (std::size_t i = at; i < acc.size(); ++i) {
        const std::size_t k = i - at;
        if (k >= 3 && borrow == 0) break;
        const std::uint64_t s = k < 3 ? x[k] : 0;
        const std::uint64_t d = acc[i] - s - borrow;
        borrow = (acc[i] < s || (acc[i] == s && borrow != 0)) ? 1 : 0;
        acc[i] = d;
    }
}

}  // namespace

// Splits the 128-bit value into three limbs aligned to the bit offset. A shift of 70 gives limb 1
// with offset 6, and x[2] takes the top 6 bits of hi.
void add_shifted(std::span<std::uint64_t> acc, uint128 value, std::size_t shift, bool subtract) {
    if (value == 0) return;
    const std::size_t at = shift / 64;
    const unsigned offset = static_cast<unsigned>(shift % 64);
    const auto lo = static_cast<std::uint64_t>(value);
    const auto hi = static_cast<std::uint64_t>(value >> 64);
    std::uint64_t x[3] = {lo, hi, 0};
    // Offset 0 keeps the plain split, since shifting by 64 - 0 would be undefined.
    if (offset != 0) {
        x[2] = hi >> (64 - offset);
        x[1] = (hi << offset) | (lo >> (64 - offset));
        x[0] = lo << offset;
    }
    // A shift past the top of the span adds nothing within the fixed width.
    if (at >= acc.size()) return;
    if (subtract)
        sub_from(acc, at, x);
    else
        add_from(acc, at, x);
}

// The final borrow is dropped, so the result wraps modulo the width.
void sub_limbs(std::span<std::uint64_t> acc, std::span<const std::uint64_t> x) {
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < acc.size(); ++i) {
        const std::uint64_t s = i < x.size() ? x[i] : 0;
        const std::uint64_t d = acc[i] - s - borrow;
        borrow = (acc[i] < s || (acc[i] == s && borrow != 0)) ? 1 : 0;
        acc[i] = d;
    }
}

}  // namespace drift
