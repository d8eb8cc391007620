#include "tools/ktoconfig/input/NearestName.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace kto::cli {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Insertions, deletions, substitutions and swaps of two neighbours.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

}  // namespace

std::optional<std::string> nearestName(const std::string& typed, const std::vector<std::string>& names) {
    const std::string t = lower(typed);
    if (t.empty()) return std::nullopt;
    const size_t allowed = std::max<size_t>(1, t.size() / 4);
    std::optional<std::string> best;
    size_t bestDistance = std::numeric_limits<size_t>::max();
    for (const std::string& name : names) {
        const std::string n = lower(name);
        if (n == t) return std::nullopt;
        const size_t distance = editDistance(t, n);
        if (distance <= allowed && distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace kto::cli
