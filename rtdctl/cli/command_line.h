// The command line's grammar over a table of commands and options (the tool's is
// rtdctl/command_table.cpp): the args parser, its help, did-you-mean and dispatch are all built
// from the table, and the manual page and completion are tested against it.
#pragma once

#include <any>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

struct Invocation;

/// What a word given to an option reads as: its value, or why it is refused ("takes a count":
/// the refusal reads "--lines takes a count, not 'ten'") and what the refusal adds after the
/// word ("; did you mean 'debug'?").
template <typename T>
struct Reading {
    std::optional<T> value;
    std::string why;
    std::string hint;

    static Reading refused(std::string why, std::string hint = "") {
        return {std::nullopt, std::move(why), std::move(hint)};
    }
};

/// An option of the table, whatever its value: its names, its help and how a word given to it
/// reads. Declared with Flag and Valued below, whose builders name each part.
struct Option {
    /// 'C' for -C, or 0.
    char shortName = 0;
    /// "working-folder" for --working-folder.
    std::string longName;
    /// "DIR"; "" for a flag.
    std::string valueName;
    /// For a value that may be left out: the value it then has (--wait alone: the default wait).
    /// Such a value comes after '=' or as the next word, unless that word looks like an option.
    std::optional<std::string> implicitValue;
    std::string description;
    /// A word given to it, read: the value held (a T of Valued<T>), or why not. None for a flag.
    std::function<Reading<std::any>(const std::string& word)> read;
};

/// The builders both kinds of option share: each returns a copy with one part named.
template <typename Self>
struct OptionBuilder : Option {
    Self letter(char name) const {
        return with([name](Option& o) { o.shortName = name; });
    }
    Self help(std::string text) const {
        return with([&text](Option& o) { o.description = std::move(text); });
    }

protected:
    template <typename Change>
    Self with(Change change) const {
        Self copy = static_cast<const Self&>(*this);
        change(copy);
        return copy;
    }
};

/// An option without a value: Flag("json").help("...").
struct Flag : OptionBuilder<Flag> {
    explicit Flag(std::string name) { longName = std::move(name); }
};

/// An option with a value of type T, which `reader` makes of the word given:
///   Valued<double>("timeout", "SECONDS", readSeconds).help("...")
/// The parsed line holds the value read (ParsedLine::get).
template <typename T>
struct Valued : OptionBuilder<Valued<T>> {
    Valued(std::string name, std::string value,
           std::function<Reading<T>(const std::string&)> reader) {
        this->longName = std::move(name);
        this->valueName = std::move(value);
        this->read = [reader = std::move(reader)](const std::string& word) {
            Reading<T> reading = reader(word);
            return Reading<std::any>{
                reading.value ? std::optional<std::any>(*reading.value) : std::nullopt, reading.why,
                reading.hint};
        };
    }
    /// The value it has when given without one.
    Valued orAlone(std::string word) const {
        return this->with([&word](Option& o) { o.implicitValue = std::move(word); });
    }
};

/// Any word, as it is.
inline Reading<std::string> anyWord(const std::string& word) {
    return {word, "", ""};
}

/// The shape of a command's --json document, the same in every outcome: an object with these
/// keys ("error" among them, null on success), or an array of such objects (a failure: one whose
/// other keys are null).
struct DocumentShape {
    bool array = false;
    std::vector<std::string> keys;
};

class ParsedLine;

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

/// What the command line asked for: each option given, its values read once.
class ParsedLine {
public:
    const Command* command = nullptr;
    std::vector<std::string> operands;
    bool help = false;
    bool version = false;

    bool has(const Option& option) const { return given_.count(option.longName) != 0; }
    /// The last value given, or none.
    template <typename T>
    std::optional<T> get(const Valued<T>& option) const {
        const auto found = given_.find(option.longName);
        if (found == given_.end()) {
            return std::nullopt;
        }
        return std::any_cast<T>(found->second.back());
    }
    /// Every value given, in order.
    template <typename T>
    std::vector<T> every(const Valued<T>& option) const {
        std::vector<T> values;
        const auto found = given_.find(option.longName);
        if (found != given_.end()) {
            for (const std::any& value : found->second) {
                values.push_back(std::any_cast<T>(value));
            }
        }
        return values;
    }
    /// `option` as given with `value` (none for a flag).
    void give(const Option& option, std::any value = {}) {
        given_[option.longName].push_back(std::move(value));
    }

private:
    // By long name: a command's options and the global ones have one each.
    std::map<std::string, std::vector<std::any>> given_;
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
