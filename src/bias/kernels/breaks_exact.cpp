#include "bias/kernels/breaks_exact.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <stdexcept>
#include <utility>

namespace drift::bias {

template <class Items>
ExactSums::ExactSums(const Items& items)
    : items_(&items),
      parts_([](const void* it, std::size_t i) { return static_cast<const Items*>(it)->exact(i); }),
      n_(items.size()) {}

// The column's scale and the table of sums, at the first call that needs them.
void ExactSums::prepare() const {
    if (prepared_) return;
    prepared_ = true;
    // The lowest set bit and the highest, over the column.
    int low = INT_MAX;
    long high = LONG_MIN;
    for (std::size_t i = 0; i < n_; ++i) {
        const ExactParts p = parts_(items_, i);
        if (p.magnitude == 0) continue;
        low = std::min(low, p.exponent);
        high = std::max(high, static_cast<long>(p.exponent) + 64 - std::countl_zero(p.magnitude));
    }
    if (low == INT_MAX) {
        low = 0;
        high = 0;
    }
    low_ = low;
    // |X| < 2^bits; sums of up to 2^64 terms, and a sign bit.
    const long bits = high - low;
    x_limbs_ = static_cast<std::size_t>((bits + 64 + 1) / 64 + 1);
    q_limbs_ = static_cast<std::size_t>((2 * bits + 64 + 1) / 64 + 1);
    // A spread is below n^2 2^(2 bits) <= 2^(128 + 2 bits).
    shift_ = std::max(0L, 2 * bits + 128 - 1000);
    // The table takes a few bits per item at most.
    block_ = std::max<std::size_t>(64, std::bit_ceil(32 * (x_limbs_ + q_limbs_)));
    fill_table();
}

void ExactSums::fill_table() const {
    const std::size_t blocks = n_ / block_ + 1;
    const std::size_t width = x_limbs_ + q_limbs_;
    table_.assign(blocks * width, 0);
    std::vector<std::uint64_t> acc(width, 0);
    for (std::size_t b = 1; b < blocks; ++b) {
        for (std::size_t i = (b - 1) * block_; i < b * block_; ++i) add_item(acc.data(), acc.data() + x_limbs_, i, false);
        std::copy(acc.begin(), acc.end(), table_.begin() + static_cast<std::ptrdiff_t>(b * width));
    }
}

void ExactSums::add_item(std::uint64_t* x, std::uint64_t* q, std::size_t i, bool subtract) const {
    const ExactParts p = parts_(items_, i);
    if (p.magnitude == 0) return;
    const auto shift = static_cast<std::size_t>(p.exponent - low_);
    add_shifted({x, x_limbs_}, p.magnitude, shift, p.negative != subtract);
    add_shifted({q, q_limbs_}, static_cast<uint128>(p.magnitude) * p.magnitude, 2 * shift, subtract);
}

void ExactSums::prefix(std::uint64_t i, std::vector<std::uint64_t>& x, std::vector<std::uint64_t>& q) const {
    const std::size_t width = x_limbs_ + q_limbs_;
    std::size_t b = static_cast<std::size_t>(i / block_);
    const bool forward = i - b * block_ <= block_ / 2 || (b + 1) * block_ > n_;
    if (!forward) ++b;
    std::vector<std::uint64_t> acc(table_.begin() + static_cast<std::ptrdiff_t>(b * width),
                                   table_.begin() + static_cast<std::ptrdiff_t>((b + 1) * width));
    if (forward)
        for (std::size_t j = b * block_; j < i; ++j) add_item(acc.data(), acc.data() + x_limbs_, j, false);
    else
        for (std::size_t j = static_cast<std::size_t>(i); j < b * block_; ++j)
            add_item(acc.data(), acc.data() + x_limbs_, j, true);
    x.assign(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(x_limbs_));
    q.assign(acc.begin() + static_cast<std::ptrdiff_t>(x_limbs_), acc.end());
}

BigInt ExactSums::spread(std::uint64_t i0, std::uint64_t i1) const {
    prepare();
    std::vector<std::uint64_t> x1, q1;
    if (i1 - i0 <= block_ / 2) {
        // A short range: its own items, summed directly.
        std::vector<std::uint64_t> acc(x_limbs_ + q_limbs_, 0);
        for (std::uint64_t j = i0; j < i1; ++j)
            add_item(acc.data(), acc.data() + x_limbs_, static_cast<std::size_t>(j), false);
        x1.assign(acc.begin(), acc.begin() + static_cast<std::ptrdiff_t>(x_limbs_));
        q1.assign(acc.begin() + static_cast<std::ptrdiff_t>(x_limbs_), acc.end());
    } else {
        std::vector<std::uint64_t> x0, q0;
        prefix(i1, x1, q1);
        prefix(i0, x0, q0);
        sub_limbs(x1, x0);
        sub_limbs(q1, q0);
    }
    const BigInt sum = BigInt::from_twos(x1);
    const BigInt squares = BigInt::from_twos(q1);
    return BigInt::from_u64(i1 - i0) * squares - sum * sum;
}

template ExactSums::ExactSums(const DoubleItems&);
template ExactSums::ExactSums(const IntegerItems<std::int64_t>&);
template ExactSums::ExactSums(const IntegerItems<std::uint64_t>&);
template ExactSums::ExactSums(const FlaggedItems&);

namespace {

// A class's exact cost spread / n, and a double within `error` of it
// (scaled by 2^-shift).
struct ClassCost {
    BigInt spread;
    std::uint64_t n = 0;
    double approx = 0.0;
    double error = 0.0;
};

// A sum of non-negative class costs in double-double (hi + lo), within `error`
// of its exact value.
struct Approx {
    double hi = 0.0;
    double lo = 0.0;
    double error = 0.0;
};

// Rounding of one double-double step, relative to its operands, and the
// absolute slack for underflow.
constexpr double kPairUnit = 0x1p-100;
constexpr double kPairTiny = 0x1p-1060;

// a + b exactly as s + e.
inline void two_sum(double a, double b, double& s, double& e) {
    s = a + b;
    const double bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// x plus a cost `value` known within `error`.
inline Approx plus(const Approx& x, double value, double error) {
    double s, e;
    two_sum(x.hi, value, s, e);
    e += x.lo;
    const double hi = s + e;
    return {hi, e - (hi - s), x.error + error + kPairUnit * (std::fabs(x.hi) + std::fabs(value)) + kPairTiny};
}

// An exact sum of class costs: for each class size n (ascending), the sum of
// the spreads of its classes of that size; the cost is the sum of spread / n.
using ExactValue = std::vector<std::pair<std::uint64_t, BigInt>>;

class ExactChoice {
public:
    ExactChoice(const Brackets& brackets, const Layout& layout, const ExactSums& sums, std::size_t k)
        : layout_(layout), sums_(sums), k_(k), rows_(k) {
        needed_cells(brackets);
    }

    std::vector<std::size_t> class_ends() {
        for (std::size_t r = 1; r < k_; ++r) decide_row(r);
        std::vector<std::size_t> ends(k_);
        std::size_t e = layout_.runs - 1;
        ends[k_ - 1] = e;
        for (std::size_t r = k_ - 1; r >= 1; --r) {
            const std::size_t p = start_of(r, e);
            ends[r - 1] = p - 1;
            e = p - 1;
        }
        return ends;
    }

private:
    // The cells of one row that the final partition can reach, their
    // brackets and, once decided, their best starts.
    struct Row {
        std::vector<std::size_t> ends;
        std::vector<std::size_t> lo;
        std::vector<std::size_t> hi;
        std::vector<std::size_t> start;
        // The best cost of each decided cell, once a comparison asked for it:
        // in double-double, and exactly when that cannot tell.
        std::vector<Approx> value;
        std::vector<std::uint8_t> valued;
        std::vector<ExactValue> exact;
        std::vector<std::uint8_t> exact_known;
    };

    void needed_cells(const Brackets& brackets) {
        Row& last = rows_[k_ - 1];
        last.ends = {layout_.runs - 1};
        last.lo = {brackets.last_lower};
        last.hi = {brackets.last_upper};
        clip(k_ - 1, last, 0);
        for (std::size_t r = k_ - 1; r >= 1; --r) {
            const Row& above = rows_[r];
            Row& row = rows_[r - 1];
            // Brackets never decrease with the end, so the cells p - 1 come as
            // intervals in ascending order.
            for (std::size_t i = 0; i < above.ends.size(); ++i) {
                for (std::size_t p = std::max(above.lo[i], row.ends.empty() ? 0 : row.ends.back() + 2);
                     p <= above.hi[i]; ++p)
                    row.ends.push_back(p - 1);
            }
            for (std::size_t i = 0; i < row.ends.size(); ++i) {
                const std::size_t e = row.ends[i];
                if (r - 1 == 0) {
                    row.lo.push_back(0);
                    row.hi.push_back(0);
                } else {
                    row.lo.push_back(brackets.lower[r - 1].at(e));
                    row.hi.push_back(brackets.upper[r - 1].at(e));
                }
                clip(r - 1, row, i);
            }
        }
        rows_[0].start.assign(rows_[0].ends.size(), 0);
    }

    // A start of row r's cell e lies in [r, e].
    static void clip(std::size_t r, Row& row, std::size_t i) {
        const std::size_t e = row.ends[i];
        row.lo[i] = std::clamp(row.lo[i], r, e);
        row.hi[i] = std::clamp(row.hi[i], row.lo[i], e);
    }

    void decide_row(std::size_t r) {
        Row& row = rows_[r];
        row.start.resize(row.ends.size());
        for (std::size_t i = 0; i < row.ends.size(); ++i) {
            std::size_t best = row.lo[i];
            for (std::size_t p = row.lo[i] + 1; p <= row.hi[i]; ++p)
                if (compare(r, row.ends[i], p, best) < 0) best = p;
            row.start[i] = best;
        }
    }

    std::size_t index_of(std::size_t r, std::size_t e) const {
        const Row& row = rows_[r];
        const auto it = std::lower_bound(row.ends.begin(), row.ends.end(), e);
        if (it == row.ends.end() || *it != e) throw std::logic_error("natural breaks: a cell outside the brackets");
        return static_cast<std::size_t>(it - row.ends.begin());
    }

    std::size_t start_of(std::size_t r, std::size_t e) const { return rows_[r].start[index_of(r, e)]; }

    // A decided cell's best cost (runs 0..e in r + 1 classes), kept per cell
    // in `values` once `known` says so: built from the first class up along
    // the cell's partition, `extend` adding one class to the value below.
    template <class Value, class Extend>
    const Value& along_partition(std::size_t r, std::size_t e, std::vector<Value> Row::*values,
                                 std::vector<std::uint8_t> Row::*known, Extend extend) {
        const std::size_t top = index_of(r, e);
        // The cells down to the first whose value is kept, top first, each
        // with the index of the cell below it.
        path_.clear();
        for (std::size_t row = r, i = top;;) {
            Row& cells = rows_[row];
            if ((cells.*known).empty()) {
                (cells.*values).resize(cells.ends.size());
                (cells.*known).assign(cells.ends.size(), 0);
            }
            if ((cells.*known)[i] != 0) break;
            if (row == 0) {
                path_.push_back({row, i, 0});
                break;
            }
            const std::size_t below = index_of(row - 1, cells.start[i] - 1);
            path_.push_back({row, i, below});
            --row;
            i = below;
        }
        for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
            Row& cells = rows_[it->row];
            Value below = it->row == 0 ? Value{} : (rows_[it->row - 1].*values)[it->below];
            (cells.*values)[it->index] =
                extend(std::move(below), class_cost(cells.start[it->index], cells.ends[it->index]));
            (cells.*known)[it->index] = 1;
        }
        return (rows_[r].*values)[top];
    }

    // In double-double, within its bound.
    const Approx& value_of(std::size_t r, std::size_t e) {
        return along_partition(r, e, &Row::value, &Row::valued,
                               [](Approx below, const ClassCost& c) { return plus(below, c.approx, c.error); });
    }

    // Exactly, by class size.
    const ExactValue& exact_of(std::size_t r, std::size_t e) {
        return along_partition(r, e, &Row::exact, &Row::exact_known, [](ExactValue below, const ClassCost& c) {
            add_spread(below, c.n, c.spread, false);
            return below;
        });
    }

    ClassCost class_cost(std::size_t p, std::size_t e) const {
        ClassCost c;
        const std::uint64_t i0 = layout_.start(p);
        const std::uint64_t i1 = layout_.start(e + 1);
        c.n = i1 - i0;
        c.spread = sums_.spread(i0, i1);
        c.approx = c.spread.scaled(sums_.shift()) / static_cast<double>(c.n);
        c.error = 3.0 * kUnit * std::fabs(c.approx) + 0x1p-1060;
        return c;
    }

    const ClassCost& cost(std::size_t p, std::size_t e) {
        auto [it, fresh] = costs_.try_emplace({p, e});
        if (fresh) it->second = class_cost(p, e);
        return it->second;
    }

    // The sign of T(p) - T(q) at row j's cell e, T(p) the cost of class p..e
    // plus the best cost of runs 0..p-1 in j classes.
    int compare(std::size_t j, std::size_t e, std::size_t p, std::size_t q) {
        // First from the two best costs below, each summed along its
        // partition in double-double: this settles all but near-ties at once,
        // however deep the two partitions differ.
        const ClassCost& cp = cost(p, e);
        const ClassCost& cq = cost(q, e);
        const Approx tp = plus(value_of(j - 1, p - 1), cp.approx, cp.error);
        const Approx tq = plus(value_of(j - 1, q - 1), cq.approx, cq.error);
        double s, d;
        two_sum(tp.hi, -tq.hi, s, d);
        d += tp.lo - tq.lo;
        const double difference = s + d;
        const double bound = (tp.error + tq.error + kPairUnit * (std::fabs(tp.hi) + std::fabs(tq.hi)) +
                              4.0 * kUnit * std::fabs(difference) + kPairTiny) *
                             (1.0 + 0x1p-40);
        if (difference > bound) return 1;
        if (difference < -bound) return -1;
        // Exactly: the sign of the sum over class sizes n of the difference of
        // the spreads of size n, over n.
        const ExactValue& below_p = exact_of(j - 1, p - 1);
        const ExactValue& below_q = exact_of(j - 1, q - 1);
        differences_.clear();
        for (const auto& [n, spread] : below_p) add_spread(differences_, n, spread, false);
        add_spread(differences_, cp.n, cp.spread, false);
        for (const auto& [n, spread] : below_q) add_spread(differences_, n, spread, true);
        add_spread(differences_, cq.n, cq.spread, true);
        BigInt num;
        BigInt den = BigInt::from_u64(1);
        for (const auto& [size, total] : differences_) {
            if (total.sign() == 0) continue;
            const BigInt n = BigInt::from_u64(size);
            num = num * n + total * den;
            den = den * n;
        }
        return num.sign();
    }

    // value[n] += spread (or -= it), the sizes kept ascending.
    static void add_spread(ExactValue& value, std::uint64_t n, const BigInt& spread, bool subtract) {
        auto it = std::lower_bound(value.begin(), value.end(), n,
                                   [](const auto& entry, std::uint64_t size) { return entry.first < size; });
        if (it == value.end() || it->first != n) it = value.insert(it, {n, BigInt{}});
        it->second = subtract ? it->second - spread : it->second + spread;
    }


    const Layout& layout_;
    const ExactSums& sums_;
    std::size_t k_;
    std::vector<Row> rows_;
    struct ClassHash {
        std::size_t operator()(const std::pair<std::size_t, std::size_t>& c) const {
            return std::hash<std::size_t>()(c.first * 0x9E3779B97F4A7C15ULL ^ c.second);
        }
    };
    // Node-based: references to a cost stay valid as others are added.
    std::unordered_map<std::pair<std::size_t, std::size_t>, ClassCost, ClassHash> costs_;
    ExactValue differences_;
    struct PathCell {
        std::size_t row;
        std::size_t index;
        std::size_t below;  // the index of the cell below, in row - 1
    };
    std::vector<PathCell> path_;
};

}  // namespace

std::vector<std::size_t> exact_class_ends(const Brackets& brackets, const Layout& layout, const ExactSums& sums,
                                          std::size_t k) {
    return ExactChoice(brackets, layout, sums, k).class_ends();
}

}  // namespace drift::bias
