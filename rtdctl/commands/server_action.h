// What start, stop and restart share: the working folder's RTD server, decided from the folder's
// facts (machine/folder_facts.h), started through the module as the editor starts it and
// watched until it publishes its status, stopped through pidfds, gracefully first
// (machine/graceful_stop.h).
#pragma once

#include "rtdctl/cli/invocation.h"
#include "rtdctl/machine/folder_facts.h"
#include "rtdctl/machine/module_client.h"
#include "rtdctl/machine/users.h"

#include <nlohmann/json.hpp>

#include <chrono>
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

// One command's work on the working folder's server.
class ServerAction {
public:
    explicit ServerAction(Invocation& invocation)
        : invocation_(invocation), program_(serverProgramBeside(invocation.library)) {}

    Invocation& invocation() { return invocation_; }
    const std::string& program() const { return program_; }

    /// The folder's facts, as far as `deadline` lets the status semaphore be waited for.
    FolderFacts look(const Deadline& deadline,
                     const std::vector<RTD::ServerProcess>* known = nullptr) const {
        return readFolderFacts(program_, deadline.semaphoreWait(), known);
    }

    /// A status semaphore still taken after a look's wait: said once.
    void warnOfSemaphore(const FolderFacts& facts) {
        if (facts.semaphore.outcome == RTD::SemaphoreUse::Outcome::notFree && !toldSemaphore_) {
            toldSemaphore_ = true;
            complain("warning: the status semaphore is " +
                     semaphoreText(facts.semaphore, program_));
        }
    }

    /// What belongs to another user is that user's to act on: a folder (for root), a server
    /// (for anyone). Refused with what to do instead (exit 4). The exit status, or nullopt to
    /// go on.
    std::optional<int> refuseAnotherUsers(const FolderFacts& facts, const char* verb) {
        const std::string what = std::string("not ") + verb + " the RTD server of " + facts.folder;
        if (const std::string hint = rootMustActAs(facts.owner); !hint.empty()) {
            return invocation_.fail(kNoPrivilege,
                                    what + " as root: the folder belongs to user " +
                                        userName(facts.owner) + "; " + hint,
                                    emptyDocument(facts.folder));
        }
        const RTD::ServerProcess* other = facts.anotherUsersServer();
        if (other == nullptr) {
            return std::nullopt;
        }
        nlohmann::json document = stateDocument(facts);
        document["action"] = nullptr;
        const std::string owner = userName(other->uid);
        const std::string hint = rootMustActAs(other->uid);
        return invocation_.fail(kNoPrivilege,
                                what + ": it runs as another user, unseen (pid " +
                                    std::to_string(other->pid) + ", user " + owner + "); " +
                                    (!hint.empty()     ? hint
                                     : other->uid == 0 ? std::string("only root can act on it")
                                                       : "only that user, or root with --user " +
                                                             owner + ", can act on it"),
                                document);
    }

    /// What a document holds when nothing is known of the server.
    static nlohmann::json emptyDocument(const std::string& folder) {
        return {{"action", nullptr},       {"running", nullptr}, {"published", nullptr},
                {"pid", nullptr},          {"host", nullptr},    {"port", nullptr},
                {"working_folder", folder}};
    }

    /// The server as the facts show it.
    static nlohmann::json stateDocument(const FolderFacts& facts) {
        nlohmann::json document = emptyDocument(facts.folder);
        document.erase("action");
        const bool published = facts.state() == FolderFacts::State::running;
        const RTD::protocol::ServerStatus& status = facts.status.status;
        document["running"] = facts.state() != FolderFacts::State::notRunning;
        document["published"] = published;
        document["pid"] = facts.pid() != 0 ? nlohmann::json(facts.pid()) : nlohmann::json(nullptr);
        if (published && status.address) {
            document["host"] = RTD::protocol::ipv4Text(*status.address);
            document["port"] = status.port;
        }
        return document;
    }

    void print(const std::string& text) {
        if (!invocation_.json) {
            invocation_.out.print(text);
        }
    }

private:
    Invocation& invocation_;
    std::string program_;
    bool toldSemaphore_ = false;
};

/// The value of a --wait or --timeout given, in seconds, or `fallback`.
double secondsOption(const Invocation& invocation, const char* option, double fallback);

/// "working folder: /srv/editor", "working folder: ?" when it cannot be read.
std::string folderLine(const std::string& folder);

/// What keeps a start from being asked for, checked before anything is done (a restart's stop
/// included): no server program; a status semaphore that another live process holds, which a
/// server started now would wait for without a limit (and the module's start request would
/// spend its own waits on); settings the module cannot load. The exit status, or nullopt to go
/// on.
std::optional<int> refuseStart(ServerAction& action, const FolderFacts& facts, const char* verb);

/// A server already runs: said, with settings changed since it started; `document` holds what
/// was done before (a restart's stop).
int alreadyRunning(ServerAction& action, const FolderFacts& facts, nlohmann::json document);

/// Starts the server, none running in `folder`, and waits as --wait and --no-wait ask.
/// `document` holds what was done before (a restart's stop).
int launch(ServerAction& action, const std::string& folder, const Deadline& deadline,
           nlohmann::json document);

/// Stops every server process of `pids` by the command's --signal and --timeout, within
/// `deadline`, and prints each one stopped. The exit status; `failure` gets why the first one
/// not stopped was not, `document` the pids and what still runs.
int stopAll(ServerAction& action, const std::vector<std::int64_t>& pids, const std::string& folder,
            const Deadline& deadline, nlohmann::json& document, std::string& failure);

/// A start typed in / (a login shell of root's, a service without a WorkingDirectory) would put
/// the server's log, output and key file there: only when asked for with -C. The exit status
/// of the refusal, or nullopt to go on.
std::optional<int> refuseRootFolder(Invocation& invocation, const char* verb);

}  // namespace RtdCtl
}  // namespace Orvo
