// What start, stop and restart share: the working folder's RTD server, decided from the folder's
// facts (machine/folder_facts.h), started through the module as the editor starts it and
// watched until it publishes its status, stopped through pidfds, gracefully first
// (machine/graceful_stop.h).
#pragma once

#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/cli/option_defaults.h"
#include "rtdctl/machine/folder_facts.h"
#include "rtdctl/report/action_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

// What a command may still take: --wait bounds the whole command, its status reads included.
class Deadline {
public:
    /// None.
    Deadline() = default;
    explicit Deadline(double seconds)
        : at_(std::chrono::steady_clock::now() +
              std::chrono::milliseconds(std::llround(seconds * 1000))) {}

    bool passed() const { return at_ && std::chrono::steady_clock::now() >= *at_; }
    /// What is left; a day without a deadline.
    std::chrono::milliseconds left() const {
        if (!at_) {
            return std::chrono::hours(24);
        }
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            *at_ - std::chrono::steady_clock::now()));
    }
    /// How long a status read may wait for the status semaphore.
    std::chrono::milliseconds semaphoreWait() const { return std::min(left(), kLookWait); }
    /// `time`, or the deadline when that comes first.
    std::chrono::steady_clock::time_point cap(std::chrono::steady_clock::time_point time) const {
        return at_ ? std::min(time, *at_) : time;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> at_;
};

/// What start, stop or restart was asked, as the command line's grammar read it.
struct ActionOptions {
    /// How long the command may take in all, its status reads included: --wait, for start and
    /// restart the default wait without it (restart --no-wait: no bound); none: no bound.
    std::optional<double> wait;
    /// --no-wait: return once the server is launched.
    bool noWait = false;
    /// --force: start with settings the module cannot load.
    bool force = false;
    /// --timeout and --signal: the stop's first signal, and how long the server has after it.
    double timeout = kDefaultTimeoutSeconds;
    int signal = SIGTERM;
    /// stop --pid.
    std::optional<std::int64_t> pid;
    /// Whether -C named the folder.
    bool folderNamed = false;

    /// The bound of `wait`, from now.
    Deadline deadline() const { return wait ? Deadline(*wait) : Deadline(); }

    /// Throws UsageError for --wait with --no-wait.
    static ActionOptions read(const ParsedLine& line, Action command);
};

// One command's work on the working folder's server.
class ServerAction {
public:
    ServerAction(Invocation& invocation, Action command);

    Invocation& invocation() { return invocation_; }
    const ActionOptions& options() const { return options_; }
    const std::string& program() const { return program_; }

    /// The folder's facts, as far as `deadline` lets the status semaphore be waited for.
    FolderFacts look(const Deadline& deadline,
                     const std::vector<RTD::ServerProcess>* known = nullptr) const;

    /// A status semaphore still taken after a look's wait: said once.
    void warnOfSemaphore(const FolderFacts& facts);

    /// What belongs to another user is that user's to act on: a folder (for root), a server
    /// (for anyone). Refused with what to do instead (exit 4). The exit status, or nullopt to
    /// go on.
    std::optional<int> refuseAnotherUsers(const FolderFacts& facts, const char* verb);

    /// Says `text` (nothing with --json: the document says it all).
    void print(const std::string& text);
    /// The action failed: says why, and with --json gives `report` as the run's document. The
    /// exit status, `status`.
    int fail(int status, const std::string& message, const ActionReport& report);
    /// The action is done: with --json `report` is the run's document. The exit status, 0.
    int succeed(const ActionReport& report);
    /// The settings were checked before a start: `values` are those the module will not use
    /// as written, for the document.
    void settingsChecked(const std::vector<Diagnostic>& values);

private:
    /// `report`'s document, with what the settings check found.
    nlohmann::json document(const ActionReport& report) const;

    Invocation& invocation_;
    Action command_;
    ActionOptions options_;
    std::string program_;
    bool toldSemaphore_ = false;
    /// Null until the settings were checked.
    nlohmann::json notAsWritten_;
};

/// "working folder: /srv/editor", "working folder: ?" when it cannot be read.
std::string folderLine(const std::string& folder);

/// What keeps a start from being asked for, checked before anything is done (a restart's stop
/// included): no server program; a status semaphore that another live process holds, which a
/// server started now would wait for without a limit (and the module's start request would
/// spend its own waits on); settings the module cannot load. The exit status, or nullopt to go
/// on.
std::optional<int> refuseStart(ServerAction& action, const FolderFacts& facts, const char* verb);

/// `facts` again once the editor sees the folder's server or `deadline` has passed (at once
/// with --no-wait): a server that has not published its status yet may do so.
FolderFacts awaitSeen(ServerAction& action, FolderFacts facts, const Deadline& deadline);

/// A server already runs: said, with settings changed since it started; `report` holds what
/// was done before (a restart's stop). One the editor cannot see, or stopped by a signal, is
/// a failure (exit 1) whose hint is a restart.
int alreadyRunning(ServerAction& action, const FolderFacts& facts, ActionReport report);

/// Starts the server, none running in `folder`, and waits as --wait and --no-wait ask.
/// `report` holds what was done before (a restart's stop).
int launch(ServerAction& action, const std::string& folder, const Deadline& deadline,
           ActionReport report);

/// Stops every server process of `pids` by the command's --signal and --timeout, within
/// `deadline`, and prints each one stopped. The exit status; `failure` gets why the first one
/// not stopped was not, `report` the pids and what still runs.
int stopAll(ServerAction& action, const std::vector<std::int64_t>& pids, const std::string& folder,
            const Deadline& deadline, ActionReport& report, std::string& failure);

/// A start typed in / (a login shell of root's, a service without a WorkingDirectory) would put
/// the server's log, output and key file there: only when asked for with -C. The exit status
/// of the refusal, or nullopt to go on.
std::optional<int> refuseRootFolder(ServerAction& action, const char* verb);

}  // namespace RtdCtl
}  // namespace Orvo
