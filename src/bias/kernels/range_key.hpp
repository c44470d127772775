#pragma once
// Splitting a range key "lo-hi" back into its two bound texts.
#include <string>
#include <string_view>

namespace drift::bias {

struct RangeKeyParts {
    std::string lower;
    bool has_upper = false;
    std::string upper;
};

// The joining hyphen is the first one that neither starts the text nor follows
// an 'e' or 'E' (those are signs). The upper text runs to the next such hyphen
// (not counting its own leading sign) or to the end.
RangeKeyParts split_range_key(std::string_view key);

}  // namespace drift::bias
