#pragma once
// What a scan of one cell's candidates in the natural-breaks programme knows:
// each candidate's total in doubles lies within delta + rho * |total| of its
// exact total, so the cell's exact value lies between the least lower and the
// least upper bound, and the candidates whose lower bound is below that upper
// bound (the near starts) hold the exact best start.
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "bias/kernels/breaks_bounds.hpp"

namespace drift::bias {

// Searches of a batch of totals.
double least_of(const double* t, std::size_t len);
// The first i in [from, len) with t[i] < x (or <= x when `inclusive`), or len.
std::size_t first_below(const double* t, std::size_t from, std::size_t len, double x, bool inclusive);
// The last i with t[i] <= x, or len when there is none.
std::size_t last_at_most(const double* t, std::size_t len, double x);

// An upper bound of the largest t with t - rho |t| <= v: with v = y + delta,
// of the largest total whose lower bound is at most y, and so of the largest
// whose upper bound is at most y - 2 delta.
inline double largest_total(double v, double rho) { return v + (2.0 * rho + 4.0 * kUnit) * std::fabs(v) + kUnder; }

// The near starts of one cell, from batches of candidates in ascending order.
class NearStarts {
public:
    struct Cell {
        double value;   // within `error` of the cell's exact value
        double error;
        std::size_t lo;  // the first and last near starts
        std::size_t hi;
    };

    // `remembered`: near starts kept at most while the candidates are scanned.
    explicit NearStarts(std::size_t remembered) : remembered_(remembered < 1 ? 1 : remembered) {}

    void reset();
    // Candidates p0 .. p0 + len - 1 with totals t[0 .. len).
    void absorb(std::size_t p0, const double* t, std::size_t len, double delta, double rho);
    // The least upper bound of the cell's value so far.
    double upper() const { return upper_; }
    Cell finish();

private:
    void push(std::size_t p, double low);

    std::size_t remembered_;
    double upper_ = 0.0;
    double lower_ = 0.0;
    // Candidates whose lower bound was below every earlier one's.
    std::vector<std::pair<std::size_t, double>> queue_;
    std::size_t head_ = 0;
    bool overflow_ = false;
    std::size_t dropped_ = 0;
    std::size_t last_near_ = 0;
};

}  // namespace drift::bias
