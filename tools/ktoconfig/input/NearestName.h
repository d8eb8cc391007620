#pragma once
// The name the user probably meant, for "did you mean ...?".
#include <optional>
#include <string>
#include <vector>

namespace kto::cli {

// Among `names`, the one closest to `typed` (letter case ignored) when it is
// close enough to be a slip: at most one edit (a letter added, left out,
// changed, or two neighbours swapped) in four letters, and at least one.
// Ties go to the first in `names`; none when `typed` is one of them or
// nothing is close.
std::optional<std::string> nearestName(const std::string& typed, const std::vector<std::string>& names);

}  // namespace kto::cli
