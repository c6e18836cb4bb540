// start: the working folder's server, unless one runs; then wait for its status.
#include "rtdctl/commands/commands.h"

#include "rtdctl/commands/options.h"
#include "rtdctl/commands/server_action.h"
#include "rtdctl/report/action_report.h"

namespace Orvo {
namespace RtdCtl {
namespace {

using State = FolderFacts::State;

// Order matters: refuse the root folder before looking, refuse another user's folder before
// waiting, and only then decide between reporting a running server and launching one. All of it is
// bounded by the one deadline taken from the options.
int runStart(Invocation& invocation) {
    ServerAction action(invocation, Action::start);
    if (const auto refused = refuseRootFolder(action, "starting")) {
        return *refused;
    }
    const Deadline deadline = action.options().deadline();
    FolderFacts facts = action.look(deadline);
    if (const auto refused = action.refuseAnotherUsers(facts, "starting")) {
        return *refused;
    }
    // A server process already found, seen or not, gets fresh facts from awaitSeen, which waits
    // within the same deadline rather than starting a second server beside it.
    if (facts.state() != State::notRunning) {
        facts = awaitSeen(action, std::move(facts), deadline);
    }
    // Checked again because awaitSeen can hand back facts with no server at all, for example when
    // the process ended meanwhile; that case falls through to a launch instead of being reported
    // as already running.
    if (facts.state() != State::notRunning) {
        return alreadyRunning(action, facts, ActionReport());
    }
    // refuseStart judges only the final facts, so its refusals apply just when a launch is about
    // to happen.
    if (const auto refused = refuseStart(action, facts, "starting")) {
        return *refused;
    }
    return launch(action, facts.folder, deadline, ActionReport());
}

}  // namespace

const Command& startCommand() {
    static const Command command{
        "start",
        "",
        0,
        0,
        "Start the server unless it runs; wait for its status",
        "Starts the RTD server in the working folder with the module's settings and waits until "
        "it has published its status; exit status 0 also when a server process already works "
        "in the folder and the editor sees it; one it cannot see (after waiting for it to "
        "publish its status) or one stopped by a signal is a failure (exit status 1): restart "
        "it. The settings are loaded first as the module loads them: a module that "
        "cannot load them would start the server with no arguments at all, so that is refused "
        "(exit status 6). A file the module ignores gets a warning, and the server the "
        "defaults. The server's output goes to OrvoRTDServer.out in the folder; a server that "
        "ends before it publishes its status is reported with its exit status and last lines, "
        "as is one that has not published in time (exit status 7). A status semaphore that a "
        "live process other than the folder's servers holds is refused (exit status 1): a "
        "server started then could never publish its status. As root, a folder of another "
        "user is refused (exit status 4): act as that user with --user.",
        {&kWaitStart, &kNoWait, &kForce},
        runStart,
        kFailure,
        [](const ParsedLine&) { return std::optional<DocumentShape>(actionShape(Action::start)); }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
