#pragma once

namespace Orvo {
namespace RTD {

/// The RTD server program this build starts, checks and stops. Fixed at build time:
/// "/opt/orvo-office/lumenpad/OrvoModules/OrvoRTDServer" in the installed library.
const char* serverProgramPath();

}  // namespace RTD
}  // namespace Orvo
