// The words of args's parse errors that orvo-rtdctl puts in its own. args throws one type,
// args::ParseError, for each of these and tells them apart only by its English text: the texts
// live here, and tests/rtdctl/args_messages_test.cpp checks that args still writes them.
#pragma once

#include <optional>
#include <string>

namespace Orvo {
namespace RtdCtl {

/// One of args's messages: the text before and after the word it names.
struct ArgsMessage {
    const char* before;
    const char* after;

    /// The word `message` names, if it is this message: "statsu" for "Unknown command: statsu".
    std::optional<std::string> subjectOf(const std::string& message) const {
        const std::string start = before;
        const std::string end = after;
        if (message.size() < start.size() + end.size() ||
            message.compare(0, start.size(), start) != 0 ||
            message.compare(message.size() - end.size(), end.size(), end) != 0) {
            return std::nullopt;
        }
        return message.substr(start.size(), message.size() - start.size() - end.size());
    }
};

/// "Unknown command: statsu"
inline constexpr ArgsMessage kUnknownCommand{"Unknown command: ", ""};
/// "Flag could not be matched: forse" for --forse; "... 'x'", in quotes, for -x.
inline constexpr ArgsMessage kUnknownOption{"Flag could not be matched: ", ""};
/// "Flag 'working-folder' requires an argument but received none"; "Flag 'C' ..." for -C.
inline constexpr ArgsMessage kMissingValue{"Flag '", "' requires an argument but received none"};
/// "Passed an argument into a non-argument flag: json" for --json=1.
inline constexpr ArgsMessage kUnwantedValue{"Passed an argument into a non-argument flag: ", ""};
/// "Passed in argument, but no positional arguments were ready to receive it: b" for
/// "check a b".
inline constexpr ArgsMessage kSurplusOperand{
    "Passed in argument, but no positional arguments were ready to receive it: ", ""};

}  // namespace RtdCtl
}  // namespace Orvo
