// One process held for signalling and for waiting on its end, whether or not the kernel gives
// pidfds (one before 5.3, or a sandbox whose seccomp filter refuses pidfd_open or
// pidfd_send_signal). Its pidfd where there is one; else its pid and its start time, read again
// just before each signal, so a pid reused since it was opened is never signalled:
//   ProcessHandle server = ProcessHandle::open(pid);
//   ...check /proc: the program, the folder, the user...
//   server.signal(SIGKILL);  server.awaitEnd(deadline);
#pragma once

#include "rtd/system/descriptors.h"

#include <sys/types.h>

#include <chrono>

namespace Orvo {
namespace RTD {

class ProcessHandle {
public:
    /// `pid` as it is now; empty with errno set (ESRCH when there is no such process, or when
    /// it is a zombie and there is no pidfd).
    static ProcessHandle open(pid_t pid);

    ProcessHandle() = default;
    explicit operator bool() const noexcept { return pid_ > 0; }
    pid_t pid() const noexcept { return pid_; }
    /// Its pidfd, or -1 where the kernel gave none.
    int pidfd() const noexcept { return pidfd_.get(); }

    /// Sends `signal` (0 only checks it is there): through the pidfd, or, where that fails
    /// with anything but ESRCH, through kill(2) once /proc shows the process's start time
    /// unchanged. 0, or the error number: ESRCH when it has ended or its pid names another
    /// process now.
    int signal(int signal) const;

    /// Whether it has exited: gone, a zombie, or its pid another process's now.
    bool ended() const;

    /// Waits until it has exited or `until` has come; whether it has.
    bool awaitEnd(std::chrono::steady_clock::time_point until) const;

    /// When it started, in clock ticks after the boot (/proc/PID/stat): with the pid, what
    /// names it without a pidfd. Ticks are 10 ms: a pid given again within the same tick would
    /// not be told apart, but a pid comes back only after the whole pid range has been used.
    unsigned long long startTicks() const noexcept { return startTicks_; }

    /// Reaps it, without waiting, when it is this process's child and has exited: through its
    /// pidfd, or waitpid(2) once its start time shows it is still the process opened.
    void reapIfOurs() const;

private:
    pid_t pid_ = 0;
    UniqueFd pidfd_;
    unsigned long long startTicks_ = 0;

    bool sameProcess() const;
};

}  // namespace RTD
}  // namespace Orvo
