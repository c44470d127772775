#include "bias/kernels/range_key.hpp"

namespace drift::bias {

namespace {

// First separating hyphen at or after `from` within `s`, where position
// `start` is the beginning of the current number (a hyphen there is a sign).
std::size_t next_separator(std::string_view s, std::size_t start, std::size_t from) {
    for (std::size_t i = from; i < s.size(); ++i) {
        if (s[i] != '-' || i == start) continue;
        if (i > 0 && (s[i - 1] == 'e' || s[i - 1] == 'E')) continue;
        return i;
    }
    return std::string_view::npos;
}

}  // namespace

RangeKeyParts split_range_key(std::string_view key) {
    RangeKeyParts out;
    const std::size_t sep = next_separator(key, 0, 0);
    if (sep == std::string_view::npos) {
        out.lower = std::string(key);
        return out;
    }
    out.lower = std::string(key.substr(0, sep));
    out.has_upper = true;
    const std::size_t start = sep + 1;
    const std::size_t end = next_separator(key, start, start);
    out.upper = std::string(key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    return out;
}

}  // namespace drift::bias
