#include "rtd/settings/settings.h"

#include "rtd/logging/log.h"
#include "rtd/settings/fstools.h"
#include "rtd/settings/setting_keys.h"

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace Orvo {
namespace RTD {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;

constexpr const char* kSettingsFileName = "OrvoRTD_settings.json";

bool trustedOwner(uid_t owner) {
    return owner == ::geteuid() || owner == 0;
}

// Why `path` is not to be trusted, or "" (also when it is missing or cannot be looked at: then
// reading it fails on its own). A link counts twice: whoever owns the link can point it
// elsewhere, whoever owns what it leads to can change that.
std::string untrustedEntry(const fs::path& path) {
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        return {};
    }
    if (!trustedOwner(entry.st_uid)) {
        return path.string() + " belongs to user " + std::to_string(entry.st_uid);
    }
    if (S_ISLNK(entry.st_mode) && ::stat(path.c_str(), &entry) != 0) {
        return {};  // leads nowhere: nothing is read there, and nothing is created through it
    }
    if (!trustedOwner(entry.st_uid)) {
        return path.string() + " belongs to user " + std::to_string(entry.st_uid);
    }
    // Others may replace what is in a folder they can write, unless its sticky bit (as on
    // /tmp) keeps each one's entries to their owner.
    const bool sticky = S_ISDIR(entry.st_mode) && (entry.st_mode & S_ISVTX) != 0;
    if ((entry.st_mode & S_IWOTH) != 0 && !sticky) {
        return path.string() + " is writable by other users";
    }
    return {};
}

}  // namespace

fs::path getEditorSettingsHomePath() {
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / ".Orvo" / "editor";
}

fs::path getEditorSettingsFile() {
    return getEditorSettingsHomePath() / kSettingsFileName;
}

std::string untrustedSettingsLocation(const fs::path& file) {
    const fs::path folder = file.parent_path();
    for (const fs::path& path : {folder.parent_path(), folder, file}) {
        if (path.empty()) {
            continue;
        }
        if (std::string reason = untrustedEntry(path); !reason.empty()) {
            return reason;
        }
    }
    return {};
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
    // With HOME unset the folder is under /tmp, where any local user could have made it first.
    // Refused like a file that cannot be opened: the defaults, and nothing written there.
    if (const std::string reason = untrustedSettingsLocation(settingsFilePath); !reason.empty()) {
        LOG_ERROR << "Open file: " << settingsFilePath << " fault: " << reason;
    } else if (!fs::exists(settingsFilePath)) {
        // Made, never opened: a link or file put there meanwhile is not written through.
        fstools::createFileWithText(settingsFilePath, json(*this).dump());
        return;
    } else {
        std::vector<char> content;
        if (fstools::readFileToVector(settingsFilePath, content)) {
            from_json(json::parse(content.begin(), content.end()), *this);
        }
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
