#include "rtd/system/process_handle.h"

#include "rtd/system/proc.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// This glibc's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <thread>

namespace Orvo {
namespace RTD {
namespace {

using Clock = std::chrono::steady_clock;

// How often /proc is asked whether a process without a pidfd has ended.
constexpr std::chrono::milliseconds kEndPoll{5};

}  // namespace

ProcessHandle ProcessHandle::open(pid_t pid) {
    ProcessHandle handle;
    if (pid <= 0) {
        errno = ESRCH;
        return handle;
    }
    // The pidfd first: the start time read after it is that of the process it holds, or of one
    // that has replaced it, which the pidfd then tells apart.
    handle.pidfd_ = pidfdOwn(pid);
    if (!handle.pidfd_ && errno == ESRCH) {
        return handle;
    }
    const std::optional<ProcessStat> stat = statOf(pid);
    if (!stat || (!handle.pidfd_ && stat->state == 'Z')) {
        handle.pidfd_.reset();
        errno = ESRCH;
        return handle;
    }
    handle.pid_ = pid;
    handle.startTicks_ = stat->startTicks;
    return handle;
}

bool ProcessHandle::sameProcess() const {
    const std::optional<ProcessStat> stat = statOf(pid_);
    return stat && stat->startTicks == startTicks_;
}

int ProcessHandle::signal(int signal) const {
    if (!*this) {
        return ESRCH;
    }
    if (pidfd_) {
        if (::pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) == 0) {
            return 0;
        }
        if (errno == ESRCH) {
            return ESRCH;
        }
        // Refused by a sandbox, or a kernel with pidfd_open but no pidfd_send_signal: kill(2).
    }
    // Read just before the signal: a process that has ended and whose pid was reused since
    // has another start time.
    if (!sameProcess()) {
        return ESRCH;
    }
    return ::kill(pid_, signal) == 0 ? 0 : errno;
}

bool ProcessHandle::ended() const {
    if (!*this) {
        return true;
    }
    if (pidfd_) {
        pollfd exited{pidfd_.get(), POLLIN, 0};
        return ::poll(&exited, 1, 0) == 1;
    }
    const std::optional<ProcessStat> stat = statOf(pid_);
    return !stat || stat->startTicks != startTicks_ || stat->state == 'Z' || stat->state == 'X';
}

bool ProcessHandle::awaitEnd(Clock::time_point until) const {
    for (;;) {
        if (ended()) {
            return true;
        }
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        if (pidfd_) {
            pollfd exited{pidfd_.get(), POLLIN, 0};
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            ::poll(&exited, 1, static_cast<int>(std::min<long long>(ms, 1000)));
        } else {
            std::this_thread::sleep_for(std::min<Clock::duration>(
                left, std::chrono::duration_cast<Clock::duration>(kEndPoll)));
        }
    }
}

void ProcessHandle::reapIfOurs() const {
    const std::optional<ProcessStat> stat = statOf(pid_);
    if (!*this || !stat || stat->parent != ::getpid() || stat->startTicks != startTicks_) {
        return;
    }
    siginfo_t info{};
    if (pidfd_) {
        int reaped = 0;
        while ((reaped = ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info,
                                  WEXITED | WNOHANG)) < 0 &&
               errno == EINTR) {
        }
        if (reaped == 0 || errno != EINVAL) {  // EINVAL: a kernel that cannot wait on a pidfd
            return;
        }
    }
    // Our child with the start time it was opened with, so not yet reaped: its pid is still
    // its own.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) < 0 &&
           errno == EINTR) {
    }
}

}  // namespace RTD
}  // namespace Orvo
