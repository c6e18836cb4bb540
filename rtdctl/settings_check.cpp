#include "rtdctl/settings_check.h"

#include "rtd/settings/setting_keys.h"

#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace Orvo {
namespace RtdCtl {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using RTD::OrvoRTDSettings;

using RTD::findSettingKey;
using RTD::kSettingKeys;
using RTD::SettingKey;

bool isLevel(const SettingKey& key) {
    return std::holds_alternative<RTD::Severity OrvoRTDSettings::*>(key.member);
}

bool isNumber(const SettingKey& key) {
    return std::holds_alternative<std::uint16_t OrvoRTDSettings::*>(key.member) ||
           std::holds_alternative<std::uint32_t OrvoRTDSettings::*>(key.member);
}

std::string withArticle(const json& value) {
    const std::string type = value.type_name();
    if (type == "null") {
        return "null";
    }
    return (type == "object" || type == "array" ? "an " : "a ") + type;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The known key the name most likely meant: the same but for letter case, else the nearest
// within two edits.
std::string unknownKey(const std::string& name) {
    const SettingKey* nearest = nullptr;
    std::size_t best = 3;
    for (const SettingKey& key : kSettingKeys) {
        const std::size_t distance = editDistance(lower(name), lower(key.name));
        if (distance < best) {
            best = distance;
            nearest = &key;
        }
    }
    if (nearest == nullptr) {
        return "unknown key \"" + name + "\"; the module ignores it";
    }
    return "unknown key \"" + name + "\"; did you mean \"" + nearest->name + "\"?";
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." =>
// "line 1, column 2: syntax error ...".
std::string whereParsingFailed(const json::parse_error& e) {
    const std::string text = e.what();
    const std::string marker = "parse error at ";
    const std::size_t at = text.find(marker);
    return at == std::string::npos ? text : text.substr(at + marker.size());
}

// The keys whose values the module does not accept, each tried alone with its own loader.
std::vector<std::string> typeErrors(const json& object) {
    std::vector<std::string> errors;
    for (const auto& [name, value] : object.items()) {
        const SettingKey* key = findSettingKey(name);
        if (key == nullptr) {
            continue;
        }
        try {
            OrvoRTDSettings scratch;
            from_json(json{{name, value}}, scratch);
        } catch (const json::type_error&) {
            errors.push_back(name + ": expected " + key->accepted + ", found " +
                             withArticle(value));
        }
    }
    return errors;
}

// What the module reads into a number field differently from what the file says.
void numberWarning(const std::string& name, const json& value, const json& read,
                   std::vector<std::string>& warnings) {
    const std::string as = " is read as " + read.dump();
    if (value.is_boolean()) {
        warnings.push_back(name + ": " + value.dump() + " is a boolean and" + as);
    } else if (value.is_number_float()) {
        const double real = value.get<double>();
        const double whole = std::trunc(real);
        if (!std::isfinite(real) || whole < 0 || json(whole) != read) {
            warnings.push_back(name + ": " + value.dump() + " is out of range and" + as);
        } else if (whole != real) {
            warnings.push_back(name + ": " + value.dump() + as);
        }
    } else if (value != read) {
        warnings.push_back(name + ": " + value.dump() + " is out of range and" + as);
    }
}

std::vector<std::string> mistakes(const std::string& text, const json& values) {
    if (text.empty()) {
        return {"the file is empty: the module runs with the defaults"};
    }
    const json file = json::parse(text);  // the module has parsed it already
    if (!file.is_object()) {
        return {"the file holds " + withArticle(file) +
                ", not an object: the module runs with the defaults"};
    }
    std::vector<std::string> warnings;
    for (const auto& [name, value] : file.items()) {
        const SettingKey* key = findSettingKey(name);
        if (key == nullptr) {
            warnings.push_back(unknownKey(name));
        } else if (isLevel(*key) && values[name] == "none" && value != "none") {
            warnings.push_back(name + ": " + value.dump() +
                               " is no level name and is read as \"none\"");
        } else if (isNumber(*key)) {
            numberWarning(name, value, values[name], warnings);
        }
    }
    return warnings;
}

}  // namespace

SettingsCheck checkSettingsFile(const fs::path& file) {
    SettingsCheck check;
    const auto fail = [&check](std::string error) {
        check.valid = false;
        check.errors.push_back(std::move(error));
        return check;
    };
    boost::system::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_not_found) {
        check.warnings.push_back(
            "there is no settings file: the module writes one with the defaults on its first "
            "request");
        check.values = OrvoRTDSettings();
        return check;
    }
    if (error) {
        return fail("cannot be read: " + error.message());
    }
    if (fs::is_directory(status)) {
        return fail("a directory, not a settings file");
    }
    if (!fs::is_regular_file(status)) {
        return fail("not a regular file (a FIFO, socket or device): the module cannot read it");
    }
    std::ifstream in(file.string(), std::ios::binary);
    if (!in) {
        return fail(std::string("cannot be read: ") + std::strerror(errno));
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};

    try {
        check.values = OrvoRTDSettings(file);  // the module's own loading
    } catch (const json::parse_error& e) {
        return fail("not JSON: " + whereParsingFailed(e));
    } catch (const json::type_error& e) {
        check.valid = false;
        check.errors = typeErrors(json::parse(text));
        if (check.errors.empty()) {
            check.errors.emplace_back(e.what());
        }
        return check;
    } catch (const json::exception& e) {
        return fail(e.what());
    } catch (const fs::filesystem_error& e) {
        return fail("cannot be read: " + e.code().message());
    }
    check.warnings = mistakes(text, check.values);
    return check;
}

std::string describeSettings(const json& settings) {
    std::string lines;
    for (const auto& [name, value] : settings.items()) {
        lines += name + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
    }
    return lines;
}

}  // namespace RtdCtl
}  // namespace Orvo
