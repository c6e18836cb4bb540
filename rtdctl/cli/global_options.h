// The options every command takes, before or after the command.
#pragma once

#include "rtdctl/cli/command_line.h"

#include <string>

namespace Orvo {
namespace RtdCtl {

extern const Valued<std::string> kWorkingFolder;
extern const Valued<std::string> kUser;
extern const Valued<std::string> kLibrary;
extern const Flag kJson;
extern const Flag kVerbose;
extern const Flag kQuiet;
extern const Flag kHelp;
extern const Flag kVersionOption;

}  // namespace RtdCtl
}  // namespace Orvo
