/*
 * Returns the server program path fixed at build time and refuses to compile without one.
 */
#include "rtd/server/server_program.h"

#ifndef ORVO_RTD_SERVER_PROGRAM
#error "ORVO_RTD_SERVER_PROGRAM must name the RTD server program"
#endif

namespace Orvo {
namespace RTD {

const char* serverProgramPath() {
    return ORVO_RTD_SERVER_PROGRAM;
}

}  // namespace RTD
}  // namespace Orvo
