// Stopping the RTD server's process.
#pragma once

#include <QtGlobal>

#include <string>

namespace Orvo {
namespace RTD {

/// Sends SIGKILL to `pid` when it is a positive process id whose executable is the server
/// program, and reaps it where it is our own ended child. Returns "" once the signal is sent,
/// else why not: "Invalid RTD server process id 0.", "Process 42 is not the RTD server.",
/// or the system's description of the error ("No such process", "Operation not permitted").
std::string killServerProcess(qint64 pid);

}  // namespace RTD
}  // namespace Orvo
