#include "rtd/methods/methods.h"
#include "rtd/server/server_process.h"
#include "rtd/server/server_program.h"
#include "rtd/server/status_read.h"

namespace Orvo {
namespace RTD {

MethodResult serverKill() {
    const ServerStatus status = readServerStatus();
    if (!status.running) {
        return {false, "RTD client not started."};
    }
    const StopOutcome outcome = killServerProcess(status.pid, serverProgramPath());
    return {outcome.verdict == StopOutcome::Verdict::server, outcome.message(status.pid)};
}

}  // namespace RTD
}  // namespace Orvo
