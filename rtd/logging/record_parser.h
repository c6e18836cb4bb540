// The module's log read back: text split into records by the layout it is written in
// (record_format.h). A message with line ends stays one record: a line that does not start like
// a record belongs to the record before it.
//   2026-12-12 20:38:58.123 ERROR [4711] [executeJsonRequest@98] Exception: parse error
//   at line 1
// is one record, whose message is "Exception: parse error\nat line 1".
#pragma once

#include "rtd/logging/severity.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Orvo {
namespace RTD {
namespace log {

struct ParsedRecord {
    /// "2026-12-12 20:38:58.123", in local time as written; "" for lines that come before the
    /// first record of a text (the rest of a record that started elsewhere), whose other fields
    /// are then empty too and whose message holds those lines.
    std::string time;
    Severity severity = Severity::none;
    std::int64_t thread = 0;
    /// "executeJsonRequest", "Orvo::RTD::fstools::readFileToVector".
    std::string function;
    /// The source line of the record's statement.
    int line = 0;
    /// The message, with its own line ends: "first\nsecond".
    std::string message;
    /// The record as the file holds it: every line, each with its line end (the last line of a
    /// text may have none).
    std::string text;
};

/// Splits text that comes in pieces of any size (a file read as it grows) into records.
///   RecordSplitter splitter;
///   splitter.add(text);
///   splitter.finish();
///   for (const ParsedRecord& record : splitter.take()) ...
class RecordSplitter {
public:
    /// Adds text. A record is complete once the next one starts.
    void add(std::string_view text);
    /// Completes the open record, as when no more text came for a while; an unfinished last
    /// line stays for the text to come.
    void endRecord();
    /// The end of the text: completes the open record and an unfinished last line.
    void finish();
    /// The complete records, oldest first, handed over once.
    std::vector<ParsedRecord> take();

private:
    void addLine(std::string_view line, bool ended);

    std::string unfinishedLine_;
    std::optional<ParsedRecord> open_;
    std::vector<ParsedRecord> complete_;
};

/// Every record of a whole text.
std::vector<ParsedRecord> parseRecords(std::string_view text);

/// The time column of a record written at `time`: "2026-12-12 20:38:58.123". Records written
/// in this time zone compare by time as these texts compare.
std::string timeText(std::chrono::system_clock::time_point time);

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
