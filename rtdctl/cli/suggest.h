// Did-you-mean for words typed by hand: commands, options, settings keys, level names.
#pragma once

#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

/// The candidate `word` most likely meant: one equal but for letter case, else the nearest
/// within two edits; "" when none is that close.
///   nearestWord("statsu", {"status", "start", "stop"}) == "status"
///   nearestWord("DEBUG", {"info", "debug"}) == "debug"
std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace RtdCtl
}  // namespace Orvo
