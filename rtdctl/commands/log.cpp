// log: the module's records in the working folder, or the output of a server the tool
// started, as journalctl and tail -F show theirs.
#include "rtd/settings/severity_names.h"
#include "rtd/system/proc.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/cli/suggest.h"
#include "rtdctl/commands/commands.h"
#include "rtdctl/commands/options.h"
#include "rtdctl/machine/log_reader.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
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
// The longest age --since goes back or ahead, in seconds: a hundred years.
constexpr long long kLongestAge = 100LL * 365 * 86400;
// What one read of a whole file asks for.
constexpr std::size_t kStreamBytes = 1024 * 1024;

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The levels --level takes: those of the settings file but "none".
std::vector<std::string> filterLevels() {
    std::vector<std::string> names = levelNames();
    names.erase(names.begin());
    return names;
}

// "fatal, error, warning, info, debug or verbose".
std::string logLevelList() {
    const std::vector<std::string> names = filterLevels();
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return list;
}

Severity levelNamed(const std::string& name, const Command& command) {
    if (const std::optional<Severity> level = levelOfWord(name)) {
        if (*level != Severity::none) {
            return *level;
        }
    }
    const std::vector<std::string> names = filterLevels();
    const std::string word = lowercase(name);
    const std::string meant = nearestWord(word, names);
    throw UsageError("--level takes " + logLevelList() + ", not '" + name + "'" +
                         (meant.empty() ? "" : "; did you mean '" + meant + "'?"),
                     &command);
}

// Seconds in a unit of an age: "min" 60; 0 for no unit.
long long unitSeconds(const std::string& unit) {
    static const std::vector<std::pair<std::vector<std::string>, long long>> units = {
        {{"s", "sec", "secs", "second", "seconds"}, 1},
        {{"m", "min", "mins", "minute", "minutes"}, 60},
        {{"h", "hr", "hour", "hours"}, 3600},
        {{"d", "day", "days"}, 86400},
        {{"w", "week", "weeks"}, 7 * 86400},
    };
    for (const auto& [names, seconds] : units) {
        if (std::find(names.begin(), names.end(), unit) != names.end()) {
            return seconds;
        }
    }
    return 0;
}

Clock::time_point startOfDay(Clock::time_point time, int days) {
    const std::time_t seconds = Clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    local.tm_mday += days;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return Clock::from_time_t(std::mktime(&local));
}

// The time a --since or --until names, as journalctl reads them: "now", "today",
// "yesterday", "tomorrow"; an age such as "30s", "-1h", "+2d" or "10 min ago"; a local date
// and time "2026-12-12 20:00[:00]", with a 'T' in place of the blank, a 'Z' or an offset after
// it; a date alone (its start) or a time alone (today's).
std::optional<Clock::time_point> timeNamed(const std::string& value, Clock::time_point now) {
    const std::string word = lowercase(value);
    if (word == "now") {
        return now;
    }
    for (const auto& [name, days] : std::vector<std::pair<const char*, int>>{
             {"today", 0}, {"yesterday", -1}, {"tomorrow", 1}}) {
        if (word == name) {
            return startOfDay(now, days);
        }
    }
    static const std::regex age(R"(([+-]?) *(\d{1,9}) *([a-z]+)( +ago)?)");
    std::smatch match;
    if (std::regex_match(word, match, age)) {
        const long long unit = unitSeconds(match[3]);
        if (unit == 0 || (match[1] == "+" && match[4].matched)) {
            return std::nullopt;
        }
        // Older than any record, and still a time the clock can hold.
        const long long seconds = std::min(std::stoll(match[2]) * unit, kLongestAge);
        return match[1] == "+" ? now + std::chrono::seconds(seconds)
                               : now - std::chrono::seconds(seconds);
    }
    static const std::regex absolute(
        R"((?:(\d{4})-(\d\d)-(\d\d)(?:[ t](\d\d):(\d\d)(?::(\d\d)(?:[.,](\d{1,9}))?)?)?|)"
        R"((\d\d):(\d\d)(?::(\d\d)(?:[.,](\d{1,9}))?)?) *(z|[+-]\d\d(?::?\d\d)?)?)");
    if (!std::regex_match(word, match, absolute)) {
        return std::nullopt;
    }
    const bool dated = match[1].matched;
    const auto number = [&match](int group) {
        return match[group].matched ? std::stoi(match[group]) : 0;
    };
    std::tm when{};
    if (dated) {
        when.tm_year = number(1) - 1900;
        when.tm_mon = number(2) - 1;
        when.tm_mday = number(3);
    } else {
        const std::time_t today = Clock::to_time_t(now);
        ::localtime_r(&today, &when);
    }
    const int at = dated ? 4 : 8;
    when.tm_hour = number(at);
    when.tm_min = number(at + 1);
    when.tm_sec = number(at + 2);
    std::string fraction = match[at + 3].matched ? match[at + 3].str() : "0";
    fraction.resize(3, '0');
    const auto milliseconds = std::chrono::milliseconds(std::stoi(fraction));
    when.tm_isdst = -1;
    const std::tm asked = when;
    std::time_t seconds = -1;
    if (match[12].matched) {
        const std::string zone = match[12];
        long offset = 0;
        if (zone != "z") {
            const std::string digits = std::regex_replace(zone.substr(1), std::regex(":"), "");
            offset = (std::stol(digits.substr(0, 2)) * 3600 +
                      (digits.size() > 2 ? std::stol(digits.substr(2)) * 60 : 0)) *
                     (zone[0] == '-' ? -1 : 1);
        }
        seconds = ::timegm(&when);
        seconds = seconds == -1 ? -1 : seconds - offset;
    } else {
        seconds = std::mktime(&when);
    }
    // Both move 2026-02-30 to March: a day that does not exist.
    const bool exists = seconds != -1 && when.tm_year == asked.tm_year &&
                        when.tm_mon == asked.tm_mon && when.tm_mday == asked.tm_mday &&
                        asked.tm_hour < 24 && asked.tm_min < 60 && asked.tm_sec < 60;
    return exists ? std::optional(Clock::from_time_t(seconds) + milliseconds) : std::nullopt;
}

// The time text of a --since or --until: "2026-12-12 20:00:00.000".
std::string timeOption(const ParsedLine& line, const char* option, const Command& command) {
    const std::string value = line.value(option);
    const std::optional<Clock::time_point> time = timeNamed(value, Clock::now());
    if (!time) {
        throw UsageError(std::string("--") + option +
                             " takes 'YYYY-MM-DD HH:MM[:SS]', 'HH:MM[:SS]', ISO 8601, today, "
                             "yesterday, now or an age such as 30s, 10min, -2h or '1 day ago', "
                             "not '" +
                             value + "'",
                         &command);
    }
    return RTD::log::timeText(*time);
}

// Which records are shown: --level, --since and --until.
struct Filter {
    std::optional<Severity> level;
    std::string since;  // a time text; "" for all
    std::string until;  // a time text; "" for all

    bool any() const { return level || !since.empty() || !until.empty(); }
    bool passes(const Record& record) const {
        // Lines without a record's start have neither level nor time.
        if (record.time.empty()) {
            return !any();
        }
        return (!level || record.severity <= *level) && record.time >= since &&
               (until.empty() || record.time <= until);
    }
    // Everything before this record is older than --since.
    bool before(const Record& record) const { return !record.time.empty() && record.time < since; }
};

// A record as printed: its text, control characters escaped, or one JSON line.
std::string printed(const Record& record, bool asJson, bool server) {
    std::string text = asJson ? jsonText(recordJson(record)) : escapeControls(record.text, true);
    if (!server && (text.empty() || text.back() != '\n')) {
        text += '\n';
    }
    return text;
}

void show(Output& out, const std::vector<Record>& records, const Filter& filter, bool asJson,
          bool server) {
    std::string text;
    for (const Record& record : records) {
        if (server || filter.passes(record)) {
            text += printed(record, asJson, server);
        }
    }
    out.print(text);
}

void complainAll(const std::vector<std::string>& notes) {
    for (const std::string& note : notes) {
        complain(note);
    }
}

// The files of a log opened once, and what stood in the way.
struct LogFiles {
    std::vector<std::pair<std::string, std::unique_ptr<ReadOnlyFile>>> older;  // oldest first
    std::vector<std::string> notes;
    bool failed = false;
};

// Opens the files `names` of `folder` (oldest first) but the current one, which `current`
// follows: a file rolled since that one was opened is that one, under its new name.
LogFiles openOlder(const std::string& folder, const std::vector<std::string>& names, uid_t owner,
                   const FileFollower& current) {
    LogFiles files;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        const std::string path = folder + "/" + names[i];
        auto file = std::make_unique<ReadOnlyFile>(path, owner);
        if (file->state() == ReadOnlyFile::State::missing ||
            (current.file() != nullptr && current.file()->sameFileAs(*file))) {
            continue;
        }
        if (file->state() != ReadOnlyFile::State::open) {
            files.notes.push_back(noteFor(path, *file));
            files.failed = files.failed || file->state() == ReadOnlyFile::State::failed;
            continue;
        }
        files.older.emplace_back(path, std::move(file));
    }
    return files;
}

// The last `count` records (lines, for the server) that pass, newest first: the current file up
// to `end`, then the older ones only as far as needed.
std::vector<Record> newestFirst(const LogFiles& files, ReadOnlyFile* current, off_t end,
                                std::size_t count, const Filter& filter, bool server,
                                std::vector<std::string>& notes) {
    std::vector<Record> found;
    std::vector<std::pair<ReadOnlyFile*, off_t>> order;
    if (current != nullptr) {
        order.emplace_back(current, end);
    }
    for (auto file = files.older.rbegin(); file != files.older.rend(); ++file) {
        order.emplace_back(file->second.get(), file->second->skipToEnd());
    }
    for (const auto& [file, size] : order) {
        bool stoppedShort = false;
        if (server) {
            LinesBackward lines(file->fd(), size);
            while (found.size() < count) {
                std::optional<LinesBackward::Line> line = lines.next();
                if (!line) {
                    break;
                }
                found.emplace_back().text = line->text + (line->ended ? "\n" : "");
            }
            stoppedShort = lines.stoppedShort();
        } else {
            RecordsBackward records(file->fd(), size);
            while (found.size() < count) {
                std::optional<Record> record = records.next();
                if (!record) {
                    break;
                }
                if (!filter.since.empty() && filter.before(*record)) {
                    return found;
                }
                if (filter.passes(*record)) {
                    found.push_back(std::move(*record));
                }
            }
            stoppedShort = records.stoppedShort();
        }
        if (found.size() >= count) {
            break;
        }
        if (stoppedShort) {
            notes.push_back("what comes before a line longer than " +
                            std::to_string(LinesBackward::kFarthestLineStart / (1024 * 1024)) +
                            " MiB is not read");
            break;
        }
    }
    return found;
}

// Every record of a file, from where it is read now to its end, a block at a time.
bool stream(ReadOnlyFile& file, RTD::log::RecordSplitter& splitter, Output& out,
            const Filter& filter, bool asJson, bool server) {
    for (;;) {
        std::string text;
        if (!file.readMore(text, kStreamBytes)) {
            return false;
        }
        if (text.empty()) {
            splitter.finish();
            show(out, splitter.take(), filter, asJson, server);
            return true;
        }
        splitter.add(text);
        show(out, splitter.take(), filter, asJson, server);
        if (out.failed() != 0) {
            return true;
        }
    }
}

int run(Invocation& invocation) {
    const ParsedLine& line = invocation.line;
    const Command& command = *line.command;
    const bool server = line.has("server");
    const bool follow = line.has("follow");
    for (const char* recordsOnly : {"level", "since", "until", "json"}) {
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
        filter.since = timeOption(line, "since", command);
    }
    if (line.has("until")) {
        filter.until = timeOption(line, "until", command);
    }
    std::optional<std::size_t> count;
    if (line.has("lines")) {
        count = std::stoull(line.value("lines"));
    } else if (follow) {
        count = kFollowRecords;
    }

    // A folder with no name (deleted, or a path too long to read back) is still the working
    // folder: its files are read relative to it, and messages call it as status does.
    const std::string named = RTD::workingFolderOf(::getpid());
    const std::string folder = named.empty() ? "." : named;
    const std::string shownFolder = RTD::workingFolderNameOf(::getpid());
    const uid_t owner = recordOwner(folder);
    const std::vector<std::string> names = server ? serverOutputFiles() : moduleLogFiles();
    FileFollower current(folder + "/" + names.back(), owner);
    FileFollower::Update opened = current.openAtEnd();
    const off_t end = current.file() != nullptr ? current.file()->offset() : 0;
    LogFiles files = openOlder(folder, names, owner, current);
    files.notes.insert(files.notes.begin(), opened.notes.begin(), opened.notes.end());
    files.failed = files.failed || opened.failed;
    complainAll(files.notes);
    if (files.older.empty() && current.file() == nullptr) {
        // As journalctl says "-- No entries --": nothing to show is no failure.
        complain((server ? "no server output in " : "no log in ") + shownFolder +
                 (follow ? "; waiting for " + names.back() : ""));
    }
    Output& out = invocation.out;
    const bool asJson = invocation.json;
    RTD::log::RecordSplitter splitter;
    if (count) {
        std::vector<std::string> notes;
        std::vector<Record> found =
            *count == 0 ? std::vector<Record>{}
                        : newestFirst(files, current.file(), end, *count, filter, server, notes);
        complainAll(notes);
        std::reverse(found.begin(), found.end());
        show(out, found, filter, asJson, server);
    } else {
        for (auto& [path, file] : files.older) {
            if (!stream(*file, splitter, out, filter, asJson, server)) {
                files.notes.push_back(noteFor(path, *file));
                complain(files.notes.back());
                files.failed = true;
            }
        }
        if (ReadOnlyFile* file = current.file(); file != nullptr) {
            file->restartAt(0);
            if (!stream(*file, splitter, out, filter, asJson, server)) {
                files.notes.push_back(noteFor(folder + "/" + names.back(), *file));
                complain(files.notes.back());
                files.failed = true;
            }
        }
    }
    if (files.failed && asJson) {
        // After the records that could be read: a script reading them learns why some are not.
        std::string why;
        for (const std::string& note : files.notes) {
            why += (why.empty() ? "" : "; ") + note;
        }
        out.printJson({{"error", why}});
    }
    const int status = files.failed ? kFailure : kSuccess;
    if (!follow || out.failed() != 0) {
        return status;
    }
    for (;;) {
        FileFollower::Update update = current.poll();
        complainAll(update.notes);
        if (server) {
            out.print(escapeControls(update.rest + update.text, true));
        } else {
            if (update.restarted) {
                splitter.add(update.rest);
                splitter.finish();
            }
            splitter.add(update.text);
            if (update.text.empty() && update.rest.empty()) {
                splitter.endRecord();  // nothing came for a while: the last record is whole
            }
            show(out, splitter.take(), filter, asJson, server);
        }
        if (out.failed() != 0) {
            return kFailure;
        }
        if (!update.more) {
            std::this_thread::sleep_for(kFollowInterval);
        }
    }
}

}  // namespace

const Command& logCommand() {
    static const std::string linesDescription =
        "Only the last N records (lines with --server), of those --level, --since and --until "
        "let through; with --follow, " +
        std::to_string(kFollowRecords) + " unless given (0: only new ones)";
    static const Option kLines{'n', "lines", "N", nullptr, linesDescription.c_str(), refuseCount};
    static const Option kFollow{'f',
                                "follow",
                                nullptr,
                                nullptr,
                                "Then show what is written, across rolled files, until interrupted",
                                nullptr};
    static const std::string levelDescription =
        "Only records of LEVEL and more severe: " + logLevelList() +
        "; the file's words (WARN, VERB) and syslog's (warn, err, crit, notice) name the nearest "
        "level";
    static const Option kLevel{0, "level", "LEVEL", nullptr, levelDescription.c_str(), nullptr};
    static const Option kSince{0,
                               "since",
                               "TIME",
                               nullptr,
                               "Only records written at TIME or later: 'YYYY-MM-DD HH:MM[:SS]' "
                               "(local time), 'HH:MM[:SS]' (today), ISO 8601 with T, Z or an "
                               "offset, today, yesterday, now, or an age such as 30s, 10min, -2h "
                               "or '1 day ago'",
                               nullptr};
    static const Option kUntil{0,
                               "until",
                               "TIME",
                               nullptr,
                               "Only records written at TIME or earlier, TIME as for --since",
                               nullptr};
    static const Option kServer{
        0,
        "server",
        nullptr,
        nullptr,
        "The output of a server the tool started (OrvoRTDServer.out) instead",
        nullptr};
    static const Command command{
        "log",
        "",
        0,
        0,
        "The module's log records of the working folder",
        "Shows the records of the module's log in the working folder (OrvoRTD.log and the "
        "files rolled from it), oldest first, each as the file holds it, control characters "
        "escaped (ESC as \\e, others as \\xHH); with --json, one JSON object a record a line, "
        "its time in ISO 8601 with the local offset. The files are only read, the last records "
        "from their ends, and only this user's own files with one name: a FIFO, a link, a hard "
        "link or another user's file in their place is skipped and said so. No log at all is "
        "said on standard error, with exit status 0.",
        {&kLines, &kFollow, &kLevel, &kSince, &kUntil, &kServer},
        run,
        kFailure,
        nullptr,
        [](const ParsedLine&) { return true; }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
