#include "rtd/server/server_process.h"

#include "rtd/server/server_processes.h"
#include "rtd/system/descriptors.h"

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

// Reaps the server where it is our own child that has already ended.
void reap(pid_t pid) {
    int ignored = 0;
    ::waitpid(pid, &ignored, WNOHANG);
}

StopOutcome stop(std::int64_t pid, const std::string& program, bool send) {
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
        reap(target);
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
    if (send && ::pidfd_send_signal(process.get(), SIGKILL, nullptr, 0) != 0) {
        outcome.error = errno;
        reap(target);
        return outcome;
    }
    if (send) {
        reap(target);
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

StopOutcome killServerProcess(std::int64_t pid, const std::string& program) {
    return stop(pid, program, true);
}

StopOutcome checkServerProcess(std::int64_t pid, const std::string& program) {
    return stop(pid, program, false);
}

}  // namespace RTD
}  // namespace Orvo
