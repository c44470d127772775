#pragma once
// Whole-column tests of payload values against learned bounds and category
// texts. Each test narrows a list of row positions to the rows that fail it, so
// a caller can chain tests (range after range) or start from a subset of rows
// (the rows of one category).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace drift::core {

// A bound as Python holds it: an exact integer or a double. Integers and
// doubles compare exactly, as Python compares int with float.
struct Num {
    bool is_int = false;
    std::int64_t i = 0;
    double f = 0.0;

    static Num of_int(std::int64_t v) { return {true, v, 0.0}; }
    static Num of_float(double v) { return {false, 0, v}; }
};

// Exact mixed comparisons; any comparison with NaN is false.
bool less(std::int64_t v, Num bound);
bool less(double v, Num bound);
bool greater(std::int64_t v, Num bound);
bool greater(double v, Num bound);

// Keep in `rows` (positions into `values`, order kept) only the rows whose value
// lies outside the closed interval [lo, hi]: value < lo, else value > hi. NaN
// values and NaN bounds compare false, so such rows count as inside.
void keep_outside(std::span<const std::int64_t> values, Num lo, Num hi, std::vector<std::size_t>& rows);
void keep_outside(std::span<const double> values, Num lo, Num hi, std::vector<std::size_t>& rows);

// A set of texts with lookup by string_view (no allocation per probe).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Keep in `rows` only the rows whose text form is not in `known`.
void keep_unknown_texts(std::span<const std::int64_t> values, const TextSet& known, std::vector<std::size_t>& rows);
void keep_unknown_texts(std::span<const double> values, const TextSet& known, std::vector<std::size_t>& rows);
void keep_unknown_texts(std::span<const bool> values, const TextSet& known, std::vector<std::size_t>& rows);

}  // namespace drift::core
