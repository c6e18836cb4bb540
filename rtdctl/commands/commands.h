// The tool's commands, one file each: its options, its help and its handler. The command table
// (rtdctl/command_table.cpp) lists them.
#pragma once

#include "rtdctl/cli/command_line.h"
#include "rtdctl/cli/output.h"

namespace Orvo {
namespace RtdCtl {

const Command& statusCommand();
const Command& startCommand();
const Command& stopCommand();
const Command& restartCommand();
const Command& logCommand();
const Command& settingsCommand();
const Command& checkCommand();
const Command& versionCommand();
const Command& requestCommand();
const Command& helpCommand();

/// status --all: a list of every server instead of one folder's status.
extern const Flag kAll;

/// The help of the tool (nullptr) or of one command; with `json`, as one document:
///   {"command":"stop","help":"Usage: orvo-rtdctl [OPTIONS] stop ..."}
void printHelp(const CommandTable& table, Output& out, const Command* command, bool json);

}  // namespace RtdCtl
}  // namespace Orvo
