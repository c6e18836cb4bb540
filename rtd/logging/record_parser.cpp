/*
 * Reads the module's log back by walking kLinePattern flag by flag, so the header parser,
 * timeOfText and timeText all follow any change to the pattern. RecordSplitter breaks incoming
 * text into lines, passing whole lines straight to addLine or building long and split ones in
 * unfinishedLine_ first. addLine asks parseHeader whether a line starts a record: a header ends
 * the open record and opens a new one, and any other line joins the open one. Memory stays bounded
 * because lines past kLongestLine are cut and marked, and a record past kLongestRecord is ended
 * early.
 */
#include "rtd/logging/record_parser.h"

#include "rtd/logging/record_format.h"

#include <algorithm>
#include <ctime>

namespace Orvo {
namespace RTD {
namespace log {
namespace {

// The digits of a time flag: %Y 2026, %m 12, %e 123 (milliseconds); 0 for any other flag.
std::size_t timeDigits(char flag) {
    // Each width is the zero-padded width spdlog writes for that flag, so readers can demand
    // exactly this many digits.
    switch (flag) {
        case 'Y':
            return 4;
        case 'e':
            return 3;
        case 'm':
        case 'd':
        case 'H':
        case 'M':
        case 'S':
            return 2;
        default:
            return 0;
    }
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads `count` digits at `at`, or as many as there are (one at least, at most `count`) when
// `exact` is false.
bool readNumber(std::string_view line, std::size_t& at, std::size_t count, bool exact,
                std::int64_t& value) {
    std::size_t end = at;
    // Stops at the line's end, at the first non-digit, or after `count` digits, so extra digits
    // are left for the pattern's next character to reject.
    while (end < line.size() && end - at < count && isDigit(line[end])) {
        ++end;
    }
    // With exact set, count 2 and text "7:" fails because only one digit is found; on failure `at`
    // is left where it was.
    if (end == at || (exact && end - at != count)) {
        return false;
    }
    // Callers ask for at most 18 digits, which keeps the value below 10^18 and inside
    // std::int64_t.
    value = 0;
    for (; at < end; ++at) {
        value = value * 10 + (line[at] - '0');
    }
    return true;
}

// A record's first line, viewed in the line.
struct Header {
    // Each view points into the line given to parseHeader, which is why addLine copies them into a
    // ParsedRecord straight away.
    std::string_view time;
    Severity severity = Severity::none;
    std::int64_t thread = 0;
    std::string_view function;
    int line = 0;
    std::string_view message;
};

// The header of a record, read by following kLinePattern flag by flag; false when `line` does
// not start like a record. The message is the rest of the line.
bool parseHeader(std::string_view line, Header& record) {
    const std::string_view pattern = kLinePattern;
    std::size_t at = 0;
    std::size_t timeBegin = std::string_view::npos;
    std::size_t timeEnd = 0;
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        // A plain character, or a lone '%' at the pattern's end, must match the line exactly.
        if (pattern[p] != '%' || p + 1 == pattern.size()) {
            if (at == line.size() || line[at] != pattern[p]) {
                return false;
            }
            ++at;
            continue;
        }
        const char flag = pattern[++p];
        std::int64_t number = 0;
        if (const std::size_t digits = timeDigits(flag); digits != 0) {
            // The time flags are consecutive, so timeBegin keeps the first one's position and
            // timeEnd the last one's end, and the separators between them fall inside record.time.
            timeBegin = std::min(timeBegin, at);
            if (!readNumber(line, at, digits, true, number)) {
                return false;
            }
            timeEnd = at;
            continue;
        }
        switch (flag) {
            case '*': {
                // substr stops at the line's end, so a short line gives a short column that
                // matches no severity.
                const std::string_view column = line.substr(at, kSeverityColumnWidth);
                record.severity = severityOfColumn(column);
                if (record.severity == Severity::none) {
                    return false;
                }
                at += column.size();
                break;
            }
            case 't':
                // Thread ids take one to 18 digits; a longer id leaves a digit where the pattern
                // wants "]", and the line fails.
                if (!readNumber(line, at, 18, false, record.thread)) {
                    return false;
                }
                break;
            case '#':
                // Nine digits at most, so the value always fits the int it is cast to.
                if (!readNumber(line, at, 9, false, number)) {
                    return false;
                }
                record.line = static_cast<int>(number);
                break;
            case '&': {
                // Up to the text the pattern puts after the name: "@" in "[%&@%#]".
                const std::size_t next = pattern.find('%', p + 1);
                // The literal between %& and the next flag, "@" here; the name ends at its first
                // occurrence after `at`.
                const std::string_view after = pattern.substr(p + 1, next - (p + 1));
                // With no such literal the name takes the rest of the line.
                const std::size_t end = after.empty() ? line.size() : line.find(after, at);
                if (end == std::string_view::npos) {
                    return false;
                }
                record.function = line.substr(at, end - at);
                at = end;
                break;
            }
            case 'v':
                // The message may be empty: nothing follows the header's last literal.
                record.message = line.substr(at);
                at = line.size();
                break;
            default:
                // An unknown flag makes every line fail, so a flag added to kLinePattern needs a
                // case here.
                return false;
        }
    }
    // The whole line must be consumed, and a pattern without time flags would never accept a line.
    if (at != line.size() || timeBegin == std::string_view::npos) {
        return false;
    }
    record.time = line.substr(timeBegin, timeEnd - timeBegin);
    return true;
}

}  // namespace

std::string lineCutMark(std::uint64_t cutBytes) {
    return " [... line cut: " + std::to_string(cutBytes) + " more bytes]";
}

void RecordSplitter::add(std::string_view text) {
    while (!text.empty()) {
        // This shortcut runs only when a record is open and no line is half built; before any
        // record, each empty line goes through addLine so that it opens the startless record.
        if (text.front() == '\n' && opened_ && unfinishedLine_.empty() && cutBytes_ == 0) {
            // A run of empty lines in the open record (a file of line ends), taken at once as
            // far as the record may grow.
            const std::size_t run = std::min(text.find_first_not_of('\n'), text.size());
            // Takes at most one byte past kLongestRecord, so the record ends where addLine would
            // end it: with openBytes_ at 1048570 and 100 line ends, 7 are taken and end it, and
            // the other 93 are handled afresh. openBytes_ never exceeds kLongestRecord while a
            // record is open, so this cannot wrap.
            const std::size_t lines = std::min(run, kLongestRecord + 1 - openBytes_);
            if (open_) {
                open_->message.append(lines, '\n');
                open_->text.append(lines, '\n');
            }
            openBytes_ += lines;
            if (openBytes_ > kLongestRecord) {
                endRecord();
            }
            text.remove_prefix(lines);
            continue;
        }
        const std::size_t end = text.find('\n');
        const std::string_view part = text.substr(0, end);
        if (end != std::string_view::npos && unfinishedLine_.empty() &&
            part.size() <= kLongestLine) {  // the common case, copied once
            // The line is passed as a view into `text`, without copying.
            addLine(part, true);
        } else {
            // unfinishedLine_ never grows past kLongestLine, so room cannot wrap.
            const std::size_t room = kLongestLine - unfinishedLine_.size();
            unfinishedLine_.append(part.substr(0, room));
            // Bytes beyond room are only counted, never stored, however long the line.
            cutBytes_ += part.size() - std::min(room, part.size());
            if (end == std::string_view::npos) {
                // A piece without a line end leaves its tail pending for the next add or for
                // finish.
                return;
            }
            addUnfinishedLine(true);
        }
        text.remove_prefix(end + 1);
    }
}

void RecordSplitter::addUnfinishedLine(bool ended) {
    if (cutBytes_ != 0) {
        // Room for the mark: a cut line read again is not cut again.
        cutBytes_ += unfinishedLine_.size() - kCutLineKept;
        unfinishedLine_.resize(kCutLineKept);
        unfinishedLine_ += lineCutMark(cutBytes_);
    }
    addLine(unfinishedLine_, ended);
    unfinishedLine_.clear();
    cutBytes_ = 0;
}

void RecordSplitter::addLine(std::string_view line, bool ended) {
    Header header;
    // An empty line never starts a record. A header ends the open record first, even one that is
    // not kept.
    if (!line.empty() && parseHeader(line, header)) {
        endRecord();
        opened_ = true;
        // opened_ is set even for a rejected record, so its continuation lines are counted and
        // skipped rather than taken for a startless record.
        if (!wanted_ || wanted_(header.time, header.severity)) {
            ParsedRecord& record = open_.emplace();
            record.time = header.time;
            record.severity = header.severity;
            record.thread = header.thread;
            record.function = header.function;
            record.line = header.line;
            record.message = header.message;
        }
    } else if (opened_) {
        if (open_) {
            open_->message.append("\n").append(line);
        }
    } else {
        // Lines before any header become one record with an empty time, offered to wanted_ with ""
        // and none.
        opened_ = true;
        if (!wanted_ || wanted_({}, Severity::none)) {
            open_.emplace().message = std::string(line);
        }
    }
    if (open_) {
        open_->text.append(line);
        // ended is false only for a last line without a line end, added by finish.
        if (ended) {
            open_->text.push_back('\n');
        }
    }
    // Counted whether the record is kept or not, so a rejected record ends where a kept one would.
    openBytes_ += line.size() + (ended ? 1 : 0);
    if (openBytes_ > kLongestRecord) {
        endRecord();
    }
}

void RecordSplitter::endRecord() {
    if (open_) {
        complete_.push_back(std::move(*open_));
        open_.reset();
    }
    opened_ = false;
    openBytes_ = 0;
}

void RecordSplitter::finish() {
    if (!unfinishedLine_.empty() || cutBytes_ != 0) {
        // A pending last line is added without a line end, so the record's text does not gain one.
        addUnfinishedLine(false);
    }
    endRecord();
}

std::vector<ParsedRecord> RecordSplitter::take() {
    std::vector<ParsedRecord> records;
    // The swap leaves complete_ empty, so each record is handed out only once.
    records.swap(complete_);
    return records;
}

std::vector<ParsedRecord> parseRecords(std::string_view text) {
    RecordSplitter splitter;
    splitter.add(text);
    splitter.finish();
    return splitter.take();
}

bool startsRecord(std::string_view line) {
    Header header;
    return parseHeader(line, header);
}

std::optional<RecordStart> recordStart(std::string_view line) {
    Header header;
    if (!parseHeader(line, header)) {
        return std::nullopt;
    }
    // Both fields are views into `line`, so they are only valid while the caller keeps it.
    return RecordStart{header.time, header.severity};
}

std::optional<std::chrono::system_clock::time_point> timeOfText(std::string_view text) {
    const std::string_view pattern = kLinePattern;
    std::tm local{};
    // -1 lets mktime decide from the local zone whether daylight saving time applies.
    local.tm_isdst = -1;
    std::int64_t milliseconds = 0;
    std::size_t at = 0;
    bool started = false;
    bool ended = false;
    // Literals before the first time flag are skipped, and the walk stops at the first other flag
    // after one, so the text must be exactly the time part of a line.
    for (std::size_t p = 0; p < pattern.size() && !ended; ++p) {
        if (pattern[p] != '%' || p + 1 == pattern.size()) {
            // Running out of text is accepted only at the literal after the last time flag, the
            // space before %*; anywhere earlier it means a truncated time.
            if (started && at == text.size()) {
                // The end of the time: no more time flags come before the next other one.
                const std::size_t next = pattern.find('%', p);
                ended = next == std::string_view::npos || next + 1 == pattern.size() ||
                        timeDigits(pattern[next + 1]) == 0;
                if (!ended) {
                    return std::nullopt;
                }
            } else if (started && text[at++] != pattern[p]) {
                return std::nullopt;
            }
            continue;
        }
        const char flag = pattern[++p];
        const std::size_t digits = timeDigits(flag);
        if (digits == 0) {
            // A non-time flag before any time flag is passed over; after one, it ends the walk.
            ended = started;
            continue;
        }
        started = true;
        std::int64_t value = 0;
        if (!readNumber(text, at, digits, true, value)) {
            return std::nullopt;
        }
        const int number = static_cast<int>(value);
        switch (flag) {
            case 'Y':
                local.tm_year = number - 1900;
                break;
            case 'm':
                local.tm_mon = number - 1;
                break;
            case 'd':
                local.tm_mday = number;
                break;
            case 'H':
                local.tm_hour = number;
                break;
            case 'M':
                local.tm_min = number;
                break;
            case 'S':
                local.tm_sec = number;
                break;
            default:
                milliseconds = value;
        }
    }
    // mktime normalises fields outside their range (a thirteenth month rolls into the next year)
    // rather than failing, so such text still gives a time.
    const std::time_t seconds = std::mktime(&local);
    // A clock time holds about 292 years either side of 1970: a year past them is no time.
    constexpr std::time_t kLimit =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max())
            .count() -
        86400;
    // kLimit keeps a day inside the clock's range, so from_time_t and the added milliseconds stay
    // representable.
    if (at != text.size() || !started || seconds == -1 || seconds > kLimit || seconds < -kLimit) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(seconds) +
           std::chrono::milliseconds(milliseconds);
}

std::string timeText(std::chrono::system_clock::time_point time) {
    // Rounded down, before 1970 too.
    const auto whole = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t seconds = whole.time_since_epoch().count();
    // Always 0 to 999, since `whole` is rounded down.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(time - whole).count();
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The time flags of the pattern and the text between them: "%Y-%m-%d %H:%M:%S.%e".
    const std::string_view pattern = kLinePattern;
    std::string text;
    std::size_t end = 0;
    // Literals are collected from the start; the first time flag clears those before it, and `end`
    // marks the text after the last time flag.
    for (std::size_t p = 0; p < pattern.size(); ++p) {
        if (pattern[p] != '%' || p + 1 == pattern.size()) {
            text.push_back(pattern[p]);
            continue;
        }
        const char flag = pattern[++p];
        const std::size_t digits = timeDigits(flag);
        if (digits == 0) {
            if (end != 0) {
                // The first other flag after a time flag ends the walk.
                break;
            }
            continue;
        }
        if (end == 0) {
            text.clear();  // what comes before the first time flag
        }
        const long value = flag == 'Y'   ? local.tm_year + 1900L
                           : flag == 'm' ? local.tm_mon + 1L
                           : flag == 'd' ? local.tm_mday
                           : flag == 'H' ? local.tm_hour
                           : flag == 'M' ? local.tm_min
                           : flag == 'S' ? local.tm_sec
                                         : static_cast<long>(milliseconds);
        std::string number = std::to_string(value);
        // Pads to the flag's width, so millisecond 7 becomes "007"; a wider value, as a year past
        // 9999, is kept whole.
        text.append(digits > number.size() ? digits - number.size() : 0, '0').append(number);
        end = text.size();
    }
    // Drops the literal after the last time flag, the space before the severity column.
    return text.substr(0, end);
}

}  // namespace log
}  // namespace RTD
}  // namespace Orvo
