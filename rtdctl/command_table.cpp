#include "rtdctl/command_table.h"

#include "orvo/build_facts.h"
#include "rtdctl/commands/commands.h"

#include <pwd.h>

#include <string>

namespace Orvo {
namespace RtdCtl {
namespace {

std::string refuseUser(const std::string& value) {
    return ::getpwnam(value.c_str()) != nullptr ? "" : "takes the name of a user of this machine";
}

const Option kWorkingFolder{'C',
                            "working-folder",
                            "DIR",
                            nullptr,
                            "Work in DIR as if started there: the server shown, started or "
                            "stopped is DIR's, and relative paths start from DIR",
                            nullptr};
const std::string kLibraryDescription = std::string("The RTD module to drive (default: ") +
                                        Build::kInstalledModule +
                                        "); the server program is the OrvoRTDServer beside it";
const Option kLibrary{0, "library", "PATH", nullptr, kLibraryDescription.c_str(), nullptr};
const Option kUser{0,
                   "user",
                   "NAME",
                   nullptr,
                   "Run the command as user NAME, as runuser -u NAME would (root only): after "
                   "-C, with that user's groups, HOME, USER and LOGNAME",
                   refuseUser};
const Option kJson{0, "json", nullptr, nullptr, "Print one JSON document instead of text", nullptr};
const Option kVerbose{
    'v',    "verbose", nullptr, nullptr, "Show the module's own log records, on standard error",
    nullptr};
const Option kHelp{'h', "help", nullptr, nullptr, "Show this help and exit", nullptr};
const Option kQuiet{
    'q', "quiet", nullptr, nullptr, "Print nothing: the exit status is the answer", nullptr};
const Option kVersionOption{'V',    "version", nullptr, nullptr, "Show the tool's version and exit",
                            nullptr};

}  // namespace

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
