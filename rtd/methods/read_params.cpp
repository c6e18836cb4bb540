#include "rtd/methods/methods.h"
#include "rtd/protocol/method_errors.h"
#include "rtd/settings/setting_keys.h"

namespace Orvo {
namespace RTD {

MethodResult readParams(const OrvoRTDSettings* settings) {
    if (settings == nullptr) {
        return protocol::FailedGetSettings{};
    }
    // Methods only ever get the process-wide settings, which never change once loaded:
    // their text is built by the first request that asks for it (and never destroyed, like
    // the settings).
    static const std::string& text = *new std::string(nlohmann::json(*settings).dump());
    return text;
}

}  // namespace RTD
}  // namespace Orvo
