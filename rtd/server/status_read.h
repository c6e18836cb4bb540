// The status read every server method starts with.
#pragma once

#include "rtd/protocol/status.h"
#include "rtd/server/status_semaphore.h"

#include <string>

namespace Orvo {
namespace RTD {

/// Reads the block under a status lock the caller holds (and keeps: a start launches under
/// it), after removing a block left by a dead server; `program` is the RTD server program (a
/// segment its server of this folder has made but not attached yet is left alone). Every
/// attach and detach is done on return.
protocol::ServerStatus readServerStatus(const StatusLock& lock, const std::string& program);

}  // namespace RTD
}  // namespace Orvo
