/*
 * Answers the requests about the module itself: a fixed version string, and the settings
 * serialised through their JSON conversion.
 */
#include "module_methods.h"

#include "../settings/settings.h"

namespace Orvo {
namespace RTD {

std::string getRTDModuleVersion() {
    return "0.0.1";
}

MethodResult readParams(const OrvoRTDSettings* settings) {
    if (settings == nullptr) {
        return {false, "Failed get settings."};
    }
    return {true, nlohmann::json(*settings).dump()};
}

}  // namespace RTD
}  // namespace Orvo
