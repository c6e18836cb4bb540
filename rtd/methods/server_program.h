// What differs between builds of the module: fixed at build time, in this one place.
#pragma once

#include <chrono>

namespace Orvo {
namespace RTD {

/// The RTD server program this build starts, checks and stops:
/// "/opt/orvo-office/lumenpad/OrvoModules/OrvoRTDServer" in the installed library.
const char* serverProgramPath();

/// How long a status read waits for the status semaphore before it reads without it: 3000 ms
/// in the installed library.
std::chrono::milliseconds statusSemaphoreWait();

}  // namespace RTD
}  // namespace Orvo
