/*
 * Turns facts already gathered about the working folder's server, or about every server on the
 * machine, into status's exit status, JSON document and text. decideStatus pairs each of the
 * folder's server processes with what /proc showed of it, picks the one whose pid the folder
 * gives, compares that one's settings and finds other servers on its address; toJson() and
 * toText() then only read the finished report. ServerListReport renders one row per process with
 * processJson, the same shape status --json uses for its "servers". Text values pass through
 * field(), which right-aligns the label and wraps the value at blanks within kColumns.
 */
#include "rtdctl/report/status_report.h"

#include "rtd/protocol/status.h"
#include "rtd/settings/setting_keys.h"
#include "rtdctl/cli/exit_status.h"
#include "rtdctl/cli/output.h"
#include "rtdctl/report/folder_text.h"
#include "rtdctl/report/record_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using State = FolderFacts::State;

// Labels end in this column; values start two after it and wrap before kColumns.
constexpr std::size_t kLabelWidth = 11;
constexpr std::size_t kColumns = 80;
// What status --all says of another user's process when it runs as an ordinary user.
constexpr const char* kAnotherUsers = "another user's: its folder and program cannot be read";
// Why a row is not healthy.
constexpr const char* kStoppedReason =
    "stopped by a signal: it answers nothing until it gets SIGCONT (a stop or restart ends it)";
// Chosen by rowReason only for a process whose program could be read, so not another user's
// unreadable one, but whose pid the status block does not give.
constexpr const char* kNoStatusReason = "its folder's status does not name it";

// "2026-12-12 20:38:58", local time.
std::string localTime(double seconds) {
    // Fractions of a second are dropped: 1700000000.9 and 1700000000.1 print the same second.
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    // 64 bytes hold the 19 characters of the format with room to spare.
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Counts whole-second ticks, not elapsed time: started 10.9, now 11.1 gives 11 - 10 = 1, where
// truncating 0.2 would give 0. A clock that reads earlier than the start gives 0, never a negative
// uptime.
long long uptime(double started, double now) {
    return std::max(
        0LL, static_cast<long long>(std::floor(now)) - static_cast<long long>(std::floor(started)));
}

// One blank between words and none before the first; no words give "".
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : " ") + word;
    }
    return text;
}

// Stands for a blank that field() does not break a line at.
constexpr char kNoBreak = '\x01';

// "    Started: VALUE", the value wrapped at blanks to fit in kColumns, its further lines under
// its first.
std::string field(const std::string& label, std::string value) {
    // kNoBreak bytes stay in the value while it is split at blanks, so a run joined by them counts
    // as one word; they become blanks only as each word is written.
    const auto unbreak = [](std::string part) {
        std::replace(part.begin(), part.end(), kNoBreak, ' ');
        return part;
    };
    // The label is padded on the left so its colon lands in column kLabelWidth: "Folder" gets 5
    // blanks, making "     Folder: " 13 characters. A label longer than 11 gets no padding; the
    // min keeps the subtraction from wrapping below zero.
    std::string text =
        std::string(kLabelWidth - std::min(kLabelWidth, label.size()), ' ') + label + ": ";
    const std::string indent(kLabelWidth + 2, ' ');
    // The length of the current output line; it starts at 13 for any label of 11 characters or
    // fewer.
    std::size_t column = text.size();
    std::size_t at = 0;
    while (at < value.size()) {
        // Two blanks in a row give an empty word, which still writes its separating blank; a
        // trailing blank ends the loop without writing one.
        std::size_t end = value.find(' ', at);
        if (end == std::string::npos) {
            end = value.size();
        }
        const std::size_t length = end - at;
        // Nothing but the indent on the line yet means no wrap and no blank: the first word, or a
        // word longer than 67 characters, is written where it is and may run past kColumns. At
        // column 75, a 5-letter word needs 75 + 1 + 5 = 81 > 80 and moves to a new line at column
        // 13; a 4-letter word ends at exactly 80 and stays.
        if (column > indent.size() && column + 1 + length > kColumns) {
            text += "\n" + indent;
            column = indent.size();
        } else if (column > indent.size()) {
            text += ' ';
            ++column;
        }
        text += escapeControls(unbreak(value.substr(at, length)));
        column += length;
        // After the last word end is value.size(), so at passes the end and the loop stops.
        at = end + 1;
    }
    return text + "\n";
}

// An empty string becomes JSON null, so no document carries "" for a value it does not know.
json orNull(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// Whether the row's editor sees it and it answers.
bool healthy(const ShownServer& shown) {
    return shown.visible && !shown.facts.stopped;
}

// Why a server is not healthy, "" when it is; `unseen` says why its editor cannot see it, when
// that is known.
std::string rowReason(const ShownServer& shown, const std::string& unseen = {}) {
    if (shown.facts.stopped) {
        return kStoppedReason;
    }
    if (shown.visible) {
        return {};
    }
    if (!unseen.empty()) {
        return unseen;
    }
    return shown.facts.process.programKnown ? kNoStatusReason : kAnotherUsers;
}

// One process as a row of `status --all --json`, and an entry of `status --json`'s "servers":
// one shape for both.
json processJson(const ShownServer& shown, double now, bool othersHidden,
                 const std::string& unseen = {}) {
    const RTD::ServerProcess& process = shown.facts.process;
    const double started = shown.facts.started;
    return {{"pid", process.pid},
            {"user", shown.facts.user},
            {"state", shown.visible ? "running" : "unseen"},
            {"running", true},
            {"visible", shown.visible},
            {"stopped", shown.facts.stopped},
            {"reason", orNull(rowReason(shown, unseen))},
            {"host", shown.port ? orNull(shown.host) : json(nullptr)},
            {"port", shown.port ? json(*shown.port) : json(nullptr)},
            {"working_folder", orNull(process.workingFolder)},
            {"started", started > 0 ? json(isoTime(started)) : json(nullptr)},
            {"uptime_seconds", started > 0 ? json(uptime(started, now)) : json(nullptr)},
            {"command_line", shown.facts.commandLine},
            {"note", process.programKnown ? json(nullptr) : json(kAnotherUsers)},
            {"settings_changed", nullptr},
            {"others_hidden", othersHidden},
            {"error", nullptr}};
}

// The settings changed since the server started, as status --json gives them; null when they
// cannot be compared.
json changesJson(const SettingsNow& settings) {
    // null, meaning "could not compare", is kept apart from an empty array, meaning "compared, and
    // nothing changed".
    if (!settings.compared) {
        return nullptr;
    }
    json changes = json::array();
    for (const SettingChange& change : settings.changes) {
        changes.push_back(
            {{"key", change.key},
             {"started_with",
              change.startedWith ? settingValue(change.key, *change.startedWith) : json(nullptr)},
             {"now", settingValue(change.key, change.now)}});
    }
    return changes;
}

// Whether the status read has something to say of the semaphore: it was not free, or not used
// for another reason than that there is none (which a look does not make).
bool semaphoreWorthSaying(const RTD::SemaphoreUse& use) {
    using Outcome = RTD::SemaphoreUse::Outcome;
    return use.outcome == Outcome::notFree ||
           (use.outcome == Outcome::notUsed &&
            use.reason != RTD::SemaphoreUse::Reason::noSemaphore);
}

json holderJson(const SemaphoreHolder& holder) {
    // A pid of 0 stands for "no holder known" and gives null.
    if (holder.pid == 0) {
        return nullptr;
    }
    return {{"pid", holder.pid},
            {"program", orNull(holder.program)},
            {"user", holder.user},
            {"server", holder.server},
            {"working_folder", orNull(holder.folder)},
            {"command", orNull(holder.command)}};
}

json semaphoreJson(const FolderFacts& facts) {
    using Outcome = RTD::SemaphoreUse::Outcome;
    using Reason = RTD::SemaphoreUse::Reason;
    const RTD::SemaphoreUse& use = facts.semaphore;
    // The same test toText() uses, so the JSON and the text mention the semaphore in the same
    // cases.
    if (!semaphoreWorthSaying(use)) {
        return nullptr;
    }
    const bool notFree = use.outcome == Outcome::notFree;
    const char* reason = nullptr;
    // none and noSemaphore leave reason null; each other reason has a fixed snake_case name.
    switch (use.reason) {
        case Reason::none:
        case Reason::noSemaphore:
            break;
        case Reason::anotherUser:
            reason = "another_user";
            break;
        case Reason::noTemporaryFolder:
            reason = "no_temporary_folder";
            break;
        case Reason::notARegularFile:
            reason = "not_a_regular_file";
            break;
        case Reason::unusable:
            reason = "unusable";
            break;
    }
    // last_holder, held_seconds and waited_ms are written only for notFree and are null otherwise.
    // owner is named only for anotherUser with a non-negative uid.
    return {{"outcome", notFree ? "not_free" : "not_used"},
            {"reason", reason != nullptr ? json(reason) : json(nullptr)},
            {"owner", use.reason == Reason::anotherUser && use.owner >= 0
                          ? json(facts.userOf(static_cast<uid_t>(use.owner)))
                          : json(nullptr)},
            {"last_holder", notFree ? json(use.lastHolder) : json(nullptr)},
            {"held_seconds", notFree ? json(use.heldFor.count()) : json(nullptr)},
            {"waited_ms", notFree ? json(use.waited.count()) : json(nullptr)},
            {"error", use.error != 0 ? json(std::strerror(use.error)) : json(nullptr)},
            {"case", semaphoreCase(facts)},
            {"holder", holderJson(facts.holder)},
            {"text", semaphoreText(facts)}};
}

// notRunning leaves the switch and reaches the shared return, as would any value the switch does
// not list.
const char* stateName(State state) {
    switch (state) {
        case State::running:
            return "running";
        case State::unseen:
            return "unseen";
        case State::notRunning:
            break;
    }
    return "not running";
}

}  // namespace

// Visible only when there is a block, the block says running, and its pid is this process's. A
// block that gives some other pid leaves this process unseen.
ShownServer showServer(const ProcessFacts& process, const RTD::protocol::ServerStatus* block) {
    ShownServer shown;
    shown.facts = process;
    shown.visible = block != nullptr && block->running && block->pid == process.process.pid;
    // The block's address is used only for a visible server whose block carries one; otherwise
    // host and port come from the command line.
    if (shown.visible && block->address) {
        shown.host = RTD::protocol::ipv4Text(*block->address);
        shown.port = block->port;
    } else {
        // As the server publishes it, so that every viewer reads one address, whether its
        // status can be read (root, its owner) or only its command line (anyone else).
        shown.host = shown.facts.host == "localhost" ? "127.0.0.1" : shown.facts.host;
        shown.port = shown.facts.port;
    }
    return shown;
}

// Returns compared == false with no error when the server has another uid, its command line could
// not be read, or no settings were loaded. Only a load the module would fail on sets an error.
SettingsNow compareSettings(const ProcessFacts& server, uid_t me,
                            const std::optional<RTD::SettingsLoad>& load, const std::string& file,
                            const std::string& checkCommand) {
    SettingsNow now;
    // Another user's server was started with that user's settings, not with this user's file.
    if (server.process.uid != me || server.commandLine.empty() || !load) {
        return now;
    }
    if (load->failsTheModule()) {
        now.error = "the module cannot load its settings from " + file + " now; run '" +
                    checkCommand + "' for details";
        return now;
    }
    now.compared = true;
    now.changes = settingChanges(server.commandLine, load->values);
    return now;
}

// Only a running folder lends its status block. Any other state passes nullptr to showServer, so
// every row is unseen.
StatusReport decideStatus(StatusFacts facts) {
    StatusReport report;
    const FolderFacts& folder = facts.folder;
    const State state = folder.state();
    const RTD::protocol::ServerStatus* block =
        state == State::running ? &folder.status.status : nullptr;
    // Looks the pid up among the /proc facts and takes their user, command line and addresses,
    // with the process fields replaced by the folder's own look. A pid /proc did not show gets
    // only its process and the user of its uid.
    const auto processOf = [&facts, &folder](const RTD::ServerProcess& process) {
        for (const ProcessFacts& each : facts.processes) {
            if (each.process.pid == process.pid) {
                ProcessFacts found = each;
                found.process = process;  // with what the folder's look found of it
                return found;
            }
        }
        ProcessFacts bare;
        bare.process = process;
        bare.user = folder.userOf(process.uid);
        return bare;
    };
    // One row per process the folder lists, in the folder's order.
    for (const RTD::ServerProcess& process : folder.servers) {
        report.servers.push_back(showServer(processOf(process), block));
    }
    // The report is about the row whose pid the folder gives. When no row matches and the folder
    // is not running, server stays empty.
    const auto main = std::find_if(
        report.servers.begin(), report.servers.end(),
        [&folder](const auto& each) { return each.facts.process.pid == folder.pid(); });
    if (main != report.servers.end()) {
        report.server = *main;
    } else if (state == State::running) {
        // Its block names it, yet it has just ended: what the block says is all there is.
        ProcessFacts process;
        // The pid is cast from whatever type the status block uses to pid_t.
        process.process.pid = static_cast<pid_t>(folder.status.status.pid);
        // The made-up process gets this user's uid but no command line, so compareSettings will
        // not compare it.
        process.process.uid = folder.me;
        process.process.workingFolder = folder.folder;
        process.user = folder.userOf(folder.me);
        report.server = showServer(process, block);
    }
    if (report.server) {
        const ShownServer& server = *report.server;
        report.settings = compareSettings(server.facts, folder.me, facts.settings,
                                          facts.settingsFile, facts.checkCommand);
        // Without a known port nothing is searched, and sharing stays empty.
        if (server.port) {
            const auto same = [](const std::string& a, const std::string& b) {
                const auto plain = [](const std::string& host) {
                    return host == "localhost" ? std::string("127.0.0.1") : host;
                };
                return plain(a) == plain(b);
            };
            for (const ProcessFacts& other : facts.processes) {
                // The server itself is skipped by pid. The ports are compared as optionals.
                if (other.process.pid != server.facts.process.pid && other.port == server.port &&
                    same(other.host, server.host)) {
                    report.sharing.push_back(other);
                }
            }
        }
    }
    if (state == State::notRunning) {
        // A process that made a segment under this folder's key only calls itself a server.
        report.elsewhere = static_cast<std::size_t>(std::count_if(
            folder.everyServer.begin(), folder.everyServer.end(), [&folder](const auto& each) {
                // With no foreign segment every entry of everyServer counts; with one, only its
                // maker is left out.
                return !folder.foreignSegment || each.pid != folder.foreignSegment->maker;
            }));
    }
    // Moved last: folder and both lambdas refer into facts, so nothing above may run after this
    // line.
    report.facts = std::move(facts);
    return report;
}

// Maps the folder's state to the exit codes the header documents, 0, 3 or 4.
int StatusReport::exitStatus() const {
    switch (facts.folder.state()) {
        case State::running:
            // It runs, yet answers nothing: whether it serves cannot be told.
            return facts.folder.stopped ? kUnknown : kSuccess;
        case State::unseen:
            return kUnknown;  // it runs, yet the editor cannot tell
        case State::notRunning:
            break;
    }
    return kNotRunning;
}

// toJson()'s initializer writes every key in every state, and later steps only replace values. A
// default report therefore lists all the keys, in the json object's own key order.
DocumentShape StatusReport::shape() {
    // The keys toJson() writes, which it writes in every outcome.
    DocumentShape shape;
    const json document = StatusReport{}.toJson();
    for (const auto& item : document.items()) {
        shape.keys.push_back(item.key());
    }
    return shape;
}

json StatusReport::toJson() const {
    const FolderFacts& folder = facts.folder;
    const State state = folder.state();
    json document = {{"working_folder", folder.folder},
                     {"owner", nullptr},
                     {"state", stateName(state)},
                     {"running", state != State::notRunning},
                     {"visible", state == State::running},
                     {"stopped", state != State::notRunning && folder.stopped},
                     {"pid", nullptr},
                     {"host", nullptr},
                     {"port", nullptr},
                     {"started", nullptr},
                     {"uptime_seconds", nullptr},
                     {"settings_changed", nullptr},
                     {"settings_error", orNull(settings.error)},
                     {"settings_not_as_written", valuesJson(facts.notAsWritten)},
                     {"shared_port_with", nullptr},
                     {"servers", json::array()},
                     {"why_unseen", state == State::unseen ? orNull(whyUnseen(folder)) : nullptr},
                     {"key_collision", orNull(collision(folder))},
                     {"semaphore", semaphoreJson(folder)},
                     {"last_start", nullptr},
                     {"last_stop", nullptr},
                     {"ended_uncleanly_pid",
                      folder.endedUncleanly != 0 ? json(folder.endedUncleanly) : json(nullptr)},
                     {"servers_elsewhere", elsewhere},
                     {"records", json::array()},
                     {"error", nullptr}};
    if (server) {
        // The top-level fields are copied from the main server's row, so the two always agree.
        const json row = processJson(*server, facts.now, facts.othersHidden);
        for (const char* key : {"pid", "host", "port", "started", "uptime_seconds"}) {
            document[key] = row[key];
        }
        document["owner"] = row["user"];
        document["settings_changed"] = changesJson(settings);
        // shared_port_with stays null without a port. With a port it is an array, empty when
        // nobody shares the address.
        if (server->port) {
            document["shared_port_with"] = json::array();
            for (const ProcessFacts& other : sharing) {
                document["shared_port_with"].push_back(other.process.pid);
            }
        }
    }
    for (const ShownServer& each : servers) {
        const bool main = server && each.facts.process.pid == server->facts.process.pid;
        document["servers"].push_back(
            processJson(each, facts.now, facts.othersHidden,
                        main && state == State::unseen ? whyUnseen(folder) : ""));
        if (main) {
            // Other rows keep the null that processJson wrote.
            document["servers"].back()["settings_changed"] = document["settings_changed"];
        }
    }
    if (const auto& stop = facts.lastStop) {
        json ended = json::array();
        for (const auto& [pid, signal] : stop->ended) {
            ended.push_back({{"pid", pid}, {"signal", signal}});
        }
        document["last_stop"] = {{"time", isoTime(stop->time)}, {"ended", ended}};
    }
    if (const auto& last = facts.lastStart) {
        document["last_start"] = {
            {"time", isoTime(last->time)},
            {"pid", last->pid},
            {"outcome", last->outcome},
            {"exit_status", last->exitStatus ? json(*last->exitStatus) : json(nullptr)},
            {"signal", orNull(last->signal)},
            {"output", facts.lastOutput}};
    }
    for (const Record& record : facts.records) {
        document["records"].push_back(recordJson(record));
    }
    return document;
}

// Lines come in a fixed order: the server and its details, other processes, semaphore, settings,
// shared address, key collision, unclean end, next step, last start, records, and then other
// folders.
std::string StatusReport::toText() const {
    const FolderFacts& folder = facts.folder;
    const State state = folder.state();
    std::string text = serverLine(folder) + field("Folder", folder.folder);
    if (server) {
        const ProcessFacts& process = server->facts;
        text += field("Owner", process.user);
        // A start time of 0 means unknown, and the line is left out.
        if (process.started > 0) {
            text += field("Started", localTime(process.started) + "; " +
                                         span(uptime(process.started, facts.now)) + " ago");
        }
        if (state == State::unseen) {
            text += field("Unseen", whyUnseen(folder));
            const std::string listen = address(server->host, server->port);
            if (!listen.empty()) {
                text += field("Listen", listen + " (from its command line)");
            }
        }
        if (!process.commandLine.empty()) {
            text += field("Command", joined(process.commandLine));
        }
    }
    // Every row but the main server becomes an "Also" line; with no main server, all rows do.
    for (const ShownServer& each : servers) {
        if (server && each.facts.process.pid == server->facts.process.pid) {
            continue;
        }
        std::string also =
            "pid " + std::to_string(each.facts.process.pid) + " of user " + each.facts.user;
        if (each.facts.started > 0) {
            also += ", started " + localTime(each.facts.started);
        }
        text += field("Also", also + ", which the editor cannot see");
    }
    if (semaphoreWorthSaying(folder.semaphore)) {
        text += field("Semaphore", semaphoreText(folder));
    }
    if (!settings.changes.empty()) {
        std::string changes;
        for (const SettingChange& change : settings.changes) {
            std::string one = changeText(change);
            // field() can then wrap only between changes, never inside one; "restart to apply" is
            // held together in the same way.
            std::replace(one.begin(), one.end(), ' ', kNoBreak);  // kept on one line
            changes += (changes.empty() ? "" : ", ") + one;
        }
        text += field("Warning", "the settings have changed since the server started: " + changes +
                                     "; restart" + kNoBreak + "to" + kNoBreak + "apply");
    } else if (!settings.error.empty()) {
        text += field("Warning", settings.error);
    }
    // A file the module cannot load is said above, once.
    for (const Diagnostic& value :
         settings.error.empty() ? facts.notAsWritten : std::vector<Diagnostic>()) {
        text += field("Setting", value.message + "; run '" + facts.checkCommand + "'");
    }
    if (!sharing.empty()) {
        // One line, however many share it: each user's server on the default port is one
        // finding, not one per neighbour.
        std::string others;
        for (const ProcessFacts& other : sharing) {
            const std::string& where = other.process.workingFolder;
            others += (others.empty() ? "" : ", ") + std::string("pid ") +
                      std::to_string(other.process.pid) + " (user " + other.user + ", folder " +
                      (where.empty() ? "?" : where) + ")";
        }
        // decideStatus fills sharing only when server has a port, so server is set here.
        text += field("Warning", address(server->host, server->port) + " is also the address of " +
                                     others +
                                     "; give each server a port of its own: "
                                     "orvo-rtdctl settings set listenPort N");
    }
    if (state == State::notRunning && !collision(folder).empty()) {
        text += field("Collides", collision(folder));
    }
    if (folder.endedUncleanly != 0) {
        const std::string last =
            "the last server (pid " + std::to_string(folder.endedUncleanly) + ")";
        std::string how = last + " ended without cleaning up (killed or crashed)";
        if (const auto& stop = facts.lastStop) {
            // If the tool's last stop ended this pid, its signal and time replace the "killed or
            // crashed" guess; when the pid appears more than once, the last match wins.
            for (const auto& [pid, signal] : stop->ended) {
                if (pid == folder.endedUncleanly) {
                    how = last + " was stopped by orvo-rtdctl with " + signal + " at " +
                          localTime(stop->time);
                }
            }
        }
        text += field("Ended", how);
    }
    // Shown only when no start, unclean end or key collision is known, and a start command is at
    // hand.
    if (state == State::notRunning && !facts.lastStart && folder.endedUncleanly == 0 &&
        collision(folder).empty() && !facts.startCommand.empty()) {
        // Nothing has run here yet, as far as the tool knows: what to do first.
        text += field("Next", "start it: " + facts.startCommand);
    }
    if (const auto& last = facts.lastStart) {
        text += field("Last start", localTime(last->time) + ": " + describe(*last));
        if (!facts.lastOutput.empty()) {
            // The file named is the last entry of serverOutputFiles().
            text += "\nIts last lines in " + escapeControls(folder.folder) + "/" +
                    serverOutputFiles().back() + ":\n";
            for (const std::string& line : facts.lastOutput) {
                text += "  " + escapeControls(line) + "\n";
            }
        }
    }
    if (!facts.records.empty()) {
        text += "\n";
        for (const Record& record : facts.records) {
            text += escapeControls(record.text, true);
            // Each record ends up on lines of its own, whether or not its text ends with a
            // newline.
            if (text.back() != '\n') {
                text += '\n';
            }
        }
    }
    // 1 gives "1 server runs in another folder"; 3 gives "3 servers run in other folders".
    if (elsewhere > 0) {
        text += "\n" +
                (elsewhere == 1 ? std::string("1 server runs in another folder")
                                : std::to_string(elsewhere) + " servers run in other folders") +
                ": orvo-rtdctl status --all\n";
    }
    return text;
}

// An empty list means nothing runs (3). Otherwise the result is 0 only if every row is healthy,
// and 4 if any row is not.
int ServerListReport::exitStatus() const {
    if (rows.empty()) {
        return kNotRunning;
    }
    return std::all_of(rows.begin(), rows.end(), healthy) ? kSuccess : kUnknown;
}

DocumentShape ServerListReport::shape() {
    // The keys of a row toJson() writes.
    ServerListReport one;
    // A row is needed because an empty array has no keys to read; a default row produces the same
    // keys as any other row.
    one.rows.emplace_back();
    DocumentShape shape{true, {}};
    const json rows = one.toJson();
    for (const auto& item : rows.front().items()) {
        shape.keys.push_back(item.key());
    }
    return shape;
}

json ServerListReport::toJson() const {
    json document = json::array();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        document.push_back(processJson(rows[i], now, othersHidden));
        document.back()["settings_changed"] =
            i < settings.size() ? changesJson(settings[i]) : json(nullptr);
    }
    return document;
}

std::string ServerListReport::toText() const {
    // The hidepid note is appended both when the list is empty and when it is not.
    const std::string hidden =
        othersHidden ? "other users' processes are hidden from this user (/proc is mounted with "
                       "hidepid): their servers are not listed\n"
                     : "";
    if (rows.empty()) {
        return "RTD server: none running on this machine (program " + escapeControls(program) +
               ")\n" + hidden;
    }
    std::vector<std::vector<std::string>> lines = {
        {"PID", "USER", "LISTEN", "STATUS", "WORKING FOLDER"}};
    for (const ShownServer& row : rows) {
        const RTD::ServerProcess& process = row.facts.process;
        const std::string listen = address(row.host, row.port);
        // Another user's command line gives the host: every cell as the tool prints a field.
        lines.push_back(
            {std::to_string(process.pid), escapeControls(row.facts.user),
             listen.empty() ? "-" : escapeControls(listen),
             !process.programKnown ? "unknown"
             : row.facts.stopped   ? "stopped"
             : row.visible         ? "visible"
                                   : "no status",
             process.programKnown
                 ? (process.workingFolder.empty() ? "?" : escapeControls(process.workingFolder))
                 : std::string("? (") + kAnotherUsers + ")"});
    }
    // Only the first four columns are padded, each to its widest cell plus two blanks. With a
    // widest PID of "12345", the header "PID" gets 4 blanks. The last column is written as it is,
    // so no line ends in blanks.
    std::vector<std::size_t> widths(4, 0);
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    std::string text;
    for (const auto& line : lines) {
        for (std::size_t i = 0; i < widths.size(); ++i) {
            text += line[i] + std::string(widths[i] - line[i].size() + 2, ' ');
        }
        text += line[4] + "\n";
    }
    return text + hidden;
}

}  // namespace RtdCtl
}  // namespace Orvo
