// What one run of the tool has to work with.
#pragma once

#include "rtdctl/cli/command_line.h"
#include "rtdctl/cli/exit_status.h"
#include "rtdctl/cli/output.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

struct Invocation {
    const ParsedLine& line;
    Output& out;
    /// The module to drive, as an absolute path.
    std::string library;
    bool json = false;
    bool verbose = false;

    /// Reports a failure and gives `status` back: "orvo-rtdctl: MESSAGE" on standard error and,
    /// with --json, `document` with "error": MESSAGE as the run's one document on standard
    /// output (fields that do not apply are null in it):
    ///   return invocation.fail(kFailure, "cannot start the RTD server: ...", {{"pid", nullptr}});
    int fail(int status, const std::string& message,
             nlohmann::json document = nlohmann::json::object()) const;
    /// Prints the command's one JSON document in its shape (documentShape).
    void print(nlohmann::json document) const;
};

/// The shape of a command's --json document, the same in every outcome: an object with these
/// keys ("error" among them, null on success), or for `status --all` an array of such objects
/// (a failure: one whose other keys are null). None for log (one object a record) and request
/// (the module's reply as it came).
struct DocumentShape {
    bool array = false;
    std::vector<std::string> keys;
};
std::optional<DocumentShape> documentShape(const Command* command, bool all);

/// `document` in the command's shape: what it lacks is null. An error document of a command
/// whose document is an array is that array's one row.
nlohmann::json shaped(const Command* command, bool all, nlohmann::json document);

}  // namespace RtdCtl
}  // namespace Orvo

namespace Orvo {
namespace RtdCtl {

// The commands' handlers, as the command table in commands.cpp names them.
int runStatus(Invocation& invocation);
int runStart(Invocation& invocation);
int runStop(Invocation& invocation);
int runRestart(Invocation& invocation);
int runLog(Invocation& invocation);

/// Whether the command only looks at the working folder as its user's module would (status but
/// --all, log, settings, check of the module's file): what root runs so is that user's look.
bool looksAtTheFolder(const ParsedLine& line);

/// The help of the tool (nullptr) or of one command; with `json`, as one document:
///   {"command":"stop","help":"Usage: orvo-rtdctl [OPTIONS] stop ..."}
void printHelp(Output& out, const Command* command, bool json);

/// The tool's command line for `command` with the -C and --user this run was given, quoted for
/// a shell where needed: "orvo-rtdctl -C /srv/editor --user editor1 check".
std::string commandFor(const ParsedLine& line, const std::string& command);

/// The levels `log --level` takes: "fatal, error, warning, info, debug or verbose".
std::string logLevelList();

}  // namespace RtdCtl
}  // namespace Orvo
