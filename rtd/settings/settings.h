// The module's settings: $HOME/.Orvo/editor/OrvoRTD_settings.json, loaded once per process.
#pragma once

#include "rtd/settings/severity_names.h"

#include <boost/filesystem/path.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace Orvo {
namespace RTD {

/// The settings folder: $HOME/.Orvo/editor, or /tmp/.Orvo/editor without HOME. Creates nothing.
boost::filesystem::path getEditorSettingsHomePath();
/// The settings file the module reads: getEditorSettingsHomePath() / "OrvoRTD_settings.json".
boost::filesystem::path getEditorSettingsFile();

/// Why the module will neither read nor create `file`: a folder on its way (its parent and the
/// parent's parent, ".Orvo/editor" and ".Orvo" for the module's own file) or the file itself
/// belongs to another user than this one or root, or others may write it:
///   "/tmp/.Orvo/editor belongs to user 1001"; "" when all is this user's own.
std::string untrustedSettingsLocation(const boost::filesystem::path& file);

class OrvoRTDSettings {
public:
    /// The process-wide settings, loaded from the settings folder on the first call. A failed
    /// load throws (JSON or file-system error) and the next call tries again.
    static OrvoRTDSettings& instance();

    /// The defaults, loaded from nowhere.
    OrvoRTDSettings() = default;
    /// Loads `settingsFile`, or writes the default file when there is none. A location of
    /// another user (untrustedSettingsLocation) is neither read nor written: the defaults.
    explicit OrvoRTDSettings(boost::filesystem::path settingsFile);

    /// Writes the settings as the whole file, compact and with keys in byte order.
    void save() const;

    Severity logLevel = Severity::info;
    std::string listenHost = "localhost";
    std::uint16_t listenPort = 1234;
    bool useJSONtoRTD = false;
    std::string RTDserverHost = "localhost";
    std::uint16_t RTDserverPort = 50251;
    std::uint32_t ReadTime_ms = 3000;
    boost::filesystem::path settingsFilePath;
};

/// Reads the keys `j` has; leaves the others. A value of a type not accepted throws a type error.
void from_json(const nlohmann::json& j, OrvoRTDSettings& settings);
void to_json(nlohmann::json& j, const OrvoRTDSettings& settings);

}  // namespace RTD
}  // namespace Orvo
