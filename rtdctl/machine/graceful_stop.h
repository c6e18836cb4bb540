// Stopping RTD server processes as start-stop-daemon --retry TERM/5/KILL does: a first signal
// (SIGTERM unless --signal says otherwise) and SIGCONT after it (a stopped process acts on it
// only then), --timeout seconds for the process to end, then SIGKILL as the module's stop
// sends it. Every signal goes through a pidfd after the module's
// own checks (the process runs the server program), so a recycled pid is never hit.
#pragma once

#include "rtd/server/server_stop.h"
#include "rtd/system/proc.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

/// A signal named as kill(1) takes it: "TERM", "SIGTERM", "term" or "15"; nullopt for anything
/// else (0 included: it signals nothing).
std::optional<int> parseSignal(const std::string& text);
/// "SIGTERM"; "signal 40" for one without a name.
std::string signalName(int signal);

struct StopPlan {
    /// The RTD server program.
    std::string program;
    /// The folder the processes must still work in, and its name; none for any (stop --pid).
    std::optional<RTD::FolderId> folder;
    std::string folderName;
    int signal = 0;
    /// When those still running get SIGKILL.
    std::chrono::steady_clock::time_point killAt;
};

struct StoppedProcess {
    enum class Outcome {
        ended,      ///< gone after the first signal, or before it
        killed,     ///< still running at killAt, so killed
        refused,    ///< not signalled: `check` says why
        elsewhere,  ///< it no longer works in the folder: not signalled
        survived,   ///< still running a while after SIGKILL
    };
    std::int64_t pid = 0;
    Outcome outcome = Outcome::ended;
    /// The module's checks, for `refused`.
    RTD::StopOutcome check;
};

/// Stops each of `pids` by `plan`; returns when every one signalled has ended, or has
/// outlived SIGKILL by a second.
std::vector<StoppedProcess> stopProcesses(const std::vector<std::int64_t>& pids,
                                          const StopPlan& plan);

/// Why `process` was not stopped, for standard error:
///   "not stopping pid 1: its program is /usr/lib/systemd/systemd, not /opt/.../OrvoRTDServer"
///   "not stopping pid 812: cannot read its program (Permission denied); it belongs to user ann"
std::string whyNotStopped(const StoppedProcess& process, const StopPlan& plan);

/// "user ann", the process's effective user; "an unknown user" when it has gone.
std::string ownerOf(std::int64_t pid);

}  // namespace RtdCtl
}  // namespace Orvo
