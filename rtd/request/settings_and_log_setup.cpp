#include "rtd/request/settings_and_log_setup.h"

#include "rtd/logging/log.h"
#include "rtd/settings/settings.h"

#include <exception>
#include <iostream>
#include <mutex>

namespace Orvo {
namespace RTD {

OrvoRTDSettings* initLogger() {
    try {
        OrvoRTDSettings& settings = OrvoRTDSettings::instance();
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
