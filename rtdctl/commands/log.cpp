// log: the module's records in the working folder, or the output of a server the tool
// started, as journalctl and tail -F show theirs.
#include "rtd/settings/severity_names.h"
#include "rtd/system/proc.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/global_options.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/cli/suggest.h"
#include "rtdctl/cli/time_words.h"
#include "rtdctl/commands/commands.h"
#include "rtdctl/commands/options.h"
#include "rtdctl/machine/log_reader.h"
#include "rtdctl/report/record_report.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using RTD::Severity;

// How often a followed file is looked at.
constexpr std::chrono::milliseconds kFollowInterval{100};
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

Reading<Severity> readLevel(const std::string& name) {
    if (const std::optional<Severity> level = levelOfWord(name)) {
        if (*level != Severity::none) {
            return {*level, "", ""};
        }
    }
    const std::string meant = nearestWord(lowercase(name), filterLevels());
    return Reading<Severity>::refused("takes " + logLevelList(),
                                      meant.empty() ? "" : "; did you mean '" + meant + "'?");
}

// The time text of a --since or --until: "2026-12-12 20:00:00.000".
Reading<std::string> readTime(const std::string& word) {
    std::string taken =
        "'YYYY-MM-DD HH:MM[:SS]', 'HH:MM[:SS]', ISO 8601, today, yesterday, now or an age such "
        "as 30s, 10min, -2h or '1 day ago'";
    const std::optional<std::chrono::system_clock::time_point> time =
        timeNamed(word, std::chrono::system_clock::now(), &taken);
    if (!time) {
        return Reading<std::string>::refused("takes " + taken);
    }
    return {RTD::log::timeText(*time), "", ""};
}

const Valued<std::size_t> kLogLines = linesOption(
    "Only the last N records (lines with --server), of those --level, --since and --until let "
    "through; with --follow, " +
    std::to_string(kFollowRecords) + " unless given (0: only new ones)");
const Flag kFollow = Flag("follow").letter('f').help(
    "Then show what is written, across rolled files, until interrupted");
const Valued<Severity> kLevel =
    Valued<Severity>("level", "LEVEL", readLevel)
        .letter('p')
        .help("Only records of LEVEL and more severe: " + logLevelList() +
              "; the file's words (WARN, VERB) and syslog's (warn, err, crit, notice) name the "
              "nearest level");
const Valued<std::string> kSince =
    Valued<std::string>("since", "TIME", readTime)
        .help(
            "Only records written at TIME or later: 'YYYY-MM-DD HH:MM[:SS]' (local time), "
            "'HH:MM[:SS]' (today), ISO 8601 with T, Z or an offset, today, yesterday, now, or "
            "an age such as 30s, 10min, -2h or '1 day ago'");
const Valued<std::string> kUntil =
    Valued<std::string>("until", "TIME", readTime)
        .help("Only records written at TIME or earlier, TIME as for --since");
const Flag kServer =
    Flag("server").help("The output of a server the tool started (OrvoRTDServer.out) instead");

// Which records are shown: --level, --since and --until.
struct Filter {
    std::optional<Severity> level;
    std::string since;  // a time text; "" for all
    std::string until;  // a time text; "" for all
    /// How many records (lines, for the server) show() printed that passed.
    mutable std::size_t shown = 0;

    bool any() const { return level || !since.empty() || !until.empty(); }
    bool passes(std::string_view time, Severity severity) const {
        // Lines without a record's start have neither level nor time.
        if (time.empty()) {
            return !any();
        }
        return (!level || severity <= *level) && time >= since && (until.empty() || time <= until);
    }
    bool passes(const Record& record) const { return passes(record.time, record.severity); }
    /// For the readers, which then make only the records that pass: none when all pass.
    RTD::log::RecordWanted wanted() const {
        if (!any()) {
            return {};
        }
        return [this](std::string_view time, Severity severity) { return passes(time, severity); };
    }
};

// Records are rendered one at a time and written a batch at a time: what is held is one
// record's rendering (up to six times its text, as JSON escapes) and one batch.
constexpr std::size_t kBatchBytes = 64 * 1024;

void show(Output& out, const std::vector<Record>& records, const Filter& filter, bool asJson,
          bool server) {
    std::string text;
    for (const Record& record : records) {
        if (server || filter.passes(record)) {
            text += recordText(record, asJson, !server);
            ++filter.shown;
            if (text.size() >= kBatchBytes) {
                out.print(text);
                text.clear();
            }
        }
    }
    if (!text.empty()) {
        out.print(text);
    }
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
// to `end`, then the older ones only as far as needed. Times are not taken to be in order (a
// clock set back, the hour repeated when summer time ends): a --since does not stop the read.
std::vector<Record> newestFirst(const LogFiles& files, ReadOnlyFile* current,
                                const std::string& currentPath, off_t end, std::size_t count,
                                const Filter& filter, bool server, bool asJson,
                                std::vector<std::string>& notes) {
    std::vector<Record> found;
    std::vector<std::tuple<ReadOnlyFile*, off_t, std::string>> order;
    if (current != nullptr) {
        order.emplace_back(current, end, currentPath);
    }
    for (auto file = files.older.rbegin(); file != files.older.rend(); ++file) {
        order.emplace_back(file->second.get(), file->second->skipToEnd(), file->first);
    }
    std::size_t kept = 0;
    for (const auto& [file, size, path] : order) {
        const std::size_t countBefore = found.size();
        const std::size_t keptBefore = kept;
        // Whether `record` is kept, or the read stops at it. Only what will be shown is kept:
        // the message for JSON, else the text.
        const auto keep = [&](Record&& record) {
            if (kept + keptBytes(record) > kMostKeptBytes && !found.empty()) {
                return false;
            }
            kept += keptBytes(record);
            std::string& unshown = asJson ? record.text : record.message;
            unshown.clear();
            unshown.shrink_to_fit();
            found.push_back(std::move(record));
            return true;
        };
        const ReadStop stop =
            readFromTheEnd(*file, size, [&](int fd, off_t from) -> std::optional<ReadStop> {
                found.resize(countBefore);
                kept = keptBefore;
                if (server) {
                    LinesBackward lines(fd, from);
                    while (found.size() < count) {
                        std::optional<LinesBackward::Line> line = lines.next();
                        if (!line) {
                            break;
                        }
                        Record record;
                        record.text = std::move(line->text) + (line->ended ? "\n" : "");
                        if (!keep(std::move(record))) {
                            return ReadStop::keptEnough;
                        }
                    }
                    if (lines.shrank()) {
                        return std::nullopt;
                    }
                    return lines.stoppedShort() ? ReadStop::lineTooLong : ReadStop::none;
                }
                RecordsBackward records(fd, from, filter.wanted());
                while (found.size() < count) {
                    std::optional<Record> record = records.next();
                    if (!record) {
                        break;
                    }
                    if (filter.passes(*record) && !keep(std::move(*record))) {
                        return ReadStop::keptEnough;
                    }
                }
                if (records.shrank()) {
                    return std::nullopt;
                }
                return records.stoppedShort() ? ReadStop::lineTooLong : ReadStop::none;
            });
        if (stop != ReadStop::none) {
            notes.push_back(readStopNote(stop, path, found.size()));
            break;
        }
        if (found.size() >= count) {
            break;
        }
    }
    return found;
}

// Every record of a file, from where it is read now to its end, a block at a time.
bool stream(ReadOnlyFile& file, RTD::log::RecordSplitter& splitter, Output& out,
            const Filter& filter, bool asJson, bool server) {
    std::string text;  // one buffer for every read: a new one a read cost its pages again
    for (;;) {
        text.clear();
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

// What log was asked, read once.
struct LogOptions {
    /// --server: the server's output, lines rather than records.
    bool server = false;
    bool follow = false;
    Filter filter;
    /// The last this many records (lines); none: the whole history.
    std::optional<std::size_t> count;

    static LogOptions read(const ParsedLine& line) {
        LogOptions options;
        options.server = line.has(kServer);
        options.follow = line.has(kFollow);
        const Option* const recordsOnly[] = {&kLevel, &kSince, &kUntil, &kJson};
        for (const Option* option : recordsOnly) {
            if (options.server && line.has(*option)) {
                throw UsageError("--" + option->longName +
                                     " does not apply to --server: the server's output is lines, "
                                     "not records",
                                 line.command);
            }
        }
        options.filter.level = line.get(kLevel);
        options.filter.since = line.get(kSince).value_or("");
        options.filter.until = line.get(kUntil).value_or("");
        options.count = line.get(kLogLines);
        if (!options.count && options.follow) {
            options.count = kFollowRecords;
        }
        return options;
    }
};

// The whole history, oldest first: every older file, then the current one, streamed. A file
// that cannot be read to its end is noted in `files`.
void showWhole(LogFiles& files, FileFollower& current, const std::string& currentPath,
               RTD::log::RecordSplitter& splitter, Output& out, const LogOptions& options,
               bool asJson) {
    const auto streamed = [&](ReadOnlyFile& file, const std::string& path) {
        if (!stream(file, splitter, out, options.filter, asJson, options.server)) {
            files.notes.push_back(noteFor(path, file));
            complain(files.notes.back());
            files.failed = true;
        }
    };
    for (auto& [path, file] : files.older) {
        streamed(*file, path);
    }
    if (ReadOnlyFile* file = current.file(); file != nullptr) {
        file->restartAt(0);
        streamed(*file, currentPath);
    }
}

// What is written to the current file from now on, across rolls, until interrupted; the exit
// status when the output fails.
int followOn(FileFollower& current, RTD::log::RecordSplitter& splitter, Output& out,
             const LogOptions& options, bool asJson) {
    for (;;) {
        FileFollower::Update update = current.poll();
        complainAll(update.notes);
        if (options.server) {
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
            show(out, splitter.take(), options.filter, asJson, options.server);
        }
        if (out.failed() != 0) {
            return kFailure;
        }
        if (!update.more) {
            std::this_thread::sleep_for(kFollowInterval);
        }
    }
}

int runLog(Invocation& invocation) {
    const LogOptions options = LogOptions::read(invocation.line);
    const bool server = options.server;
    // A folder with no name (deleted, or a path too long to read back) is still the working
    // folder: its files are read relative to it, and messages call it as status does.
    const std::string named = RTD::workingFolderOf(::getpid());
    const std::string folder = named.empty() ? "." : named;
    const std::string shownFolder = RTD::workingFolderNameOf(::getpid());
    const uid_t owner = recordOwner(folder);
    const std::vector<std::string> names = server ? serverOutputFiles() : moduleLogFiles();
    const std::string currentPath = folder + "/" + names.back();
    FileFollower current(currentPath, owner);
    FileFollower::Update opened = current.openAtEnd();
    const off_t end = current.file() != nullptr ? current.file()->offset() : 0;
    LogFiles files = openOlder(folder, names, owner, current);
    files.notes.insert(files.notes.begin(), opened.notes.begin(), opened.notes.end());
    files.failed = files.failed || opened.failed;
    complainAll(files.notes);
    if (files.older.empty() && current.file() == nullptr) {
        // As journalctl says "-- No entries --": nothing to show is no failure.
        complain((server ? "no server output in " : "no log in ") + shownFolder +
                 (options.follow ? "; waiting for " + names.back() : ""));
    }
    Output& out = invocation.out;
    const bool asJson = invocation.json;
    RTD::log::RecordSplitter splitter(options.filter.wanted());
    if (options.count) {
        std::vector<std::string> notes;
        std::vector<Record> found =
            *options.count == 0
                ? std::vector<Record>{}
                : newestFirst(files, current.file(), currentPath, end, *options.count,
                              options.filter, server, asJson, notes);
        complainAll(notes);
        std::reverse(found.begin(), found.end());
        show(out, found, options.filter, asJson, server);
    } else {
        showWhole(files, current, currentPath, splitter, out, options, asJson);
    }
    if (!asJson && options.filter.shown == 0 && options.count != std::optional<std::size_t>(0)) {
        out.print("-- No entries --\n");  // as journalctl says it; --json shows no document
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
    if (!options.follow || out.failed() != 0) {
        return status;
    }
    return followOn(current, splitter, out, options, asJson);
}

}  // namespace

const Command& logCommand() {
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
        {&kLogLines, &kFollow, &kLevel, &kSince, &kUntil, &kServer},
        runLog,
        kFailure,
        nullptr,
        [](const ParsedLine&) { return true; }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
