#pragma once
// The sizes the natural-breaks kernel works in, a way to stop a long call,
// and a way to watch its cells (for tests). The defaults suit columns of any
// size; the kernel tests shrink the sizes so that every path runs on a few
// values.
#include <cstddef>
#include <functional>
#include <stdexcept>

namespace drift::bias {

struct BreaksTuning {
    // Candidates whose totals are computed before they are examined.
    std::size_t batch = 1024;
    // Near starts a cell remembers while its candidates are scanned; beyond
    // them the first near start is bounded by the first one forgotten.
    std::size_t queue = 4096;
    // Cells per stored error bound of a row (a power of two, or the one below).
    std::size_t block = 32;
    // Candidates few enough to be scanned in one plain pass (1 to 32).
    std::size_t few = 16;
    // Ends and starts of a part of a row few enough to share one error bound
    // (at most a batch).
    std::size_t shared = 1024;
    // Gaps at a segment's start that set its scale of gaps.
    std::size_t opening_gaps = 8;
    // Runs in one segment at most (0: sixteen classes' worth, at least 2048).
    // A class's cost is only as accurate as the prefix sums around it, which
    // grow with the segment's length; with many classes those errors add up
    // over many rows.
    std::size_t segment_runs = 0;
    // Segments allowed (besides those the length above asks for): the larger
    // of these two, the second per run.
    std::size_t segments_least = 16;
    std::size_t runs_per_segment = 64;
    // A cell whose near starts span more runs than this is decided exactly at
    // once, so that the brackets the programme passes on stay narrow.
    std::size_t wide = 64;
    // Items between stored exact sums (0: at least 64, more for wide sums).
    std::size_t exact_block = 0;
    // Rows between decided cells that keep their partitions' exact sums.
    std::size_t exact_rows = 8;
    // A cell's value and bound stay below 2^largest in the units of its
    // segment, or it is carried in long doubles; a conversion between units
    // by more than 2^reach is made in long doubles. (Doubles reach 2^1023.)
    int largest = 1000;
    int reach = 1000;
    // Candidate totals (or exact class costs) between two polls.
    std::size_t poll_every = std::size_t{1} << 20;
};

// One cell of the programme as the forward pass leaves it: the least cost of
// runs 0..end in row + 1 classes lies within `error` of `value` (in the
// column's own units), and the leftmost exact best start of the last class
// in [lo, hi].
struct CellReport {
    std::size_t row = 0;
    std::size_t end = 0;
    long double value = 0;
    long double error = 0;
    std::size_t lo = 0;
    std::size_t hi = 0;
};

struct BreaksOptions {
    BreaksTuning tuning;
    // Asked now and then; true stops the call with Interrupted.
    std::function<bool()> interrupted;
    // Told of every cell of the forward pass.
    std::function<void(const CellReport&)> observe;
};

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("natural breaks interrupted") {}
};

// Counts work and asks `interrupted` once per `poll_every` units of it.
class Poll {
public:
    explicit Poll(const BreaksOptions& options) : ask_(options.interrupted), every_(options.tuning.poll_every) {}
    void add(std::size_t work) {
        done_ += work;
        if (done_ < every_) return;
        done_ = 0;
        if (ask_ && ask_()) throw Interrupted();
    }

private:
    const std::function<bool()>& ask_;
    std::size_t every_;
    std::size_t done_ = 0;
};

}  // namespace drift::bias
