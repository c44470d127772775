#include "core/column_tests.hpp"

#include <cmath>

#include "core/text_form.hpp"

namespace drift::core {

namespace {

// 2^63: the first double above every int64.
constexpr double kTwo63 = 9223372036854775808.0;

// v < d for an integer v: v < ceil(d).
bool int_less_double(std::int64_t v, double d) {
    if (std::isnan(d)) return false;
    if (d >= kTwo63) return true;
    if (d < -kTwo63) return false;
    return v < static_cast<std::int64_t>(std::ceil(d));
}

// v > d for an integer v: v > floor(d).
bool int_greater_double(std::int64_t v, double d) {
    if (std::isnan(d)) return false;
    if (d >= kTwo63) return false;
    if (d < -kTwo63) return true;
    return v > static_cast<std::int64_t>(std::floor(d));
}

template <class T>
void keep_outside_impl(std::span<const T> values, Num lo, Num hi, std::vector<std::size_t>& rows) {
    std::size_t out = 0;
    for (std::size_t r : rows) {
        const T v = values[r];
        if (less(v, lo) || greater(v, hi)) rows[out++] = r;
    }
    rows.resize(out);
}

template <class T, class TextOf>
void keep_unknown_impl(std::span<const T> values, const TextSet& known, std::vector<std::size_t>& rows,
                       TextOf text_of) {
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (!known.contains(text_of(values[r]))) rows[out++] = r;
    rows.resize(out);
}

}  // namespace

bool less(std::int64_t v, Num b) { return b.is_int ? v < b.i : int_less_double(v, b.f); }
bool greater(std::int64_t v, Num b) { return b.is_int ? v > b.i : int_greater_double(v, b.f); }
// d < i exactly: the negation of i <= d, i.e. of (i < d or i == d).
bool less(double v, Num b) {
    if (!b.is_int) return v < b.f;
    if (std::isnan(v)) return false;
    return int_greater_double(b.i, v);
}
bool greater(double v, Num b) {
    if (!b.is_int) return v > b.f;
    if (std::isnan(v)) return false;
    return int_less_double(b.i, v);
}

void keep_outside(std::span<const std::int64_t> values, Num lo, Num hi, std::vector<std::size_t>& rows) {
    keep_outside_impl(values, lo, hi, rows);
}
void keep_outside(std::span<const double> values, Num lo, Num hi, std::vector<std::size_t>& rows) {
    keep_outside_impl(values, lo, hi, rows);
}

void keep_unknown_texts(std::span<const std::int64_t> values, const TextSet& known, std::vector<std::size_t>& rows) {
    keep_unknown_impl(values, known, rows, [](std::int64_t v) { return int_text(v); });
}
void keep_unknown_texts(std::span<const double> values, const TextSet& known, std::vector<std::size_t>& rows) {
    keep_unknown_impl(values, known, rows, [](double v) { return float_text(v); });
}
void keep_unknown_texts(std::span<const bool> values, const TextSet& known, std::vector<std::size_t>& rows) {
    const bool has_true = known.contains(std::string_view("True"));
    const bool has_false = known.contains(std::string_view("False"));
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (!(values[r] ? has_true : has_false)) rows[out++] = r;
    rows.resize(out);
}

}  // namespace drift::core
