#include "rtd/methods/methods.h"
#include "rtd/methods/server_program.h"
#include "rtd/server/server_stop.h"
#include "rtd/server/status_read.h"
#include "rtd/system/proc.h"

#include <unistd.h>

namespace Orvo {
namespace RTD {

MethodResult serverKill() {
    const std::string program = serverProgramPath();
    protocol::ServerStatus status;
    {
        // Not held while the signal is sent.
        const StatusLock lock(statusSemaphoreWait());
        status = readServerStatus(lock, program).status;
    }
    if (status.running) {
        if (auto refusal = killServerProcess(status.pid, program).refusal(status.pid)) {
            return *std::move(refusal);
        }
        return std::string();
    }
    // No status yet, or none the editor can see: what the start counts as this folder's server
    // (a start just made has launched one that has not published) is killed all the same, or
    // it would run on unseen and refuse every later start.
    bool killed = false;
    for (const ServerProcess& process : findServerProcessesIn(program, folderIdAt("."))) {
        if (process.uid == ::geteuid() &&
            killServerProcess(process.pid, program).verdict == StopOutcome::Verdict::server) {
            killed = true;
        }
    }
    if (!killed) {
        return protocol::NotStarted{};
    }
    return std::string();
}

}  // namespace RTD
}  // namespace Orvo
