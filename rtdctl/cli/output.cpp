/*
 * Writes the tool's results and diagnostics. guardStandardStreams records which of descriptors 0
 * to 2 were closed at start, and print and printError check those flags and the quiet switch
 * before each write. Output keeps the first write error, drops every later print and lets the
 * caller report that error. JSON comes from the library's dump, with a hand-written compact form
 * as the fallback that turns each non-UTF-8 byte into a lone low surrogate. The JSON writer and
 * escapeControls share utf8Length, so they agree on which bytes are valid UTF-8.
 */
#include "rtdctl/cli/output.h"

#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Orvo {
namespace RtdCtl {
namespace {

// Indexed by descriptor and set by guardStandardStreams; stdoutWasClosed and stderrWasClosed read
// it.
bool closedAtStart[3] = {false, false, false};
// Set by beQuiet; print and printError check it on every call.
bool quiet = false;

// The length of the UTF-8 character at `at`, or 0 when the bytes there are none (overlong
// forms, surrogates and code points past U+10FFFF included).
std::size_t utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    // Every ASCII byte, NUL included, is a character of one byte.
    if (first < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // 0xC0 and 0xC1 fall through to the refusal, because they only begin overlong two-byte forms;
    // so do continuation bytes used as a first byte and 0xF5 and above.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        // Narrowing the second byte refuses overlong forms after E0 (it must be A0 to BF) and
        // surrogates after ED (80 to 9F, since ED A0 to ED BF encode U+D800 to U+DFFF).
        low = first == 0xE0 ? 0xA0 : low;
        high = first == 0xED ? 0x9F : high;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        // F0 needs 90 to BF, which refuses overlong forms, and F4 needs 80 to 8F: F4 90 80 80
        // would be U+110000 and is refused.
        low = first == 0xF0 ? 0x90 : low;
        high = first == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    // The length is checked before any byte is read, so a sequence cut off at the end of the text
    // gives 0 instead of reading past it.
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    // The bytes after the second only need the continuation pattern 10xxxxxx.
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

// Characters past ASCII that change how a terminal goes on: U+0080 to U+009F, which it may
// take for ESC sequences, and the bidirectional embeddings, overrides and isolates (U+202A to
// U+202E, U+2066 to U+2069), which reorder what follows, so that a name shows as another.
bool drivesTheTerminal(std::string_view character) {
    const auto byte = [&character](std::size_t i) {
        return static_cast<unsigned char>(character[i]);
    };
    // C2 80 to C2 9F encode U+0080 to U+009F.
    if (character.size() == 2) {
        return byte(0) == 0xC2 && byte(1) < 0xA0;
    }
    // E2 80 AA to AE encode U+202A to U+202E, and E2 81 A6 to A9 encode U+2066 to U+2069.
    return character.size() == 3 && byte(0) == 0xE2 &&
           ((byte(1) == 0x80 && byte(2) >= 0xAA && byte(2) <= 0xAE) ||
            (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9));
}

void appendHex(std::string& text, const char* prefix, unsigned char byte) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%s%02x", prefix, byte);
    text += hex;
}

void appendJsonString(std::string_view value, std::string& text) {
    text += '"';
    for (std::size_t at = 0; at < value.size();) {
        const auto c = static_cast<unsigned char>(value[at]);
        const std::size_t length = utf8Length(value, at);
        if (length == 0) {
            appendHex(text, "\\udc", c);
            ++at;
            continue;
        }
        // Valid multibyte characters go out unescaped, which JSON allows.
        if (length > 1) {
            text.append(value.substr(at, length));
            at += length;
            continue;
        }
        switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\b':
                text += "\\b";
                break;
            case '\f':
                text += "\\f";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                if (c < 0x20) {
                    appendHex(text, "\\u00", c);
                } else {
                    text += static_cast<char>(c);
                }
        }
        ++at;
    }
    text += '"';
}

// As dump() writes a document compactly, with the strings as appendJsonString writes them.
void appendJson(const nlohmann::json& value, std::string& text) {
    // Keys and string values go through appendJsonString; numbers, booleans and null come from
    // dump(), because their text has no strings in it.
    switch (value.type()) {
        case nlohmann::json::value_t::object: {
            text += '{';
            for (auto member = value.begin(); member != value.end(); ++member) {
                text += member == value.begin() ? "" : ",";
                appendJsonString(member.key(), text);
                text += ':';
                appendJson(member.value(), text);
            }
            text += '}';
            break;
        }
        case nlohmann::json::value_t::array:
            text += '[';
            for (auto element = value.begin(); element != value.end(); ++element) {
                text += element == value.begin() ? "" : ",";
                appendJson(*element, text);
            }
            text += ']';
            break;
        case nlohmann::json::value_t::string:
            appendJsonString(value.get_ref<const std::string&>(), text);
            break;
        default:
            text += value.dump();
    }
}

}  // namespace

void guardStandardStreams() {
    for (int fd = 0; fd < 3; ++fd) {
        // Only EBADF counts as closed. The descriptors are checked in order 0, 1, 2, so when 0 and
        // 1 are both closed the first open takes 0 and the second takes 1.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            closedAtStart[fd] = true;
            // open() returns the lowest free descriptor: this one.
            ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        }
    }
}

void beQuiet() {
    quiet = true;
}

bool stdoutWasClosed() {
    return closedAtStart[1];
}

bool stderrWasClosed() {
    return closedAtStart[2];
}

void Output::print(const std::string& text) {
    // After a failed write, or once -q is on, nothing more is written, and error_ keeps the first
    // failure.
    if (error_ != 0 || quiet) {
        return;
    }
    // A standard output that was closed at start counts as failed with EBADF even though /dev/null
    // now stands there, so the caller reports the loss of the results instead of losing them
    // silently.
    error_ = stdoutWasClosed() ? EBADF : RTD::writeAll(STDOUT_FILENO, text.data(), text.size());
}

void Output::printJson(const nlohmann::json& document) {
    // The count goes up before print, so printedDocument is true even when quiet or after a failed
    // write.
    ++documents_;
    std::string text = jsonText(document);  // a document of records can be tens of MB: no copy
    text += '\n';
    print(text);
}

std::string jsonText(const nlohmann::json& document) {
    try {
        // dump throws type_error on a string that is not valid UTF-8, which sends the document to
        // the hand-written form.
        return document.dump();
    } catch (const nlohmann::json::type_error&) {
        // Bytes that are not UTF-8 somewhere: written by hand, each kept.
        std::string text;
        appendJson(document, text);
        return text;
    }
}

std::size_t appendEscaped(std::string_view text, std::size_t at, std::string& safe,
                          bool keepLineEnds) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = utf8Length(text, at);
    // Such a character is escaped one byte at a time and reports 1. For U+202E (E2 80 AE) this
    // call writes "\xe2"; on the next two calls 80 and AE, seen as lead bytes, decode to nothing
    // and become "\x80" and "\xae".
    if (length == 0 || (length > 1 && drivesTheTerminal(text.substr(at, length)))) {
        appendHex(safe, "\\x", c);
        return 1;
    }
    if (length > 1) {
        safe.append(text.substr(at, length));
    } else if (c == 0x1b) {
        safe += "\\e";
    } else if ((c < 0x20 || c == 0x7f) && c != '\t' && !(keepLineEnds && c == '\n')) {
        appendHex(safe, "\\x", c);
    } else {
        safe += static_cast<char>(c);
    }
    return length;
}

std::string escapeControls(std::string_view text, bool keepLineEnds) {
    std::string safe;
    safe.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // Printable ASCII, tabs and kept line ends go as they are, a run at a time.
        std::size_t end = at;
        // Stops at a control byte or any byte of 0x7f and up; appendEscaped then handles exactly
        // one character before the next run.
        while (end < text.size()) {
            const auto c = static_cast<unsigned char>(text[end]);
            if ((c < 0x20 || c >= 0x7f) && c != '\t' && !(keepLineEnds && c == '\n')) {
                break;
            }
            ++end;
        }
        safe.append(text, at, end - at);
        at = end;
        if (at < text.size()) {
            at += appendEscaped(text, at, safe, keepLineEnds);
        }
    }
    return safe;
}

std::string isoTime(double seconds, bool milliseconds) {
    // floor rather than truncation, so a negative time rounds down to the earlier second and the
    // fraction stays positive: -0.25 gives whole -1 and fraction 0.75.
    const double whole = std::floor(seconds);
    const auto time = static_cast<std::time_t>(whole);
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[64];
    std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    if (milliseconds) {
        // Rounded to the nearest thousandth but capped at 999, so a fraction of .9996 prints as
        // .999 and never as a fourth digit.
        const int thousandths = std::min(999, static_cast<int>((seconds - whole) * 1000 + 0.5));
        length += static_cast<std::size_t>(
            std::snprintf(text + length, sizeof text - length, ".%03d", thousandths));
    }
    // tm_gmtoff is seconds east of UTC: 3600 gives 60 minutes, printed "+01:00", and -16200 gives
    // 270 minutes, printed "-04:30".
    const long offset = local.tm_gmtoff;
    const long minutes = std::labs(offset) / 60;
    std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld", offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}

void printError(const std::string& text) {
    // A standard error that was closed at start is never written to, although /dev/null now stands
    // there.
    if (!stderrWasClosed() && !quiet) {
        RTD::writeAll(STDERR_FILENO, text.data(), text.size());
    }
}

bool colourOnStandardError() {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // Every condition must hold for colour: stderr open from the start, a terminal, NO_COLOR unset
    // or empty, and TERM not "dumb".
    return !stderrWasClosed() && ::isatty(STDERR_FILENO) == 1 &&
           (noColour == nullptr || *noColour == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

void complain(const std::string& text) {
    // It names paths and quotes files: none of it may drive the terminal.
    printError("orvo-rtdctl: " + escapeControls(text, true) + "\n");
}

std::string span(long long seconds) {
    // For 93784 seconds: days 1, hours 2, minutes 3, giving "1 day 2h". Seconds show only under an
    // hour: 725 gives "12min 5s".
    const long long days = seconds / 86400;
    const long long hours = seconds % 86400 / 3600;
    const long long minutes = seconds % 3600 / 60;
    if (days > 0) {
        return std::to_string(days) + (days == 1 ? " day " : " days ") + std::to_string(hours) +
               "h";
    }
    if (hours > 0) {
        return std::to_string(hours) + "h " + std::to_string(minutes) + "min";
    }
    if (minutes > 0) {
        return std::to_string(minutes) + "min " + std::to_string(seconds % 60) + "s";
    }
    return std::to_string(seconds) + "s";
}

std::string shellWord(const std::string& word) {
    // A word made only of these characters stays bare; an empty word is quoted as '' so that it
    // stays one argument.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                               "@%+=:,./_-") == std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        // Inside single quotes only the quote itself is special, so each one closes the quote,
        // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace RtdCtl
}  // namespace Orvo
