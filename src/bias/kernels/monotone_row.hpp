#pragma once
// A sequence of run indices that never decreases with the end e it belongs
// to, in about 2 bits per entry. It is written from the highest e down: each
// entry is its drop below the previous one in zeros, then a one.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace drift::bias {

class MonotoneRow {
public:
    explicit MonotoneRow(std::size_t top = 0) : top_(top), last_(top) {}
    // For `entries` entries from `top` down to `bottom` at least: their bits
    // (one per entry, one per unit of drop) reserved at once.
    MonotoneRow(std::size_t top, std::size_t entries, std::size_t bottom) : top_(top), last_(top) {
        const std::size_t words = (entries + (top - bottom)) / 64 + 1;
        words_.reserve(words);
        sample_ones_.reserve(words / kSample + 1);
    }

    // The entry of the next lower end; at most the previous entry.
    void push(std::size_t value) {
        bits_ += last_ - value;
        const std::size_t word = bits_ / 64;
        if (word >= words_.size()) grow(word);
        words_[word] |= std::uint64_t{1} << (bits_ % 64);
        ++bits_;
        last_ = value;
    }

    // The entry of end e: the (top - e + 1)-th one, less the zeros before it.
    std::size_t at(std::size_t e) const {
        std::size_t ones_left = top_ - e + 1;
        // The last sample with fewer ones before it than wanted.
        std::size_t k = static_cast<std::size_t>(
            std::lower_bound(sample_ones_.begin(), sample_ones_.end(), ones_left) - sample_ones_.begin());
        k = k == 0 ? 0 : k - 1;
        std::size_t zeros = k < sample_ones_.size() ? k * kSample * 64 - sample_ones_[k] : 0;
        if (k < sample_ones_.size()) ones_left -= sample_ones_[k];
        for (std::size_t word = k * kSample; word < words_.size(); ++word) {
            const std::uint64_t bits = words_[word];
            const auto ones = static_cast<std::size_t>(std::popcount(bits));
            if (ones < ones_left) {
                zeros += std::min<std::size_t>(64, bits_ - word * 64) - ones;
                ones_left -= ones;
                continue;
            }
            for (std::size_t b = 0;; ++b) {
                if ((bits >> b) & 1u) {
                    if (--ones_left == 0) return top_ - zeros;
                } else {
                    ++zeros;
                }
            }
        }
        return top_ - zeros;  // not reached for an end that was pushed
    }

private:
    static constexpr std::size_t kSample = 8;  // words between samples

    // Before word `word` is started, the ones of every finished sample block.
    void grow(std::size_t word) {
        while (words_.size() <= word) {
            if (words_.size() % kSample == 0) {
                std::size_t ones = sample_ones_.empty() ? 0 : sample_ones_.back();
                const std::size_t from = sample_ones_.empty() ? 0 : (sample_ones_.size() - 1) * kSample;
                for (std::size_t w = from; w < words_.size(); ++w) ones += static_cast<std::size_t>(std::popcount(words_[w]));
                sample_ones_.push_back(ones);
            }
            words_.push_back(0);
        }
    }

    std::vector<std::uint64_t> words_;
    std::vector<std::size_t> sample_ones_;  // ones before word k * kSample
    std::size_t bits_ = 0;
    std::size_t top_;
    std::size_t last_;
};

}  // namespace drift::bias
