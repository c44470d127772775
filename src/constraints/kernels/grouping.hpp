#pragma once
// Grouping of rows by category code, joint counts of two coded columns, and
// the independence-expected joint counts behind rare category pairs.
//
// A coded column holds one int32 per row: the position of the row's category
// in a list of categories, or -1 (missing value, or a value not listed).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace drift::core {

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

}  // namespace drift::core
