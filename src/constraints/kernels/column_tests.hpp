#pragma once
// Whole-column tests of payload values. Each test narrows a list of row
// positions to the rows that fail it, so a caller can chain tests (range after
// range: each value meets the ranges only until one accepts it) or start from a
// subset of rows (the rows of one category).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace drift::constraints {

// Keep in `rows` (positions into `values`, order kept) only the rows that
// `interval.outside(value)` calls outside: a BufferedRange (kernels/ranges.hpp)
// or an OutlierInterval (kernels/outlier_intervals.hpp).
template <class Interval, class T>
void keep_outside(const Interval& interval, std::span<const T> values, std::vector<std::size_t>& rows) {
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (interval.outside(values[r])) rows[out++] = r;
    rows.resize(out);
}

// A set of texts with lookup by string_view (no allocation per probe).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Keep in `rows` only the rows whose Python text form (str) is not in `known`.
void keep_unknown_texts(std::span<const std::int64_t> values, const TextSet& known, std::vector<std::size_t>& rows);
void keep_unknown_texts(std::span<const double> values, const TextSet& known, std::vector<std::size_t>& rows);
void keep_unknown_texts(std::span<const bool> values, const TextSet& known, std::vector<std::size_t>& rows);

}  // namespace drift::constraints
