// The status read every server method starts with.
#pragma once

#include "rtd/server/server_status.h"

namespace Orvo {
namespace RTD {

/// Reads the block under the status semaphore, after releasing a block left by a dead server.
ServerStatus readServerStatus();

}  // namespace RTD
}  // namespace Orvo
