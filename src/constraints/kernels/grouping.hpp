#pragma once
// Grouping of rows by category code, joint counts of two coded columns, and
// the independence-expected joint counts behind rare category pairs.
//
// A coded column holds one int32 per row: the position of the row's category
// in a list of categories, or -1 (missing value, or a value not listed).
#include <cstddef>
#include <cstdint>
#include <span>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace drift::constraints {

// Rows grouped by code: the rows of code c are rows[offsets[c] .. offsets[c + 1]),
// ascending, so the training order is kept inside each group.
struct RowGroups {
    std::vector<std::size_t> offsets;  // n_groups + 1 entries
    std::vector<std::size_t> rows;

    std::size_t n_groups() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    std::span<const std::size_t> group(std::size_t c) const {
        return {rows.data() + offsets[c], offsets[c + 1] - offsets[c]};
    }
};

// A stable counting sort: one counting pass and one placing pass over the codes.
// Codes outside [0, n_groups) belong to no group.
RowGroups group_rows(std::span<const std::int32_t> codes, std::size_t n_groups);

// Sorts row positions ascending and drops repeats. Many rows of a short
// span take one pass over flags instead of a sort.
void sort_distinct_rows(std::vector<std::size_t>& rows);

// An allocator that leaves new elements uninitialised: buffers that are
// written in full before they are read need no zeroing pass.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    using std::allocator<T>::allocator;
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using FilledVector = std::vector<T, DefaultInitAllocator<T>>;

// The values of a numeric column split by the group of their row, each
// group's values both in row order and ascending: two stable partitions, one
// of the rows and one of the column's ascending order, so no group is sorted
// on its own.
template <class T>
struct GroupedValues {
    std::vector<std::size_t> offsets;  // n_groups + 1 entries
    FilledVector<T> in_row_order;      // empty unless asked for
    FilledVector<T> ascending;

    std::size_t n_groups() const { return offsets.empty() ? 0 : offsets.size() - 1; }
    std::size_t size(std::size_t k) const { return offsets[k + 1] - offsets[k]; }
    std::span<const T> row_order(std::size_t k) const { return {in_row_order.data() + offsets[k], size(k)}; }
    std::span<const T> sorted(std::size_t k) const { return {ascending.data() + offsets[k], size(k)}; }
};

// Row r belongs to group group_of_code[codes[r]] when its code is in range,
// that entry is in [0, n_groups) and the row is not flagged in `missing`.
// `ascending_rows` lists the rows of the present values in ascending order
// of value (rows flagged missing, or out of range, are skipped).
GroupedValues<double> group_values(std::span<const double> values, std::span<const std::uint8_t> missing,
                                   std::span<const std::uint32_t> ascending_rows,
                                   std::span<const std::int32_t> codes, std::span<const std::int32_t> group_of_code,
                                   std::size_t n_groups, bool with_row_order);
GroupedValues<std::int64_t> group_values(std::span<const std::int64_t> values, std::span<const std::uint8_t> missing,
                                         std::span<const std::uint32_t> ascending_rows,
                                         std::span<const std::int32_t> codes,
                                         std::span<const std::int32_t> group_of_code, std::size_t n_groups,
                                         bool with_row_order);

// Number of rows holding each pair (a, b) of two coded columns of equal length;
// a row with a code outside its column's range counts toward no pair.
class JointCounts {
public:
    JointCounts(std::span<const std::int32_t> a, std::span<const std::int32_t> b, std::size_t n_a,
                std::size_t n_b);
    std::int64_t operator()(std::size_t a, std::size_t b) const;

private:
    std::size_t n_b_ = 0;
    bool dense_ = true;
    std::vector<std::int64_t> table_;  // dense: n_a × n_b counts
    std::vector<std::uint64_t> keys_;  // sparse: sorted distinct pair keys ...
    std::vector<std::int64_t> counts_;  // ... and their counts
};

// The expected joint count of a category pair if the two columns were
// independent, scaled by `proportion`: ((count_a/n × count_b/n) × proportion) × n
// in double precision, in exactly this order, truncated toward zero. Returned
// as an integral double; the caller compares it with integers.
double expected_joint_count(std::int64_t count_a, std::int64_t count_b, std::int64_t n, double proportion);

// Largest expected joint count at which a pair still counts as frequent
// enough to be unremarkable: trunc(0.02 × n).
double rare_lower_threshold(std::int64_t n);

// Expected counts at or below this are too small to call a pair rare.
inline constexpr double kRareUpperThreshold = 2.0;

// For each source category s (positions into counts_a), the target categories t
// (positions into counts_b, ascending) that are rare for it:
// expected(s, t) > 2, expected(s, t) < trunc(0.02 n) and joint(s, t) < expected(s, t).
// Targets are walked by count, highest first, and the walk stops once the
// expected count reaches 2 (it cannot grow again), so only candidate pairs
// are evaluated.
std::vector<std::vector<std::size_t>> rare_pairs(std::span<const std::int64_t> counts_a,
                                                 std::span<const std::int64_t> counts_b, std::int64_t n,
                                                 const JointCounts& joint, double proportion);

}  // namespace drift::constraints
