/*
 * Supplies the two build-time constants: the server program's path and the status semaphore wait
 * in milliseconds. The build stops with an error if either macro is undefined.
 */
#include "rtd/methods/server_program.h"

#if !defined(ORVO_RTD_SERVER_PROGRAM) || !defined(ORVO_STATUS_SEMAPHORE_WAIT_MS)
#error "ORVO_RTD_SERVER_PROGRAM and ORVO_STATUS_SEMAPHORE_WAIT_MS must be defined"
#endif

namespace Orvo {
namespace RTD {

const char* serverProgramPath() {
    return ORVO_RTD_SERVER_PROGRAM;
}

// The macro's value is taken as a whole number of milliseconds; for example, 3000 gives a
// three-second wait.
std::chrono::milliseconds statusSemaphoreWait() {
    return std::chrono::milliseconds(ORVO_STATUS_SEMAPHORE_WAIT_MS);
}

}  // namespace RTD
}  // namespace Orvo
