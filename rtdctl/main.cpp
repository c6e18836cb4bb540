// orvo-rtdctl: the RTD server and the RTD module's settings from a shell.
#include "rtdctl/commands.h"
#include "rtdctl/users.h"

#include <boost/filesystem/operations.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace Orvo::RtdCtl;

// Whether the words ask for JSON (before any "--"): a command line that cannot be read still
// answers with one document then.
bool asksForJson(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--") {
            break;
        }
        if (word == "--json") {
            return true;
        }
    }
    return false;
}

// Whether the words ask for status --all's list (before any "--").
bool asksForAll(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--") {
            break;
        }
        if (word == "--all") {
            return true;
        }
    }
    return false;
}

int usage(const UsageError& error, bool json, bool all, Output& out) {
    complain(error.what());
    if (json && !out.printedDocument()) {
        out.printJson(shaped(error.command, all, {{"error", error.what()}}));
    }
    printError(std::string("Try 'orvo-rtdctl ") +
               (error.command != nullptr ? std::string("help ") + error.command->name : "--help") +
               "' for more information.\n");
    return kUsage;
}

int run(const std::vector<std::string>& words, Output& out) {
    bool quiet = false;
    for (const std::string& word : words) {
        if (word == "--") {
            break;
        }
        if (word == "-q" || word == "--quiet") {
            beQuiet();  // before anything is said, a usage error included
            quiet = true;
        }
    }
    const bool json = asksForJson(words);
    ParsedLine line;
    try {
        line = parseCommandLine(words);
    } catch (const UsageError& error) {
        return usage(error, json, asksForAll(words), out);
    }
    if (line.help) {
        printHelp(out, line.command, json);
        return kSuccess;
    }
    if (line.version) {
        if (json) {
            out.printJson({{"tool", ORVO_RTDCTL_VERSION}});
        } else {
            out.print("orvo-rtdctl " ORVO_RTDCTL_VERSION "\n");
        }
        return kSuccess;
    }
    const Command& command = *line.command;
    // -q wins over -v: the module's records would go to standard error.
    Invocation invocation{line, out, "", line.has("json"), line.has("verbose") && !quiet};
    const auto folders = line.given.find("working-folder");
    if (folders != line.given.end()) {
        for (const std::string& folder : folders->second) {  // each relative to the one before
            if (::chdir(folder.c_str()) != 0) {
                return invocation.fail(command.failureStatus,
                                       "cannot work in '" + folder + "': " + std::strerror(errno));
            }
        }
    }
    // In the folder root named: one that user may not enter is still theirs to act on.
    if (line.has("user")) {
        if (::geteuid() != 0) {
            return invocation.fail(kNoPrivilege, "only root may act as another user (--user)");
        }
        if (const std::string why = becomeUser(line.value("user")); !why.empty()) {
            return invocation.fail(command.failureStatus, why);
        }
    } else if (looksAtTheFolder(line)) {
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
        invocation.library =
            boost::filesystem::absolute(line.has("library") ? line.value("library")
                                                            : ORVO_RTDCTL_DEFAULT_LIBRARY)
                .string();
        return command.run(invocation);
    } catch (const UsageError& error) {
        return usage(error, json, asksForAll(words), out);
    } catch (const std::exception& error) {
        complain(error.what());
        if (json && !out.printedDocument()) {
            out.printJson(shaped(&command, line.has("all"), {{"error", error.what()}}));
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
