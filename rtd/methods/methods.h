// The request methods, one file each. Each returns its result text or its error message.
#pragma once

#include "rtd/methods/export.h"
#include "rtd/methods/method_result.h"
#include "rtd/system/request_deadline.h"

#include <string>

namespace Orvo {
namespace RTD {

class OrvoRTDSettings;

/// "orvo_rtd_version": the module's version, the build's ("0.0.1").
ORVO_RTD_EXPORT std::string getRTDModuleVersion();

/// "orvo_rtd_read_params": the settings as compact JSON text, or "Failed get settings.".
MethodResult readParams(const OrvoRTDSettings* settings);

/// The methods that wait (for the folder's start lock, the status semaphore) wait at most what
/// is left of `deadline`, the request's one for all its waits: requestDeadline(), made once a
/// request.
RequestDeadline requestDeadline();

/// "orvo_rtd_server_info": the server's status as compact JSON text.
MethodResult serverInfo(const RequestDeadline& deadline);

/// "orvo_rtd_server_start": starts the server with the settings' addresses (none without
/// settings) unless it is missing or running; answers with the status read right after.
MethodResult serverStart(const OrvoRTDSettings* settings, const RequestDeadline& deadline);

/// "orvo_rtd_server_kill": SIGKILL to the server the status block names and to every other
/// server of this user in this folder that the start would count (one that has not published);
/// the reply is the named one's kill's, or, with no block to believe, whether any was killed.
MethodResult serverKill(const RequestDeadline& deadline);

}  // namespace RTD
}  // namespace Orvo
