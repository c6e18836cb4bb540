// status: the RTD server of the working folder, and every RTD server on the machine, as /proc
// and the folder's status block show them. Looking changes nothing: no request to the module
// (it would write log records, and the settings file when there is none), and no file or IPC
// object is made, written or removed. What is read is gathered here; what it means and how it
// is said is the report's (report/status_report.h).
#include "rtd/protocol/status.h"
#include "rtd/logging/record_parser.h"
#include "rtd/server/status_read.h"
#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtd/system/proc.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/commands/commands.h"
#include "rtdctl/commands/options.h"
#include "rtdctl/machine/folder_facts.h"
#include "rtdctl/machine/log_reader.h"
#include "rtdctl/machine/module_client.h"
#include "rtdctl/machine/server_output.h"
#include "rtdctl/machine/users.h"
#include "rtdctl/report/status_report.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using State = FolderFacts::State;

const Valued<std::size_t> kStatusLines =
    linesOption("Then the last N records of the folder's log (default " +
                std::to_string(kStatusRecords) + "; 0 for none)");

std::size_t recordCount(const Invocation& invocation) {
    return invocation.line.get(kStatusLines).value_or(kStatusRecords);
}

// Under a running server, the records about it: those of its start request and later, from a
// second before the second /proc gives as its start (which /proc's boot time, in whole
// seconds, makes up to a second early or late). Records of earlier servers and requests are
// `log`'s to show.
void keepRecordsSince(std::vector<Record>& records, double started) {
    const auto since = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(started)) -
                       std::chrono::seconds(1);
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [since](const Record& record) {
                                     const auto time = RTD::log::timeOfText(record.time);
                                     return !time || *time < since;
                                 }),
                  records.end());
}

// What status reads of the working folder, `folder` being its facts.
StatusFacts gatherStatus(FolderFacts folder, const Invocation& invocation) {
    StatusFacts facts;
    facts.now = static_cast<double>(std::time(nullptr));
    facts.othersHidden = RTD::otherUsersProcessesHidden();
    const State state = folder.state();
    if (state != State::notRunning) {
        // The folder's servers, and those that may listen where its server does.
        for (const RTD::ServerProcess& process : folder.everyServer) {
            facts.processes.push_back(readProcessFacts(process));
        }
        const auto file = RTD::getEditorSettingsFile();
        facts.settingsFile = file.string();
        facts.settings = RTD::loadSettings(file);
    }
    // What check would call an error in a value, said where the administrator looks; only read.
    facts.checkCommand = commandFor(invocation.line, "check");
    facts.startCommand = commandFor(invocation.line, "start");
    facts.notAsWritten = valuesNotAsWritten(checkSettingsFile(RTD::getEditorSettingsFile(), true));
    const std::size_t count = recordCount(invocation);
    std::vector<std::string> skipped;
    if (count > 0) {
        facts.records = lastRecords(folder.folder, count, &skipped, kLongestShownRecord);
    }
    if (state == State::running) {
        for (const ProcessFacts& process : facts.processes) {
            if (process.process.pid == folder.pid() && process.started > 0) {
                keepRecordsSince(facts.records, process.started);
            }
        }
    }
    for (const std::string& note : skipped) {
        complain(note);
    }
    if (state == State::notRunning) {
        facts.lastStart = lastStart();
        facts.lastStop = lastStop();
        if (facts.lastStart) {
            facts.lastOutput = lastOutputLines(facts.lastStart->outputStart, kOutputLines);
        }
    }
    facts.folder = std::move(folder);
    return facts;
}

int statusOfFolder(Invocation& invocation) {
    const std::string program = serverProgramBeside(invocation.library);
    FolderFacts folder = readFolderFacts(program, kLookWait);
    // Only a program that is not there is missing: one this user may not reach (root looking
    // as a folder's owner, with the module in a folder closed to them) still runs nowhere here.
    struct stat installed {};
    if (folder.state() == State::notRunning && ::stat(program.c_str(), &installed) != 0 &&
        (errno == ENOENT || errno == ENOTDIR)) {
        return invocation.fail(
            kUnknown, "cannot tell the RTD server's status: " + missingServerProgram(program),
            {{"working_folder", folder.folder}});
    }
    const StatusReport report = decideStatus(gatherStatus(std::move(folder), invocation));
    if (invocation.json) {
        invocation.print(report.toJson());
    } else {
        invocation.out.print(report.toText());
    }
    return report.exitStatus();
}

// --- Every server on the machine -----------------------------------------------------------

// Each server against its owner's settings: this user's own file for this user's servers, and
// for root each user's, loaded as that user once.
std::vector<SettingsNow> settingsOfRows(const std::vector<ShownServer>& rows,
                                        const Invocation& invocation) {
    const uid_t me = ::geteuid();
    const auto file = RTD::getEditorSettingsFile();
    std::optional<RTD::SettingsLoad> mine;
    std::map<uid_t, std::optional<RTD::OrvoRTDSettings>> loaded;
    std::vector<SettingsNow> settings;
    for (const ShownServer& row : rows) {
        const ProcessFacts& server = row.facts;
        const uid_t owner = server.process.uid;
        if (me != 0 || owner == 0 || server.commandLine.empty()) {
            if (!mine && owner == me) {
                mine = RTD::loadSettings(file);
            }
            settings.push_back(compareSettings(server, me, mine, file.string(),
                                               commandFor(invocation.line, "check")));
            continue;
        }
        if (loaded.count(owner) == 0) {
            loaded[owner] = loadSettingsAs(owner);
        }
        SettingsNow now;
        if (const auto& values = loaded[owner]) {
            now.compared = true;
            now.changes = settingChanges(server.commandLine, *values);
        }
        settings.push_back(now);
    }
    return settings;
}

int statusAll(Invocation& invocation) {
    if (invocation.line.has(kStatusLines)) {
        throw UsageError("--lines does not apply to --all", invocation.line.command);
    }
    ServerListReport report;
    report.program = serverProgramBeside(invocation.library);
    report.now = static_cast<double>(std::time(nullptr));
    report.othersHidden = RTD::otherUsersProcessesHidden();
    for (const RTD::ServerProcess& process :
         RTD::findServerProcesses(report.program, RTD::ProgramMatch::orCommandLine)) {
        const RTD::protocol::ServerStatus block =
            process.workingFolder.empty()
                ? RTD::protocol::ServerStatus{}
                : RTD::lookAtFolder(process.workingFolder, report.program, process.uid).status;
        report.rows.push_back(showServer(readProcessFacts(process), &block));
    }
    if (invocation.json) {
        report.settings = settingsOfRows(report.rows, invocation);
        invocation.print(report.toJson());
    } else {
        invocation.out.print(report.toText());
    }
    return report.exitStatus();
}

int runStatus(Invocation& invocation) {
    return invocation.line.has(kAll) ? statusAll(invocation) : statusOfFolder(invocation);
}

std::optional<DocumentShape> shape(const ParsedLine& line) {
    return line.has(kAll) ? ServerListReport::shape() : StatusReport::shape();
}

}  // namespace

const Flag kAll =
    Flag("all").help("Every RTD server process on the machine instead, whatever its folder");

const Command& statusCommand() {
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
        "none runs, 4 when one runs that the editor cannot see (the reason is shown) or that "
        "is stopped by a signal. With --all: every RTD server process on the machine, with "
        "its user and folder, and whether its folder's status shows it (visible) or not (no "
        "status), or it is stopped; another user's are listed too, though only root can read "
        "their folder; the exit status is the worst row's.",
        {&kAll, &kStatusLines},
        runStatus,
        kUnknown,
        shape,
        // status --all looks at every folder, each as its own.
        [](const ParsedLine& line) { return !line.has(kAll); }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
