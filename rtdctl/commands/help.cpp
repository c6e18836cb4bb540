// help: the tool's, or one command's.
#include "rtdctl/commands/commands.h"

#include "rtdctl/cli/invocation.h"

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RtdCtl {
namespace {

int runHelp(Invocation& invocation) {
    const Command* command = nullptr;
    if (!invocation.line.operands.empty()) {
        // A name the table does not know is thrown rather than returned as a status, so no help is
        // printed for it.
        command = invocation.table.find(invocation.line.operands.front());
        if (command == nullptr) {
            throw unknownCommand(invocation.table, invocation.line.operands.front());
        }
    }
    printHelp(invocation.table, invocation.out, command, invocation.json);
    return kSuccess;
}

// The same three keys in every outcome; "command" is null when the tool's own help is shown.
std::optional<DocumentShape> helpShape(const ParsedLine&) {
    return DocumentShape{false, {"command", "help", "error"}};
}

}  // namespace

const Command& helpCommand() {
    // Built once, on the first call; printHelp points a ParsedLine at this same object.
    static const Command command{
        "help",
        "COMMAND",
        0,
        1,
        "Show the help of the tool or of one command",
        "Shows the help of the tool, or of one command with every option it takes.",
        {},
        runHelp,
        kFailure,
        helpShape};
    return command;
}

void printHelp(const CommandTable& table, Output& out, const Command* command, bool json) {
    if (json) {
        // A line naming only help, so that shaped gives the document help's keys, with "error"
        // left null.
        ParsedLine line;
        line.command = &helpCommand();
        out.printJson(shaped(line.command, line,
                             {{"command", command != nullptr ? nlohmann::json(command->name)
                                                             : nlohmann::json(nullptr)},
                              {"help", helpText(table, command)}}));
    } else {
        out.print(helpText(table, command));
    }
}

}  // namespace RtdCtl
}  // namespace Orvo
