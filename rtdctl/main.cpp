// orvo-rtdctl: the RTD server and the RTD module's settings from a shell.
#include "orvo/build_facts.h"
#include "rtdctl/cli/global_options.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/command_table.h"
#include "rtdctl/commands/commands.h"
#include "rtdctl/machine/users.h"

#include <boost/filesystem/operations.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Orvo::RtdCtl;

// Whether the words give `option` (before any "--"), as words of their own: a command line
// that cannot be read still answers as --json, --all and --quiet ask then.
bool givenIn(const std::vector<std::string>& words, const Option& option) {
    for (const std::string& word : words) {
        if (word == "--") {
            break;
        }
        if (word == "--" + option.longName ||
            (option.shortName != 0 && word == std::string{'-', option.shortName})) {
            return true;
        }
    }
    return false;
}

// chdir(2) to `folder`, one name at a time when its path is too long for the kernel to take
// whole; the error number of the step that failed, or 0.
int enterFolder(const std::string& folder) {
    if (::chdir(folder.c_str()) == 0) {
        return 0;
    }
    if (errno != ENAMETOOLONG) {
        return errno;
    }
    std::size_t at = 0;
    if (folder.front() == '/') {
        if (::chdir("/") != 0) {
            return errno;
        }
        at = 1;
    }
    while (at < folder.size()) {
        const std::size_t end = std::min(folder.find('/', at), folder.size());
        if (end > at && ::chdir(folder.substr(at, end - at).c_str()) != 0) {
            return errno;
        }
        at = end + 1;
    }
    return 0;
}

// The module's file, absolute where the working folder has a name (a deleted one has none, and
// a relative name is then read in it all the same).
std::string modulePath(const std::string& library) {
    boost::system::error_code unnamed;
    const boost::filesystem::path absolute = boost::filesystem::absolute(library, unnamed);
    return unnamed ? library : absolute.string();
}

int usage(const UsageError& error, bool json, bool all, Output& out) {
    complain(error.what());
    if (json && !out.printedDocument()) {
        // The shape of the document the line asked for, as far as it could be read.
        ParsedLine asked;
        asked.command = error.command;
        if (all) {
            asked.give(kAll);
        }
        out.printJson(shaped(error.command, asked, {{"error", error.what()}}));
    }
    printError(std::string("Try 'orvo-rtdctl ") +
               (error.command != nullptr ? std::string("help ") + error.command->name : "--help") +
               "' for more information.\n");
    return kUsage;
}

int run(const std::vector<std::string>& words, Output& out) {
    const CommandTable& table = commandTable();
    const bool quiet = givenIn(words, kQuiet);
    if (quiet) {
        beQuiet();  // before anything is said, a usage error included
    }
    const bool json = givenIn(words, kJson);
    ParsedLine line;
    try {
        line = parseCommandLine(table, words);
    } catch (const UsageError& error) {
        return usage(error, json, givenIn(words, kAll), out);
    }
    if (line.help) {
        printHelp(table, out, line.command, json);
        return kSuccess;
    }
    if (line.version) {
        if (json) {
            out.printJson({{"tool", Orvo::Build::kVersion}});
        } else {
            out.print(std::string("orvo-rtdctl ") + Orvo::Build::kVersion + "\n");
        }
        return kSuccess;
    }
    const Command& command = *line.command;
    // -q wins over -v: the module's records would go to standard error.
    Invocation invocation{table, line, out, "", line.has(kJson), line.has(kVerbose) && !quiet};
    for (const std::string& folder : line.every(kWorkingFolder)) {  // each relative to the last
        if (const int error = enterFolder(folder); error != 0) {
            return invocation.fail(command.failureStatus,
                                   "cannot work in '" + folder + "': " + std::strerror(error));
        }
    }
    // In the folder root named: one that user may not enter is still theirs to act on.
    if (const auto user = line.get(kUser)) {
        if (::geteuid() != 0) {
            return invocation.fail(kNoPrivilege, "only root may act as another user (--user)");
        }
        if (const std::string why = becomeUser(*user); !why.empty()) {
            return invocation.fail(command.failureStatus, why);
        }
    } else if (command.onlyLooks != nullptr && command.onlyLooks(line)) {
        // Root's look at a user's folder is that user's: their settings, their server.
        struct stat folder {};
        // An owner the password database does not know has no settings to look at: root's look.
        if (::stat(".", &folder) == 0 && !rootMustActAs(folder.st_uid).empty() &&
            ::getpwuid(folder.st_uid) != nullptr) {
            if (const std::string why = becomeUser(userName(folder.st_uid)); !why.empty()) {
                return invocation.fail(command.failureStatus, why);
            }
        }
    }
    try {
        invocation.library = modulePath(line.get(kLibrary).value_or(Orvo::Build::kInstalledModule));
        return command.run(invocation);
    } catch (const UsageError& error) {
        return usage(error, json, givenIn(words, kAll), out);
    } catch (const std::exception& error) {
        complain(error.what());
        if (json && !out.printedDocument()) {
            out.printJson(shaped(&command, line, {{"error", error.what()}}));
        }
        return command.failureStatus;
    }
}

}  // namespace

int main(int argc, char** argv) {
    guardStandardStreams();
    // A closed pipe is a failed write, reported like any other, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    Output out;
    const int status = run(std::vector<std::string>(argv + 1, argv + argc), out);
    if (out.failed() != 0) {
        complain(std::string("cannot write standard output: ") + std::strerror(out.failed()));
        return kFailure;
    }
    return status;
}
