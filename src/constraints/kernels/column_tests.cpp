#include "constraints/kernels/column_tests.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "common/kernels/number_text.hpp"

namespace drift::constraints {

// A value matches a text exactly when the text is its text form, so numeric
// columns are matched against the texts that are some number's own text form,
// parsed once, instead of formatting every value.
void keep_unknown_texts(std::span<const std::int64_t> values, const TextSet& known, std::vector<std::size_t>& rows) {
    std::unordered_set<std::int64_t> ints;
    for (const std::string& text : known) {
        std::int64_t v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc() && end == text.data() + text.size() && int_text(v) == text) ints.insert(v);
    }
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (!ints.contains(values[r])) rows[out++] = r;
    rows.resize(out);
}

void keep_unknown_texts(std::span<const double> values, const TextSet& known, std::vector<std::size_t>& rows) {
    // Doubles by bit pattern (0.0 and -0.0 have different texts); every NaN reads "nan".
    std::unordered_set<std::uint64_t> bits;
    bool knows_nan = false;
    for (const std::string& text : known) {
        double v = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec != std::errc() || end != text.data() + text.size() || float_text(v) != text) continue;
        if (std::isnan(v)) knows_nan = true;
        else bits.insert(std::bit_cast<std::uint64_t>(v));
    }
    std::size_t out = 0;
    for (std::size_t r : rows) {
        const double v = values[r];
        if (!(std::isnan(v) ? knows_nan : bits.contains(std::bit_cast<std::uint64_t>(v)))) rows[out++] = r;
    }
    rows.resize(out);
}

void keep_unknown_texts(std::span<const bool> values, const TextSet& known, std::vector<std::size_t>& rows) {
    const bool knows_true = known.contains(std::string_view("True"));
    const bool knows_false = known.contains(std::string_view("False"));
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (!(values[r] ? knows_true : knows_false)) rows[out++] = r;
    rows.resize(out);
}

}  // namespace drift::constraints
