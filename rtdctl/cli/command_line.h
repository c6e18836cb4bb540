// The command line's grammar over a table of commands and options (the tool's is
// rtdctl/command_table.cpp): the args parser, its help, did-you-mean and dispatch are all built
// from the table, and the manual page and completion are tested against it.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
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

/// The shape of a command's --json document, the same in every outcome: an object with these
/// keys ("error" among them, null on success), or an array of such objects (a failure: one whose
/// other keys are null).
struct DocumentShape {
    bool array = false;
    std::vector<std::string> keys;
};

struct ParsedLine;

struct Command {
    const char* name;
    /// The name of each operand: "FILE", "JSON"; "" for none; several words name the operands
    /// in turn ("set|unset KEY VALUE"). The first minOperands are required.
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
    /// The shape of its --json document for the line given (status --all has its own); none
    /// for a command whose output is not one document (a record a line; a reply as it came).
    std::optional<DocumentShape> (*shape)(const ParsedLine& line) = nullptr;
    /// Whether the line only looks at the working folder as its user's module would: what root
    /// runs so is that user's look. nullptr: the command acts.
    bool (*onlyLooks)(const ParsedLine& line) = nullptr;
};

/// The options every command takes, and the commands.
struct CommandTable {
    std::vector<const Option*> globalOptions;
    std::vector<Command> commands;

    /// The command of that name, or nullptr.
    const Command* find(const std::string& name) const;
};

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
ParsedLine parseCommandLine(const CommandTable& table, const std::vector<std::string>& words);

/// "unknown command 'statsu'; did you mean 'status'?"
UsageError unknownCommand(const CommandTable& table, const std::string& name);

/// The whole tool's help (nullptr), or one command's: its synopsis, description and every
/// option it takes, the global ones included.
std::string helpText(const CommandTable& table, const Command* command);

}  // namespace RtdCtl
}  // namespace Orvo
