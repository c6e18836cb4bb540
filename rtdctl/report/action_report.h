// What start, stop and restart say of the working folder's server in --json: one document of
// the same keys in every outcome. The lines they print as they act are their own; the document
// is this.
#pragma once

#include "rtdctl/cli/command_line.h"
#include "rtdctl/machine/folder_facts.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

enum class Action { start, stop, restart };

/// The keys of the action's document: the server's ("action", "running", "published", "pid",
/// "host", "port", "working_folder"), a start's ("exit_status", "signal", "output",
/// "settings_not_as_written": null unless the settings were checked before a launch), a stop's
/// ("stopped_pid", "stopped_pids", "killed_pids"), and "error".
DocumentShape actionShape(Action action);

/// What an action did, and the server after it; none (null) for what is not known or does not
/// apply.
struct ActionReport {
    /// "started", "restarted", "stopped", "none" (it already ran, or none ran to stop); none
    /// when nothing was done.
    std::optional<std::string> action;
    std::optional<bool> running;
    std::optional<bool> published;
    std::optional<std::int64_t> pid;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> workingFolder;
    /// A started server that ended before it published: its exit status or the signal that
    /// ended it ("SIGSEGV"), and its last lines of output.
    std::optional<int> exitStatus;
    std::optional<std::string> signal;
    std::optional<std::vector<std::string>> output;
    /// What a stop stopped: the first, all, and those it had to kill.
    std::optional<std::int64_t> stoppedPid;
    std::optional<std::vector<std::int64_t>> stoppedPids;
    std::optional<std::vector<std::int64_t>> killedPids;

    /// Nothing known yet of the server of `folder`.
    static ActionReport inFolder(const std::string& folder);
    /// The server as `facts` show it; what was done stays as it was.
    void saw(const FolderFacts& facts);
    /// Nothing known of the server of `folder` any more; what was done stays as it was.
    void forgetServer(const std::string& folder);
    /// Whether a stop (a restart's, before its start) stopped a server.
    bool stoppedOne() const { return stoppedPid.has_value(); }
    /// The document of `command`: its keys (actionShape), "error" null.
    nlohmann::json toJson(Action command) const;
};

}  // namespace RtdCtl
}  // namespace Orvo
