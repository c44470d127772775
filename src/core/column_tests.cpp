/*
 * Narrows row lists to the rows whose value's text form is not among the known category texts.
 * Integers and doubles share one compaction loop that takes a per-type text converter. Booleans
 * never build a text: they probe the set once for "True" and once for "False" and then test each
 * row against those two flags.
 */
#include "core/column_tests.hpp"

#include "core/text_form.hpp"

namespace drift::core {

namespace {

template <class T, class TextOf>
void keep_unknown_impl(std::span<const T> values, const TextSet& known, std::vector<std::size_t>& rows,
                       TextOf text_of) {
    // `out` never passes the read position, so each kept row overwrites a slot already read; order
    // is kept and the vector shrinks in place.
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (!known.contains(text_of(values[r]))) rows[out++] = r;
    rows.resize(out);
}

}  // namespace

void keep_unknown_texts(std::span<const std::int64_t> values, const TextSet& known, std::vector<std::size_t>& rows) {
    keep_unknown_impl(values, known, rows, [](std::int64_t v) { return int_text(v); });
}

void keep_unknown_texts(std::span<const double> values, const TextSet& known, std::vector<std::size_t>& rows) {
    keep_unknown_impl(values, known, rows, [](double v) { return float_text(v); });
}

void keep_unknown_texts(std::span<const bool> values, const TextSet& known, std::vector<std::size_t>& rows) {
    // These two lookups are hoisted out of the loop. For known = {"True"}, a row holding false is
    // kept as unknown and a row holding true is dropped.
    const bool knows_true = known.contains(std::string_view("True"));
    const bool knows_false = known.contains(std::string_view("False"));
    std::size_t out = 0;
    for (std::size_t r : rows)
        if (!(values[r] ? knows_true : knows_false)) rows[out++] = r;
    rows.resize(out);
}

}  // namespace drift::core
