/*
 * Converts settings between JSON values, the text of the log and server command line, and the
 * members of OrvoRTDSettings. Every conversion takes a key's member pointer through std::visit, so
 * the member's type picks its rules. from_json and to_json walk kSettingKeys and call readSetting
 * and settingJson for each key. readSettingText takes back only what settingText writes.
 */
#include "rtd/settings/setting_keys.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Orvo {
namespace RTD {
namespace {

using nlohmann::json;

// A number or boolean as a plain cast to T: true is 1, an integer keeps its low bits, a real
// is cut toward zero first (2.9 => 2, 65536.5 => 0 for 16 bits). Other types: JSON type error.
template <typename T>
T narrowNumber(const json& value) {
    // Integers and booleans go to nlohmann's get<T>, which casts them: true gives 1, and 65536
    // gives 0 for a 16-bit member.
    if (!value.is_number_float()) {
        return value.get<T>();
    }
    const double real = value.get<double>();
    // NaN and the infinities have no low bits to keep, so they become 0 instead of reaching the
    // cast.
    if (!std::isfinite(real)) {
        return 0;
    }
    // fmod is exact, so this keeps the low bits of any finite value without overflow.
    constexpr double kModulus = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    double low = std::fmod(std::trunc(real), kModulus);
    // fmod keeps the sign of the real: -1.0 gives -1, plus 65536 is 65535, as casting -1 to a port
    // would give.
    if (low < 0) {
        low += kModulus;
    }
    return static_cast<T>(low);
}

}  // namespace

const SettingKey* findSettingKey(const std::string& name) {
    for (const SettingKey& key : kSettingKeys) {
        // Exact, case-sensitive comparison, so "listenport" finds nothing.
        if (name == key.name) {
            return &key;
        }
    }
    return nullptr;
}

void readSetting(const SettingKey& key, const json& value, OrvoRTDSettings& settings) {
    std::visit(
        [&value, &settings](auto member) {
            auto& field = settings.*member;
            using T = std::decay_t<decltype(field)>;
            // bool is integral too but is kept out of the narrowing, so a number given for a
            // boolean key throws in get<bool>.
            if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                field = narrowNumber<T>(value);
            } else {
                field = value.get<T>();
            }
        },
        key.member);
}

json settingJson(const SettingKey& key, const OrvoRTDSettings& settings) {
    return std::visit([&settings](auto member) { return json(settings.*member); }, key.member);
}

std::string settingText(const SettingKey& key, const OrvoRTDSettings& settings) {
    return std::visit(
        [&settings](auto member) -> std::string {
            const auto& field = settings.*member;
            using T = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return field;
            } else if constexpr (std::is_same_v<T, bool>) {
                return field ? "1" : "0";
            } else if constexpr (std::is_same_v<T, Severity>) {
                // A level is written as its number, "4" for info.
                return std::to_string(static_cast<int>(field));
            } else {
                return std::to_string(field);
            }
        },
        key.member);
}

bool readSettingText(const SettingKey& key, const std::string& text, OrvoRTDSettings& settings) {
    return std::visit(
        [&text, &settings](auto member) {
            auto& field = settings.*member;
            using T = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<T, std::string>) {
                field = text;
                return true;
            } else if constexpr (std::is_same_v<T, bool>) {
                // Only the two texts settingText writes: "true" or "yes" is refused.
                if (text != "0" && text != "1") {
                    return false;
                }
                field = text == "1";
                return true;
            } else {
                // Decimal digits only, as std::to_string writes an unsigned value.
                unsigned long long number = 0;
                const char* end = text.data() + text.size();
                const auto [stop, error] = std::from_chars(text.data(), end, number);
                // from_chars takes no sign and no spaces; stop short of end catches trailing text
                // such as "80 ", and "" fails as invalid_argument.
                if (error != std::errc() || stop != end) {
                    return false;
                }
                if constexpr (std::is_same_v<T, Severity>) {
                    // Any number up to the value of Severity::verbose is taken as a level.
                    if (number > static_cast<unsigned long long>(Severity::verbose)) {
                        return false;
                    }
                } else if (number > std::numeric_limits<T>::max()) {
                    return false;
                }
                field = static_cast<T>(number);
                return true;
            }
        },
        key.member);
}

void from_json(const json& j, OrvoRTDSettings& settings) {
    if (!j.is_object()) {
        return;
    }
    for (const SettingKey& key : kSettingKeys) {
        const auto it = j.find(key.name);
        // A key the object lacks keeps the value settings already held, the default for a fresh
        // one.
        if (it != j.end()) {
            readSetting(key, *it, settings);
        }
    }
}

void to_json(json& j, const OrvoRTDSettings& settings) {
    // Starting from an empty object drops whatever j held before.
    j = json::object();
    for (const SettingKey& key : kSettingKeys) {
        j[key.name] = settingJson(key, settings);
    }
}

}  // namespace RTD
}  // namespace Orvo
