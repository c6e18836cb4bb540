// The command line as one table of commands and options (commands.cpp): the args parser,
// its help, did-you-mean and dispatch are all built from it, and the manual page and
// completion are tested against it.
#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

struct Invocation;

struct Option {
    /// 'C' for -C, or 0.
    char shortName;
    /// "working-folder" for --working-folder.
    const char* longName;
    /// "DIR"; nullptr for a flag.
    const char* valueName;
    /// For a value that may be left out: the value it then has (--wait alone: the default wait).
    /// Such a value comes after '=' or as the next word, unless that word looks like an option.
    const char* implicitValue;
    const char* description;
    /// Why a value is refused ("takes a count"), or "" to accept it; nullptr:
    /// any value.
    std::string (*refuse)(const std::string& value);
};

struct Command {
    const char* name;
    /// The name of each operand: "FILE", "JSON"; "" for none. The first minOperands are
    /// required.
    const char* operand;
    std::size_t minOperands;
    std::size_t maxOperands;
    /// One line in the list of commands.
    const char* summary;
    /// The command's own help.
    const char* description;
    std::vector<const Option*> options;
    int (*run)(Invocation&);
    /// The exit status of a failure: 1, or 4 (status unknown) for status.
    int failureStatus;
};

/// The options every command takes, and the commands: defined in commands.cpp.
const std::vector<const Option*>& globalOptions();
const std::vector<Command>& commands();

/// What the command line asked for.
struct ParsedLine {
    const Command* command = nullptr;
    /// Long option name => every value given, in order ("" for a flag).
    std::map<std::string, std::vector<std::string>> given;
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;

    bool has(const std::string& option) const { return given.count(option) != 0; }
    /// The last value given, or "".
    std::string value(const std::string& option) const;
};

/// A command line that is not understood; `command` is the command it was for, if known.
struct UsageError : std::runtime_error {
    UsageError(const std::string& message, const Command* about)
        : std::runtime_error(message), command(about) {}
    const Command* command;
};

/// Reads the words after the program's name. Global options go before or after the command;
/// the command's own options after it; "--" after the command ends the options.
ParsedLine parseCommandLine(const std::vector<std::string>& words);

/// The command of that name, or nullptr.
const Command* findCommand(const std::string& name);
/// "unknown command 'statsu'; did you mean 'status'?"
UsageError unknownCommand(const std::string& name);

/// The whole tool's help (nullptr), or one command's: its synopsis, description and every
/// option it takes, the global ones included.
std::string helpText(const Command* command);

}  // namespace RtdCtl
}  // namespace Orvo
