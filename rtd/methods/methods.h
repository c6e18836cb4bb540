// The request methods, one file each. Each returns its result text or its error message.
#pragma once

#include "rtd/methods/export.h"
#include "rtd/methods/method_result.h"

#include <string>

namespace Orvo {
namespace RTD {

class OrvoRTDSettings;

/// "orvo_rtd_version": the module's version, the build's ("0.0.1").
ORVO_RTD_EXPORT std::string getRTDModuleVersion();

/// "orvo_rtd_read_params": the settings as compact JSON text, or "Failed get settings.".
MethodResult readParams(const OrvoRTDSettings* settings);

/// "orvo_rtd_server_info": the server's status as compact JSON text.
MethodResult serverInfo();

/// "orvo_rtd_server_start": starts the server with the settings' addresses (none without
/// settings) unless it is missing or running; answers with the status read right after.
MethodResult serverStart(const OrvoRTDSettings* settings);

/// "orvo_rtd_server_kill": SIGKILL to the server the status block names or, with no block to
/// believe, to this user's servers in this folder that the start would count.
MethodResult serverKill();

}  // namespace RTD
}  // namespace Orvo
