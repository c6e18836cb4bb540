// stop: every server process of the working folder, or one by its pid.
#include "rtdctl/commands/commands.h"

#include "rtd/server/server_stop.h"
#include "rtd/system/proc.h"
#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/commands/options.h"
#include "rtdctl/commands/server_action.h"
#include "rtdctl/machine/graceful_stop.h"
#include "rtdctl/report/action_report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;

// stop --pid N: one RTD server process, in any folder, with the module's checks.
int stopPid(ServerAction& action, const Deadline& deadline) {
    Invocation& invocation = action.invocation();
    const std::int64_t pid = std::stoll(invocation.line.value("pid"));
    const bool valid = pid > 0 && pid <= INT32_MAX;
    const std::string folder = valid ? RTD::workingFolderNameOf(static_cast<pid_t>(pid)) : "";
    json document = ServerAction::emptyDocument(folder);
    document["working_folder"] = folder.empty() ? json(nullptr) : json(folder);
    document["pid"] = pid;
    const long long owner = valid ? RTD::ownerOfProcess(static_cast<pid_t>(pid)) : -1;
    if (const std::string hint = owner >= 0 ? rootMustActAs(static_cast<uid_t>(owner)) : "";
        !hint.empty()) {
        document["running"] = nullptr;
        return invocation.fail(kNoPrivilege,
                               "not stopping pid " + std::to_string(pid) +
                                   " as root: it runs as user " +
                                   userName(static_cast<uid_t>(owner)) + "; " + hint,
                               document);
    }
    std::string failure;
    const int status = stopAll(action, {pid}, "", deadline, document, failure);
    if (status != kSuccess) {
        // Whether an RTD server runs under that pid, when that can be told.
        const RTD::StopOutcome check = RTD::checkServerProcess(pid, action.program());
        document["running"] = check.verdict == RTD::StopOutcome::Verdict::server ? json(true)
                              : check.error == EPERM                             ? json(nullptr)
                                                                                 : json(false);
        return invocation.fail(status, failure, document);
    }
    document["action"] = "stopped";
    action.print(folderLine(folder));
    if (invocation.json) {
        invocation.print(document);
    }
    return kSuccess;
}

int run(Invocation& invocation) {
    // --wait bounds the whole stop; without it, the signal's --timeout and SIGKILL's second.
    const Deadline deadline =
        invocation.line.has("wait") ? Deadline(secondsOption(invocation, "wait", 0)) : Deadline();
    ServerAction action(invocation);
    if (invocation.line.has("pid")) {
        return stopPid(action, deadline);
    }
    const FolderFacts facts = action.look(deadline);
    if (const auto refused = action.refuseAnotherUsers(facts, "stopping")) {
        return *refused;
    }
    action.warnOfSemaphore(facts);
    json document = action.stateDocument(facts);
    std::vector<std::int64_t> pids;
    for (const RTD::ServerProcess& server : facts.servers) {
        pids.push_back(server.pid);
    }
    if (pids.empty()) {
        document["action"] = "none";
        document["stopped_pid"] = nullptr;
        document["stopped_pids"] = json::array();
        document["killed_pids"] = json::array();
        action.print("RTD server not running\n" + folderLine(facts.folder));
        if (invocation.json) {
            invocation.print(document);
        }
        return kSuccess;
    }
    std::string failure;
    const int status = stopAll(action, pids, facts.folder, deadline, document, failure);
    document["action"] = document["stopped_pids"].empty() ? json(nullptr) : json("stopped");
    if (status != kSuccess) {
        return invocation.fail(status, failure, document);
    }
    action.print(folderLine(facts.folder));
    if (invocation.json) {
        invocation.print(document);
    }
    return kSuccess;
}

}  // namespace

const Command& stopCommand() {
    static const std::string waitDescription =
        "Take at most SECONDS in all (" + waitRange() + "; " + defaultWait() +
        " without a value): SIGKILL comes sooner than --timeout when need be";
    static const std::string wait = defaultWait();
    static const Option kWaitStop{
        0, "wait", "SECONDS", wait.c_str(), waitDescription.c_str(), refuseSeconds};
    static const Option kPid{0,
                             "pid",
                             "PID",
                             nullptr,
                             "Stop this RTD server process, in any folder, after the same checks "
                             "as the module's stop",
                             refusePid};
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
        run,
        kFailure,
        [](const ParsedLine&) { return std::optional<DocumentShape>(actionShape(Action::stop)); }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
