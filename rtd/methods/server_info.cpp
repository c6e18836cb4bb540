/*
 * Answers the info method: requestDeadline sizes a request's waits from the build's status
 * semaphore wait, and serverInfo reads the server's status under the status lock within that
 * deadline.
 */
#include "rtd/methods/methods.h"
#include "rtd/methods/server_program.h"
#include "rtd/server/status_read.h"

namespace Orvo {
namespace RTD {

RequestDeadline requestDeadline() {
    return RequestDeadline(statusSemaphoreWait());
}

MethodResult serverInfo(const RequestDeadline& deadline) {
    const StatusLock lock(deadline);
    return protocol::statusText(readServerStatus(lock, serverProgramPath()).status);
}

}  // namespace RTD
}  // namespace Orvo
