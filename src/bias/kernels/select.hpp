#pragma once
// Row selections on int64 / float64 columns with a Python int or float bound,
// compared the way numpy compares an array with a Python scalar: an int bound
// against int64 values is exact, a float bound turns the values into doubles.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace drift::bias {

struct Bound {
    bool is_int = false;
    std::int64_t int_value = 0;
    double float_value = 0.0;
};

// v >= b, v <= b and v == b, each as numpy compares the value with the bound.
inline bool at_least(std::int64_t v, const Bound& b) {
    return b.is_int ? v >= b.int_value : static_cast<double>(v) >= b.float_value;
}
inline bool at_most(std::int64_t v, const Bound& b) {
    return b.is_int ? v <= b.int_value : static_cast<double>(v) <= b.float_value;
}
inline bool equal_to(std::int64_t v, const Bound& b) {
    return b.is_int ? v == b.int_value : static_cast<double>(v) == b.float_value;
}
// The bound as a double, as numpy turns it for a float64 column.
inline double bound_double(const Bound& b) { return b.is_int ? static_cast<double>(b.int_value) : b.float_value; }
inline bool at_least(double v, const Bound& b) { return v >= bound_double(b); }
inline bool at_most(double v, const Bound& b) { return v <= bound_double(b); }
inline bool equal_to(double v, const Bound& b) { return v == bound_double(b); }

// The rows r of `rows` (in order) with lo <= values[r] <= hi.
template <class T>
std::vector<std::int64_t> rows_in_range(const T* values, const std::vector<std::int64_t>& rows, const Bound& lo,
                                        const Bound& hi) {
    std::vector<std::int64_t> out;
    for (std::int64_t r : rows) {
        const T v = values[r];
        if (at_least(v, lo) && at_most(v, hi)) out.push_back(r);
    }
    return out;
}

// How many rows r of `rows` have lo <= values[r] <= hi.
template <class T>
std::size_t count_in_range(const T* values, const std::vector<std::int64_t>& rows, const Bound& lo, const Bound& hi) {
    std::size_t n = 0;
    for (std::int64_t r : rows) {
        const T v = values[r];
        n += (at_least(v, lo) && at_most(v, hi)) ? 1 : 0;
    }
    return n;
}

// How many rows r of `rows` have values[r] == x.
template <class T>
std::size_t count_equal(const T* values, const std::vector<std::int64_t>& rows, const Bound& x) {
    std::size_t n = 0;
    for (std::int64_t r : rows) n += equal_to(values[r], x) ? 1 : 0;
    return n;
}

// The rows r of `rows` (in order) with values[r] == x.
template <class T>
std::vector<std::int64_t> rows_equal(const T* values, const std::vector<std::int64_t>& rows, const Bound& x) {
    std::vector<std::int64_t> out;
    for (std::int64_t r : rows)
        if (equal_to(values[r], x)) out.push_back(r);
    return out;
}

// The rows rows[k] (in order) with mask[k] set; `mask` is aligned with `rows`.
std::vector<std::int64_t> rows_in_mask(const std::uint8_t* mask, const std::vector<std::int64_t>& rows);

// The rows r of `rows` (in order) with codes[r] == code.
std::vector<std::int64_t> rows_with_code(const std::int64_t* codes, const std::vector<std::int64_t>& rows,
                                         std::int64_t code);

// 0, 1, ..., n-1.
std::vector<std::int64_t> all_rows(std::size_t n);

}  // namespace drift::bias
