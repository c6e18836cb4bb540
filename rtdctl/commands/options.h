// The options that several commands share, and what their values are read as. Each option's
// help is written from the same constants its reader reads.
#pragma once

#include "rtdctl/cli/command_line.h"

#include <cstddef>
#include <cstdint>

namespace Orvo {
namespace RtdCtl {

// start and restart.
extern const Valued<double> kWaitStart;
extern const Flag kNoWait;
extern const Flag kForce;
// stop and restart.
extern const Valued<double> kTimeout;
extern const Valued<int> kSignal;
// stop.
extern const Valued<double> kWaitStop;
extern const Valued<std::int64_t> kPid;
// status and log: -n.
Valued<std::size_t> linesOption(std::string description);

}  // namespace RtdCtl
}  // namespace Orvo
