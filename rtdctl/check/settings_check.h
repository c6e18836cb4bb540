// Checking a settings file with the module's own loading code, in words an administrator can
// act on, one diagnostic per finding in the form editors and CI read, with the line it is
// about as GCC shows it:
//   settings.json:3:5: error: listenPort: expected a number from 0 to 65535, found a string
//       3 |     "listenPort": "80",
//         |     ^
#pragma once

#include "rtd/settings/settings.h"

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

struct Diagnostic {
    enum class Kind { error, warning };
    Kind kind = Kind::error;
    /// Where the key or the syntax error stands, 1-based; 0 when it is about the whole file.
    std::size_t line = 0;
    std::size_t column = 0;
    /// The key it is about, or "".
    std::string key;
    std::string message;
    /// The text of that line, without its line end; of a long line only the part around the
    /// column, which starts `sourceFrom` bytes into the line.
    std::string source;
    std::size_t sourceFrom = 0;
};

struct SettingsCheck {
    /// False when the check found an error: the module would fail to load the file (every
    /// request would then answer "Failed get settings." and the server would start with no
    /// arguments), would ignore it, or would not use a value as written (a port past 65535, a
    /// level name it does not know, a number that is not whole).
    bool valid = true;
    /// Errors (why loading fails, why the module ignores the file or changes a value) and
    /// warnings (what changes nothing the module does, yet is almost certainly a mistake: an
    /// unknown key, a key given twice), in the order of the file.
    std::vector<Diagnostic> diagnostics;
    /// The settings the module would run with, when valid.
    nlohmann::json values;
    /// What is worth saying that is no finding: "no file yet: the module writes one with the
    /// defaults on its first request".
    std::string note;

    std::size_t count(Diagnostic::Kind kind) const;
};

/// Checks `file` as the module would load it, reading it only. `moduleFile`: it is the file
/// the module itself reads, which may be missing (the module then writes the defaults there);
/// any other file must exist.
SettingsCheck checkSettingsFile(const boost::filesystem::path& file, bool moduleFile);
/// The same from what the module's loader made of `file` already: it is not loaded again.
SettingsCheck checkSettingsFile(const boost::filesystem::path& file, bool moduleFile,
                                const RTD::SettingsLoad& load);

/// The errors of `check` about one value: each value the module will not use as written
/// (read otherwise, or not at all), in the order of the file.
std::vector<Diagnostic> valuesNotAsWritten(const SettingsCheck& check);

/// Those values as --json gives them: [{"key":"listenPort","message":"listenPort: ..."}].
nlohmann::json valuesJson(const std::vector<Diagnostic>& values);

/// Whether `file` is the one the module reads (the same file, or the same path).
bool isModuleSettingsFile(const boost::filesystem::path& file);

/// "FILE:LINE:COLUMN: error: TEXT" and, under it, the line and a caret under the column;
/// "FILE: warning: TEXT" alone without a position. With `colour`, in GCC's colours: the
/// position bold, "error:" red, "warning:" magenta, the caret green. Ends with a line end.
std::string formatDiagnostic(const std::string& file, const Diagnostic& diagnostic,
                             bool colour = false);

/// Why the module runs with the defaults rather than with `file`, as a warning's words:
///   "the RTD module ignores FILE and runs with the defaults: FOLDER belongs to user nobody"
/// "" when it reads the file, when it writes the default file there, and when it fails.
std::string defaultsWarning(const RTD::SettingsLoad& load, const std::string& file);

/// The level names of the settings file, by severity: "none", "fatal", ... "verbose".
std::vector<std::string> levelNames();

/// The level a word names, as `log --level` reads it: a level name, the file's own column
/// ("WARN", "VERB") or syslog's ("warn", "err", "crit", "notice"), in any letter case.
///   levelOfWord("WARN") == Severity::warning, levelOfWord("loud") == std::nullopt
std::optional<RTD::Severity> levelOfWord(const std::string& word);

/// The settings one "key: value" a line, in the order the module writes them:
///   RTDserverHost: localhost
std::string describeSettings(const nlohmann::json& settings);

}  // namespace RtdCtl
}  // namespace Orvo
