#include "rtd/server/server_stop.h"

#include "rtd/system/descriptors.h"
#include "rtd/system/detached_launch.h"
#include "rtd/system/proc.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// This glibc's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <limits>
#include <string>

namespace Orvo {
namespace RTD {
namespace {

// How long a killed server of ours may take to end before it is left to whoever reaps later.
constexpr int kReapWaitMs = 1000;

// A server this process launched, killed, and now its child: a host that reaps orphans has
// adopted it. Reaped here (on its pidfd, so a recycled id is never waited for), or it would
// stay a zombie; the host's own children are left to the host.
void reapAdopted(pid_t pid, int pidfd) {
    const std::optional<ProcessStat> stat = statOf(pid);
    if (!launchedHere(pid) || !stat || stat->parent != ::getpid()) {
        return;
    }
    pollfd ended{pidfd, POLLIN, 0};
    while (::poll(&ended, 1, kReapWaitMs) < 0 && errno == EINTR) {
    }
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) < 0 &&
           errno == EINTR) {
    }
}

// `signal` 0 only checks.
StopOutcome stop(std::int64_t pid, const std::string& program, int signal) {
    StopOutcome outcome;
    // The block comes from another process: never let it aim the signal at a process group
    // (0, negative) or, after narrowing, at some other process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        outcome.verdict = StopOutcome::Verdict::invalidPid;
        return outcome;
    }
    const auto target = static_cast<pid_t>(pid);
    const UniqueFd process = pidfdOwn(target);
    if (!process) {
        outcome.error = errno;
        return outcome;
    }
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
    if (signal != 0 && ::pidfd_send_signal(process.get(), signal, nullptr, 0) != 0) {
        outcome.error = errno;
        return outcome;
    }
    if (signal == SIGKILL) {
        reapAdopted(target, process.get());
    }
    outcome.verdict = StopOutcome::Verdict::server;
    return outcome;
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

StopOutcome killServerProcess(std::int64_t pid, const std::string& program) {
    return stop(pid, program, SIGKILL);
}

StopOutcome checkServerProcess(std::int64_t pid, const std::string& program) {
    return stop(pid, program, 0);
}

}  // namespace RTD
}  // namespace Orvo
