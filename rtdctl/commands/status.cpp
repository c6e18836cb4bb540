// status: the RTD server of the working folder, and every RTD server on the machine, as /proc
// and the folder's status block show them. Looking changes nothing: no request to the module
// (it would write log records, and the settings file when there is none), and no file or IPC
// object is made, written or removed.
#include "rtd/protocol/status.h"
#include "rtd/server/status_read.h"
#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtd/system/descriptors.h"
#include "rtd/system/proc.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/commands/commands.h"
#include "rtdctl/commands/options.h"
#include "rtdctl/machine/folder_facts.h"
#include "rtdctl/machine/log_reader.h"
#include "rtdctl/machine/module_client.h"
#include "rtdctl/machine/server_output.h"
#include "rtdctl/machine/users.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using State = FolderFacts::State;

// The lines of the server's output status shows after a start that failed.
constexpr std::size_t kOutputLines = 10;
// Labels end in this column; values start two after it and wrap before kColumns.
constexpr std::size_t kLabelWidth = 11;
constexpr std::size_t kColumns = 80;
// What status --all says of another user's process when it runs as an ordinary user.
constexpr const char* kAnotherUsers = "another user's: its folder and program cannot be read";

// One server process as status shows it.
struct Shown {
    ProcessFacts facts;
    /// Whether the editor sees it: its folder's status names it.
    bool visible = false;
    /// Where it listens: from its status block when the editor sees it, else from its command
    /// line; "" and none when neither tells.
    std::string host;
    std::optional<std::uint16_t> port;
};

Shown show(const RTD::ServerProcess& process, const RTD::protocol::ServerStatus* block) {
    Shown shown;
    shown.facts = readProcessFacts(process);
    shown.visible = block != nullptr && block->running && block->pid == process.pid;
    if (shown.visible && block->address) {
        shown.host = RTD::protocol::ipv4Text(*block->address);
        shown.port = block->port;
    } else {
        shown.host = shown.facts.host;
        shown.port = shown.facts.port;
    }
    return shown;
}

// "2026-12-12 20:38:58", local time.
std::string localTime(double seconds, const char* format = "%Y-%m-%d %H:%M:%S") {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[64];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

long long uptime(double started) {
    return std::max(0LL, static_cast<long long>(std::time(nullptr)) -
                             static_cast<long long>(std::floor(started)));
}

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
    const auto unbreak = [](std::string part) {
        std::replace(part.begin(), part.end(), kNoBreak, ' ');
        return part;
    };
    std::string text =
        std::string(kLabelWidth - std::min(kLabelWidth, label.size()), ' ') + label + ": ";
    const std::string indent(kLabelWidth + 2, ' ');
    std::size_t column = text.size();
    std::size_t at = 0;
    while (at < value.size()) {
        std::size_t end = value.find(' ', at);
        if (end == std::string::npos) {
            end = value.size();
        }
        const std::size_t length = end - at;
        if (column > indent.size() && column + 1 + length > kColumns) {
            text += "\n" + indent;
            column = indent.size();
        } else if (column > indent.size()) {
            text += ' ';
            ++column;
        }
        text += escapeControls(unbreak(value.substr(at, length)));
        column += length;
        at = end + 1;
    }
    return text + "\n";
}

json orNull(const std::string& text) {
    return text.empty() ? json(nullptr) : json(text);
}

// One process as a row of `status --all --json`, and an entry of `status --json`'s "servers".
json processJson(const Shown& shown) {
    const RTD::ServerProcess& process = shown.facts.process;
    const double started = shown.facts.started;
    return {{"pid", process.pid},
            {"user", userName(process.uid)},
            {"running", true},
            {"visible", shown.visible},
            {"host", shown.port ? orNull(shown.host) : json(nullptr)},
            {"port", shown.port ? json(*shown.port) : json(nullptr)},
            {"working_folder", orNull(process.workingFolder)},
            {"started", started > 0 ? json(isoTime(started)) : json(nullptr)},
            {"uptime_seconds", started > 0 ? json(uptime(started)) : json(nullptr)},
            {"command_line", shown.facts.commandLine},
            {"note", process.programKnown ? json(nullptr) : json(kAnotherUsers)}};
}

// --- The working folder's server -----------------------------------------------------------

// What the settings file holds now against what the server was started with.
struct SettingsNow {
    /// Whether they could be compared: the server is this user's, its command line readable,
    /// the file loadable.
    bool compared = false;
    std::vector<SettingChange> changes;
    /// Why the file cannot be loaded, when it cannot.
    std::string error;
};

SettingsNow compareSettings(const Shown& server, const ParsedLine& line) {
    SettingsNow now;
    // Another user's server was started with that user's settings, not with this user's file.
    if (server.facts.process.uid != ::geteuid() || server.facts.commandLine.empty()) {
        return now;
    }
    const auto file = RTD::getEditorSettingsFile();
    const RTD::SettingsLoad load = RTD::loadSettings(file);
    if (load.failsTheModule()) {
        now.error = "the module cannot load its settings from " + file.string() + " now; run '" +
                    commandFor(line, "check") + "' for details";
        return now;
    }
    now.compared = true;
    now.changes = settingChanges(server.facts.commandLine, load.values);
    return now;
}

// The settings changed since the server started, as status --json gives them; null when they
// cannot be compared.
json changesJson(const SettingsNow& settings) {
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

json semaphoreJson(const RTD::SemaphoreUse& use, const std::string& program) {
    using Outcome = RTD::SemaphoreUse::Outcome;
    using Reason = RTD::SemaphoreUse::Reason;
    if (!semaphoreWorthSaying(use)) {
        return nullptr;
    }
    const bool notFree = use.outcome == Outcome::notFree;
    const char* reason = nullptr;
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
    return {{"outcome", notFree ? "not_free" : "not_used"},
            {"reason", reason != nullptr ? json(reason) : json(nullptr)},
            {"owner", use.reason == Reason::anotherUser && use.owner >= 0
                          ? json(userName(static_cast<uid_t>(use.owner)))
                          : json(nullptr)},
            {"last_holder", notFree ? json(use.lastHolder) : json(nullptr)},
            {"held_seconds", notFree ? json(use.heldFor.count()) : json(nullptr)},
            {"waited_ms", notFree ? json(use.waited.count()) : json(nullptr)},
            {"error", use.error != 0 ? json(std::strerror(use.error)) : json(nullptr)},
            {"case", semaphoreCase(use)},
            {"holder", holderJson(semaphoreHolderOf(use, program))},
            {"text", semaphoreText(use, program)}};
}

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

int statusExit(State state) {
    switch (state) {
        case State::running:
            return kSuccess;
        case State::unseen:
            return kUnknown;  // it runs, yet the editor cannot tell
        case State::notRunning:
            break;
    }
    return kNotRunning;
}

std::size_t recordCount(const Invocation& invocation) {
    return invocation.line.has("lines") ? std::stoull(invocation.line.value("lines"))
                                        : kStatusRecords;
}

int statusOfFolder(Invocation& invocation) {
    const std::string program = serverProgramBeside(invocation.library);
    const FolderFacts facts = readFolderFacts(program, kLookWait);
    const State state = facts.state();
    // Only a program that is not there is missing: one this user may not reach (root looking
    // as a folder's owner, with the module in a folder closed to them) still runs nowhere here.
    struct stat installed {};
    if (state == State::notRunning && ::stat(program.c_str(), &installed) != 0 &&
        (errno == ENOENT || errno == ENOTDIR)) {
        return invocation.fail(kUnknown,
                               "cannot tell the RTD server's status: no server program " + program +
                                   " (" + std::strerror(errno) + ")",
                               {{"working_folder", facts.folder}});
    }
    const RTD::protocol::ServerStatus* block =
        state == State::running ? &facts.status.status : nullptr;
    std::vector<Shown> servers;
    for (const RTD::ServerProcess& process : facts.servers) {
        servers.push_back(show(process, block));
    }
    const auto main = std::find_if(servers.begin(), servers.end(), [&facts](const Shown& each) {
        return each.facts.process.pid == facts.pid();
    });
    std::optional<Shown> server;
    if (main != servers.end()) {
        server = *main;
    } else if (state == State::running) {
        // Its block names it, yet it has just ended: what the block says is all there is.
        RTD::ServerProcess process;
        process.pid = static_cast<pid_t>(facts.status.status.pid);
        process.uid = ::geteuid();
        process.workingFolder = facts.folder;
        server = show(process, block);
    }
    SettingsNow settings;
    std::vector<ProcessFacts> sharing;
    if (server) {
        settings = compareSettings(*server, invocation.line);
        if (server->port) {
            sharing = serversSharingPort(facts.everyServer, server->host, *server->port,
                                         server->facts.process.pid);
        }
    }
    const std::size_t count = recordCount(invocation);
    std::vector<std::string> skipped;
    const std::vector<Record> records =
        count > 0 ? lastRecords(facts.folder, count, &skipped) : std::vector<Record>{};
    for (const std::string& note : skipped) {
        complain(note);
    }
    const std::string why = state == State::unseen ? facts.whyUnseen() : "";
    // With no server here: how the last start the tool saw ended, and where servers run.
    std::optional<StartOutcome> last;
    std::vector<std::string> output;
    std::size_t elsewhere = 0;
    if (state == State::notRunning) {
        last = lastStart();
        if (last) {
            output = lastOutputLines(last->outputStart, kOutputLines);
        }
        elsewhere = facts.everyServer.size();
    }

    if (invocation.json) {
        json document = {{"working_folder", facts.folder},
                         {"owner", nullptr},
                         {"state", stateName(state)},
                         {"running", state != State::notRunning},
                         {"visible", state == State::running},
                         {"pid", nullptr},
                         {"host", nullptr},
                         {"port", nullptr},
                         {"started", nullptr},
                         {"uptime_seconds", nullptr},
                         {"settings_changed", nullptr},
                         {"settings_error", orNull(settings.error)},
                         {"shared_port_with", nullptr},
                         {"servers", json::array()},
                         {"why_unseen", orNull(why)},
                         {"key_collision", orNull(facts.collision())},
                         {"semaphore", semaphoreJson(facts.semaphore, program)},
                         {"last_start", nullptr},
                         {"ended_uncleanly_pid",
                          facts.endedUncleanly != 0 ? json(facts.endedUncleanly) : json(nullptr)},
                         {"servers_elsewhere", elsewhere},
                         {"records", json::array()}};
        if (server) {
            const json row = processJson(*server);
            for (const char* key : {"pid", "host", "port", "started", "uptime_seconds"}) {
                document[key] = row[key];
            }
            document["owner"] = row["user"];
            document["settings_changed"] = changesJson(settings);
            if (server->port) {
                document["shared_port_with"] = json::array();
                for (const ProcessFacts& other : sharing) {
                    document["shared_port_with"].push_back(other.process.pid);
                }
            }
        }
        for (const Shown& each : servers) {
            document["servers"].push_back(processJson(each));
        }
        if (last) {
            document["last_start"] = {
                {"time", isoTime(last->time)},
                {"pid", last->pid},
                {"outcome", last->outcome},
                {"exit_status", last->exitStatus ? json(*last->exitStatus) : json(nullptr)},
                {"signal", orNull(last->signal)},
                {"output", output}};
        }
        for (const Record& record : records) {
            document["records"].push_back(recordJson(record));
        }
        invocation.print(document);
        return statusExit(state);
    }

    std::string text = serverLine(facts) + field("Folder", facts.folder);
    if (server) {
        const ProcessFacts& process = server->facts;
        text += field("Owner", userName(process.process.uid));
        if (process.started > 0) {
            text += field("Started", localTime(process.started) + "; " +
                                         span(uptime(process.started)) + " ago");
        }
        if (state == State::unseen) {
            text += field("Unseen", why);
            const std::string listen = address(server->host, server->port);
            if (!listen.empty()) {
                text += field("Listen", listen + " (from its command line)");
            }
        }
        if (!process.commandLine.empty()) {
            text += field("Command", joined(process.commandLine));
        }
    }
    for (const Shown& each : servers) {
        if (server && each.facts.process.pid == server->facts.process.pid) {
            continue;
        }
        std::string also = "pid " + std::to_string(each.facts.process.pid) + " of user " +
                           userName(each.facts.process.uid);
        if (each.facts.started > 0) {
            also += ", started " + localTime(each.facts.started);
        }
        text += field("Also", also + ", which the editor cannot see");
    }
    if (semaphoreWorthSaying(facts.semaphore)) {
        text += field("Semaphore", semaphoreText(facts.semaphore, program));
    }
    if (!settings.changes.empty()) {
        std::string changes;
        for (const SettingChange& change : settings.changes) {
            std::string text = changeText(change);
            std::replace(text.begin(), text.end(), ' ', kNoBreak);  // kept on one line
            changes += (changes.empty() ? "" : ", ") + text;
        }
        text += field("Warning", "the settings have changed since the server started: " + changes +
                                     "; restart" + kNoBreak + "to" + kNoBreak + "apply");
    } else if (!settings.error.empty()) {
        text += field("Warning", settings.error);
    }
    for (const ProcessFacts& other : sharing) {
        const std::string folder = other.process.workingFolder;
        text += field("Warning", "pid " + std::to_string(other.process.pid) + " of user " +
                                     userName(other.process.uid) + " (folder " +
                                     (folder.empty() ? "?" : folder) + ") listens on " +
                                     address(other.host, other.port) + " too");
    }
    if (state == State::notRunning && !facts.collision().empty()) {
        text += field("Collides", facts.collision());
    }
    if (facts.endedUncleanly != 0) {
        text += field("Ended", "the last server (pid " + std::to_string(facts.endedUncleanly) +
                                   ") ended without cleaning up (killed or crashed)");
    }
    if (last) {
        text += field("Last start", localTime(last->time) + ": " + describe(*last));
        if (!output.empty()) {
            text += "\nIts last lines in " + escapeControls(facts.folder) + "/" +
                    serverOutputFiles().back() + ":\n";
            for (const std::string& line : output) {
                text += "  " + escapeControls(line) + "\n";
            }
        }
    }
    if (!records.empty()) {
        text += "\n";
        for (const Record& record : records) {
            text += escapeControls(record.text, true);
            if (text.back() != '\n') {
                text += '\n';
            }
        }
    }
    if (elsewhere > 0) {
        text += "\n" +
                (elsewhere == 1 ? std::string("1 server runs in another folder")
                                : std::to_string(elsewhere) + " servers run in other folders") +
                ": orvo-rtdctl status --all\n";
    }
    invocation.out.print(text);
    return statusExit(state);
}

// --- Every server on the machine -----------------------------------------------------------

// The settings `user`'s module would run with, loaded as that user in a child (the module
// believes only that user's own file); none when they cannot be loaded. Root only.
std::optional<RTD::OrvoRTDSettings> settingsOfUser(uid_t user) {
    std::optional<RTD::Pipe> pipe = RTD::pipeOwn();
    if (!pipe) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (becomeUser(userName(user)).empty()) {
            const RTD::SettingsLoad load = RTD::loadSettings(RTD::getEditorSettingsFile());
            if (!load.failsTheModule()) {
                const std::string text = json(load.values).dump();
                [[maybe_unused]] const ssize_t written =
                    ::write(pipe->write.get(), text.data(), text.size());
            }
        }
        ::_exit(0);
    }
    pipe->write.reset();
    std::string text;
    char buffer[4096];
    // The settings' values are short: anything longer is not theirs.
    for (ssize_t n;
         text.size() < 65536 && (n = ::read(pipe->read.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (child > 0) {
        ::waitpid(child, nullptr, 0);
    }
    const json values = json::parse(text, nullptr, false);
    if (!values.is_object()) {
        return std::nullopt;
    }
    try {
        return values.get<RTD::OrvoRTDSettings>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// Root's view of another user's server: its settings against that user's file, as the server
// was started by that user's module.
SettingsNow compareAsOwner(const Shown& server, const ParsedLine& line,
                           std::map<uid_t, std::optional<RTD::OrvoRTDSettings>>& loaded) {
    const uid_t owner = server.facts.process.uid;
    if (::geteuid() != 0 || owner == 0 || server.facts.commandLine.empty()) {
        return compareSettings(server, line);
    }
    if (loaded.count(owner) == 0) {
        loaded[owner] = settingsOfUser(owner);
    }
    SettingsNow now;
    if (const auto& values = loaded[owner]) {
        now.compared = true;
        now.changes = settingChanges(server.facts.commandLine, *values);
    }
    return now;
}

int statusAll(Invocation& invocation) {
    if (invocation.line.has("lines")) {
        throw UsageError("--lines does not apply to --all", invocation.line.command);
    }
    const std::string program = serverProgramBeside(invocation.library);
    std::vector<Shown> rows;
    for (const RTD::ServerProcess& process :
         RTD::findServerProcesses(program, RTD::ProgramMatch::orCommandLine)) {
        const RTD::protocol::ServerStatus block =
            process.workingFolder.empty()
                ? RTD::protocol::ServerStatus{}
                : RTD::lookAtFolder(process.workingFolder, program, process.uid).status;
        rows.push_back(show(process, &block));
    }
    const int result = rows.empty() ? kNotRunning : kSuccess;
    if (invocation.json) {
        json document = json::array();
        std::map<uid_t, std::optional<RTD::OrvoRTDSettings>> loaded;
        for (const Shown& row : rows) {
            document.push_back(processJson(row));
            // Each server against its owner's settings: one call serves root's report.
            document.back()["settings_changed"] =
                changesJson(compareAsOwner(row, invocation.line, loaded));
        }
        invocation.print(document);
        return result;
    }
    if (rows.empty()) {
        invocation.out.print("RTD server: none running on this machine (program " + program +
                             ")\n");
        return result;
    }
    std::vector<std::vector<std::string>> lines = {
        {"PID", "USER", "LISTEN", "STATUS", "WORKING FOLDER"}};
    for (const Shown& row : rows) {
        const RTD::ServerProcess& process = row.facts.process;
        const std::string listen = address(row.host, row.port);
        lines.push_back(
            {std::to_string(process.pid), userName(process.uid), listen.empty() ? "-" : listen,
             !process.programKnown ? "unknown"
             : row.visible         ? "visible"
                                   : "no status",
             process.programKnown
                 ? (process.workingFolder.empty() ? "?" : escapeControls(process.workingFolder))
                 : std::string("? (") + kAnotherUsers + ")"});
    }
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
    invocation.out.print(text);
    return result;
}

int run(Invocation& invocation) {
    return invocation.line.has("all") ? statusAll(invocation) : statusOfFolder(invocation);
}

std::optional<DocumentShape> shape(const ParsedLine& line) {
    if (line.has("all")) {
        return DocumentShape{
            true,
            {"pid", "user", "running", "visible", "host", "port", "working_folder", "started",
             "uptime_seconds", "command_line", "note", "settings_changed", "error"}};
    }
    return DocumentShape{false,
                         {"working_folder",
                          "owner",
                          "state",
                          "running",
                          "visible",
                          "pid",
                          "host",
                          "port",
                          "started",
                          "uptime_seconds",
                          "settings_changed",
                          "settings_error",
                          "shared_port_with",
                          "servers",
                          "why_unseen",
                          "key_collision",
                          "semaphore",
                          "last_start",
                          "ended_uncleanly_pid",
                          "servers_elsewhere",
                          "records",
                          "error"}};
}

}  // namespace

const Command& statusCommand() {
    static const Option kAll{0,
                             "all",
                             nullptr,
                             nullptr,
                             "Every RTD server process on the machine instead, whatever its folder",
                             nullptr};
    static const std::string linesDescription =
        "Then the last N records of the folder's log "
        "(default " +
        std::to_string(kStatusRecords) + "; 0 for none)";
    static const Option kLines{'n', "lines", "N", nullptr, linesDescription.c_str(), refuseCount};
    static const Command command{
        "status",
        "",
        0,
        0,
        "Whether and how the server runs, its last records",
        "Shows the RTD server of the working folder as the machine holds it: every server "
        "process working there (from /proc, whoever runs it) and the folder's status, read "
        "without changing anything. For the server: its pid, user, start time, listen "
        "address and command line; a warning when the settings file has changed since it "
        "started, or when another RTD server listens on the same address and port; then the "
        "folder's last log records. Exit status 0 when the editor sees the server, 3 when "
        "none runs, 4 when one runs that the editor cannot see (the reason is shown). With "
        "--all: every RTD server process on the machine, with its user and folder, and "
        "whether its folder's status shows it (visible) or not (no status); another user's "
        "are listed too, though only root can read their folder.",
        {&kAll, &kLines},
        run,
        kUnknown,
        shape,
        // status --all looks at every folder, each as its own.
        [](const ParsedLine& line) { return !line.has("all"); }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
