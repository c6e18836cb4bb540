#include "rtd/settings/settings.h"

#include "rtd/logging/log.h"
#include "rtd/settings/fstools.h"
#include "rtd/settings/setting_keys.h"

#include <boost/filesystem/operations.hpp>

#include <cstdlib>
#include <vector>

namespace Orvo {
namespace RTD {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;

constexpr const char* kSettingsFileName = "OrvoRTD_settings.json";

}  // namespace

fs::path getEditorSettingsHomePath() {
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / ".Orvo" / "editor";
}

fs::path getEditorSettingsFile() {
    return getEditorSettingsHomePath() / kSettingsFileName;
}

std::string untrustedSettingsLocation(const fs::path&) {
    return {};  // not checked yet
}

OrvoRTDSettings& OrvoRTDSettings::instance() {
    // Every request comes here: the path is built only when it is logged or loaded.
    LOG_INFO << "Read config file " << getEditorSettingsFile();
    // A constructor that throws leaves this unbuilt; the next call tries again. Never
    // destroyed: a host may send requests while it exits.
    static OrvoRTDSettings& settings = *new OrvoRTDSettings(getEditorSettingsFile());
    return settings;
}

OrvoRTDSettings::OrvoRTDSettings(fs::path settingsFile)
    : settingsFilePath(std::move(settingsFile)) {
    if (!fs::exists(settingsFilePath)) {
        save();
        return;
    }
    std::vector<char> content;
    if (fstools::readFileToVector(settingsFilePath, content)) {
        from_json(json::parse(content.begin(), content.end()), *this);
    }
    for (const SettingKey& key : kSettingKeys) {
        if (key.logLabel != nullptr) {
            LOG_INFO << key.logLabel << settingText(key, *this);
        }
    }
}

void OrvoRTDSettings::save() const {
    fstools::saveStringToFile(settingsFilePath, json(*this).dump());
}

void from_json(const json& j, OrvoRTDSettings& s) {
    if (!j.is_object()) {
        return;
    }
    for (const SettingKey& key : kSettingKeys) {
        const auto it = j.find(key.name);
        if (it != j.end()) {
            readSetting(key, *it, s);
        }
    }
}

void to_json(json& j, const OrvoRTDSettings& s) {
    j = json::object();
    for (const SettingKey& key : kSettingKeys) {
        j[key.name] = settingJson(key, s);
    }
}

}  // namespace RTD
}  // namespace Orvo
