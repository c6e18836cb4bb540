/*
 * Builds the table of global options and commands once, on the first call, from the declarations
 * in global_options.h and commands.h. Every later call returns the same object.
 */
#include "rtdctl/command_table.h"

#include "rtdctl/cli/global_options.h"
#include "rtdctl/commands/commands.h"

namespace Orvo {
namespace RtdCtl {

const CommandTable& commandTable() {
    static const CommandTable table{
        {&kWorkingFolder, &kUser, &kLibrary, &kJson, &kVerbose, &kQuiet, &kHelp, &kVersionOption},
        {
            statusCommand(),
            startCommand(),
            stopCommand(),
            restartCommand(),
            logCommand(),
            settingsCommand(),
            checkCommand(),
            versionCommand(),
            requestCommand(),
            helpCommand(),
        }};
    return table;
}

}  // namespace RtdCtl
}  // namespace Orvo
