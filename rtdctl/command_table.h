// The tool's command line: the options every command takes, and its commands in the order the
// help lists them, each from its own file under commands/.
#pragma once

#include "rtdctl/cli/command_line.h"

namespace Orvo {
namespace RtdCtl {

const CommandTable& commandTable();

}  // namespace RtdCtl
}  // namespace Orvo
