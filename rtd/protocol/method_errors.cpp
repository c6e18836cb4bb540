/*
 * Turns method errors into their exact reply words and back again. errorText visits the variant
 * with Words, joining fixed fragments with program paths, process ids and the system's error
 * messages. parseMethodError tests the fixed texts first, then each prefixed or suffixed shape,
 * reading the program, pid or error number back out, and last a bare system message. Both
 * directions share the same fragments, so changing one changes what is written and what is
 * recognised alike.
 */
#include "rtd/protocol/method_errors.h"

#include <charconv>
#include <system_error>

namespace Orvo {
namespace RTD {
namespace protocol {
namespace {

constexpr std::string_view kFailedGetSettings = "Failed get settings.";
constexpr std::string_view kNotStarted = "RTD client not started.";
constexpr std::string_view kFilePrefix = "File ";
constexpr std::string_view kNotFound = "not found.";
constexpr std::string_view kStarted = "is started (pid=";
constexpr std::string_view kFailedToStart = "Failed to start ";
constexpr std::string_view kBusy = ": another start in this working folder is under way";
constexpr std::string_view kKeyFile = ": the key file ";
constexpr std::string_view kInvalidPid = "Invalid RTD server process id ";
constexpr std::string_view kProcess = "Process ";
constexpr std::string_view kNotServer = " is not the RTD server.";
// Error numbers the system has words for (Linux stops at 133, EHWPOISON).
constexpr int kLastErrorNumber = 200;

// std::system_category's message for the number. errorText, trailingErrorNumber and the final loop
// of parseMethodError all rely on this one source.
std::string systemWords(int error) {
    return std::system_category().message(error);
}

// substr clamps to the text's length, so a head longer than the text simply compares unequal.
bool startsWith(std::string_view text, std::string_view head) {
    return text.substr(0, head.size()) == head;
}

// The size test must come first: when the tail is longer than the text, text.size() - tail.size()
// would wrap around.
bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A whole decimal number, possibly negative: "731", "-1".
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    // from_chars accepts a leading '-' but no '+' or blank, and it reports values outside int64 as
    // errors.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Trailing characters are refused: "731)" stops at ')' and yields nullopt.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The error number whose words `text` ends with after ": " (the longest match wins, so that
// "Unknown error 200" is not read as a shorter message); sets `words` to where they start.
std::optional<int> trailingErrorNumber(std::string_view text, std::size_t& words) {
    std::optional<int> found;
    std::size_t longest = 0;
    // Each number from 0 to kLastErrorNumber is tried against the text's ending ": <words>", and a
    // longer match replaces a shorter one.
    for (int error = 0; error <= kLastErrorNumber; ++error) {
        const std::string tail = ": " + systemWords(error);
        if (tail.size() > longest && endsWith(text, tail)) {
            longest = tail.size();
            found = error;
        }
    }
    // With no match, longest stays 0 and words becomes the whole length; callers use words only
    // when a number was found.
    words = text.size() - longest;
    return found;
}

// There is one call operator per MethodError alternative, so std::visit fails to compile if an
// alternative is added without its words.
struct Words {
    std::string operator()(const FailedGetSettings&) const {
        return std::string(kFailedGetSettings);
    }
    std::string operator()(const ProgramMissing& e) const {
        return std::string(kFilePrefix) + e.program + std::string(kNotFound);
    }
    std::string operator()(const AlreadyStarted& e) const {
        return e.program + std::string(kStarted) + std::to_string(e.pid) + ")";
    }
    std::string operator()(const LaunchFailed& e) const {
        return std::string(kFailedToStart) + e.program + ": " + systemWords(e.error);
    }
    std::string operator()(const StartBusy& e) const {
        return std::string(kFailedToStart) + e.program + std::string(kBusy);
    }
    std::string operator()(const KeyFileRefused& e) const {
        return std::string(kFailedToStart) + e.program + ": " + e.reason;
    }
    std::string operator()(const NotStarted&) const { return std::string(kNotStarted); }
    std::string operator()(const InvalidPid& e) const {
        return std::string(kInvalidPid) + std::to_string(e.pid) + ".";
    }
    std::string operator()(const NotServer& e) const {
        return std::string(kProcess) + std::to_string(e.pid) + std::string(kNotServer);
    }
    std::string operator()(const SystemError& e) const { return systemWords(e.error); }
};

}  // namespace

std::string errorText(const MethodError& error) {
    return std::visit(Words{}, error);
}

std::optional<MethodError> parseMethodError(std::string_view message) {
    if (message == kFailedGetSettings) {
        return FailedGetSettings{};
    }
    if (message == kNotStarted) {
        return NotStarted{};
    }
    // Three shapes share the "Failed to start " prefix. The busy text and the key-file text have
    // fixed tails, so they are tried before falling back to trailing system words.
    if (startsWith(message, kFailedToStart)) {
        const std::string_view rest = message.substr(kFailedToStart.size());
        // The second test demands a nonempty program in front of the busy tail.
        if (endsWith(rest, kBusy) && rest.size() > kBusy.size()) {
            return StartBusy{std::string(rest.substr(0, rest.size() - kBusy.size()))};
        }
        // at > 0 demands a program before ": the key file ".
        if (const std::size_t at = rest.find(kKeyFile); at != std::string_view::npos && at > 0) {
            // Skipping only the two characters of ": " keeps "the key file " at the start of
            // reason, as errorText writes it back.
            return KeyFileRefused{std::string(rest.substr(0, at)),
                                  std::string(rest.substr(at + 2))};
        }
        std::size_t words = 0;
        // For "Failed to start /p: Permission denied", rest is "/p: Permission denied", words is 2
        // and the program is "/p". words > 0 refuses a text with no program.
        if (const auto error = trailingErrorNumber(rest, words); error && words > 0) {
            return LaunchFailed{std::string(rest.substr(0, words)), *error};
        }
    }
    // The size test demands at least one character of program between the prefix and "not found.".
    if (startsWith(message, kFilePrefix) && endsWith(message, kNotFound) &&
        message.size() > kFilePrefix.size() + kNotFound.size()) {
        return ProgramMissing{std::string(message.substr(
            kFilePrefix.size(), message.size() - kFilePrefix.size() - kNotFound.size()))};
    }
    // The text between the prefix and the final '.' must be a whole number, so "-1" is read, but
    // "1x" and an empty id are not.
    if (startsWith(message, kInvalidPid) && endsWith(message, ".")) {
        if (const auto pid = number(
                message.substr(kInvalidPid.size(), message.size() - kInvalidPid.size() - 1))) {
            return InvalidPid{*pid};
        }
    }
    if (startsWith(message, kProcess) && endsWith(message, kNotServer)) {
        if (const auto pid = number(message.substr(
                kProcess.size(), message.size() - kProcess.size() - kNotServer.size()))) {
            return NotServer{*pid};
        }
    }
    // The already-started shape is tried late because its only fixed part is in the middle. rfind
    // takes the last "is started (pid=", so a program path that contains that phrase still splits
    // correctly.
    if (endsWith(message, ")")) {
        const std::size_t at = message.rfind(kStarted);
        if (at != std::string_view::npos && at > 0) {
            const std::size_t digits = at + kStarted.size();
            // For "/pis started (pid=731)", at is 2, digits is 18, and the 3 characters before ')'
            // give 731.
            if (const auto pid = number(message.substr(digits, message.size() - digits - 1))) {
                return AlreadyStarted{std::string(message.substr(0, at)), *pid};
            }
        }
    }
    // Last, an exact match with some number's system words, 0 included. Each call builds up to 201
    // messages anew.
    for (int error = 0; error <= kLastErrorNumber; ++error) {
        if (message == systemWords(error)) {
            return SystemError{error};
        }
    }
    return std::nullopt;
}

}  // namespace protocol
}  // namespace RTD
}  // namespace Orvo
