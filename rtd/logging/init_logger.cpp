/*
 * Fetches the settings singleton and sets the log up once, at their level; a std::exception while
 * doing so yields null.
 */
#include "init_logger.h"

#include "../settings/settings.h"
#include "log.h"

#include <exception>
#include <iostream>
#include <mutex>

namespace Orvo {
namespace RTD {

OrvoRTDSettings* initLogger() {
    try {
        OrvoRTDSettings& settings = OrvoRTDSettings::instance();
        // If setUp throws, the flag stays unset, so a later call runs it again.
        static std::once_flag setUpOnce;
        std::call_once(setUpOnce, [&settings] { log::setUp(settings.logLevel); });
        return &settings;
    } catch (const std::exception&) {
        std::cout << "Error on plog initialization";  // the host's console; no line end
        return nullptr;
    }
}

}  // namespace RTD
}  // namespace Orvo
