// restart: stop as stop does, then start as start does; what would keep the start from
// starting is checked before anything is stopped.
#include "rtdctl/commands/commands.h"

#include "rtdctl/commands/options.h"
#include "rtdctl/commands/server_action.h"
#include "rtdctl/report/action_report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {
namespace {

using State = FolderFacts::State;

int runRestart(Invocation& invocation) {
    ServerAction action(invocation, Action::restart);
    // Taken before any look, so the folder scan, the stop and the wait for the new server's status
    // all spend one --wait budget.
    const Deadline deadline = action.options().deadline();
    if (const auto refused = refuseRootFolder(action, "restarting")) {
        return *refused;
    }
    const FolderFacts facts = action.look(deadline);
    if (const auto refused = action.refuseAnotherUsers(facts, "restarting")) {
        return *refused;
    }
    // Before anything is stopped: a restart that cannot start must leave the server running.
    if (const auto refused = refuseStart(action, facts, "restarting")) {
        return *refused;
    }
    ActionReport report;
    // Emplaced even when nothing runs, so the report carries empty stopped and killed lists rather
    // than none.
    report.stoppedPids.emplace();
    report.killedPids.emplace();
    // Any state but notRunning, unseen servers included, goes through the stop. The pids are all
    // the servers the look found.
    if (facts.state() != State::notRunning) {
        std::vector<std::int64_t> pids;
        for (const RTD::ServerProcess& server : facts.servers) {
            pids.push_back(server.pid);
        }
        report.saw(facts);
        std::string failure;
        const int status = stopAll(action, pids, facts.folder, deadline, report, failure);
        if (status != kSuccess) {
            // A failure after some servers ended still reports "stopped". With none ended, the
            // action is left empty.
            report.action =
                report.stoppedPids->empty() ? std::nullopt : std::optional<std::string>("stopped");
            return action.fail(status, failure, report);
        }
    }
    // launch reads stoppedOne from this report to call the action "restarted" rather than
    // "started".
    return launch(action, facts.folder, deadline, report);
}

}  // namespace

const Command& restartCommand() {
    static const Command command{
        "restart",
        "",
        0,
        0,
        "Stop the server, then start it as start does",
        "Stops the folder's RTD server processes as stop does, then starts one as start does. "
        "Whatever would keep start from starting (the settings, no server program, a status "
        "semaphore held elsewhere) is checked before anything is stopped; --wait bounds the "
        "stop and the wait for the status, not the module's start request.",
        {&kWaitStart, &kNoWait, &kTimeout, &kSignal, &kForce},
        runRestart,
        kFailure,
        [](const ParsedLine&) {
            // The document's shape depends only on the action, not on the parsed line.
            return std::optional<DocumentShape>(actionShape(Action::restart));
        }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
