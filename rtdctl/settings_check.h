// Checking a settings file with the module's own loading code, in words an administrator can
// act on.
#pragma once

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace Orvo {
namespace RtdCtl {

struct SettingsCheck {
    /// False when the module would fail to load the file (every request would then answer
    /// "Failed get settings.").
    bool valid = true;
    /// Why loading fails: "listenPort: expected a number or a boolean, found a string".
    std::vector<std::string> errors;
    /// What loads but is almost certainly a mistake: "listenPort: 65536 is out of range and
    /// is read as 0".
    std::vector<std::string> warnings;
    /// The settings the module would run with, when valid.
    nlohmann::json values;
};

/// Checks `file` as the module would load it. Reads the file only: a missing file is not
/// written (the module would write the defaults there on its first request).
SettingsCheck checkSettingsFile(const boost::filesystem::path& file);

/// The settings one "key: value" a line, in the order the module writes them:
///   RTDserverHost: localhost
std::string describeSettings(const nlohmann::json& settings);

}  // namespace RtdCtl
}  // namespace Orvo
