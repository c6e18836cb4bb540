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
#include <system_error>

namespace Orvo {
namespace RTD {
namespace {

// Closes the descriptor when the stop is done with it.
class PidFd {
public:
    explicit PidFd(pid_t pid) : fd_(aboveStandardStreams(::pidfd_open(pid, 0))) {}
    ~PidFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    PidFd(const PidFd&) = delete;
    PidFd& operator=(const PidFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reaps the server where it is our own child that has already ended.
void reap(pid_t pid) {
    int ignored = 0;
    ::waitpid(pid, &ignored, WNOHANG);
}

StopOutcome stop(qint64 pid, const std::string& program, bool send) {
    StopOutcome outcome;
    // The block comes from another process: never let it aim the signal at a process group
    // (0, negative) or, after narrowing, at some other process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        outcome.verdict = StopOutcome::Verdict::invalidPid;
        return outcome;
    }
    const auto target = static_cast<pid_t>(pid);
    const PidFd process(target);
    if (process.get() < 0) {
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

std::string StopOutcome::message(qint64 pid) const {
    switch (verdict) {
        case Verdict::server:
            return {};
        case Verdict::invalidPid:
            return "Invalid RTD server process id " + std::to_string(pid) + ".";
        case Verdict::notServer:
            return "Process " + std::to_string(pid) + " is not the RTD server.";
        case Verdict::failed:
            break;
    }
    return std::system_category().message(error);
}

StopOutcome killServerProcess(qint64 pid, const std::string& program) {
    return stop(pid, program, true);
}

StopOutcome checkServerProcess(qint64 pid, const std::string& program) {
    return stop(pid, program, false);
}

}  // namespace RTD
}  // namespace Orvo
