/*
 * Checks a sorted column, lays it out in runs and segments, runs the forward pass of the
 * natural-breaks programme, then backtracks its best starts into the last item of each class.
 * break_ends serves every entry point; the item types decide finiteness, order and equality. The
 * layout, exact sums and exact cells are built before forward_pass, and the cells are read after
 * it for the backtrack.
 */
#include "bias/kernels/natural_breaks.hpp"

#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "bias/kernels/breaks_exact.hpp"
#include "bias/kernels/breaks_forward.hpp"
#include "bias/kernels/breaks_items.hpp"
#include "bias/kernels/breaks_layout.hpp"

namespace drift::bias {

namespace {

// The number of runs of equal values; throws for values that are not finite
// or not ascending.
template <class Items>
std::size_t count_runs(const Items& items) {
    const std::size_t n = items.size();
    std::size_t runs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Only DoubleItems and types derived from it are checked for finiteness.
        if constexpr (std::is_base_of_v<DoubleItems, Items>)
            if (!std::isfinite(items.value(i))) throw std::invalid_argument("natural breaks need finite values");
        // The first item opens the first run; descends and starts_run are asked only for items 1
        // onward.
        if (i == 0) {
            runs = 1;
        } else {
            if (items.descends(i)) throw std::invalid_argument("natural breaks need ascending values");
            if (items.starts_run(i)) ++runs;
        }
    }
    return runs;
}

template <class Items>
std::vector<std::size_t> break_ends(const Items& items, std::size_t k, const BreaksOptions& options) {
    const std::size_t n = items.size();
    if (n == 0) throw std::invalid_argument("natural breaks need at least one value");
    // m counts runs, so k is bounded by the distinct values under the item type's own equality.
    const std::size_t m = count_runs(items);
    if (k < 1 || k > m)
        throw std::invalid_argument("natural breaks need between 1 and as many classes as distinct values");
    // One class holds every value: nothing to lay out.
    if (k == 1) return {n - 1};

    Poll poll(options);
    Layout layout = build_layout(items, m, k, options.tuning);
    std::vector<std::size_t> run_ends(k);
    // The last class always ends at the last run.
    run_ends[k - 1] = m - 1;
    const ExactSums sums(items, options.tuning);
    Brackets brackets;
    ExactCells cells(layout, sums, brackets, poll, options.tuning);
    const std::size_t last = forward_pass(layout, k, options, poll, brackets, cells);
    // The fast costs are done with: free them before the backtrack.
    std::vector<double>().swap(layout.s);
    std::vector<double>().swap(layout.q);
    // The class before the last ends at run last - 1, so the last class starts at run last.
    std::size_t e = last - 1;
    // r counts down from k - 2 to 0: row r's best start for the class ending at e, less one, is
    // where class r - 1 ends. Class 0 needs no lookup, since it starts at run 0.
    for (std::size_t r = k - 1; r-- > 0;) {
        run_ends[r] = e;
        if (r > 0) e = cells.start_of(r, e) - 1;
    }
    // The last item of each run.
    for (std::size_t& end : run_ends) end = static_cast<std::size_t>(layout.start(end + 1)) - 1;
    // Each entry is now an item index: start(end + 1) - 1, the item before the next run starts;
    // runs starting at items 0, 2, 5 make run 1 end at item 4.
    return run_ends;
}

template <class T>
std::size_t count_distinct(std::span<const T> sorted) {
    // Counts the first value and then every value unlike the one before; {1, 1, 2, 3, 3} gives 1 +
    // 0 + 1 + 1 + 0 = 3.
    std::size_t n = sorted.empty() ? 0 : 1;
    for (std::size_t i = 1; i < sorted.size(); ++i) n += sorted[i] != sorted[i - 1];
    return n;
}

}  // namespace

std::vector<std::size_t> natural_break_ends(std::span<const double> sorted, std::size_t k,
                                            const BreaksOptions& options) {
    return break_ends(DoubleItems{sorted}, k, options);
}

std::vector<std::size_t> natural_break_ends(std::span<const std::int64_t> sorted, std::size_t k,
                                            const BreaksOptions& options) {
    return break_ends(IntegerItems<std::int64_t>{sorted}, k, options);
}

std::vector<std::size_t> natural_break_ends(std::span<const std::uint64_t> sorted, std::size_t k,
                                            const BreaksOptions& options) {
    return break_ends(IntegerItems<std::uint64_t>{sorted}, k, options);
}

std::vector<std::size_t> natural_break_ends(std::span<const double> sorted, std::span<const std::uint8_t> differs,
                                            std::size_t k, const BreaksOptions& options) {
    // An empty column skips this check and is rejected in break_ends for having no values.
    if (!sorted.empty() && differs.size() != sorted.size() - 1)
        throw std::invalid_argument("natural breaks need one flag per adjacent pair of values");
    return break_ends(FlaggedItems{{sorted}, differs}, k, options);
}

// Equality here is that of the value type itself, with != treating -0.0 and 0.0 as one.
std::size_t distinct_values(std::span<const double> sorted) { return count_distinct(sorted); }
std::size_t distinct_values(std::span<const std::int64_t> sorted) { return count_distinct(sorted); }
std::size_t distinct_values(std::span<const std::uint64_t> sorted) { return count_distinct(sorted); }

}  // namespace drift::bias
