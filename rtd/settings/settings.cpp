#include "rtd/settings/settings.h"

#include "rtd/logging/log.h"
#include "rtd/settings/fstools.h"
#include "rtd/settings/setting_keys.h"

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace Orvo {
namespace RTD {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using Load = SettingsLoad::Result;
using Write = DefaultFileWrite::Result;

constexpr const char* kSettingsFileName = "OrvoRTD_settings.json";

// What writeDefaultSettings would come to, found without writing: the nearest folder on the
// way that is there must be one this user may write in.
DefaultFileWrite predictDefaultFileWrite(const fs::path& file) {
    boost::system::error_code error;
    if (fs::exists(fs::symlink_status(file, error))) {
        return {Write::fileNotWritten, "a link that leads nowhere stands in its place"};
    }
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fs::path existing = folder;
    while (!existing.empty() && !fs::exists(fs::status(existing, error))) {
        existing = existing.parent_path();
    }
    if (existing.empty()) {
        existing = ".";
    }
    const Write cannot = existing == folder ? Write::fileNotWritten : Write::folderNotMade;
    if (!fs::is_directory(fs::status(existing, error))) {
        return {cannot, existing.string() + " is not a folder"};
    }
    if (::faccessat(AT_FDCWD, existing.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return {cannot, "cannot write in " + existing.string() + " (" + std::strerror(errno) + ")"};
    }
    return {Write::written, ""};
}

SettingsLoad failedLoad(const std::string& reason, boost::system::error_code error = {}) {
    SettingsLoad load;
    load.result = Load::failed;
    load.reason = reason;
    load.error = error;
    return load;
}

}  // namespace

fs::path getEditorSettingsHomePath() {
    // An empty HOME is no home: it would put the settings in whatever folder the host runs in.
    const char* home = std::getenv("HOME");
    return fs::path(home != nullptr && *home != '\0' ? home : "/tmp") / ".Orvo" / "editor";
}

fs::path getEditorSettingsFile() {
    return getEditorSettingsHomePath() / kSettingsFileName;
}

bool SettingsLoad::failsTheModule() const {
    return result == Load::failed ||
           (result == Load::noFile && defaultFile.result == Write::folderNotMade);
}

SettingsLoad loadSettings(const fs::path& file) {
    SettingsLoad load;
    try {
        // With HOME unset the folder is under /tmp, where any local user could have made it
        // first. Refused like a file that cannot be opened: the defaults.
        if ((load.untrusted = findUntrustedEntry(file))) {
            load.result = Load::untrusted;
            load.reason = load.untrusted->text(std::to_string(load.untrusted->owner));
            LOG_ERROR << "Open file: " << file << " fault: " << load.reason;
        } else if (!fs::exists(file)) {
            load.result = Load::noFile;
            load.defaultFile = predictDefaultFileWrite(file);
            return load;
        } else {
            std::vector<char> content;
            if (fstools::readFileToVector(file, content, kSettingsFileLimit, &load.reason)) {
                from_json(json::parse(content.begin(), content.end()), load.values);
            } else {
                load.result = load.reason.empty() ? Load::emptyFile : Load::unreadable;
            }
        }
    } catch (const fs::filesystem_error& e) {
        return failedLoad(e.code().message(), e.code());
    } catch (const std::exception& e) {
        return failedLoad(e.what());  // the JSON library's, with its number
    }
    for (const SettingKey& key : kSettingKeys) {
        if (key.logLabel != nullptr) {
            LOG_INFO << key.logLabel << settingText(key, load.values);
        }
    }
    return load;
}

DefaultFileWrite writeDefaultSettings(const fs::path& file) {
    std::string whyNot;
    try {
        // Made, never opened: a link or file put there meanwhile is not written through.
        if (fstools::createFileWithText(file, settingsFileText(OrvoRTDSettings()), &whyNot)) {
            return {Write::written, ""};
        }
    } catch (const fs::filesystem_error& e) {
        return {Write::folderNotMade,
                "cannot make " + e.path1().string() + " (" + e.code().message() + ")"};
    }
    return {Write::fileNotWritten, whyNot};
}

std::string settingsFileText(const OrvoRTDSettings& settings) {
    return json(settings).dump();
}

namespace {

// The settings file's values, or the defaults with the default file written when there is none.
// Throws when the process can have no settings: the file fails to load, or no folder can be
// made for the default one.
OrvoRTDSettings loadForThisProcess() {
    const fs::path file = getEditorSettingsFile();
    const SettingsLoad load = loadSettings(file);
    if (load.result == Load::failed) {
        throw std::runtime_error(load.reason);
    }
    if (load.result == Load::noFile) {
        const DefaultFileWrite written = writeDefaultSettings(file);
        if (written.result == Write::folderNotMade) {
            throw std::runtime_error(written.reason);
        }
    }
    return load.values;
}

}  // namespace

OrvoRTDSettings& OrvoRTDSettings::instance() {
    ORVO_LOG_FUNCTION("Orvo::RTD::OrvoRTDSettings::instance");
    // Every request comes here: the path is built only when it is logged or loaded.
    LOG_INFO << "Read config file " << getEditorSettingsFile();
    // A load that throws leaves this unbuilt; the next call tries again. Never destroyed: a
    // host may send requests while it exits.
    static OrvoRTDSettings& settings = *new OrvoRTDSettings(loadForThisProcess());
    return settings;
}

}  // namespace RTD
}  // namespace Orvo
