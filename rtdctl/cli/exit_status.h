// The tool's exit statuses, as LSB init scripts and systemctl use them: the code returns them
// by name and the help lists them from this one table.
#pragma once

#include <stdexcept>
#include <string_view>

namespace Orvo {
namespace RtdCtl {

struct ExitStatusRow {
    int code;
    /// What the code calls it.
    std::string_view name;
    /// What the help says of it. Rows of one code follow each other; the help joins them.
    std::string_view meaning;
};

inline constexpr ExitStatusRow kExitStatuses[] = {
    {0, "success", "success"},
    {1, "failure", "failure"},
    {2, "usage", "command line not understood"},
    {3, "not running", "not running (status)"},
    // status: a server runs that the editor cannot see or that is stopped, or no program
    {4, "unknown", "status unknown (status)"},
    // actions: root on another user's folder, another user's server
    {4, "no privilege", "insufficient privilege"},
    // start, restart
    {5, "not installed", "server program not installed"},
    {6, "not configured", "the module cannot load its settings"},
    // start, restart: the server ended, or has not published in time
    {7, "not started", "not running at the end of a start"},
};

/// The code of the row so named; a name not in the table does not compile where a constant
/// needs it.
constexpr int exitStatus(std::string_view name) {
    for (const ExitStatusRow& row : kExitStatuses) {
        if (row.name == name) {
            return row.code;
        }
    }
    throw std::logic_error("no such exit status");
}

constexpr int kSuccess = exitStatus("success");
constexpr int kFailure = exitStatus("failure");
constexpr int kUsage = exitStatus("usage");
constexpr int kNotRunning = exitStatus("not running");
constexpr int kUnknown = exitStatus("unknown");
constexpr int kNoPrivilege = exitStatus("no privilege");
constexpr int kNotInstalled = exitStatus("not installed");
constexpr int kNotConfigured = exitStatus("not configured");
constexpr int kNotStarted = exitStatus("not started");

}  // namespace RtdCtl
}  // namespace Orvo
