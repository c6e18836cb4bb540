// Checking a settings file with the module's own loading code, in words an administrator can
// act on, one diagnostic per finding in the form editors and CI read:
//   settings.json:3:5: error: listenPort: expected a number or a boolean, found a string
#pragma once

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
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
};

struct SettingsCheck {
    /// False when the module would fail to load the file (every request would then answer
    /// "Failed get settings." and the server would start with no arguments).
    bool valid = true;
    /// Errors (why loading fails) and warnings (what loads but is almost certainly a
    /// mistake), in the order of the file.
    std::vector<Diagnostic> diagnostics;
    /// The settings the module would run with, when valid.
    nlohmann::json values;

    std::size_t count(Diagnostic::Kind kind) const;
};

/// Checks `file` as the module would load it, reading it only. `moduleFile`: it is the file
/// the module itself reads, which may be missing (the module then writes the defaults there)
/// and whose location must be trusted; any other file must exist.
SettingsCheck checkSettingsFile(const boost::filesystem::path& file, bool moduleFile);

/// "FILE:LINE:COLUMN: error: TEXT", or "FILE: warning: TEXT" without a position; no line end.
std::string formatDiagnostic(const std::string& file, const Diagnostic& diagnostic);

/// The level names of the settings file, by severity: "none", "fatal", ... "verbose".
std::vector<std::string> levelNames();

/// The settings one "key: value" a line, in the order the module writes them:
///   RTDserverHost: localhost
std::string describeSettings(const nlohmann::json& settings);

}  // namespace RtdCtl
}  // namespace Orvo
