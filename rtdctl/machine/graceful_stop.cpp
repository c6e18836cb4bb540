/*
 * Parses and names signals as kill(1) does, and stops a list of RTD server processes in phases.
 * Each pid is held as a process handle before it is checked, so the checks, signals and waits all
 * reach the same process. The first signal, followed by SIGCONT, goes to each process that passes
 * the checks, and all of them are then waited on together until plan.killAt. Those still alive get
 * SIGKILL through the same handle, and a further second of waiting tells killed from survived.
 * Results keep the order of `pids`; whyNotStopped and ownerOf turn one that was not stopped into a
 * line for standard error.
 */
#include "rtdctl/machine/graceful_stop.h"

#include "rtd/protocol/method_errors.h"
#include "rtd/system/proc.h"
#include "rtd/system/process_handle.h"
#include "rtdctl/machine/users.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>

namespace Orvo {
namespace RtdCtl {
namespace {

using Clock = std::chrono::steady_clock;

// How long a killed process may take to be gone: only one stuck in the kernel takes longer.
constexpr std::chrono::milliseconds kKillGrace{1000};

// Casts each byte through unsigned char, so bytes above 127 never reach toupper as negative
// values; only ASCII letters change.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A process being stopped, held from before its checks until it has ended.
struct Pending {
    // Position of this process's entry in the results of stopProcesses; `pending` shrinks as
    // processes end while the results do not, so the index is what links the two.
    std::size_t index;
    // Kept open so that the wait and any SIGKILL reach exactly the process that was checked and
    // signalled first.
    RTD::ProcessHandle process;
};

// Waits until every process has ended or `until`; drops those that have. Those with a pidfd
// are waited on together; /proc is asked of those without one every few milliseconds.
void awaitEnd(std::vector<Pending>& pending, Clock::time_point until) {
    for (;;) {
        // Rebuilt on each pass, because processes that have ended are dropped from `pending`
        // below.
        std::vector<pollfd> fds;
        bool withoutPidfd = false;
        for (const Pending& each : pending) {
            if (each.process.pidfd() >= 0) {
                fds.push_back({each.process.pidfd(), POLLIN, 0});
            } else {
                withoutPidfd = true;
            }
        }
        // The time left, rounded up to whole milliseconds and clamped to 0 once passed. It is
        // capped at 5 ms when any process lacks a pidfd, so ended() asks /proc that often, and at
        // 1000 ms otherwise. For example, 2.3 ms left with every pidfd open gives a wait of 3.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        const std::int64_t most = withoutPidfd ? 5 : 1000;
        const int wait =
            static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), most)));
        // With no pidfd to poll, this just sleeps; ended() below does the checking.
        if (fds.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        } else if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
            return;
        }
        pending.erase(std::remove_if(pending.begin(), pending.end(),
                                     [](const Pending& each) { return each.process.ended(); }),
                      pending.end());
        // Checked after the drop, so a process that ended at the last moment is not left pending.
        if (pending.empty() || Clock::now() >= until) {
            return;
        }
    }
}

}  // namespace

std::optional<int> parseSignal(const std::string& text) {
    // Accepts only one to three digits, so "0015", "-1" and "" are not numbers here and fall
    // through to the names.
    const auto decimal = [](const std::string& digits) -> std::optional<int> {
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(),
                         [](unsigned char c) { return std::isdigit(c); })) {
            return std::nullopt;
        }
        return std::atoi(digits.c_str());
    };
    const auto valid = [](std::optional<int> signal) {
        // A number outside 1..SIGRTMAX, 0 included, is refused outright rather than looked up as a
        // name.
        return signal && *signal >= 1 && *signal <= SIGRTMAX ? signal : std::nullopt;
    };
    if (const auto number = decimal(text)) {
        return valid(number);
    }
    std::string name = upper(text);
    // Upper-cased first, so "sigterm", "SIGTERM" and "term" all become "TERM".
    if (name.rfind("SIG", 0) == 0) {
        name.erase(0, 3);
    }
    // The real-time signals as kill -l names them: RTMIN, RTMIN+3, RTMAX-2, RTMAX.
    for (const auto& [base, at, sign] :
         {std::tuple{"RTMIN", SIGRTMIN, 1}, std::tuple{"RTMAX", SIGRTMAX, -1}}) {
        const std::string prefix = base;
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        // Worked through for "RTMAX-2": rest is "-2", the sign matches, the offset is 2, and the
        // signal is SIGRTMAX-2. "RTMIN-1" or "RTMINX" fail on the sign character.
        const std::string rest = name.substr(prefix.size());
        if (rest.empty()) {
            return at;
        }
        const auto offset = decimal(rest.substr(1));
        if (rest[0] != (sign > 0 ? '+' : '-') || !offset) {
            return std::nullopt;
        }
        const int signal = at + sign * *offset;
        // Keeps an offset such as RTMIN+100 from running past the other end of the real-time
        // range.
        return signal >= SIGRTMIN && signal <= SIGRTMAX ? std::optional<int>(signal) : std::nullopt;
    }
    // The standard signals lie below SIGRTMIN; glibc's sigabbrev_np gives each one's name without
    // "SIG", or null for a number it does not name.
    for (int signal = 1; signal < SIGRTMIN; ++signal) {
        const char* abbreviation = ::sigabbrev_np(signal);
        if (abbreviation != nullptr && name == abbreviation) {
            return signal;
        }
    }
    return std::nullopt;
}

std::string signalName(int signal) {
    // A real-time signal is named from the nearer end, with ties going to RTMIN. If SIGRTMIN is 34
    // and SIGRTMAX is 64, then 40 gives "SIGRTMIN+6" and 60 gives "SIGRTMAX-4".
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        const int toMax = SIGRTMAX - signal;
        const int fromMin = signal - SIGRTMIN;
        return fromMin == 0       ? "SIGRTMIN"
               : toMax == 0       ? "SIGRTMAX"
               : fromMin <= toMax ? "SIGRTMIN+" + std::to_string(fromMin)
                                  : "SIGRTMAX-" + std::to_string(toMax);
    }
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signal);
}

std::vector<StoppedProcess> stopProcesses(const std::vector<std::int64_t>& pids,
                                          const StopPlan& plan) {
    std::vector<StoppedProcess> stopped;
    std::vector<Pending> pending;
    for (const std::int64_t pid : pids) {
        StoppedProcess process;
        process.pid = pid;
        // Held first: the checks, the signal and the wait below are all of this process, and
        // a pid reused meanwhile is never signalled.
        RTD::ProcessHandle held = pid > 0 && pid <= INT32_MAX
                                      ? RTD::ProcessHandle::open(static_cast<pid_t>(pid))
                                      : RTD::ProcessHandle();
        // With a folder, a held process that no longer works there is not signalled. A fresh check
        // then tells one that ended meanwhile (ESRCH, outcome ended) from one now working
        // elsewhere.
        if (plan.folder && held &&
            !RTD::isServerIn(static_cast<pid_t>(pid), plan.program, plan.folder)) {
            process.check = RTD::checkServerProcess(pid, plan.program);
            process.outcome = process.check.error == ESRCH ? StoppedProcess::Outcome::ended
                                                           : StoppedProcess::Outcome::elsewhere;
        } else {
            // A pid that could not be held is signalled by number, and the module's checks give
            // the verdict that whyNotStopped later reports.
            process.check = held ? RTD::signalServerProcess(held, plan.program, plan.signal)
                                 : RTD::signalServerProcess(pid, plan.program, plan.signal);
            const bool signalled = process.check.verdict == RTD::StopOutcome::Verdict::server;
            // Only processes both signalled and held are waited on and may get SIGKILL. One
            // signalled by pid alone keeps the outcome `ended` without any wait.
            if (signalled && held) {
                // A stopped process acts on no signal but SIGKILL until it is continued: as
                // service managers do, SIGCONT follows, so that a frozen server ends now.
                if (plan.signal != SIGCONT) {
                    held.signal(SIGCONT);
                }
                // stopped.size() is taken before the push below, so the index names this process's
                // entry.
                pending.push_back({stopped.size(), std::move(held)});
            } else if (!signalled && !(process.check.error == ESRCH && plan.folder)) {
                // A folder's server that ended meanwhile is stopped; a pid named is not there.
                process.outcome = StoppedProcess::Outcome::refused;
            }
        }
        stopped.push_back(process);
    }
    // One deadline, plan.killAt, is shared by every process rather than measured per process.
    awaitEnd(pending, plan.killAt);
    for (Pending& each : pending) {
        StoppedProcess& process = stopped[each.index];
        // SIGKILL goes through the module's checks again; when the verdict is not `server`, the
        // outcome stays `ended`.
        const RTD::StopOutcome kill = RTD::signalServerProcess(each.process, plan.program, SIGKILL);
        if (kill.verdict == RTD::StopOutcome::Verdict::server) {
            process.outcome = StoppedProcess::Outcome::killed;
        }
    }
    // After SIGKILL, the wait is kKillGrace from now, whatever plan.killAt was.
    awaitEnd(pending, Clock::now() + kKillGrace);
    for (const Pending& each : pending) {
        // Only those that were sent SIGKILL and are still pending become `survived`.
        if (stopped[each.index].outcome == StoppedProcess::Outcome::killed) {
            stopped[each.index].outcome = StoppedProcess::Outcome::survived;
        }
    }
    return stopped;
}

std::string whyNotStopped(const StoppedProcess& process, const StopPlan& plan) {
    const std::string pid = std::to_string(process.pid);
    const std::string head = "not stopping pid " + pid + ": ";
    // `survived` and `elsewhere` are decided by the outcome; every other case is explained from
    // the check's verdict.
    if (process.outcome == StoppedProcess::Outcome::survived) {
        return "pid " + pid + " still runs after SIGKILL";
    }
    if (process.outcome == StoppedProcess::Outcome::elsewhere) {
        return head + "it no longer works in " + plan.folderName;
    }
    const RTD::StopOutcome& check = process.check;
    switch (check.verdict) {
        case RTD::StopOutcome::Verdict::invalidPid:
            return head + "not a valid process id" +
                   (process.pid <= 0 ? " (0 and below would signal a process group)" : "");
        case RTD::StopOutcome::Verdict::notServer:
            return head + "its program is " + check.executable + ", not " + plan.program;
        case RTD::StopOutcome::Verdict::failed:
            if (check.error == ESRCH) {
                return head + "no such process";
            }
            if (check.executable.empty()) {
                // The program is read again for a current errno, which is preferred over the
                // check's error when it is set.
                int error = 0;
                RTD::executableOf(static_cast<pid_t>(process.pid), error);
                return head + "cannot read its program (" +
                       std::strerror(error != 0 ? error : check.error) + "); it belongs to " +
                       ownerOf(process.pid);
            }
            break;
        case RTD::StopOutcome::Verdict::server:
            break;
    }
    // Reached for the `server` verdict and for a failure whose program was read; the module's own
    // refusal for the pid gives the text.
    return "cannot stop pid " + pid + ": " + RTD::protocol::errorText(*check.refusal(process.pid)) +
           " (it belongs to " + ownerOf(process.pid) + ")";
}

std::string ownerOf(std::int64_t pid) {
    // A negative owner means /proc no longer shows the process.
    const long long owner = RTD::ownerOfProcess(static_cast<pid_t>(pid));
    return owner < 0 ? "an unknown user" : "user " + userName(static_cast<uid_t>(owner));
}

}  // namespace RtdCtl
}  // namespace Orvo
