// What start, stop and restart say of the working folder's server in --json: one document of
// the same keys in every outcome, these.
#pragma once

#include "rtdctl/cli/command_line.h"

namespace Orvo {
namespace RtdCtl {

enum class Action { start, stop, restart };

/// The keys of the action's document: the server's ("action", "running", "published", "pid",
/// "host", "port", "working_folder"), a start's ("exit_status", "signal", "output"), a stop's
/// ("stopped_pid", "stopped_pids", "killed_pids"), and "error".
DocumentShape actionShape(Action action);

}  // namespace RtdCtl
}  // namespace Orvo
