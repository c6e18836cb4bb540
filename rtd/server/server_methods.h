// The request methods that start, query and stop the RTD server.
#pragma once

#include "../request/method_result.h"

namespace Orvo {
namespace RTD {

class OrvoRTDSettings;

/// "orvo_rtd_server_info": the status block as compact JSON text.
MethodResult serverInfo();

/// "orvo_rtd_server_start": starts the server with the settings' addresses (none without
/// settings) unless it is missing or running; answers with the status read right after.
MethodResult serverStart(const OrvoRTDSettings* settings);

/// "orvo_rtd_server_kill": SIGKILL to the server the status block names.
MethodResult serverKill();

}  // namespace RTD
}  // namespace Orvo
