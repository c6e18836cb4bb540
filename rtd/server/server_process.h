// Stopping the RTD server's process.
#pragma once

#include <QtGlobal>

#include <string>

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

    /// The module's reply text: "" for the server, "Invalid RTD server process id 0.",
    /// "Process 42 is not the RTD server.", or the system's description of `error`
    /// ("No such process", "Operation not permitted").
    std::string message(qint64 pid) const;
};

/// Sends SIGKILL to `pid` when it is a positive process id whose executable is `program`, and
/// reaps it where it is our own ended child. The signal goes through a pidfd opened before the
/// check, so a recycled id is never hit.
StopOutcome killServerProcess(qint64 pid, const std::string& program);

/// The same checks without the signal.
StopOutcome checkServerProcess(qint64 pid, const std::string& program);

}  // namespace RTD
}  // namespace Orvo
