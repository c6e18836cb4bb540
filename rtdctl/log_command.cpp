// log: the module's records in the working folder, or the output of a server the tool
// started, as journalctl and tail -F show theirs.
#include "rtd/settings/severity_names.h"
#include "rtdctl/commands.h"
#include "rtdctl/log_reader.h"
#include "rtdctl/settings_check.h"
#include "rtdctl/suggest.h"

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <regex>
#include <thread>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using RTD::Severity;
using Clock = std::chrono::system_clock;

// How often a followed file is looked at.
constexpr std::chrono::milliseconds kFollowInterval{100};
// The longest age --since goes back, in seconds: a hundred years.
constexpr long long kLongestAge = 100LL * 365 * 86400;

// The levels --level takes: those of the settings file but "none".
std::vector<std::string> filterLevels() {
    std::vector<std::string> names = levelNames();
    names.erase(names.begin());
    return names;
}

Severity levelNamed(const std::string& name, const Command& command) {
    const std::vector<std::string> names = filterLevels();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == names[i]) {
            return static_cast<Severity>(i + 1);
        }
    }
    const std::string meant = nearestWord(name, names);
    throw UsageError("--level takes " + logLevelList() + ", not '" + name + "'" +
                         (meant.empty() ? "" : "; did you mean '" + meant + "'?"),
                     &command);
}

// The time text from which --since shows records: "2026-12-12 20:00:00.000" for
// "2026-12-12 20:00" or, at 20:30, for "30min".
std::optional<std::string> sinceText(const std::string& value, Clock::time_point now) {
    static const std::regex absolute(R"((\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d)(?::(\d\d))?)");
    static const std::regex age(R"((\d{1,9}) ?(s|min|h|d))");
    std::smatch match;
    if (std::regex_match(value, match, age)) {
        const long long unit = match[2] == "s"     ? 1
                               : match[2] == "min" ? 60
                               : match[2] == "h"   ? 3600
                                                   : 86400;
        // Older than any record, and still a time the clock can hold.
        const long long seconds = std::min(std::stoll(match[1]) * unit, kLongestAge);
        return RTD::log::timeText(now - std::chrono::seconds(seconds));
    }
    if (!std::regex_match(value, match, absolute)) {
        return std::nullopt;
    }
    std::tm local{};
    local.tm_year = std::stoi(match[1]) - 1900;
    local.tm_mon = std::stoi(match[2]) - 1;
    local.tm_mday = std::stoi(match[3]);
    local.tm_hour = std::stoi(match[4]);
    local.tm_min = std::stoi(match[5]);
    local.tm_sec = match[6].matched ? std::stoi(match[6]) : 0;
    local.tm_isdst = -1;
    const std::tm asked = local;
    const std::time_t time = std::mktime(&local);
    // mktime moves 2026-02-30 to March: a day that does not exist.
    const bool exists = time != -1 && local.tm_year == asked.tm_year &&
                        local.tm_mon == asked.tm_mon && local.tm_mday == asked.tm_mday &&
                        asked.tm_hour < 24 && asked.tm_min < 60 && asked.tm_sec < 60;
    return exists ? std::optional(RTD::log::timeText(Clock::from_time_t(time))) : std::nullopt;
}

// Which records are shown: --level and --since.
struct Filter {
    std::optional<Severity> level;
    std::string since;  // a time text; "" for all

    bool passes(const Record& record) const {
        // Lines without a record's start have neither level nor time.
        if (record.time.empty()) {
            return !level && since.empty();
        }
        return (!level || record.severity <= *level) && record.time >= since;
    }
};

// Prints the records that pass, and of those only the last `count`.
void show(Output& out, std::vector<Record> records, const Filter& filter, bool asJson,
          std::optional<std::size_t> count = std::nullopt) {
    std::vector<const Record*> shown;
    for (const Record& record : records) {
        if (filter.passes(record)) {
            shown.push_back(&record);
        }
    }
    if (count && shown.size() > *count) {
        shown.erase(shown.begin(), shown.end() - static_cast<std::ptrdiff_t>(*count));
    }
    std::string text;
    for (const Record* record : shown) {
        text += asJson ? recordJson(*record).dump(-1, ' ', false, json::error_handler_t::replace)
                       : record->text;
        if (text.empty() || text.back() != '\n') {
            text += '\n';
        }
    }
    out.print(text);
}

// The last `count` lines of `text`; a last line without line end counts.
std::string lastLines(const std::string& text, std::size_t count) {
    std::size_t start = text.size() - (!text.empty() && text.back() == '\n' ? 1 : 0);
    for (std::size_t found = 0; found < count; ++found) {
        if (start == 0) {
            return text;
        }
        const std::size_t lineEnd = text.rfind('\n', start - 1);
        if (lineEnd == std::string::npos) {
            return text;
        }
        start = lineEnd;
    }
    return count == 0 ? "" : text.substr(start + 1);
}

void complainAll(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) {
        complain(note);
    }
}

}  // namespace

std::string logLevelList() {
    const std::vector<std::string> names = filterLevels();
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return list;
}

int runLog(Invocation& invocation) {
    const ParsedLine& line = invocation.line;
    const Command& command = *line.command;
    const bool server = line.has("server");
    const bool follow = line.has("follow");
    for (const char* recordsOnly : {"level", "since", "json"}) {
        if (server && line.has(recordsOnly)) {
            throw UsageError(std::string("--") + recordsOnly +
                                 " does not apply to --server: the server's output is lines, "
                                 "not records",
                             &command);
        }
    }
    Filter filter;
    if (line.has("level")) {
        filter.level = levelNamed(line.value("level"), command);
    }
    if (line.has("since")) {
        const std::optional<std::string> since = sinceText(line.value("since"), Clock::now());
        if (!since) {
            throw UsageError(
                "--since takes 'YYYY-MM-DD HH:MM[:SS]' or an age such as 30s, "
                "10min, 2h or 1d, not '" +
                    line.value("since") + "'",
                &command);
        }
        filter.since = *since;
    }
    std::optional<std::size_t> count;
    if (line.has("lines")) {
        count = std::stoull(line.value("lines"));
    }

    const std::string folder = boost::filesystem::current_path().string();
    const std::vector<std::string> names = server ? serverOutputFiles() : moduleLogFiles();
    FileFollower current(folder + "/" + names.back());
    const LogTexts log = readLog(folder, names, current);
    complainAll(log.notes);
    if (log.texts.empty()) {
        // As journalctl says "-- No entries --": nothing to show is no failure.
        complain((server ? "no server output in " : "no log in ") + folder +
                 (follow ? "; waiting for " + names.back() : ""));
    }
    const int status = log.failed ? kFailure : kSuccess;
    Output& out = invocation.out;
    RTD::log::RecordSplitter splitter;
    if (server) {
        std::string text;
        for (const std::string& each : log.texts) {
            text += each;
        }
        out.print(count ? lastLines(text, *count) : text);
    } else {
        for (std::size_t i = 0; i < log.texts.size(); ++i) {
            splitter.add(log.texts[i]);
            // A last line of the file followed that has no line end yet is still being written.
            if (follow && i + 1 == log.texts.size() && current.file() != nullptr) {
                splitter.endRecord();
            } else {
                splitter.finish();
            }
        }
        show(out, splitter.take(), filter, invocation.json, count);
    }
    if (log.failed && invocation.json) {
        // After the records that could be read: a script reading them learns why some are not.
        std::string why;
        for (const std::string& note : log.notes) {
            why += (why.empty() ? "" : "; ") + note;
        }
        out.printJson({{"error", why}});
    }
    if (!follow || out.failed() != 0) {
        return status;
    }
    for (;;) {
        std::this_thread::sleep_for(kFollowInterval);
        FileFollower::Update update = current.poll();
        complainAll(update.notes);
        if (server) {
            out.print(update.rest + update.text);
        } else {
            if (update.restarted) {
                splitter.add(update.rest);
                splitter.finish();
            }
            splitter.add(update.text);
            if (update.text.empty() && update.rest.empty()) {
                splitter.endRecord();  // nothing came for a while: the last record is whole
            }
            show(out, splitter.take(), filter, invocation.json);
        }
        if (out.failed() != 0) {
            return kFailure;
        }
    }
}

}  // namespace RtdCtl
}  // namespace Orvo
