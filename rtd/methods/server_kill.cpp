#include "rtd/methods/methods.h"
#include "rtd/methods/server_program.h"
#include "rtd/server/server_stop.h"
#include "rtd/server/status_read.h"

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
    if (!status.running) {
        return {false, protocol::errorText(protocol::NotStarted{})};
    }
    const auto refusal = killServerProcess(status.pid, program).refusal(status.pid);
    return {!refusal, refusal ? protocol::errorText(*refusal) : std::string()};
}

}  // namespace RTD
}  // namespace Orvo
