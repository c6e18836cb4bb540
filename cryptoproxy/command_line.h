// Tessro's command line, built from one table of commands (commands.cpp): the args parser tree,
// its help text and the dispatch all read that table.
#pragma once

#include <args.hxx>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Orvo {
namespace Crypto {

/// Where the help lists a command: on the parser itself (version), or under "Commands".
enum class Listed { onParser, underCommands };

struct Command {
    /// The word that selects it: "verify_sign".
    const char* word;
    /// Its line in the help: "std::string verify_sign(string:file)".
    const char* help;
    /// The help text of each string positional, in order: {"path to file", "rdn"}. The parser
    /// requires none; the command runs only when every one was given.
    std::vector<const char*> positionals;
    Listed listed;
    /// What goes between "Call: <word>" and the result: " with result: ". nullptr: the result
    /// alone, with no report around it (version).
    const char* separator;
    /// The one library call, given the positionals' values; what it returns is written only
    /// once it has returned, so a call that throws leaves nothing written.
    std::string (*run)(const std::vector<std::string>& arguments);
};

/// Every command, in the order the parser declares them and the help lists them.
const std::vector<Command>& commands();

/// A command to run after a parse, and its positionals' values.
struct Selected {
    const Command* command;
    std::vector<std::string> arguments;
};

/// The args parser tree of the table: the parser, its help flag, and each command with its
/// positionals, declared in the table's order.
class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    /// The parser: ParseCLI reads the process's arguments, operator<< writes the help.
    args::ArgumentParser& parser() { return parser_; }

    /// After a parse: each selected command whose positionals were all given. args selects one
    /// command at most, so this holds one or none.
    std::vector<Selected> selected() const;

    /// Runs what selected() names and writes its report; the library's exceptions propagate.
    void runSelected(std::ostream& out) const;

private:
    struct Bound {
        const Command* command;
        std::unique_ptr<args::Command> parsed;
        std::vector<std::unique_ptr<args::Positional<std::string>>> positionals;
    };

    args::ArgumentParser parser_;
    args::HelpFlag help_;
    // Declared before the first command listed under it, so the help shows it in that place.
    std::unique_ptr<args::Group> commandsGroup_;
    std::vector<Bound> bound_;
};

}  // namespace Crypto
}  // namespace Orvo
