/*
 * Parses the tool's argument words into a ParsedLine and builds its help text. Parser reads the
 * words once, left to right. The first operand chooses the command, and later operands are counted
 * against that command's limits. Options are looked up among the command's own options and the
 * global ones, so which options are known changes once the command is read. Each value passes its
 * option's refuse check and is recorded under the option's long name. Mistakes are thrown as
 * UsageError, with a nearest-word suggestion where one is close. The help text comes from the same
 * Option and Command tables, through a word wrapper and a two-column table.
 */
#include "rtdctl/command_line.h"

#include "rtdctl/suggest.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Orvo {
namespace RtdCtl {
namespace {

constexpr std::size_t kWidth = 80;

// " DIR", " [SECONDS]" (a value that may be left out), or "" for a flag.
std::string valueSuffix(const Option& option) {
    // A flag takes no value, so nothing follows its name.
    if (option.valueName == nullptr) {
        return "";
    }
    // A value that may be left out is bracketed, as in "--wait [SECONDS]".
    return option.implicitValue != nullptr ? std::string(" [") + option.valueName + "]"
                                           : std::string(" ") + option.valueName;
}

// "-C, --working-folder DIR", "    --wait [SECONDS]"
std::string optionLabel(const Option& option) {
    // Four blanks stand in for "-C, " so that long names line up whether or not the option has a
    // letter.
    const std::string shortName =
        option.shortName != 0 ? std::string("-") + option.shortName + ", " : "    ";
    return shortName + "--" + option.longName + valueSuffix(option);
}

// Words of `text` filled into lines of at most kWidth characters, the lines after the first
// indented by `indent` (the first starts there already).
std::string wrap(const std::string& text, std::size_t indent) {
    std::string lines;
    // The caller has already written `indent` characters on the first line, so the count starts
    // there.
    std::size_t column = indent;
    std::size_t at = 0;
    bool lineEmpty = true;
    while (at < text.size()) {
        // find gives npos for the last word; min turns that into the end of the text.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        // Runs of blanks yield empty words, which are skipped, so they never reach the output.
        if (word.empty()) {
            continue;
        }
        // A word that would pass kWidth starts a new line, unless the line is still empty; a
        // single word longer than the line is written whole.
        if (!lineEmpty && column + 1 + word.size() > kWidth) {
            lines += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            lines += " ";
            ++column;
        }
        lines += word;
        column += word.size();
        lineEmpty = false;
    }
    // The text always ends in a newline, so an empty text gives a line of its own.
    return lines + "\n";
}

// Two columns: labels, then their texts wrapped beside them.
std::string table(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& row : rows) {
        width = std::max(width, row.first.size());
    }
    // Texts start after two blanks, the widest label and two more: with a widest label of 24
    // characters, every text starts at column 28.
    const std::size_t indent = 2 + width + 2;
    std::string text;
    for (const auto& [label, description] : rows) {
        // Pads each label to the widest one, so the wrapped texts of all rows start in the same
        // column.
        text += "  " + label + std::string(width - label.size() + 2, ' ');
        text += wrap(description, indent);
    }
    return text;
}

// Decides whether the word after an option with an optional value is that value: "5", "-1", "+.5"
// and ".5" are, "--json" and "log" are not.
bool looksLikeNumber(const std::string& word) {
    const std::size_t digit = word[0] == '-' || word[0] == '+' ? 1 : 0;
    return word.size() > digit &&
           (std::isdigit(static_cast<unsigned char>(word[digit])) != 0 || word[digit] == '.');
}

class Parser {
public:
    // Holds a reference to `words`, which must outlive the parse; parseCommandLine keeps them
    // alive for the whole call.
    explicit Parser(const std::vector<std::string>& words) : words_(words) {}

    ParsedLine parse() {
        bool optionsEnded = false;
        // The loop stops as soon as --help or --version is given, so later words are not checked:
        // "--help bogus" still shows help.
        for (next_ = 0; next_ < words_.size() && !line_.help && !line_.version;) {
            const std::string& word = words_[next_++];
            // A lone "-", an empty word and every word after "--" are operands, even when they
            // start with a dash.
            if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
                operand(word);
            } else if (word == "--") {
                optionsEnded = true;
            } else if (word.compare(0, 2, "--") == 0) {
                longOption(word);
            } else {
                shortOptions(word);
            }
        }
        // Help and version need no command, so the command checks below are skipped for them.
        if (line_.help || line_.version) {
            return line_;
        }
        if (line_.command == nullptr) {
            throw UsageError("no command given", nullptr);
        }
        const Command& command = *line_.command;
        // The parser enforces the fewest operands after the loop, because operands can come before
        // and after options.
        if (line_.operands.size() < command.minOperands) {
            throw UsageError(std::string(command.name) + " needs " + command.operands, &command);
        }
        return line_;
    }

private:
    void operand(const std::string& word) {
        // Only the first operand names the command; an unknown name is thrown at once, with a
        // suggestion.
        if (line_.command == nullptr) {
            line_.command = findCommand(word);
            if (line_.command == nullptr) {
                throw unknownCommand(word);
            }
            return;
        }
        // Reaching maxOperands refuses the next operand: check takes at most one, so "check a b"
        // is refused at 'b', naming FILE.
        if (line_.operands.size() == line_.command->maxOperands) {
            throw UsageError(std::string(line_.command->name) +
                                 (line_.command->maxOperands == 0
                                      ? " takes no operand"
                                      : std::string(" takes ") + line_.command->operands) +
                                 ": '" + word + "' is one too many",
                             line_.command);
        }
        line_.operands.push_back(word);
    }

    // Before the command word only global options exist, so "-n 5 log" fails on -n. The command's
    // own options come first, so a lookup finds them before a global one of the same name.
    std::vector<const Option*> available() const {
        std::vector<const Option*> options = globalOptions();
        if (line_.command != nullptr) {
            options.insert(options.begin(), line_.command->options.begin(),
                           line_.command->options.end());
        }
        return options;
    }

    [[noreturn]] void unknownOption(const std::string& word) const {
        std::vector<std::string> names;
        for (const Option* option : available()) {
            names.push_back(std::string("--") + option->longName);
        }
        // Only long names get a suggestion; a single unknown letter gets none.
        const std::string meant = word.compare(0, 2, "--") == 0 ? nearestWord(word, names) : "";
        std::string message = "unknown option '" + word + "'";
        if (line_.command != nullptr) {
            message += " for " + std::string(line_.command->name);
        }
        if (!meant.empty()) {
            message += "; did you mean '" + meant + "'?";
        }
        throw UsageError(message, line_.command);
    }

    void longOption(const std::string& word) {
        const std::size_t equals = word.find('=');
        // Takes the name between "--" and "=": "--wait=5" gives "wait", and "--json" gives "json".
        const std::string name = word.substr(2, equals == std::string::npos ? equals : equals - 2);
        const auto options = available();
        const auto found = std::find_if(options.begin(), options.end(),
                                        [&name](const Option* o) { return name == o->longName; });
        if (found == options.end()) {
            // unknownOption always throws, so `found` is a real option below.
            unknownOption(word.substr(0, equals));
        }
        const Option& option = **found;
        // "--opt=value" always supplies the value, even for an option whose value may be left out;
        // a flag given "=" is refused.
        if (equals != std::string::npos) {
            if (option.valueName == nullptr) {
                throw UsageError("--" + name + " takes no value", line_.command);
            }
            give(option, word.substr(equals + 1));
        } else {
            takeValue(option);
        }
    }

    void shortOptions(const std::string& word) {
        // Bundled letters are looked up one by one: "-vq" gives --verbose, then --quiet.
        for (std::size_t i = 1; i < word.size(); ++i) {
            const auto options = available();
            const auto found = std::find_if(options.begin(), options.end(), [&](const Option* o) {
                return o->shortName == word[i];
            });
            if (found == options.end()) {
                unknownOption(std::string("-") + word[i]);
            }
            const Option& option = **found;
            // A letter that takes a value uses the rest of the word as it ("-CDIR"). Otherwise,
            // takeValue reads the next word.
            if (option.valueName != nullptr && i + 1 < word.size()) {
                give(option, word.substr(i + 1));  // -CDIR
                return;
            }
            takeValue(option);
        }
    }

    // The value after the option's word, if it takes one.
    void takeValue(const Option& option) {
        if (option.valueName == nullptr) {
            give(option, "");
        } else if (option.implicitValue != nullptr) {
            // An optional value is taken from the next word only when it looks like a number:
            // "--wait 5" takes 5, while "--wait log" leaves "log" as an operand and uses the
            // default.
            const bool follows = next_ < words_.size() && looksLikeNumber(words_[next_]);
            give(option, follows ? words_[next_++] : option.implicitValue);
        } else if (next_ < words_.size()) {
            give(option, words_[next_++]);
        } else {
            // The message names the long form even when the option was typed by its letter.
            throw UsageError(std::string("--") + option.longName + " needs " + option.valueName,
                             line_.command);
        }
    }

    void give(const Option& option, const std::string& value) {
        const std::string name = option.longName;
        // Setting these here makes the parse loop stop after this option.
        if (name == "help") {
            line_.help = true;
        } else if (name == "version") {
            line_.version = true;
        }
        // A refuse function returns "" for a value it accepts, and otherwise the words the message
        // uses.
        if (option.refuse != nullptr) {
            const std::string why = option.refuse(value);
            if (!why.empty()) {
                throw UsageError("--" + name + " " + why + ", not '" + value + "'", line_.command);
            }
        }
        // Repeats are kept in order, so -C given twice holds both folders, and value() returns the
        // last.
        line_.given[name].push_back(value);
    }

    const std::vector<std::string>& words_;
    std::size_t next_ = 0;
    ParsedLine line_;
};

}  // namespace

std::string ParsedLine::value(const std::string& option) const {
    const auto found = given.find(option);
    // A flag's value is "" too, so this result cannot tell an absent option from a given flag.
    return found == given.end() ? std::string() : found->second.back();
}

ParsedLine parseCommandLine(const std::vector<std::string>& words) {
    return Parser(words).parse();
}

// Matching is exact and case-sensitive: "Status" is not found, and goes to unknownCommand for a
// suggestion.
const Command* findCommand(const std::string& name) {
    for (const Command& command : commands()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// Returns the error instead of throwing it, so each caller throws it in its own place.
UsageError unknownCommand(const std::string& name) {
    std::vector<std::string> names;
    for (const Command& command : commands()) {
        names.emplace_back(command.name);
    }
    const std::string meant = nearestWord(name, names);
    return UsageError(
        "unknown command '" + name + "'" + (meant.empty() ? "" : "; did you mean '" + meant + "'?"),
        nullptr);
}

// Lists only the command's own options; the global ones are covered by the "[OPTIONS]" of the
// usage line.
std::string synopsis(const Command& command) {
    std::string text = command.name;
    for (const Option* option : command.options) {
        text += std::string(" [--") + option->longName + valueSuffix(*option) + "]";
    }
    // An empty operands string means the command takes none, and nothing is appended.
    if (*command.operands != '\0') {
        text += std::string(" ") + command.operands;
    }
    return text;
}

// A null command gives the tool's own help: the command list, the exit statuses and a pointer to
// per-command help.
std::string helpText(const Command* command) {
    std::string text;
    std::vector<std::pair<std::string, std::string>> options;
    if (command != nullptr) {
        text += "Usage: orvo-rtdctl [OPTIONS] " + synopsis(*command) + "\n\n";
        text += wrap(command->description, 0);
        for (const Option* option : command->options) {
            options.emplace_back(optionLabel(*option), option->description);
        }
    } else {
        text += "Usage: orvo-rtdctl [OPTIONS] COMMAND [ARGUMENTS]\n\n";
        text += wrap(
            "Shows, starts and stops the RTD server and checks the RTD module's settings, "
            "through the installed module, as the editor does. The server is found through a "
            "key file in the working folder: run this in the editor's working folder, or name "
            "that folder with -C.",
            0);
        text += "\nCommands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        for (const Command& each : commands()) {
            rows.emplace_back(each.name, each.summary);
        }
        text += table(rows);
    }
    // The global options follow the command's own in both forms, under one Options heading.
    for (const Option* option : globalOptions()) {
        options.emplace_back(optionLabel(*option), option->description);
    }
    text += "\nOptions:\n" + table(options);
    if (command == nullptr) {
        text += "\n" + wrap(
                           "Exit status: 0 success; 1 failure; 2 command line not understood; 3 "
                           "not running (status) or not reached in time (--wait); 4 status "
                           "unknown (status).",
                           0);
        text += "Run 'orvo-rtdctl help COMMAND' for a command's own options.\n";
    }
    return text;
}

}  // namespace RtdCtl
}  // namespace Orvo
