#include "rtd/server/server_stop.h"

#include "rtd/system/detached_launch.h"
#include "rtd/system/proc.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <string>

namespace Orvo {
namespace RTD {
namespace {

// How long a killed server may take to end before the kill answers all the same.
constexpr std::chrono::milliseconds kEndWait{1000};

// What the process must be besides running the program (none: anything), and how long a
// killed one is waited for.
struct Where {
    std::optional<FolderId> folder;
    std::optional<uid_t> user;
    const RequestDeadline* endWait = nullptr;  // none: kEndWait
};

bool validPid(std::int64_t pid) {
    // The block comes from another process: never let it aim the signal at a process group
    // (0, negative) or, after narrowing, at some other process.
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max();
}

// `signal` 0 only checks. Every check reads /proc of the process `process` holds (a pid reused
// since it was opened fails the signal, ESRCH), and the signal follows them.
StopOutcome stop(const ProcessHandle& process, const std::string& program, int signal,
                 const Where& where = {}) {
    StopOutcome outcome;
    const pid_t target = process.pid();
    int error = 0;
    outcome.executable = executableOf(target, error);
    if (error != 0) {
        outcome.error = error == ESRCH ? ESRCH : EPERM;
        return outcome;
    }
    if (!isProgram(outcome.executable, program)) {
        outcome.verdict = StopOutcome::Verdict::notServer;
        return outcome;
    }
    if ((where.folder && workingFolderIdOf(target) != where.folder) ||
        (where.user && ownerOfProcess(target) != static_cast<long long>(*where.user))) {
        outcome.error = ESRCH;
        return outcome;
    }
    if (signal != 0) {
        if (const int failed = process.signal(signal)) {
            outcome.error = failed;
            return outcome;
        }
    }
    if (signal == SIGKILL) {
        // Until it has ended /proc still shows it running the server in its folder, and a kill
        // or start asked right after would count it.
        process.awaitEnd(where.endWait != nullptr ? where.endWait->end()
                                                  : std::chrono::steady_clock::now() + kEndWait);
        // A server this process launched, killed, and now its child: a host that reaps orphans
        // has adopted it. Reaped here, or it would stay a zombie; the host's own children are
        // left to the host.
        if (launchedHere(target)) {
            process.reapIfOurs();
        }
    }
    outcome.verdict = StopOutcome::Verdict::server;
    return outcome;
}

StopOutcome stop(std::int64_t pid, const std::string& program, int signal,
                 const Where& where = {}) {
    StopOutcome outcome;
    if (!validPid(pid)) {
        outcome.verdict = StopOutcome::Verdict::invalidPid;
        return outcome;
    }
    const ProcessHandle process = ProcessHandle::open(static_cast<pid_t>(pid));
    if (!process) {
        outcome.error = errno;
        return outcome;
    }
    return stop(process, program, signal, where);
}

}  // namespace

std::optional<protocol::MethodError> StopOutcome::refusal(std::int64_t pid) const {
    switch (verdict) {
        case Verdict::server:
            return std::nullopt;
        case Verdict::invalidPid:
            return protocol::InvalidPid{pid};
        case Verdict::notServer:
            return protocol::NotServer{pid};
        case Verdict::failed:
            break;
    }
    return protocol::SystemError{error};
}

StopOutcome signalServerProcess(std::int64_t pid, const std::string& program, int signal) {
    return stop(pid, program, signal);
}

StopOutcome signalServerProcess(const ProcessHandle& process, const std::string& program,
                                int signal) {
    if (!process) {
        StopOutcome outcome;
        outcome.error = ESRCH;
        return outcome;
    }
    return stop(process, program, signal);
}

StopOutcome killServerOf(std::int64_t pid, const std::string& program,
                         const std::optional<FolderId>& folder, uid_t user,
                         const RequestDeadline& endWait) {
    return stop(pid, program, SIGKILL, Where{folder, user, &endWait});
}

StopOutcome checkServerProcess(std::int64_t pid, const std::string& program) {
    return stop(pid, program, 0);
}

}  // namespace RTD
}  // namespace Orvo
