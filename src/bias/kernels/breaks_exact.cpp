/*
 * Computes exact integer class costs for natural breaks and uses them to settle a cell's best
 * start when long-double bounds cannot separate candidates. ExactSums scales items to integers
 * and, on first use, tables two's-complement prefix sums of X and X^2 every block_ items, so it
 * can answer any range's spread from two table rows and a short scan. ExactCells decides cells
 * bottom-up through the forward pass's brackets. decide keeps what the forward pass asks for,
 * while start_of decides the backtrack's cone and drops its rows as it climbs. Exact per-size sums
 * are built only for near ties, cached at every exact_rows_-th row and in cone cells, and packed
 * into reusable slots.
 */
#include "bias/kernels/breaks_exact.hpp"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace drift::bias {

using L = long double;

// Erases the item type: items_ keeps the address of `items`, which must outlive this object, and
// parts_ is a captureless lambda turned into a plain function pointer that casts back and calls
// exact(i). Nothing is scanned here; a zero exact_block lets prepare choose the block.
template <class Items>
ExactSums::ExactSums(const Items& items, const BreaksTuning& tuning)
    : items_(&items),
      parts_([](const void* it, std::size_t i) { return static_cast<const Items*>(it)->exact(i); }),
      n_(items.size()),
      block_(tuning.exact_block) {}

// The column's scale and the table of sums, at the first call that needs them.
void ExactSums::prepare() const {
    // Later calls return at once; low() and spread() both call this before reading low_, the limb
    // counts or the table.
    if (prepared_) return;
    prepared_ = true;
    // The lowest set bit and the highest, over the column.
    int low = INT_MAX;
    long high = LONG_MIN;
    for (std::size_t i = 0; i < n_; ++i) {
        const ExactParts p = parts_(items_, i);
        if (p.magnitude == 0) continue;
        low = std::min(low, p.exponent);
        // high is one past the top set bit: exponent 3 with magnitude 0b101 (countl_zero 61) gives
        // 3 + 64 - 61 = 6, so that item is below 2^6 times 2^low.
        high = std::max(high, static_cast<long>(p.exponent) + 64 - std::countl_zero(p.magnitude));
    }
    // No nonzero item, an empty column included: both ends become 0, so bits is 0 and each part
    // still gets (0 + 65) / 64 + 1 = 2 limbs.
    if (low == INT_MAX) {
        low = 0;
        high = 0;
    }
    low_ = low;
    // |X| < 2^bits; sums of up to 2^64 terms, and a sign bit.
    const long bits = high - low;
    // For bits 10 this gives x_limbs (10 + 65) / 64 + 1 = 2 and q_limbs (20 + 65) / 64 + 1 = 2, so
    // the rows are 4 limbs wide.
    x_limbs_ = static_cast<std::size_t>((bits + 64 + 1) / 64 + 1);
    q_limbs_ = static_cast<std::size_t>((2 * bits + 64 + 1) / 64 + 1);
    // The table takes a few bits per item at most.
    if (block_ == 0) block_ = std::max<std::size_t>(64, std::bit_ceil(32 * (x_limbs_ + q_limbs_)));
    // With 2 + 2 limbs a zero block_ became max(64, bit_ceil(128)) = 128 items; block_ must be
    // final before the table is laid out by it.
    fill_table();
}

void ExactSums::fill_table() const {
    // Row b holds the sums over items [0, b * block_), and row 0 stays zero. With n_ 300 and
    // block_ 128 there are 3 rows, for 0, 128 and 256 items; items past 256 are reached only by
    // scanning.
    const std::size_t blocks = n_ / block_ + 1;
    const std::size_t width = x_limbs_ + q_limbs_;
    table_.assign(blocks * width, 0);
    std::vector<std::uint64_t> acc(width, 0);
    for (std::size_t b = 1; b < blocks; ++b) {
        // acc runs on from the previous block, so each item is added once in all.
        for (std::size_t i = (b - 1) * block_; i < b * block_; ++i) add_item(acc.data(), acc.data() + x_limbs_, i, false);
        std::copy(acc.begin(), acc.end(), table_.begin() + static_cast<std::ptrdiff_t>(b * width));
    }
}

void ExactSums::add_item(std::uint64_t* x, std::uint64_t* q, std::size_t i, bool subtract) const {
    const ExactParts p = parts_(items_, i);
    if (p.magnitude == 0) return;
    // Never negative: low_ is the least exponent of any nonzero item, and zero magnitudes returned
    // above.
    const auto shift = static_cast<std::size_t>(p.exponent - low_);
    add_shifted({x, x_limbs_}, p.magnitude, shift, p.negative != subtract);
    // The square is taken in 128 bits, where a 64-bit magnitude's square always fits, and is never
    // negative, so only `subtract` sets its sign; X is negated when its sign and `subtract`
    // differ.
    add_shifted({q, q_limbs_}, static_cast<uint128>(p.magnitude) * p.magnitude, 2 * shift, subtract);
}

std::vector<std::uint64_t> ExactSums::prefix(std::uint64_t i) const {
    const std::size_t width = x_limbs_ + q_limbs_;
    std::size_t b = static_cast<std::size_t>(i / block_);
    // Goes backward from row b + 1 only when that row exists, i.e. (b + 1) * block_ <= n_. With
    // block_ 128 and i 200 the offset 72 exceeds 64, so when n_ >= 256 it subtracts items 200..255
    // from row 2. Past the last row it always scans forward, up to block_ - 1 items.
    const bool forward = i - b * block_ <= block_ / 2 || (b + 1) * block_ > n_;
    if (!forward) ++b;
    std::vector<std::uint64_t> acc(table_.begin() + static_cast<std::ptrdiff_t>(b * width),
                                   table_.begin() + static_cast<std::ptrdiff_t>((b + 1) * width));
    if (forward)
        for (std::size_t j = b * block_; j < i; ++j) add_item(acc.data(), acc.data() + x_limbs_, j, false);
    else
        for (std::size_t j = static_cast<std::size_t>(i); j < b * block_; ++j)
            add_item(acc.data(), acc.data() + x_limbs_, j, true);
    return acc;
}

BigInt ExactSums::spread(std::uint64_t i0, std::uint64_t i1) const {
    prepare();
    std::vector<std::uint64_t> acc;
    // A range of at most block_ / 2 items costs no more to sum than one prefix scan, and this path
    // avoids two; an empty range gives zero.
    if (i1 - i0 <= block_ / 2) {
        // A short range: its own items, summed directly.
        acc.assign(x_limbs_ + q_limbs_, 0);
        for (std::uint64_t j = i0; j < i1; ++j)
            add_item(acc.data(), acc.data() + x_limbs_, static_cast<std::size_t>(j), false);
    } else {
        acc = prefix(i1);
        const std::vector<std::uint64_t> before = prefix(i0);
        const std::span<std::uint64_t> to(acc);
        const std::span<const std::uint64_t> from(before);
        // The x and q parts are subtracted as separate spans, so a borrow never crosses from one
        // part into the other.
        sub_limbs(to.first(x_limbs_), from.first(x_limbs_));
        sub_limbs(to.subspan(x_limbs_), from.subspan(x_limbs_));
    }
    const std::span<const std::uint64_t> parts(acc);
    const BigInt sum = BigInt::from_twos(parts.first(x_limbs_));
    const BigInt squares = BigInt::from_twos(parts.subspan(x_limbs_));
    // For X = 1, 3 (n 2) this is 2 * 10 - 16 = 4, and 4 / 2 = 2 is the class's sum of squared
    // deviations, in units of 2^(2 low).
    return BigInt::from_u64(i1 - i0) * squares - sum * sum;
}

// The template constructor is defined in this file, so it has a definition only for these four
// item types.
template ExactSums::ExactSums(const DoubleItems&, const BreaksTuning&);
template ExactSums::ExactSums(const IntegerItems<std::int64_t>&, const BreaksTuning&);
template ExactSums::ExactSums(const IntegerItems<std::uint64_t>&, const BreaksTuning&);
template ExactSums::ExactSums(const FlaggedItems&, const BreaksTuning&);

// ---- decided cells ----------------------------------------------------------

const ExactCells::Entry* ExactCells::find(std::size_t row, std::size_t end) const {
    if (row >= rows_.size()) return nullptr;
    const auto it = rows_[row].find(end);
    return it == rows_[row].end() ? nullptr : &it->second;
}

// Reuses the const lookup; dropping const is valid here since *this is non-const in this overload.
ExactCells::Entry* ExactCells::find(std::size_t row, std::size_t end) {
    return const_cast<Entry*>(std::as_const(*this).find(row, end));
}

// Only cells of the last cone whose start byte has been pushed answer. starts grows in the order
// of ends as decide_cone proceeds, so an end past its size is not decided yet. Above row 0 the
// byte is an offset from the bracket's first start: lo 40 and byte 3 give start 43.
std::size_t ExactCells::cone_start(std::size_t row, std::size_t end) const {
    if (row >= cone_.size()) return kNone;
    const ConeRow& c = cone_[row];
    const auto it = std::lower_bound(c.ends.begin(), c.ends.end(), end);
    if (it == c.ends.end() || *it != end) return kNone;
    const auto i = static_cast<std::size_t>(it - c.ends.begin());
    if (i >= c.starts.size()) return kNone;
    if (row == 0) return 0;
    std::size_t lo = 0, hi = 0;
    bracket(row, end, lo, hi);
    return lo + c.starts[i];
}

const ExactCells::Entry& ExactCells::entry(std::size_t row, std::size_t end) const {
    const Entry* e = find(row, end);
    if (e == nullptr) throw std::logic_error("natural breaks: a cell decided out of order");
    return *e;
}

void ExactCells::bracket(std::size_t row, std::size_t end, std::size_t& lo, std::size_t& hi) const {
    // A start lies in [row, end], and hi is kept at or above lo, so the range is never empty.
    lo = std::clamp(brackets_.first(row, end), row, end);
    hi = std::clamp(brackets_.last(row, end), lo, end);
}

Bounded<L> ExactCells::total_of(const Entry& under, const ClassCost& cost) {
    const L v = under.value + cost.value;
    // The addition's own rounding, unit * |v|, joins both errors, and kGrow widens the sum.
    return {v, (under.error + cost.error + Rounding<L>::unit * std::fabs(v)) * L(kGrow)};
}

void ExactCells::add_rows(std::size_t row) {
    // Two entries per bucket: columns of many ties keep several cells per
    // value and class, and a bucket per entry adds a pointer to each.
    while (rows_.size() <= row) rows_.emplace_back().max_load_factor(2.0f);
}

void ExactCells::keep(std::size_t row, std::size_t end, std::size_t best, const ClassCost& cost) {
    // Throws if the cell below the chosen start is undecided; the new entry starts with no exact
    // sums (-1).
    const Entry& under = entry(row - 1, best - 1);
    const Bounded<L> total = total_of(under, cost);
    add_rows(row);
    rows_[row][end] = Entry{best, -1, total.v, total.e};
}

std::size_t ExactCells::decide(std::size_t row, std::size_t end, std::span<const std::size_t> starts) {
    std::vector<std::size_t> below;
    below.reserve(starts.size());
    // Each start p reads the cell ending at p - 1 in the row below; starts are taken as ascending,
    // which prepare's deduplication and the lower_bound below rely on.
    for (std::size_t p : starts) below.push_back(p - 1);
    prepare(row - 1, std::move(below));
    // choose fills costs_ in the order of starts, so the best's cost is found by its position
    // among them.
    const std::size_t best = choose(row, end, starts);
    // Kept: a later decision may reach this cell.
    keep(row, end, best,
         costs_[static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), best) - starts.begin())]);
    return best;
}

// Cheapest first: a kept cell, a one-start bracket, then the last cone's byte. Only after these
// does it decide a new cone, which replaces the old one.
std::size_t ExactCells::start_of(std::size_t row, std::size_t end) {
    if (const Entry* e = find(row, end)) return e->start;
    std::size_t lo = 0, hi = 0;
    bracket(row, end, lo, hi);
    if (lo == hi) return lo;
    if (const std::size_t start = cone_start(row, end); start != kNone) return start;
    decide_cone(row, end);
    return entry(row, end).start;
}

void ExactCells::decide_cone(std::size_t row, std::size_t end) {
    // The backtrack has left the last cone: the rows it kept go too.
    for (std::size_t r = 0; r < cone_.size(); ++r) drop_cone_row(r);
    add_rows(row);
    // One list per row, so reach can fill every row below the top cell.
    std::vector<std::vector<std::size_t>> need(row + 1);
    need[row].push_back(end);
    const std::size_t lowest = reach(need, row);
    // Reset to empty rows: from here on cone_start answers nothing for the old cone.
    cone_.assign(row + 1, {});
    for (std::size_t r = lowest; r <= row; ++r) cone_[r].ends = std::move(need[r]);
    // From the bottom up; a row's cells are read by the row above, and
    // their exact sums by the one above that.
    for (std::size_t r = lowest; r <= row; ++r) {
        ConeRow& c = cone_[r];
        c.starts.reserve(c.ends.size());
        for (std::size_t e : c.ends) {
            decide_cell(r, e);
            std::size_t lo = 0, hi = 0;
            if (r > 0) bracket(r, e, lo, hi);
            // Cannot be null: decide_cell has just kept this cell.
            Entry& decided = *find(r, e);
            const std::size_t offset = decided.start - lo;
            if (offset > UINT8_MAX) throw std::logic_error("natural breaks: a start beyond its bracket");
            // Where the cell below has exact sums, this one takes its own
            // now: that row goes soon, and a later tie would read down the
            // whole chain again.
            const Entry* under = r > 0 ? find(r - 1, decided.start - 1) : nullptr;
            if (under != nullptr && under->exact >= 0) {
                ExactValue value;
                load_exact(under->exact, value);
                // costs_ still holds this cell's candidates from choose, indexed by start - lo, so
                // offset picks the chosen class. Row 0 never gets here, since it has no cell
                // below.
                add_spread(value, costs_[offset].n, costs_[offset].spread, false);
                decided.exact = store_exact(value);
            }
            c.starts.push_back(static_cast<std::uint8_t>(offset));
        }
        // Cells of the dropped row remain readable through cone_start's bytes, which exact_of
        // falls back on.
        if (r >= lowest + 2) drop_cone_row(r - 2);
    }
}

bool ExactCells::in_cone(std::size_t row, std::size_t end) const {
    return row < cone_.size() && std::binary_search(cone_[row].ends.begin(), cone_[row].ends.end(), end);
}

// Ends with no kept cell are skipped. A dropped cell's exact slot is freed and handed to
// free_exact_ for store_exact to reuse.
void ExactCells::drop_cone_row(std::size_t row) {
    if (row >= rows_.size()) return;
    for (std::size_t e : cone_[row].ends) {
        const auto it = rows_[row].find(e);
        if (it == rows_[row].end()) continue;
        if (it->second.exact >= 0) {
            exact_[static_cast<std::size_t>(it->second.exact)].reset();
            free_exact_.push_back(it->second.exact);
        }
        rows_[row].erase(it);
    }
}

std::size_t ExactCells::reach(std::vector<std::vector<std::size_t>>& need, std::size_t row) const {
    std::size_t lowest = row;
    // From the top down: the cells below that the brackets reach.
    for (std::size_t r = row; r >= 1 && !need[r].empty(); --r) {
        std::vector<std::size_t>& next = need[r - 1];
        for (std::size_t e : need[r]) {
            std::size_t lo = 0, hi = 0;
            bracket(r, e, lo, hi);
            // Every start p of the bracket reads cell p - 1 below; lo >= r >= 1 keeps p - 1 in
            // range.
            for (std::size_t p = lo; p <= hi; ++p)
                if (find(r - 1, p - 1) == nullptr) next.push_back(p - 1);
        }
        // Several cells share starts; sorted, unique ends are what decide_cone's binary searches
        // and byte order need.
        std::sort(next.begin(), next.end());
        next.erase(std::unique(next.begin(), next.end()), next.end());
        lowest = r - 1;
    }
    return lowest;
}

void ExactCells::prepare(std::size_t row, std::vector<std::size_t> ends) {
    add_rows(row);
    std::vector<std::vector<std::size_t>> need(row + 1);
    for (std::size_t e : ends)
        if (find(row, e) == nullptr && (need[row].empty() || need[row].back() != e)) need[row].push_back(e);
    const std::size_t lowest = reach(need, row);
    // From the bottom up.
    for (std::size_t r = lowest; r <= row; ++r)
        for (std::size_t e : need[r]) decide_cell(r, e);
}

void ExactCells::decide_cell(std::size_t row, std::size_t end) {
    // Row 0 is one class, runs 0..end, so its start is 0 and its cost is the whole value.
    if (row == 0) {
        const ClassCost cost = class_cost(0, end);
        rows_[0][end] = Entry{0, -1, cost.value, cost.error};
        return;
    }
    std::size_t lo = 0, hi = 0;
    bracket(row, end, lo, hi);
    std::vector<std::size_t> starts(hi - lo + 1);
    for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = lo + i;
    const std::size_t best = choose(row, end, starts);
    // starts[i] is lo + i, so the chosen cost is costs_[best - lo].
    keep(row, end, best, costs_[best - lo]);
}

// An exact class cost takes about as long as a few hundred candidates of the
// forward pass: weighed so, for the polls.
constexpr std::size_t kExactWork = 512;

// Runs p..e map to items [start(p), start(e + 1)), and n is their count. Each call adds kExactWork
// to the poll.
ExactCells::ClassCost ExactCells::class_cost(std::size_t p, std::size_t e) {
    poll_.add(kExactWork);
    ClassCost c;
    const std::uint64_t i0 = layout_.start(p);
    const std::uint64_t i1 = layout_.start(e + 1);
    c.n = i1 - i0;
    c.spread = sums_.spread(i0, i1);
    // The top 64 bits of the spread (truncated) over n, rounded once.
    c.value = c.spread.wide(-2L * sums_.low()) / static_cast<L>(c.n);
    // Allows about three roundings of the value plus the underflow floor, widened by kGrow.
    c.error = (3 * Rounding<L>::unit * std::fabs(c.value) + Rounding<L>::under) * L(kGrow);
    return c;
}

// Long-double totals first give upper, the least upper bound, and a candidate whose lower bound
// exceeds it cannot be best. The rest are compared exactly in ascending order. A later start
// replaces the best only when strictly smaller, so the leftmost of exact ties wins.
std::size_t ExactCells::choose(std::size_t row, std::size_t end, std::span<const std::size_t> starts) {
    costs_.clear();
    std::vector<Bounded<L>> totals;
    totals.reserve(starts.size());
    L upper = std::numeric_limits<L>::infinity();
    for (std::size_t p : starts) {
        costs_.push_back(class_cost(p, end));
        const Entry& under = entry(row - 1, p - 1);
        totals.push_back(total_of(under, costs_.back()));
        upper = std::min(upper, totals.back().v + totals.back().e);
    }
    std::size_t best = starts.size();
    bool best_known = false;  // best_value_ holds the best's exact sums
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (totals[i].v - totals[i].e > upper) continue;
        if (best == starts.size()) {
            best = i;
            continue;
        }
        // Both near the least: exactly, the sign over class sizes n of the
        // difference of the spreads of size n, over n.
        if (!best_known) {
            // The best's exact sums are built only once a second near candidate appears; a lone
            // near candidate needs none.
            exact_of(row - 1, starts[best] - 1, best_value_);
            add_spread(best_value_, costs_[best].n, costs_[best].spread, false);
            best_known = true;
        }
        exact_of(row - 1, starts[i] - 1, value_);
        add_spread(value_, costs_[i].n, costs_[i].spread, false);
        differences_ = value_;
        // differences_ holds candidate minus best per size; sizes present only in the best come in
        // negated.
        for (const auto& [n, spread] : best_value_) add_spread(differences_, n, spread, true);
        BigInt num;
        BigInt den = BigInt::from_u64(1);
        // Adds total / n over sizes as one fraction with a positive denominator, so num has the
        // difference's sign. Totals 3 at size 2 and -5 at size 3 give num 3 * 3 - 5 * 2 = -1 over
        // 6. Zero totals are skipped and leave den alone.
        for (const auto& [size, total] : differences_) {
            if (total.sign() == 0) continue;
            const BigInt n = BigInt::from_u64(size);
            num = num * n + total * den;
            den = den * n;
        }
        if (num.sign() < 0) {
            best = i;
            // After the swap best_value_ holds the new best's sums for later comparisons; value_
            // is rebuilt next round.
            std::swap(best_value_, value_);
        }
    }
    if (best == starts.size()) throw std::logic_error("natural breaks: no start within the bounds");
    return starts[best];
}

void ExactCells::exact_of(std::size_t row, std::size_t end, ExactValue& out) {
    // The cells down to the first whose exact sums are kept, top first; a
    // cone's cell no longer kept is read through its start. Sums are kept on
    // the way at every exact_rows_-th row, so a later walk stops there, and
    // at the cone's cells, which go with their rows.
    struct Step {
        std::size_t row;
        std::size_t end;
        std::size_t start;
    };
    std::vector<Step> path;
    out.clear();
    for (std::size_t r = row, e = end;;) {
        std::size_t start = kNone;
        if (const Entry* en = find(r, e)) {
            if (en->exact >= 0) {
                load_exact(en->exact, out);
                break;
            }
            start = en->start;
        } else {
            start = cone_start(r, e);
            if (start == kNone) throw std::logic_error("natural breaks: a cell decided out of order");
        }
        path.push_back({r, e, start});
        if (r == 0) break;
        // The class starts at `start`, so the cell below ends at start - 1.
        e = start - 1;
        --r;
    }
    // Bottom up, out gains each class's spread under its size; a walk that reached row 0 starts
    // from empty.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const std::uint64_t i0 = layout_.start(it->start);
        const std::uint64_t i1 = layout_.start(it->end + 1);
        poll_.add(kExactWork);
        add_spread(out, i1 - i0, sums_.spread(i0, i1), false);
        // Path cells have no slot yet, since the walk stopped at the first that had one, so no old
        // slot is left behind. With exact_rows_ 4, a walk from row 6 to row 0 stores at rows 0 and
        // 4, and a later walk through row 4 stops there.
        if (it->row % exact_rows_ == 0 || in_cone(it->row, it->end))
            if (Entry* en = find(it->row, it->end)) en->exact = store_exact(out);
    }
}

// One negative size with 2 limbs packs as [5, n, 5, limb0, limb1]: 1 + 2 + 2 words, and 2 * 2 + 1
// = 5.
std::int32_t ExactCells::store_exact(const ExactValue& value) {
    std::size_t words = 1;
    for (const auto& [n, spread] : value) words += 2 + spread.magnitude().size();
    auto packed = std::make_unique_for_overwrite<std::uint64_t[]>(words);
    std::uint64_t* w = packed.get();
    *w++ = words;
    for (const auto& [n, spread] : value) {
        const std::span<const std::uint64_t> limbs = spread.magnitude();
        *w++ = n;
        *w++ = 2 * limbs.size() + (spread.sign() < 0 ? 1 : 0);
        w = std::copy(limbs.begin(), limbs.end(), w);
    }
    // Freed slots are reused before the vector grows; slots are int32 with -1 meaning none, hence
    // the cap.
    if (free_exact_.empty()) {
        if (exact_.size() > static_cast<std::size_t>(INT32_MAX))
            throw std::length_error("natural breaks: too many exact sums kept");
        exact_.push_back(std::move(packed));
        return static_cast<std::int32_t>(exact_.size() - 1);
    }
    const std::int32_t slot = free_exact_.back();
    free_exact_.pop_back();
    exact_[static_cast<std::size_t>(slot)] = std::move(packed);
    return slot;
}

void ExactCells::load_exact(std::int32_t slot, ExactValue& out) const {
    const std::uint64_t* w = exact_[static_cast<std::size_t>(slot)].get();
    // w[0] counts every word, itself included, so end is one past the last limb.
    const std::uint64_t* end = w + w[0];
    out.clear();
    for (++w; w < end;) {
        const std::uint64_t n = w[0];
        const std::size_t limbs = static_cast<std::size_t>(w[1] / 2);
        const bool negative = (w[1] & 1) != 0;
        out.emplace_back(n, BigInt::from_magnitude(negative, {w + 2, limbs}));
        w += 2 + limbs;
    }
}

void ExactCells::add_spread(ExactValue& value, std::uint64_t n, const BigInt& spread, bool subtract) {
    // value stays sorted by ascending size with each size once, and a missing size is inserted as
    // zero in its place. Adding 7 at size 3 to [(2, a), (5, b)] gives [(2, a), (3, 7), (5, b)].
    auto it = std::lower_bound(value.begin(), value.end(), n,
                               [](const auto& entry, std::uint64_t size) { return entry.first < size; });
    if (it == value.end() || it->first != n) it = value.insert(it, {n, BigInt{}});
    it->second = subtract ? it->second - spread : it->second + spread;
}

}  // namespace drift::bias
