#pragma once
// The exact decisions of the natural-breaks programme.
//
// Every item is an integer X times 2^low (low: the column's lowest set bit;
// 0 for integer columns), so a class of n items costs (n sum X^2 - (sum X)^2)
// / n in units of 2^(2 low): an exact integer over n. The forward pass leaves
// a bracket of the exact best start at every cell; a cell is decided when the
// forward pass or the backtrack asks for it, from the first row up through
// the cells its bracket reaches, taking the leftmost exact best start. Each
// decided cell keeps its best cost, summed along its partition in long
// doubles with a bound; only candidates that this cannot tell apart are
// compared exactly, from exact sums by class size (a few sizes in the ties of
// evenly spread values). Those are kept at every few rows only and summed up
// from there along the partition: columns of many true ties decide several
// cells per value and class, too many to keep each one's.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bias/kernels/breaks_bounds.hpp"
#include "bias/kernels/breaks_forward.hpp"
#include "bias/kernels/breaks_items.hpp"
#include "bias/kernels/breaks_layout.hpp"
#include "bias/kernels/breaks_tuning.hpp"
#include "common/kernels/big_int.hpp"

namespace drift::bias {

// A long double kept in the bytes its value takes (10 of the 16 of the x87
// format): the exact decisions keep two per decided cell.
class PackedLong {
public:
    PackedLong() = default;
    PackedLong(long double v) { std::memcpy(bytes_, &v, kBytes); }
    operator long double() const {
        long double v = 0;
        std::memcpy(&v, bytes_, kBytes);
        return v;
    }

private:
    static constexpr std::size_t kBytes =
        std::numeric_limits<long double>::digits == 64 ? 10 : sizeof(long double);
    unsigned char bytes_[kBytes]{};
};

// Exact sums of X and X^2 over any range of the sorted items, from sums kept
// at every few dozen items and a short scan. Nothing is read before the
// first call (many columns need no exact sum at all).
class ExactSums {
public:
    template <class Items>
    ExactSums(const Items& items, const BreaksTuning& tuning);

    // n sum X^2 - (sum X)^2 over items [i0, i1).
    BigInt spread(std::uint64_t i0, std::uint64_t i1) const;
    // A spread over n times 2^(2 low) is a cost in the column's units.
    int low() const {
        prepare();
        return low_;
    }

private:
    using PartsOf = ExactParts (*)(const void*, std::size_t);

    void add_item(std::uint64_t* x, std::uint64_t* q, std::size_t i, bool subtract) const;
    // Sums of X (x limbs), then of X^2 (q limbs), over items [0, i).
    std::vector<std::uint64_t> prefix(std::uint64_t i) const;
    void prepare() const;
    void fill_table() const;

    const void* items_;
    PartsOf parts_;
    std::size_t n_ = 0;
    mutable bool prepared_ = false;
    mutable int low_ = 0;
    mutable std::size_t x_limbs_ = 1;
    mutable std::size_t q_limbs_ = 1;
    mutable std::size_t block_ = 0;  // 0 until prepared: chosen for the column
    mutable std::vector<std::uint64_t> table_;  // per block: x limbs, then q limbs
};

// Decides cells exactly on request. What the forward pass asks for is kept
// (later cells reach it again); what the backtrack asks for is decided as a
// cone from the top cell down, keeping only the start of each of its cells
// (a byte) once the rows above it are done: its cone can hold a few cells
// per distinct value.
class ExactCells final : public ExactDecider {
public:
    ExactCells(const Layout& layout, const ExactSums& sums, const Brackets& brackets, Poll& poll,
               const BreaksTuning& tuning)
        : layout_(layout), sums_(sums), brackets_(brackets), poll_(poll),
          exact_rows_(tuning.exact_rows < 1 ? 1 : tuning.exact_rows) {}

    std::size_t decide(std::size_t row, std::size_t end, std::span<const std::size_t> starts) override;
    // The exact best start of row r's cell e (1 <= r, its row bracketed).
    std::size_t start_of(std::size_t row, std::size_t end);

private:
    // A decided cell: its best start and best cost, within `error` (absolute
    // units), and where its exact sums by class size are, once asked for.
    struct Entry {
        std::size_t start = 0;
        std::int32_t exact = -1;
        PackedLong value;
        PackedLong error;
    };
    // A class p..e: its exact spread and size, and its cost in long doubles.
    struct ClassCost {
        BigInt spread;
        std::uint64_t n = 0;
        long double value = 0;
        long double error = 0;
    };
    // An exact sum of class costs: for each class size n (ascending), the sum
    // of the spreads of its classes of that size; the cost is the sum of
    // spread / n.
    using ExactValue = std::vector<std::pair<std::uint64_t, BigInt>>;

    // The cells of the backtrack's last cone, by row: their ends (ascending)
    // and their best starts, as offsets from their brackets' first starts.
    struct ConeRow {
        std::vector<std::size_t> ends;
        std::vector<std::uint8_t> starts;
    };

    const Entry* find(std::size_t row, std::size_t end) const;
    Entry* find(std::size_t row, std::size_t end);
    // The best start of a cell of the cone, once decided, or kNone.
    std::size_t cone_start(std::size_t row, std::size_t end) const;
    // Decides the cell and the cells below that its bracket reaches, not
    // kept, bottom up; drops each row's values two rows later.
    void decide_cone(std::size_t row, std::size_t end);
    void drop_cone_row(std::size_t row);
    void add_rows(std::size_t row);
    bool in_cone(std::size_t row, std::size_t end) const;
    const Entry& entry(std::size_t row, std::size_t end) const;
    // Decides every cell of `row` in `ends` (ascending) not decided yet, and
    // the cells below that they reach.
    void prepare(std::size_t row, std::vector<std::size_t> ends);
    void bracket(std::size_t row, std::size_t end, std::size_t& lo, std::size_t& hi) const;
    // The cells below those of need[row] that their brackets reach and that
    // are not kept, into need[r] (ascending) row by row; the lowest row reached.
    std::size_t reach(std::vector<std::vector<std::size_t>>& need, std::size_t row) const;
    void decide_cell(std::size_t row, std::size_t end);
    // The leftmost exact best start among `starts`, whose cells below are decided.
    std::size_t choose(std::size_t row, std::size_t end, std::span<const std::size_t> starts);
    ClassCost class_cost(std::size_t p, std::size_t e);
    // A candidate's total: its class after the best of the cell below.
    static Bounded<long double> total_of(const Entry& under, const ClassCost& cost);
    // Keeps row's cell `end` decided at `best`, its last class costing `cost`.
    void keep(std::size_t row, std::size_t end, std::size_t best, const ClassCost& cost);
    // The exact sums of a decided cell's partition, into `out`.
    void exact_of(std::size_t row, std::size_t end, ExactValue& out);
    static void add_spread(ExactValue& value, std::uint64_t n, const BigInt& spread, bool subtract);
    std::int32_t store_exact(const ExactValue& value);
    void load_exact(std::int32_t slot, ExactValue& out) const;

    static constexpr std::size_t kNone = ~std::size_t{0};

    const Layout& layout_;
    const ExactSums& sums_;
    const Brackets& brackets_;
    Poll& poll_;
    std::size_t exact_rows_;
    std::vector<std::unordered_map<std::size_t, Entry>> rows_;
    // Kept exact sums, packed (a few words where a vector of BigInts takes a
    // few allocations): the word count, then for each class size the size,
    // the magnitude's limb count times two plus its sign, and its limbs.
    std::vector<std::unique_ptr<std::uint64_t[]>> exact_;
    std::vector<std::int32_t> free_exact_;  // slots of dropped cells
    std::vector<ConeRow> cone_;
    std::vector<ClassCost> costs_;  // of the candidates of the cell being decided
    ExactValue differences_;
    ExactValue best_value_;
    ExactValue value_;
};

}  // namespace drift::bias
