// The methods that report on the module itself.
#pragma once

#include "export.h"
#include "method_result.h"

#include <string>

namespace Orvo {
namespace RTD {

class OrvoRTDSettings;

/// The module's version, "0.0.1".
ORVO_RTD_EXPORT std::string getRTDModuleVersion();

/// "orvo_rtd_read_params": the settings as compact JSON text, or "Failed get settings.".
MethodResult readParams(const OrvoRTDSettings* settings);

}  // namespace RTD
}  // namespace Orvo
