/*
 * Finds the candidate closest to a mistyped word for a did-you-mean hint. Both words are compared
 * in lower case by edit distance, and the candidate is returned as written.
 */
#include "rtdctl/cli/suggest.h"

#include <algorithm>
#include <cctype>

namespace Orvo {
namespace RtdCtl {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Edit distance kept in one row: row[j] is the distance from a's first i characters to b's first
// j, and diagonal holds the previous row's row[j-1]. "statsu" to "status" is 2, because a swap
// counts as two substitutions.
std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string wanted = lower(word);
    std::string nearest;
    // Starting at 3 means only distances 0 to 2 are suggested. The strict comparison keeps the
    // first of several equally close candidates, and when none is that close the result is "".
    std::size_t best = 3;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = editDistance(wanted, lower(candidate));
        if (distance < best) {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

}  // namespace RtdCtl
}  // namespace Orvo
