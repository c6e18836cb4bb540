/*
 * Hands each request the process's settings, setting up the log once at their level.
 */
#include "rtd/request/settings_and_log_setup.h"

#include "rtd/logging/log.h"
#include "rtd/settings/settings.h"
#include "rtd/system/standard_output.h"

#include <exception>
#include <mutex>

namespace Orvo {
namespace RTD {

OrvoRTDSettings* initLogger() {
    try {
        OrvoRTDSettings& settings = OrvoRTDSettings::instance();
        // If the lambda throws, call_once leaves the flag unset and rethrows; a std::exception is
        // then caught below, and a later call runs the setup again.
        static std::once_flag setUpOnce;
        std::call_once(setUpOnce, [&settings] { log::setUp(settings.logLevel); });
        return &settings;
    } catch (const std::exception&) {
        writeStandardOutput("Error on plog initialization\n");
        return nullptr;
    }
}

}  // namespace RTD
}  // namespace Orvo
