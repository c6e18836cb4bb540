#include "rtd/methods/methods.h"
#include "rtd/server/server_process.h"
#include "rtd/server/server_status.h"

namespace Orvo {
namespace RTD {

MethodResult serverKill() {
    const ServerStatus status = readServerStatus();
    if (!status.running) {
        return {false, "RTD client not started."};
    }
    std::string error = killServerProcess(status.pid);
    return {error.empty(), std::move(error)};
}

}  // namespace RTD
}  // namespace Orvo
