// Every key of the settings file in one table: what loads it, writes it, logs it, passes it to
// the RTD server and explains it to an administrator all read this table.
//   {"listenPort", &OrvoRTDSettings::listenPort, "a number from 0 to 65535", "listenPort: ",
//    "--port", 1}
#pragma once

#include "rtd/settings/settings_values.h"
#include "rtd/settings/severity_names.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace Orvo {
namespace RTD {

/// The member a key is read into; its type gives the key's conversion rules.
using SettingMember = std::variant<Severity OrvoRTDSettings::*, std::string OrvoRTDSettings::*,
                                   std::uint16_t OrvoRTDSettings::*,
                                   std::uint32_t OrvoRTDSettings::*, bool OrvoRTDSettings::*>;

struct SettingKey {
    /// The JSON key, case-sensitive.
    const char* name;
    SettingMember member;
    /// What the key should hold, in words for an administrator. The loader also takes a
    /// boolean for a number, and narrows a number out of range.
    const char* accepted;
    /// Prefix of the load's info record, or nullptr when the key is not logged.
    const char* logLabel;
    /// The RTD server's option for the value, or nullptr.
    const char* serverFlag;
    /// Where that option comes on the server's command line, from 0.
    int serverPosition;
};

/// In the order the loader reads the keys and logs their values.
inline constexpr SettingKey kSettingKeys[] = {
    {"logLevel", &OrvoRTDSettings::logLevel, "a level name", "logLevel: ", nullptr, -1},
    {"listenHost", &OrvoRTDSettings::listenHost, "a string", "listenHost: ", "--host", 0},
    {"listenPort", &OrvoRTDSettings::listenPort, "a number from 0 to 65535",
     "listenPort: ", "--port", 1},
    {"useJSONtoRTD", &OrvoRTDSettings::useJSONtoRTD, "a boolean", "userJSONtoRTD: ", "--rtduse", 4},
    {"RTDserverHost", &OrvoRTDSettings::RTDserverHost, "a string", "RTDserverHost: ", "--rtdhost",
     2},
    {"RTDserverPort", &OrvoRTDSettings::RTDserverPort, "a number from 0 to 65535",
     "RTDserverPort: ", "--rtdport", 3},
    {"ReadTime_ms", &OrvoRTDSettings::ReadTime_ms, "a number from 0 to 4294967295", nullptr,
     "--readtimems", 5},
};

/// The key of that name, or nullptr.
const SettingKey* findSettingKey(const std::string& name);

/// Converts `value` into the key's member by the file's type rules: a level name (anything
/// else reads as none), a string, a boolean, or a number or boolean cast to the member's width
/// (true => 1, 65536 => 0 for a port, 2.9 => 2). A kind not accepted throws a JSON type error.
void readSetting(const SettingKey& key, const nlohmann::json& value, OrvoRTDSettings& settings);

/// The member as the file writes it: "info", "localhost", 1234, false.
nlohmann::json settingJson(const SettingKey& key, const OrvoRTDSettings& settings);

/// The member as the log and the server's command line show it: "4" for info, "localhost",
/// "1234", "1" or "0".
std::string settingText(const SettingKey& key, const OrvoRTDSettings& settings);

/// The inverse of settingText: reads `text` into the key's member ("4" => info, "1" => true,
/// "1234" => 1234). False, and the member left as it was, for a text settingText never gives
/// the key ("80000" or "" for a port, "yes" for a boolean).
bool readSettingText(const SettingKey& key, const std::string& text, OrvoRTDSettings& settings);

/// Reads the keys `j` has, in the table's order; leaves the others. Anything but an object
/// changes nothing. A value of a type not accepted throws a JSON type error.
void from_json(const nlohmann::json& j, OrvoRTDSettings& settings);
/// The seven keys, as the file writes them.
void to_json(nlohmann::json& j, const OrvoRTDSettings& settings);

}  // namespace RTD
}  // namespace Orvo
