// A record of the module's log as the tool shows it: the file's text, escaped, or one JSON
// object.
#pragma once

#include "rtdctl/machine/log_reader.h"

#include <nlohmann/json.hpp>

#include <string>

namespace Orvo {
namespace RtdCtl {

/// A record as `log --json` prints it, its time in ISO 8601 with the local offset:
///   {"function":"f","level":"info","line":1,"message":"text","thread":7,
///    "time":"2026-12-12T20:38:58.123+01:00"}
/// with nulls but the message for lines before a file's first record.
nlohmann::json recordJson(const Record& record);

/// The record as `log` prints it: its text with control characters escaped, or with `asJson`
/// its JSON object on one line; with `lineEnd`, ending in a line end whether or not it had one.
std::string recordText(const Record& record, bool asJson, bool lineEnd);

}  // namespace RtdCtl
}  // namespace Orvo
