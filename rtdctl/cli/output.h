// The tool's own output. Standard output carries the results, standard error the diagnostics;
// a result that cannot be written is a failure the caller reports, never silence:
//   orvo-rtdctl version >/dev/full   => "orvo-rtdctl: cannot write standard output: No space
//                                        left on device", exit status 1
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace Orvo {
namespace RtdCtl {

/// Puts /dev/null on each of the standard descriptors 0, 1 and 2 that is closed, so that no
/// file the tool or the module opens later lands there (a log opened on 1 would receive the
/// tool's results). Call first thing in main; remembers which were closed.
void guardStandardStreams();

class Output {
public:
    /// Writes all of `text` to standard output. After the first failure nothing more is
    /// written; the failure is kept for failed().
    void print(const std::string& text);
    /// One JSON document, compact, on one line (jsonText).
    void printJson(const nlohmann::json& document);
    /// Whether a JSON document was printed (or would have been, when quiet).
    bool printedDocument() const { return documents_ > 0; }
    /// The error number of the first failed write (EBADF when standard output was closed),
    /// or 0.
    int failed() const { return error_; }

private:
    int error_ = 0;
    int documents_ = 0;
};

/// From now on nothing is written to standard output or standard error: the exit status is
/// the answer (-q).
void beQuiet();

/// Writes "orvo-rtdctl: TEXT" and a line end to standard error, TEXT's control characters
/// escaped (escapeControls) but for its line ends.
void complain(const std::string& text);
/// Writes the text as it stands to standard error.
void printError(const std::string& text);

/// Whether diagnostics on standard error get colours: only on a terminal, and not with
/// NO_COLOR set (to anything but "") nor TERM=dumb.
bool colourOnStandardError();

/// A span of seconds as systemctl writes it: "45s", "12min 5s", "2h 3min", "3 days 4h".
std::string span(long long seconds);

/// A document as one compact line. Bytes of a string that are not UTF-8 come out as lone low
/// surrogates, one for each byte: "\xff" as "\udcff", as Python's surrogateescape keeps them,
/// so that a path read back from it names the same file.
std::string jsonText(const nlohmann::json& document);

/// Text from a file, a process, a path or a user made safe to print on a terminal, the one
/// escape of every field of every text the tool prints: ESC as "\e", other control characters
/// (C0, DEL and the C1 range's UTF-8), the bidirectional controls (U+202A to U+202E, U+2066 to
/// U+2069) and bytes that are not UTF-8 as "\xHH", one for each byte; tabs stay, and line ends
/// too when `keepLineEnds`. Escaping its result again (with the same `keepLineEnds`) changes
/// nothing.
///   escapeControls("\033]0;title\a") == "\e]0;title\x07"
///   escapeControls("a\u202Eb") == "a\xe2\x80\xaeb"
std::string escapeControls(std::string_view text, bool keepLineEnds = false);
/// escapeControls one character at a time: appends to `safe` what it makes of the character
/// (or the undecodable byte) at `at` of `text`; the number of bytes of `text` that took.
std::size_t appendEscaped(std::string_view text, std::size_t at, std::string& safe,
                          bool keepLineEnds = false);

/// ISO 8601 with the local offset, to the second or the millisecond:
///   isoTime(1765568338.5) == "2026-12-12T20:38:58+01:00"
///   isoTime(1765568338.5, true) == "2026-12-12T20:38:58.500+01:00"
std::string isoTime(double seconds, bool milliseconds = false);

/// Whether the standard descriptor was closed when the tool started.
bool stdoutWasClosed();
bool stderrWasClosed();

/// A word as a shell reads it back: 'it'\''s' where it holds more than letters and such.
std::string shellWord(const std::string& word);

}  // namespace RtdCtl
}  // namespace Orvo
