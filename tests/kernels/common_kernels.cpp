// The common kernels on their own: Python's text of numbers, the sorts, and
// the exact comparisons of integers with doubles, and the big integers.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "check.hpp"
#include "common/kernels/big_int.hpp"
#include "common/kernels/compare.hpp"
#include "common/kernels/number_text.hpp"
#include "common/kernels/sort.hpp"

using namespace kernel_tests;
using namespace drift;

namespace {

constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();

// A fixed pseudo-random sequence (no library generator: the same on every platform).
struct Lcg {
    std::uint64_t state;
    std::uint64_t next() { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; }
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>((next() >> 33) % static_cast<std::uint64_t>(n)); }
};

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

using int128 = __int128;

// A 128-bit integer as a BigInt, through its two's complement limbs.
BigInt big(int128 v) {
    const auto u = static_cast<unsigned __int128>(v);
    const std::uint64_t limbs[2] = {static_cast<std::uint64_t>(u), static_cast<std::uint64_t>(u >> 64)};
    return BigInt::from_twos(limbs);
}

}  // namespace

TEST(float_text_is_pythons_str) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1234.5, "1234.5"},
        {123456789.125, "123456789.125"},
        // fixed notation from 1e-4 up to 1e16 (exclusive), exponent form outside
        {1e-4, "0.0001"},
        {9.9e-5, "9.9e-05"},
        {2.5e-5, "2.5e-05"},
        {1.5e-7, "1.5e-07"},
        {1.23e-18, "1.23e-18"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {kInf, "inf"},
        {-kInf, "-inf"},
        {kNaN, "nan"},
    };
    for (const auto& c : cases) {
        ROW(c.text);
        CHECK_EQ(float_text(c.value), std::string(c.text));
    }
}

TEST(int_text_is_pythons_str) {
    CHECK_EQ(int_text(0), std::string("0"));
    CHECK_EQ(int_text(-7), std::string("-7"));
    CHECK_EQ(int_text(kMax64), std::string("9223372036854775807"));
    CHECK_EQ(int_text(kMin64), std::string("-9223372036854775808"));
}

// Sizes 4095 and 4096 sit on either side of the switch between the two methods, and 0 and 1 check
// that empty and single inputs come back unchanged.
TEST(sort_values_sorts_ascending_by_either_method) {
    // Below 4096 values std::sort, from 4096 on the radix sort.
    for (std::size_t n : {0, 1, 7, 4095, 4096, 20000}) {
        ROW("doubles, n = " + std::to_string(n));
        // Seeding with n gives each size its own fixed sequence, and the int64 rows below continue
        // that same generator.
        Lcg r{n};
        std::vector<double> v(n);
        // below(2001) - 1000 spans -1000..1000, so dividing by 8 gives multiples of 0.125 between
        // -125 and 125, all exact in a double, with many duplicates.
        for (double& x : v) x = static_cast<double>(r.below(2001) - 1000) / 8.0;
        // The guard keeps indices 0..2 in bounds. std::equal compares with ==, under which -0.0
        // equals 0.0, so the order of zeros is not checked here.
        if (n > 3) v[0] = -kInf, v[1] = kInf, v[2] = -0.0;
        std::vector<double> expected = v;
        std::sort(expected.begin(), expected.end());
        sort_values(v);
        CHECK(std::equal(v.begin(), v.end(), expected.begin(), expected.end()));

        ROW("int64, n = " + std::to_string(n));
        std::vector<std::int64_t> w(n);
        // Reinterpreting the full 64-bit state covers the whole int64 range, negatives included.
        for (std::int64_t& x : w) x = static_cast<std::int64_t>(r.next());
        // Placing both extremes makes the sort handle the sign bit and the ends of the range.
        if (n > 2) w[0] = kMax64, w[1] = kMin64;
        std::vector<std::int64_t> ints = w;
        std::sort(ints.begin(), ints.end());
        sort_values(w);
        CHECK_EQ(w, ints);
    }
}

// The 5000 values are at least 4096, so this reaches the radix path. The alternating fill gives
// 2500 of each zero, so indices 2499 and 2500 are the boundary.
TEST(radix_sort_puts_negative_zeros_first) {
    std::vector<double> v(5000);
    // Even i gets -0.0 and odd i gets 0.0, so the two signs are interleaved before the sort.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 2 ? 0.0 : -0.0;
    sort_values(v);
    CHECK(std::signbit(v[0]) && std::signbit(v[2499]));
    CHECK(!std::signbit(v[2500]) && !std::signbit(v[4999]));
}

TEST(sort_with_rows_is_stable_and_tells_zeros_apart) {
    ROW("small");
    std::vector<double> v{2.0, 0.0, -0.0, 2.0, -1.0, 0.0};
    std::vector<std::uint32_t> rows{10, 11, 12, 13, 14, 15};
    // Trace: -1 (row 14) comes first, then -0.0 (row 12) ahead of the 0.0 in row 11 although it
    // comes later, then 0.0 (rows 11, 15) and 2.0 (rows 10, 13), with ties kept in row order.
    sort_with_rows(v, rows);
    CHECK_EQ(rows, (std::vector<std::uint32_t>{14, 12, 11, 15, 10, 13}));
    // The values move with their rows, so v[1] is the -0.0 and v[2] a +0.0.
    CHECK(std::signbit(v[1]) && !std::signbit(v[2]));

    // Integers: counting sort for a narrow range, keys otherwise; doubles from
    // 4096 values on the radix sort. Each must match a stable sort.
    for (std::size_t n : {3000, 5000}) {
        // Spread 50 keeps every value in 0..49, the narrow range that allows a counting sort.
        // kMax64 stands for raw 64-bit values over the whole range.
        for (std::int64_t spread : {std::int64_t{50}, kMax64}) {
            ROW("int64, n = " + std::to_string(n) + ", spread " + std::to_string(spread));
            Lcg r{n + 1};
            std::vector<std::int64_t> ints(n);
            for (std::int64_t& x : ints) x = spread == kMax64 ? static_cast<std::int64_t>(r.next()) : r.below(spread);
            std::vector<std::uint32_t> order(n);
            // Starting from the identity lets the output be compared directly against the
            // permutation a stable sort produces.
            for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
            std::vector<std::uint32_t> expected = order;
            // Sorting indices with std::stable_sort gives the reference: equal values keep their
            // original row order.
            std::stable_sort(expected.begin(), expected.end(), [&](auto a, auto b) { return ints[a] < ints[b]; });
            sort_with_rows(ints, order);
            CHECK_EQ(order, expected);
            CHECK(std::is_sorted(ints.begin(), ints.end()));
        }
        ROW("doubles, n = " + std::to_string(n));
        Lcg r{n + 2};
        std::vector<double> d(n);
        // About a third of the values are zeros of random sign and the rest are whole numbers
        // 0..99, so ties and both zeros are frequent.
        for (double& x : d) x = r.below(3) == 0 ? (r.below(2) ? 0.0 : -0.0) : static_cast<double>(r.below(100));
        std::vector<std::uint32_t> order(n);
        for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
        // Since == treats -0.0 and 0.0 as equal, the tie is broken by sign so that -0.0 sorts
        // first, as in the small case above.
        auto before = [&](std::uint32_t a, std::uint32_t b) {
            if (d[a] != d[b]) return d[a] < d[b];
            return std::signbit(d[a]) && !std::signbit(d[b]);
        };
        std::vector<std::uint32_t> expected = order;
        std::stable_sort(expected.begin(), expected.end(), before);
        // The copy is taken before the sort so each sorted value can be traced back through order
        // to the row it came from.
        const std::vector<double> values = d;
        sort_with_rows(d, order);
        CHECK_EQ(order, expected);
        bool moved_with_rows = true;
        // Comparing bits rather than with == also requires each zero to keep its sign.
        for (std::size_t i = 0; i < n; ++i) moved_with_rows &= same_bits(d[i], values[order[i]]);
        CHECK(moved_with_rows);
    }
}

// The limit counts the possible values max - min + 1. Here 5 - (-3) + 1 = 9 fits a limit of 9.
// With a limit of 8 the call refuses and leaves the input untouched.
TEST(counting_sort_only_within_its_range_limit) {
    std::vector<std::int64_t> v{5, -3, 5, 0, -3};
    CHECK(counting_sort(v, 9));  // max - min = 8
    CHECK_EQ(v, (std::vector<std::int64_t>{-3, -3, 0, 5, 5}));
    std::vector<std::int64_t> wide{5, -3, 0};
    CHECK(!counting_sort(wide, 8));
    CHECK_EQ(wide, (std::vector<std::int64_t>{5, -3, 0}));
    std::vector<std::int64_t> extremes{kMax64, kMin64};  // the range does not overflow
    // kMax64 - kMin64 is 2^64 - 1, which int64 cannot hold. The span must be rejected rather than
    // wrap into a small range that passes the limit.
    CHECK(!counting_sort(extremes, std::size_t{1} << 20));
    std::vector<std::int64_t> none;
    // An empty vector is accepted even with a limit of 1.
    CHECK(counting_sort(none, 1));
}

// Each case pairs a double with an int128, so integers beyond 2^53 and outside int64 are
// represented exactly.
TEST(integer_and_double_compare_exactly) {
    const int128 big = int128{1} << 53;  // 2^53: 2^53 + 1 has no double
    const double two53 = 9007199254740992.0;
    // Converting 2^53 + 1 to double rounds it to 2^53 and would report equality, so these cases
    // need an exact comparison. Every case involving NaN is false in both directions. kMax64
    // converts to the double 2^63, yet 2^63 must still compare greater.
    const struct {
        const char* label;
        bool got, expected;
    } cases[] = {
        {"2.5 < 3", less(2.5, int128{3}), true},
        {"3.0 < 3", less(3.0, int128{3}), false},
        {"-2.5 < -2", less(-2.5, int128{-2}), true},
        {"-2.0 > -3", greater(-2.0, int128{-3}), true},
        {"2.5 > 2", greater(2.5, int128{2}), true},
        {"2.0 > 2", greater(2.0, int128{2}), false},
        {"2^53 < 2^53 + 1", less(two53, big + 1), true},
        {"2^53 + 1 > 2^53", greater(big + 1, two53), true},
        {"2^53 + 1 < 2^53", less(big + 1, two53), false},
        {"2^53 > 2^53", greater(big, two53), false},
        {"3 < 3.5", less(int128{3}, 3.5), true},
        {"-4 < -3.5", less(int128{-4}, -3.5), true},
        {"-3 < -3.5", less(int128{-3}, -3.5), false},
        {"NaN < 0", less(kNaN, int128{0}), false},
        {"NaN > 0", greater(kNaN, int128{0}), false},
        {"0 < NaN", less(int128{0}, kNaN), false},
        {"0 > NaN", greater(int128{0}, kNaN), false},
        {"-inf < int64 min", less(-kInf, int128{kMin64}), true},
        {"inf > int64 max", greater(kInf, int128{kMax64}), true},
        {"int64 max < 1e300", less(int128{kMax64}, 1e300), true},
        {"int64 min > -1e300", greater(int128{kMin64}, -1e300), true},
        {"2^63 > int64 max", greater(9223372036854775808.0, int128{kMax64}), true},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        CHECK_EQ(c.got, c.expected);
    }
}

// Each operand pair is checked against int128 arithmetic for sum, difference, product and
// ordering.
TEST(big_integers_agree_with_128_bit_arithmetic) {
    // Operands below 2^62 in magnitude, so that every product and sum fits.
    Lcg rng{7};
    // The ±(2^62 - 1) edges give the largest products: (2^62 - 1)^2 < 2^124 fits in int128. 2^32
    // squared is 2^64, which carries into the second limb.
    const std::int64_t edges[] = {0, 1, -1, (std::int64_t{1} << 62) - 1, -(std::int64_t{1} << 62) + 1,
                                  std::int64_t{1} << 32, -(std::int64_t{1} << 32)};
    std::vector<int128> values(std::begin(edges), std::end(edges));
    // next() >> 2 lies in [0, 2^62); subtracting 2^61 centres it on [-2^61, 2^61).
    for (int i = 0; i < 60; ++i) values.push_back(static_cast<int128>(rng.next() >> 2) - (std::int64_t{1} << 61));
    for (int128 a : values) {
        for (int128 b : values) {
            ROW(show(a) + " and " + show(b));
            CHECK_EQ(compare(big(a) + big(b), big(a + b)), 0);
            CHECK_EQ(compare(big(a) - big(b), big(a - b)), 0);
            CHECK_EQ(compare(big(a) * big(b), big(a * b)), 0);
            // compare returns -1, 0 or 1, matched against the int128 ordering.
            CHECK_EQ(compare(big(a), big(b)), a < b ? -1 : (a > b ? 1 : 0));
        }
    }
    // Beyond 128 bits: (2^64 + 1)^2 = 2^128 + 2^65 + 1.
    const BigInt b = big(int128{1} << 64) + BigInt::from_u64(1);
    const BigInt square = b * b;
    // 2^128 is the top bit of the square, so it takes 129 bits, beyond int128.
    CHECK_EQ(square.bit_length(), 129u);
    // Removing 2^65 + 1 must leave exactly 2^128. The right side forms it as 2^64 x 2^64 because
    // int128 cannot hold it.
    CHECK_EQ(compare(square - big(int128{1} << 65) - BigInt::from_u64(1), big(int128{1} << 64) * big(int128{1} << 64)),
             0);
    // Subtracting from zero is how these tests negate a BigInt.
    CHECK_EQ((big(0) - square).sign(), -1);
    // A sign and a magnitude's limbs give the number back; leading zero
    // limbs are dropped, and zero has no sign.
    for (const BigInt& x : {square, big(0) - square, big(0), big(-5)}) {
        const std::span<const std::uint64_t> limbs = x.magnitude();
        std::vector<std::uint64_t> padded(limbs.begin(), limbs.end());
        // The extra zero limb checks that from_magnitude trims high zeros rather than keeping
        // them.
        padded.push_back(0);
        CHECK_EQ(compare(BigInt::from_magnitude(x.sign() < 0, padded), x), 0);
        CHECK_EQ(BigInt::from_magnitude(x.sign() < 0, padded).magnitude().size(), limbs.size());
    }
    // A negative flag on a zero magnitude still yields sign 0, so zero has one form.
    CHECK_EQ(BigInt::from_magnitude(true, std::vector<std::uint64_t>{0}).sign(), 0);
}

// The cases show scaled(shift) returning value x 2^-shift as a double. For example, 3 with shift 1
// gives 1.5 and -12 with shift -2 gives -48. For 2^100 + 1 with shift 100, the +1 is lost when
// rounding to 53 bits, giving 1.0.
TEST(big_integers_scale_to_doubles) {
    const struct {
        const char* label;
        int128 value;
        long shift;
        double expected;
    } cases[] = {
        {"zero", 0, 10, 0.0},
        {"exact", 3, 1, 1.5},
        {"negative", -12, -2, -48.0},
        {"the top bits of a wide value", (int128{1} << 100) + 1, 100, 1.0},
        {"underflow to zero", 1, 5000, 0.0},
        {"beyond the range of doubles", 1, -5000, kInf},
    };
    for (const auto& c : cases) {
        ROW(c.label);
        CHECK_SAME(big(c.value).scaled(c.shift), c.expected);
    }
    CHECK_EQ(big(0).bit_length(), 0u);
    // The bit length of -5 is that of its magnitude 101 in binary, which is 3, and zero has length
    // 0.
    CHECK_EQ(big(-5).bit_length(), 3u);
}

TEST(fixed_width_sums_wrap_as_twos_complement) {
    // Shifted terms that straddle limbs, added and taken away again.
    std::vector<std::uint64_t> acc(3, 0);
    int128 expected = 0;
    Lcg rng{11};
    for (int i = 0; i < 200; ++i) {
        // Shifting next() right by 20 keeps values below 2^44; a shift of up to 59 moves them
        // across the 64-bit limb boundary.
        const auto value = static_cast<unsigned __int128>(rng.next() >> 20);
        const std::size_t shift = static_cast<std::size_t>(rng.below(60));
        const bool subtract = rng.below(2) == 1;
        add_shifted(acc, value, shift, subtract);
        const int128 term = static_cast<int128>(value) << shift;
        expected += subtract ? -term : term;
        ROW("term " + std::to_string(i));
        // from_twos reads the accumulator as two's complement, so a running sum that has gone
        // negative still matches.
        CHECK_EQ(compare(BigInt::from_twos(acc), big(expected)), 0);
    }
    std::vector<std::uint64_t> copy = acc;
    // Subtracting the accumulator from its own copy must give all-zero limbs, read back as sign 0.
    sub_limbs(copy, acc);
    CHECK_EQ(BigInt::from_twos(copy).sign(), 0);
}

int main() { return kernel_tests::run_tests(); }
