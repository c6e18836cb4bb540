// What one run of the tool has to work with, and how it answers: text, or one JSON document in
// its command's shape.
#pragma once

#include "rtdctl/cli/command_line.h"
#include "rtdctl/cli/exit_status.h"
#include "rtdctl/cli/output.h"

#include <nlohmann/json.hpp>

#include <string>

namespace Orvo {
namespace RtdCtl {

struct Invocation {
    const CommandTable& table;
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
    /// Prints the command's one JSON document in its shape (Command::shape).
    void print(nlohmann::json document) const;
};

/// `document` in the shape of `command`'s document for `line`: what it lacks is null. An error
/// document of a command whose document is an array is that array's one row.
nlohmann::json shaped(const Command* command, const ParsedLine& line, nlohmann::json document);

/// The tool's command line for `command` with the -C and --user this run was given, quoted for
/// a shell where needed: "orvo-rtdctl -C /srv/editor --user editor1 check".
std::string commandFor(const ParsedLine& line, const std::string& command);

}  // namespace RtdCtl
}  // namespace Orvo
