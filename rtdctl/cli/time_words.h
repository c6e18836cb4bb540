// The times --since and --until take, in the words journalctl takes them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace Orvo {
namespace RtdCtl {

/// The time a --since or --until names, as journalctl reads them: "now", "today",
/// "yesterday", "tomorrow"; an age such as "30s", "-1h", "+2d" or "10 min ago"; a local date
/// and time "2026-12-12 20:00[:00]", with a 'T' in place of the blank, a 'Z' or an offset after
/// it; a date alone (its start) or a time alone (today's). None for anything else; when the
/// words are a time the tool does not take, `whyNot` (if given) says which it takes: "a year
/// from 1678 to 2261" (what the clock holds), "an offset from -14:00 to +14:00".
std::optional<std::chrono::system_clock::time_point> timeNamed(
    const std::string& value, std::chrono::system_clock::time_point now,
    std::string* whyNot = nullptr);

}  // namespace RtdCtl
}  // namespace Orvo
