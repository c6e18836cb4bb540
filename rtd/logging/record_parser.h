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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Orvo {
namespace RTD {
namespace log {

/// A line is kept up to this many bytes; of a longer one the first kCutLineKept, and
/// lineCutMark after them says how much is cut.
constexpr std::size_t kLongestLine = 64 * 1024;
constexpr std::size_t kCutLineKept = kLongestLine - 64;
/// A record whose text grows past this many bytes ends there: the lines after it make a record
/// of their own, without a start, as the lines before a file's first record do.
constexpr std::size_t kLongestRecord = 1024 * 1024;

/// What stands at the end of a cut line: " [... line cut: 1048576 more bytes]".
std::string lineCutMark(std::uint64_t cutBytes);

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

/// Whether a reader keeps a record, from its time column and severity as its first line holds
/// them; lines without a record's start before them are asked with "" and none. A record not
/// kept is never copied out of the text: a filter that keeps nothing costs a look at each line.
using RecordWanted = std::function<bool(std::string_view time, Severity severity)>;

/// Splits text that comes in pieces of any size (a file read as it grows) into records, in
/// memory bounded by kLongestLine and kLongestRecord whatever the text.
///   RecordSplitter splitter;
///   splitter.add(text);
///   splitter.finish();
///   for (const ParsedRecord& record : splitter.take()) ...
class RecordSplitter {
public:
    RecordSplitter() = default;
    /// Keeps only the records `wanted` lets through; the others end where they would have.
    explicit RecordSplitter(RecordWanted wanted) : wanted_(std::move(wanted)) {}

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
    void addUnfinishedLine(bool ended);

    RecordWanted wanted_;
    std::string unfinishedLine_;
    std::uint64_t cutBytes_ = 0;  // of the unfinished line
    bool opened_ = false;         // a record is open, kept (open_) or not
    std::size_t openBytes_ = 0;   // the open record's text, kept or not
    std::optional<ParsedRecord> open_;
    std::vector<ParsedRecord> complete_;
};

/// Every record of a whole text.
std::vector<ParsedRecord> parseRecords(std::string_view text);

/// Whether `line` (without its line end) starts a record.
bool startsRecord(std::string_view line);

/// What a line that starts a record says of it, viewed in the line.
struct RecordStart {
    std::string_view time;
    Severity severity = Severity::none;
};
/// The start `line` (without its line end) makes; nullopt for a line that starts no record.
std::optional<RecordStart> recordStart(std::string_view line);

/// The time a record's time column names, read as local time: nullopt for a text that is no
/// such time.
std::optional<std::chrono::system_clock::time_point> timeOfText(std::string_view text);

/// The time column of a record written at `time`: "2026-12-12 20:38:58.123". Records written
/// in this time zone compare by time as these texts compare.
std::string timeText(std::chrono::system_clock::time_point time);

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
