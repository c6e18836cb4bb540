// stop: every server process of the working folder, or one by its pid.
#include "rtdctl/commands/commands.h"

#include "rtd/server/server_stop.h"
#include "rtd/system/proc.h"
#include "rtdctl/commands/options.h"
#include "rtdctl/commands/server_action.h"
#include "rtdctl/machine/graceful_stop.h"
#include "rtdctl/machine/users.h"
#include "rtdctl/report/action_report.h"
#include "rtdctl/report/folder_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {
namespace {

// stop --pid N: one RTD server process, in any folder, with the module's checks.
int stopPid(ServerAction& action, const Deadline& deadline) {
    // Dereferenced without a check: runStop calls stopPid only after finding the option set.
    const std::int64_t pid = *action.options().pid;
    // Only a positive pid that fits 32 bits is looked up; 0, -5 or 2147483648 give no /proc reads,
    // an empty folder and an owner of -1.
    const bool valid = pid > 0 && pid <= INT32_MAX;
    const std::string folder = valid ? RTD::workingFolderNameOf(static_cast<pid_t>(pid)) : "";
    ActionReport report;
    if (!folder.empty()) {
        report.workingFolder = folder;
    }
    report.pid = pid;
    // A negative owner, whether from an invalid pid or from ownerOfProcess, skips the root check
    // below.
    const long long owner = valid ? RTD::ownerOfProcess(static_cast<pid_t>(pid)) : -1;
    // A non-empty hint refuses with kNoPrivilege before any signal is sent, naming the process's
    // user.
    if (const std::string hint = owner >= 0 ? rootMustActAs(static_cast<uid_t>(owner)) : "";
        !hint.empty()) {
        return action.fail(kNoPrivilege,
                           "not stopping pid " + std::to_string(pid) +
                               " as root: it runs as user " + userName(static_cast<uid_t>(owner)) +
                               "; " + hint,
                           report);
    }
    std::string failure;
    // An empty folder lets stopAll act on the pid whatever folder it works in.
    const int status = stopAll(action, {pid}, "", deadline, report, failure);
    if (status != kSuccess) {
        // Whether an RTD server runs under that pid, when that can be told.
        const RTD::StopOutcome check = RTD::checkServerProcess(pid, action.program());
        report.running = check.verdict == RTD::StopOutcome::Verdict::server ? std::optional(true)
                         : check.error == EPERM                             ? std::nullopt
                                                                            : std::optional(false);
        return action.fail(status, failure, report);
    }
    report.action = "stopped";
    action.print(folderLine(folder));
    return action.succeed(report);
}

int runStop(Invocation& invocation) {
    // --wait bounds the whole stop; without it, the signal's --timeout and SIGKILL's second.
    ServerAction action(invocation, Action::stop);
    // Taken before the look, so looking and stopping share one time budget.
    const Deadline deadline = action.options().deadline();
    // With --pid the working folder is never looked at.
    if (action.options().pid) {
        return stopPid(action, deadline);
    }
    const FolderFacts facts = action.look(deadline);
    if (const auto refused = action.refuseAnotherUsers(facts, "stopping")) {
        return *refused;
    }
    // Both warnings are printed before any stop and never change the exit status.
    action.warnOfSemaphore(facts);
    // What a stop cannot mend: another's segment under the key stays (the remedy says how).
    if (const std::string collides = collision(facts); !collides.empty()) {
        complain("warning: " + collides);
    }
    ActionReport report;
    report.saw(facts);
    std::vector<std::int64_t> pids;
    // Only this folder's processes (facts.servers) are stopped, not every server found on the
    // machine.
    for (const RTD::ServerProcess& server : facts.servers) {
        pids.push_back(server.pid);
    }
    // With nothing to stop, both pid lists are set to empty rather than left unset, and the run
    // still succeeds.
    if (pids.empty()) {
        report.action = "none";
        report.stoppedPids.emplace();
        report.killedPids.emplace();
        action.print("RTD server not running\n" + folderLine(facts.folder));
        return action.succeed(report);
    }
    std::string failure;
    const int status = stopAll(action, pids, facts.folder, deadline, report, failure);
    // Set before the status check, so a partial stop that failed still reports "stopped" when at
    // least one pid was stopped; with none stopped the action stays unset.
    report.action =
        report.stoppedPids->empty() ? std::nullopt : std::optional<std::string>("stopped");
    if (status != kSuccess) {
        return action.fail(status, failure, report);
    }
    action.print(folderLine(facts.folder));
    return action.succeed(report);
}

}  // namespace

const Command& stopCommand() {
    static const Command command{
        "stop",
        "",
        0,
        0,
        "Stop the server (SIGTERM, then SIGKILL), if it runs",
        "Stops every RTD server process working in the folder: each gets SIGTERM (or --signal) "
        "once the module's checks pass (it runs the server program, in this folder), and "
        "SIGKILL when it still runs after --timeout seconds. Exit status 0 also when none "
        "runs; 4 for a server of another user's, or as root in a folder of another user's.",
        {&kTimeout, &kSignal, &kWaitStop, &kPid},
        runStop,
        kFailure,
        [](const ParsedLine&) { return std::optional<DocumentShape>(actionShape(Action::stop)); }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
