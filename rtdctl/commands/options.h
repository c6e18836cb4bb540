// The values the commands' options take, and the options that several commands share. Each
// option's help is written from the same constants its parsing reads.
#pragma once

#include "rtdctl/cli/command_line.h"

#include <string>

namespace Orvo {
namespace RtdCtl {

/// "10", "0.5": a number as the help writes it.
std::string number(double value);
/// "0 to 86400": the seconds a wait or timeout takes; "10": the wait when none is given.
std::string waitRange();
std::string defaultWait();

/// Why a value is refused, or "" (Option::refuse): seconds from 0 to the longest wait; a
/// count; a signal name or number; a process id.
std::string refuseSeconds(const std::string& value);
std::string refuseCount(const std::string& value);
std::string refuseSignal(const std::string& value);
std::string refusePid(const std::string& value);

// start and restart.
extern const Option kWaitStart;
extern const Option kNoWait;
extern const Option kForce;
// stop and restart.
extern const Option kTimeout;
extern const Option kSignal;

}  // namespace RtdCtl
}  // namespace Orvo
