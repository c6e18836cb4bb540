// The status read every server method starts with.
#pragma once

#include "rtd/server/server_status.h"
#include "rtd/server/status_semaphore.h"

namespace Orvo {
namespace RTD {

/// Reads the block under a status lock the caller holds (and keeps: a start launches under
/// it), after removing a block left by a dead server. Every attach and detach is done on return.
ServerStatus readServerStatus(const StatusLock& lock);

/// The same under a lock of its own, released on return.
ServerStatus readServerStatus();

}  // namespace RTD
}  // namespace Orvo
