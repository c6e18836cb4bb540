// Stopping the RTD server's process.
#pragma once

#include "rtd/protocol/method_errors.h"
#include "rtd/system/proc.h"
#include "rtd/system/process_handle.h"
#include "rtd/system/request_deadline.h"

#include <cstdint>
#include <optional>
#include <string>

#include <sys/types.h>

namespace Orvo {
namespace RTD {

/// What came of stopping (or of checking) a process named as the RTD server.
struct StopOutcome {
    enum class Verdict {
        server,      // the RTD server: signalled (or, when only checked, it would be)
        invalidPid,  // 0, negative or beyond pid_t: it would signal a process group
        notServer,   // a living process running another program
        failed,      // no such process, or not ours to inspect or signal: see `error`
    };
    Verdict verdict = Verdict::failed;
    /// The error number behind `failed` (ESRCH, EPERM).
    int error = 0;
    /// The program the process runs, when it could be read.
    std::string executable;

    /// What the module's stop answers when it does not signal `pid`: InvalidPid, NotServer, or
    /// the system's words for `error` ("No such process", "Operation not permitted"); nullopt
    /// for the server.
    std::optional<protocol::MethodError> refusal(std::int64_t pid) const;
};

/// Sends `signal` to `pid` when it is a positive process id whose executable is `program`. The
/// process is held (ProcessHandle) before the check, so a recycled id is never hit, with a
/// pidfd or without.
StopOutcome signalServerProcess(std::int64_t pid, const std::string& program, int signal);
/// The same for a process already held.
StopOutcome signalServerProcess(const ProcessHandle& process, const std::string& program,
                                int signal);

/// SIGKILL, as the module's stop sends it, only when the process runs the server program, works
/// in `folder` and runs as `user` (the module's stop signals its user's servers of its folder
/// only; one that no longer does, its pid another process's now, is failed, ESRCH), and a wait
/// for it to end of at most what is left of `endWait`, which the kills of one stop share. A
/// server this process launched that has become its child (a host that reaps orphans adopts
/// it) is reaped, so that it leaves no zombie.
StopOutcome killServerOf(std::int64_t pid, const std::string& program,
                         const std::optional<FolderId>& folder, uid_t user,
                         const RequestDeadline& endWait);

/// The same checks without the signal.
StopOutcome checkServerProcess(std::int64_t pid, const std::string& program);

}  // namespace RTD
}  // namespace Orvo
