#pragma once
// The exact decisions of the natural-breaks programme.
//
// Every item is an integer X times 2^low (low: the column's lowest set bit;
// 0 for integer columns), so a class of n items costs (n sum X^2 - (sum X)^2)
// / n in units of 2^(2 low): an exact integer over n. The forward pass leaves
// a bracket of the exact best start at every cell; the exact pass decides
// only the cells that the final partition can reach through the brackets,
// from the first row up, taking the leftmost exact best start in each
// bracket. A comparison of two candidates first sums each one's partition in
// double-double (kept per cell, so a comparison costs the same however deep
// the two partitions differ), and only near-ties are decided exactly, from
// exact sums per cell kept by class size (a few sizes in the deep ties of
// evenly spread values).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bias/kernels/breaks_forward.hpp"
#include "bias/kernels/breaks_items.hpp"
#include "bias/kernels/breaks_layout.hpp"
#include "common/kernels/big_int.hpp"

namespace drift::bias {

// Exact sums of X and X^2 over any range of the sorted items, from sums kept
// at every few hundred items and a short scan. Nothing is read before the
// first call (many columns need no exact sum at all).
class ExactSums {
public:
    template <class Items>
    explicit ExactSums(const Items& items);

    // n sum X^2 - (sum X)^2 over items [i0, i1).
    BigInt spread(std::uint64_t i0, std::uint64_t i1) const;
    // spread(...) * 2^-shift() / n stays within the range of doubles.
    long shift() const {
        prepare();
        return shift_;
    }

private:
    using PartsOf = ExactParts (*)(const void*, std::size_t);

    void add_item(std::uint64_t* x, std::uint64_t* q, std::size_t i, bool subtract) const;
    void prefix(std::uint64_t i, std::vector<std::uint64_t>& x, std::vector<std::uint64_t>& q) const;
    void prepare() const;
    void fill_table() const;

    const void* items_;
    PartsOf parts_;
    std::size_t n_ = 0;
    mutable bool prepared_ = false;
    mutable int low_ = 0;
    mutable std::size_t x_limbs_ = 1;
    mutable std::size_t q_limbs_ = 1;
    mutable std::size_t block_ = 64;
    mutable long shift_ = 0;
    mutable std::vector<std::uint64_t> table_;  // per block: x limbs, then q limbs
};

// The last run of each class of the exact optimum (leftmost best starts).
std::vector<std::size_t> exact_class_ends(const Brackets& brackets, const Layout& layout, const ExactSums& sums,
                                          std::size_t k);

}  // namespace drift::bias
