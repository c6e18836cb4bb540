// The module's seven settings as plain values, with their defaults.
#pragma once

#include "rtd/logging/severity.h"

#include <cstdint>
#include <string>

namespace Orvo {
namespace RTD {

class OrvoRTDSettings {
public:
    /// The process's settings, loaded on the first call (the default file written when there
    /// is none) and never destroyed; a failed load throws and the next call tries again.
    /// Defined with the loading, in settings.cpp.
    static OrvoRTDSettings& instance();

    Severity logLevel = Severity::info;
    std::string listenHost = "localhost";
    std::uint16_t listenPort = 1234;
    bool useJSONtoRTD = false;
    std::string RTDserverHost = "localhost";
    std::uint16_t RTDserverPort = 50251;
    std::uint32_t ReadTime_ms = 3000;
};

}  // namespace RTD
}  // namespace Orvo
