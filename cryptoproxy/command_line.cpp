/*
 * Builds the args parser tree from the commands() table and dispatches after a parse. The
 * constructor declares one args::Command per row, in table order, with one string positional per
 * help text, and keeps each in bound_ beside its row. selected() reads which of these the parse
 * matched, and runSelected() calls each chosen row's run and writes its report, so both follow
 * ParseCLI on parser().
 */
#include "cryptoproxy/command_line.h"

namespace Orvo {
namespace Crypto {

CommandLine::CommandLine()
    : parser_("Program for proxy function call in OrvoCrypto module from cmd", ""),
      help_(parser_, "help", "Display this help menu", {'h', "help"}) {
    for (const Command& command : commands()) {
        // The group is created only at the first underCommands row, so an earlier onParser row
        // such as version appears in the help ahead of "Commands".
        if (command.listed == Listed::underCommands && !commandsGroup_) {
            commandsGroup_ = std::make_unique<args::Group>(parser_, "Commands");
        }
        args::Group& parent = command.listed == Listed::underCommands ? *commandsGroup_ : parser_;
        // The command and positionals live behind unique_ptr because args keeps references to
        // them; moving Bound into bound_ leaves those heap objects in place.
        Bound bound{
            &command, std::make_unique<args::Command>(parent, command.word, command.help), {}};
        for (const char* help : command.positionals) {
            bound.positionals.push_back(
                std::make_unique<args::Positional<std::string>>(*bound.parsed, "string", help, ""));
        }
        bound_.push_back(std::move(bound));
    }
}

std::vector<Selected> CommandLine::selected() const {
    std::vector<Selected> chosen;
    for (const Bound& bound : bound_) {
        if (!bound.parsed->Matched()) {
            continue;
        }
        Selected each{bound.command, {}};
        for (const auto& positional : bound.positionals) {
            // An unmatched positional adds nothing, so arguments ends up shorter than positionals.
            if (positional->Matched()) {
                each.arguments.push_back(positional->Get());
            }
        }
        // "signFile a.pdf" alone runs nothing.
        if (each.arguments.size() == bound.positionals.size()) {
            chosen.push_back(std::move(each));
        }
    }
    return chosen;
}

void CommandLine::runSelected(std::ostream& out) const {
    for (const Selected& each : selected()) {
        const std::string result = each.command->run(each.arguments);
        if (each.command->separator != nullptr) {
            // With kWithResult, find_cert writes "Call: find_cert with result: " followed by the
            // library's answer.
            out << "Call: " << each.command->word << each.command->separator;
        }
        out << result;
    }
}

}  // namespace Crypto
}  // namespace Orvo
