#include "rtd/methods/methods.h"
#include "rtd/methods/server_program.h"
#include "rtd/server/status_read.h"

namespace Orvo {
namespace RTD {

MethodResult serverInfo() {
    const StatusLock lock(statusSemaphoreWait());
    return protocol::statusText(readServerStatus(lock, serverProgramPath()).status);
}

}  // namespace RTD
}  // namespace Orvo
