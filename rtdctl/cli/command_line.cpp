#include "rtdctl/cli/command_line.h"

#include "rtdctl/cli/args_messages.h"
#include "rtdctl/cli/exit_status.h"
#include "rtdctl/cli/suggest.h"

#include <args.hxx>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

namespace Orvo {
namespace RtdCtl {
namespace {

constexpr const char* kDescription =
    "Shows, starts and stops the RTD server and checks the RTD module's settings, through the "
    "installed module, as the editor does, and shows the module's log. The server is found through "
    "a key file in the "
    "working folder: run this in the editor's working folder, or name that folder with -C.";

// "0 success; 1 failure; ...; 4 status unknown (status) or insufficient privilege; ...".
std::string exitStatusList() {
    std::string list;
    int last = -1;
    for (const ExitStatusRow& row : kExitStatuses) {
        if (row.code == last) {
            list += " or ";
        } else {
            list += (list.empty() ? "" : "; ") + std::to_string(row.code) + " ";
        }
        list += row.meaning;
        last = row.code;
    }
    return list;
}

std::string epilog() {
    return "Exit status: " + exitStatusList() +
           ".\nRun 'orvo-rtdctl help COMMAND' for a command's own options.";
}

// The empty line that ends the list of commands in the help (the completion reads up to it).
class BlankLine : public args::Base {
public:
    explicit BlankLine(args::Group& group) : Base("") { group.Add(*this); }
};

// Every value of an option given more than once, in order: "-C a -C b" works in a/b. Its help
// shows the value's name as it is, without args's "...".
class EveryValue : public args::ValueFlagList<std::string> {
public:
    using args::ValueFlagList<std::string>::ValueFlagList;
    std::string Name() const override { return name; }
};

args::Matcher matcherOf(const Option& option) {
    std::vector<char> shortNames;
    if (option.shortName != 0) {
        shortNames.push_back(option.shortName);
    }
    return args::Matcher(shortNames, std::vector<std::string>{option.longName});
}

// An option of the table as args reads it.
struct BoundOption {
    const Option* option;
    std::unique_ptr<args::FlagBase> flag;
    // Every value it was given, in order ("" for a flag); none when it was not given.
    std::function<std::vector<std::string>()> values;
};

struct BoundCommand {
    const Command* command;
    std::unique_ptr<args::Command> parser;
    std::unique_ptr<args::Group> options;
    std::vector<BoundOption> own;
    std::vector<std::unique_ptr<args::Positional<std::string>>> operands;
};

// The args parser built from the table, and its help: args's own, with one Options: section,
// in a command's help its own options and then the global ones.
class Grammar {
public:
    explicit Grammar(const CommandTable& table) : table_(table), parser_(kDescription, epilog()) {
        args::HelpParams& layout = parser_.helpParams;
        layout.usageString = "Usage:";
        layout.progindent = 0;
        layout.descriptionindent = 0;
        layout.flagindent = 0;
        layout.eachgroupindent = 2;
        layout.gutter = 2;
        layout.optionsString = "";  // the groups' own headings instead
        layout.showTerminator = false;
        layout.proglineShowFlags = true;
        layout.proglineValueOpen = " ";
        layout.proglineValueClose = "";
        layout.proglineCommand = "COMMAND [ARGUMENTS]";
        layout.useValueNameOnce = true;
        layout.longSeparator = "";
        layout.valueOpen = " ";
        layout.valueClose = "";
        // The global options go anywhere; the usage lines show them once, before the command.
        parser_.Prog("orvo-rtdctl [OPTIONS]");

        commandList_ = std::make_unique<args::Group>(parser_, "Commands:");
        blank_ = std::make_unique<BlankLine>(parser_);
        globalList_ = std::make_unique<args::Group>("Options:");
        globalScope_ = std::make_unique<args::GlobalOptions>(parser_, *globalList_);
        for (const Option* option : table_.globalOptions) {
            globals_.push_back(bind(*globalList_, *option, args::Options::HiddenFromUsage));
        }
        for (const Command& command : table_.commands) {
            BoundCommand bound{&command, nullptr, nullptr, {}, {}};
            bound.parser =
                std::make_unique<args::Command>(*commandList_, command.name, command.summary);
            bound.parser->Description(command.description);
            bound.options = std::make_unique<args::Group>(*bound.parser, "Options:");
            for (const Option* option : command.options) {
                bound.own.push_back(bind(*bound.options, *option, args::Options::None));
            }
            // args lists only a command's own children in its help: the global flags are
            // its children too. Read before or after the command, they are the same flags.
            for (const BoundOption& global : globals_) {
                bound.options->Add(*global.flag);
            }
            // "FILE" names every operand; "set|unset KEY VALUE" names each in turn.
            std::vector<std::string> names;
            std::istringstream words(command.operand);
            for (std::string word; words >> word;) {
                names.push_back(word);
            }
            for (std::size_t i = 0; i < command.maxOperands; ++i) {
                bound.operands.push_back(std::make_unique<args::Positional<std::string>>(
                    *bound.parser,
                    names.size() > 1 && i < names.size() ? names[i] : command.operand, "",
                    i < command.minOperands
                        ? args::Options::Required | args::Options::HiddenFromDescription
                        : args::Options::HiddenFromDescription));
            }
            commands_.push_back(std::move(bound));
        }
    }

    ParsedLine parse(const std::vector<std::string>& words) {
        ParsedLine line;
        try {
            parser_.ParseArgs(words);
        } catch (const args::Help&) {
            line.command = selected() != nullptr ? selected()->command : nullptr;
            line.help = true;
            return line;
        } catch (const args::RequiredError&) {
            const Command& command = *selected()->command;
            throw UsageError(std::string(command.name) + " needs " + operandsOf(*selected()),
                             &command);
        } catch (const args::ValidationError& error) {
            // Besides a command's required operands, args checks one thing: that a command
            // was given.
            if (selected() == nullptr) {
                throw UsageError("no command given", nullptr);
            }
            throw UsageError(error.what(), selected()->command);
        } catch (const args::ParseError& error) {
            throw usageError(error.what());
        } catch (const args::Error& error) {
            throw UsageError(error.what(), selected() != nullptr ? selected()->command : nullptr);
        }
        const BoundCommand* bound = selected();
        line.command = bound != nullptr ? bound->command : nullptr;
        collect(globals_, line);
        line.version = std::any_of(globals_.begin(), globals_.end(), [](const BoundOption& each) {
            return each.option->longName == "version" && each.flag->Matched();
        });
        if (line.version) {
            return line;  // the reading ended there
        }
        if (bound == nullptr) {  // args refuses that already
            throw UsageError("no command given", nullptr);
        }
        collect(bound->own, line);
        for (const auto& operand : bound->operands) {
            if (operand->Matched()) {
                line.operands.push_back(operand->Get());
            }
        }
        return line;
    }

    std::string help(const Command* command) {
        parser_.Reset();
        const args::Command* shown = &parser_;
        for (const BoundCommand& bound : commands_) {
            if (bound.command == command) {
                parser_.SelectCommand(bound.parser.get());
                shown = bound.parser.get();
            }
        }
        // The texts start two columns after the longest name.
        std::size_t width = 0;
        for (const auto& [name, text, level] : shown->GetDescription(parser_.helpParams, 0)) {
            if (!text.empty()) {
                width = std::max(width, name.size());
            }
        }
        parser_.helpParams.helpindent = static_cast<unsigned>(width) + parser_.helpParams.gutter;
        return parser_.Help();
    }

private:
    static BoundOption bind(args::Group& group, const Option& option, args::Options shown) {
        BoundOption bound{&option, nullptr, nullptr};
        const std::string& name = option.longName;
        if (name == "help") {
            bound.flag = std::make_unique<args::HelpFlag>(group, name, option.description,
                                                          matcherOf(option), shown);
        } else if (option.valueName.empty()) {
            // --version ends the reading: what follows it does not matter.
            bound.flag = std::make_unique<args::Flag>(
                group, name, option.description, matcherOf(option),
                name == "version" ? shown | args::Options::KickOut : shown);
        } else if (option.implicitValue) {
            auto flag = std::make_unique<args::ImplicitValueFlag<std::string>>(
                group, "[" + option.valueName + "]", option.description, matcherOf(option),
                *option.implicitValue, "", shown);
            bound.values = [flag = flag.get()]() {
                return flag->Matched() ? std::vector<std::string>{flag->Get()}
                                       : std::vector<std::string>{};
            };
            bound.flag = std::move(flag);
        } else {
            auto flag =
                std::make_unique<EveryValue>(group, option.valueName, option.description,
                                             matcherOf(option), std::vector<std::string>{}, shown);
            bound.values = [flag = flag.get()]() { return flag->Get(); };
            bound.flag = std::move(flag);
        }
        if (!bound.values) {
            bound.values = [flag = bound.flag.get()]() {
                return flag->Matched() ? std::vector<std::string>{""} : std::vector<std::string>{};
            };
        }
        return bound;
    }

    // The options given, each value read by the option's own reader.
    static void collect(const std::vector<BoundOption>& options, ParsedLine& line) {
        for (const BoundOption& each : options) {
            const Option& option = *each.option;
            for (const std::string& word : each.values()) {
                if (!option.read) {
                    line.give(option);
                    continue;
                }
                Reading<std::any> reading = option.read(word);
                if (!reading.value) {
                    throw UsageError("--" + option.longName + " " + reading.why + ", not '" + word +
                                         "'" + reading.hint,
                                     line.command);
                }
                line.give(option, std::move(*reading.value));
            }
        }
    }

    const BoundCommand* selected() const {
        for (const BoundCommand& bound : commands_) {
            if (bound.parser->Matched()) {
                return &bound;
            }
        }
        return nullptr;
    }

    // "[FILE]", "JSON", as the usage line shows them.
    std::string operandsOf(const BoundCommand& bound) const {
        std::string text;
        for (const auto& operand : bound.operands) {
            for (const std::string& word : operand->GetProgramLine(parser_.helpParams)) {
                text += (text.empty() ? "" : " ") + word;
            }
        }
        return text;
    }

    // The options the command line could name when args stopped.
    std::vector<const Option*> available() const {
        std::vector<const Option*> options;
        if (selected() != nullptr) {
            options = selected()->command->options;
        }
        const auto& global = table_.globalOptions;
        options.insert(options.end(), global.begin(), global.end());
        return options;
    }

    // The option args names in an error: "working-folder", or "C" for -C.
    const Option* optionNamed(const std::string& name) const {
        for (const Option* option : available()) {
            if (name == option->longName || (name.size() == 1 && name[0] == option->shortName)) {
                return option;
            }
        }
        return nullptr;
    }

    // "--working-folder", for "working-folder" or "C".
    std::string spelled(const std::string& name) const {
        const Option* option = optionNamed(name);
        return option != nullptr ? "--" + option->longName : (name.size() == 1 ? "-" : "--") + name;
    }

    // args's parse error, in the tool's words: args_messages.h has the texts told apart.
    UsageError usageError(const std::string& message) const {
        const BoundCommand* bound = selected();
        const Command* command = bound != nullptr ? bound->command : nullptr;
        if (const auto name = kUnknownCommand.subjectOf(message)) {
            return unknownCommand(table_, *name);
        }
        if (const auto name = kUnknownOption.subjectOf(message)) {
            return unknownOption(*name);
        }
        if (const auto name = kMissingValue.subjectOf(message)) {
            const Option* option = optionNamed(*name);
            return UsageError(
                spelled(*name) + " needs " + (option != nullptr ? option->valueName : "a value"),
                command);
        }
        if (const auto name = kUnwantedValue.subjectOf(message)) {
            return UsageError(spelled(*name) + " takes no value", command);
        }
        if (const auto operand = kSurplusOperand.subjectOf(message)) {
            if (command == nullptr) {  // an operand after "--", where the command should be
                return UsageError("no command given before '--'", nullptr);
            }
            return UsageError(std::string(command->name) +
                                  (command->maxOperands == 0 ? " takes no operand"
                                                             : " takes " + operandsOf(*bound)) +
                                  ": '" + *operand + "' is one too many",
                              command);
        }
        return UsageError(message, command);
    }

    // args names a short option as 'x' in quotes, a long one without its dashes.
    UsageError unknownOption(const std::string& name) const {
        const bool isShort = name.size() == 3 && name.front() == '\'' && name.back() == '\'';
        const std::string word = isShort ? std::string("-") + name[1] : "--" + name;
        std::vector<std::string> names;
        for (const Option* option : available()) {
            names.push_back("--" + option->longName);
        }
        const std::string meant = isShort ? "" : nearestWord(word, names);
        const Command* command = selected() != nullptr ? selected()->command : nullptr;
        std::string text = "unknown option '" + word + "'";
        if (command != nullptr) {
            text += " for " + std::string(command->name);
        }
        if (!meant.empty()) {
            text += "; did you mean '" + meant + "'?";
        }
        return UsageError(text, command);
    }

    const CommandTable& table_;
    args::ArgumentParser parser_;
    std::unique_ptr<args::Group> commandList_;
    std::unique_ptr<BlankLine> blank_;
    std::unique_ptr<args::Group> globalList_;
    std::unique_ptr<args::GlobalOptions> globalScope_;
    std::vector<BoundOption> globals_;
    std::vector<BoundCommand> commands_;
};

// The grammar of `table`, built once: the tool has one table, its tests a few.
Grammar& grammar(const CommandTable& table) {
    static std::map<const CommandTable*, std::unique_ptr<Grammar>> grammars;
    std::unique_ptr<Grammar>& grammar = grammars[&table];
    if (!grammar) {
        grammar = std::make_unique<Grammar>(table);
    }
    return *grammar;
}

}  // namespace

ParsedLine parseCommandLine(const CommandTable& table, const std::vector<std::string>& words) {
    return grammar(table).parse(words);
}

const Command* CommandTable::find(const std::string& name) const {
    for (const Command& command : commands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

UsageError unknownCommand(const CommandTable& table, const std::string& name) {
    std::vector<std::string> names;
    for (const Command& command : table.commands) {
        names.emplace_back(command.name);
    }
    const std::string meant = nearestWord(name, names);
    return UsageError(
        "unknown command '" + name + "'" + (meant.empty() ? "" : "; did you mean '" + meant + "'?"),
        nullptr);
}

std::string helpText(const CommandTable& table, const Command* command) {
    return grammar(table).help(command);
}

}  // namespace RtdCtl
}  // namespace Orvo
