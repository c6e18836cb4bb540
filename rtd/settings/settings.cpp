#include "rtd/settings/settings.h"

#include "rtd/logging/log.h"
#include "rtd/settings/fstools.h"

#include <boost/filesystem/operations.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace Orvo {
namespace RTD {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;

constexpr const char* kSettingsFileName = "OrvoRTD_settings.json";

// A number or boolean as a plain cast to T: true is 1, an integer keeps its low bits, a real
// is cut toward zero first (2.9 => 2, 65536.5 => 0 for 16 bits). Other types: JSON type error.
template <typename T>
T narrowNumber(const json& value) {
    if (!value.is_number_float()) {
        return value.get<T>();
    }
    const double real = value.get<double>();
    if (!std::isfinite(real)) {
        return 0;
    }
    // fmod is exact, so this keeps the low bits of any finite value without overflow.
    constexpr double kModulus = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    double low = std::fmod(std::trunc(real), kModulus);
    if (low < 0) {
        low += kModulus;
    }
    return static_cast<T>(low);
}

template <typename T>
void readKey(const json& j, const char* key, T& member) {
    const auto it = j.find(key);
    if (it == j.end()) {
        return;
    }
    if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                  std::is_same_v<T, Severity>) {
        member = it->template get<T>();
    } else {
        member = narrowNumber<T>(*it);
    }
}

}  // namespace

fs::path getEditorSettingsHomePath() {
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / ".Orvo" / "editor";
}

fs::path getEditorSettingsFile() {
    return getEditorSettingsHomePath() / kSettingsFileName;
}

OrvoRTDSettings& OrvoRTDSettings::instance() {
    // Every request comes here: the path is built only when it is logged or loaded.
    LOG_INFO << "Read config file " << getEditorSettingsFile();
    // A constructor that throws leaves this unbuilt; the next call tries again. Never
    // destroyed: a host may send requests while it exits.
    static OrvoRTDSettings& settings =
        *new OrvoRTDSettings(getEditorSettingsFile());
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
    LOG_INFO << "logLevel: " << static_cast<int>(logLevel);
    LOG_INFO << "listenHost: " << listenHost;
    LOG_INFO << "listenPort: " << listenPort;
    LOG_INFO << "userJSONtoRTD: " << useJSONtoRTD;
    LOG_INFO << "RTDserverHost: " << RTDserverHost;
    LOG_INFO << "RTDserverPort: " << RTDserverPort;
}

void OrvoRTDSettings::save() const {
    fstools::saveStringToFile(settingsFilePath, json(*this).dump());
}

void from_json(const json& j, OrvoRTDSettings& s) {
    if (!j.is_object()) {
        return;
    }
    readKey(j, "logLevel", s.logLevel);
    readKey(j, "listenHost", s.listenHost);
    readKey(j, "listenPort", s.listenPort);
    readKey(j, "useJSONtoRTD", s.useJSONtoRTD);
    readKey(j, "RTDserverHost", s.RTDserverHost);
    readKey(j, "RTDserverPort", s.RTDserverPort);
    readKey(j, "ReadTime_ms", s.ReadTime_ms);
}

void to_json(json& j, const OrvoRTDSettings& s) {
    j = json{{"logLevel", s.logLevel},           {"listenHost", s.listenHost},
             {"listenPort", s.listenPort},       {"useJSONtoRTD", s.useJSONtoRTD},
             {"RTDserverHost", s.RTDserverHost}, {"RTDserverPort", s.RTDserverPort},
             {"ReadTime_ms", s.ReadTime_ms}};
}

}  // namespace RTD
}  // namespace Orvo
