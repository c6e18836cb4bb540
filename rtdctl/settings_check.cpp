/*
 * Checks a settings file the way the module would treat it and gathers diagnostics into a
 * SettingsCheck. checkSettingsFile first rules out an untrusted location and a missing, unreadable
 * or non-regular file. It then scans the text so that checkScan can report syntax, top-level,
 * duplicate and per-key problems with positions, and finally loads the file with the module's own
 * OrvoRTDSettings loader. Findings is the only writer of diagnostics; the result is valid exactly
 * when no error was added, and its diagnostics end sorted by position. Each key is judged by
 * running the module's own readSetting conversion on a scratch settings object and comparing what
 * it read with what the file wrote.
 */
#include "rtdctl/settings_check.h"

#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtdctl/settings_scan.h"
#include "rtdctl/suggest.h"

#include <boost/filesystem/operations.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

namespace Orvo {
namespace RtdCtl {
namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using RTD::findSettingKey;
using RTD::kSettingKeys;
using RTD::OrvoRTDSettings;
using RTD::SettingKey;
using Kind = Diagnostic::Kind;

// Deeper than this, a value is named with its depth: no settings file needs it.
constexpr std::size_t kDeep = 64;

// The alternative held by key.member decides the kind of field; isNumber below likewise accepts
// the 16-bit and 32-bit unsigned fields.
bool isLevel(const SettingKey& key) {
    return std::holds_alternative<RTD::Severity OrvoRTDSettings::*>(key.member);
}

bool isNumber(const SettingKey& key) {
    return std::holds_alternative<std::uint16_t OrvoRTDSettings::*>(key.member) ||
           std::holds_alternative<std::uint32_t OrvoRTDSettings::*>(key.member);
}

// "a string", "an array", "an array nested 200000 levels deep".
std::string describe(const ScannedValue& value) {
    // type_name gives "string", "number", "boolean", "array" or "object"; null is returned without
    // an article.
    const std::string type = json(value.kind).type_name();
    if (value.kind == json::value_t::null) {
        return "null";
    }
    const bool container =
        value.kind == json::value_t::array || value.kind == json::value_t::object;
    std::string text = (container ? "an " : "a ") + type;
    // Only values deeper than kDeep get their depth, e.g. "an array nested 200000 levels deep";
    // shallower ones are named by type alone.
    if (value.depth > kDeep) {
        text += " nested " + std::to_string(value.depth) + " levels deep";
    }
    return text;
}

// The value as the file writes it, when it is short: 65536, "Debug"; else described.
std::string shown(const ScannedValue& value) {
    const bool container =
        value.kind == json::value_t::array || value.kind == json::value_t::object;
    // Scalars are dumped compactly, with invalid UTF-8 replaced rather than thrown on, so a bad
    // byte in a string still yields a message; containers are only described, since they can be as
    // large as the file.
    return container ? describe(value)
                     : value.scalar.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A value of the same kind, small: what the module's conversion makes of the real one.
json standIn(const ScannedValue& value) {
    // Arrays and objects become empty ones of the same kind, so the conversion meets the same type
    // without walking a huge or deeply nested value; scalars pass through unchanged.
    if (value.kind == json::value_t::array) {
        return json::array();
    }
    if (value.kind == json::value_t::object) {
        return json::object();
    }
    return value.scalar;
}

// The module's key names in table order, the candidates nearestWord picks a suggestion from.
std::vector<std::string> keyNames() {
    std::vector<std::string> names;
    for (const SettingKey& key : kSettingKeys) {
        names.emplace_back(key.name);
    }
    return names;
}

// Appends diagnostics to the SettingsCheck it refers to, which must outlive it; error and warning
// carry a default position and no key, for problems of the whole file.
class Findings {
public:
    explicit Findings(SettingsCheck& check) : check_(check) {}

    void add(Kind kind, TextPosition at, std::string key, std::string message) {
        check_.diagnostics.push_back(
            {kind, at.line, at.column, std::move(key), std::move(message)});
    }
    void error(std::string message) { add(Kind::error, {}, "", std::move(message)); }
    void warning(std::string message) { add(Kind::warning, {}, "", std::move(message)); }

private:
    SettingsCheck& check_;
};

// What the module reads into a number field differently from what the file says.
void numberWarning(const ScannedKey& key, const json& read, Findings& findings) {
    const ScannedValue& value = *key.value;
    const json& given = value.scalar;
    const std::string as = " is read as " + read.dump();
    const std::string head = key.name + ": " + shown(value);
    // A boolean in a number field is always reported, whatever it converts to.
    if (given.is_boolean()) {
        findings.add(Kind::warning, key.at, key.name, head + " is a boolean and" + as);
    } else if (given.is_number_float()) {
        const double real = given.get<double>();
        const double whole = std::trunc(real);
        // The fraction is dropped first; the real must be finite, its whole part non-negative and
        // equal to what was read, else the value counts as out of range.
        if (!std::isfinite(real) || whole < 0 || json(whole) != read) {
            findings.add(Kind::warning, key.at, key.name, head + " is out of range and" + as);
        } else if (whole != real) {
            findings.add(Kind::warning, key.at, key.name, head + as);
        }
    } else if (given != read) {
        findings.add(Kind::warning, key.at, key.name, head + " is out of range and" + as);
    }
}

// The one key the module reads (the last of its name): its type and what it is read as.
void checkKey(const ScannedKey& key, Findings& findings) {
    const ScannedValue& value = *key.value;
    // Unknown keys only warn, naming the nearest known key when nearestWord finds one; a value
    // deeper than kDeep is also described.
    const SettingKey* known = findSettingKey(key.name);
    if (known == nullptr) {
        const std::string meant = nearestWord(key.name, keyNames());
        std::string message =
            "unknown key \"" + key.name + "\"; " +
            (meant.empty() ? "the module ignores it" : "did you mean \"" + meant + "\"?");
        if (value.depth > kDeep) {
            message += " (its value is " + describe(value) + ")";
        }
        findings.add(Kind::warning, key.at, key.name, message);
        return;
    }
    OrvoRTDSettings scratch;
    try {
        // A type_error from the module's conversion means the module itself would fail on this
        // key, so it is an error rather than a warning; other exceptions propagate to the caller.
        RTD::readSetting(*known, standIn(value), scratch);  // the module's own conversion
    } catch (const json::type_error&) {
        findings.add(Kind::error, key.at, key.name,
                     key.name + ": expected " + known->accepted + ", found " + describe(value));
        return;
    }
    const json read = RTD::settingJson(*known, scratch);
    // A level field read back as "none" although the file did not say "none" means the name was
    // not recognised; a suggestion is offered only for string values.
    if (isLevel(*known) && read == "none" && value.scalar != "none") {
        std::string message =
            key.name + ": " + shown(value) + " is no level name and is read as \"none\"";
        if (value.kind == json::value_t::string) {
            const std::string meant = nearestWord(value.scalar.get<std::string>(), levelNames());
            if (!meant.empty()) {
                message += "; did you mean \"" + meant + "\"?";
            }
        }
        findings.add(Kind::warning, key.at, key.name, message);
    } else if (isNumber(*known)) {
        numberWarning(key, read, findings);
    }
}

// The parser quotes the whole token it stopped in, which can be as long as the file: a
// diagnostic keeps its start and its end.
std::string shortened(const std::string& text) {
    constexpr std::size_t kHead = 240;
    constexpr std::size_t kTail = 80;
    // Texts up to 360 bytes stay whole; the 40 bytes of slack keep the marker from replacing only
    // a few bytes. E.g. 1000 bytes become the first 240, "[... 680 bytes ...]" and the last 80.
    if (text.size() <= kHead + kTail + 40) {
        return text;
    }
    return text.substr(0, kHead) + "[... " + std::to_string(text.size() - kHead - kTail) +
           " bytes ...]" + text.substr(text.size() - kTail);
}

void checkScan(const SettingsScan& scan, Findings& findings) {
    if (scan.syntaxError) {
        findings.add(Kind::error, scan.syntaxErrorAt, "",
                     "not JSON: " + shortened(*scan.syntaxError));
    }
    // Only a complete top-level value is judged, so a file cut short keeps just the syntax error
    // for its top.
    if (scan.top && scan.top->complete && scan.top->kind != json::value_t::object) {
        findings.add(Kind::warning, scan.top->at, "",
                     "the file holds " + describe(*scan.top) +
                         ", not an object: the module runs with the defaults");
    }
    // The module keeps the last of keys that repeat.
    std::map<std::string, const ScannedKey*> last;
    // Keys whose value is incomplete stay out of the map, so a broken later occurrence never
    // displaces an earlier complete one.
    for (const ScannedKey& key : scan.keys) {
        if (key.value && key.value->complete) {
            last[key.name] = &key;
        }
    }
    for (const ScannedKey& key : scan.keys) {
        const auto winner = last.find(key.name);
        if (winner == last.end()) {
            continue;  // cut short by a syntax error
        }
        // Every other occurrence of a name that has a winner gets a duplicate warning pointing at
        // the winner's line; only the winner itself is checked.
        if (winner->second != &key) {
            findings.add(Kind::warning, key.at, key.name,
                         "duplicate key \"" + key.name + "\": the last one (line " +
                             std::to_string(winner->second->at.line) + ") wins");
        } else {
            checkKey(key, findings);
        }
    }
}

// A module file that is not there: the module creates it, with its folder, on its first
// request. It fails to load when it cannot create the folder; it runs with the defaults when
// only the file cannot be created.
void checkMissingModuleFile(const fs::path& file, Findings& findings) {
    const fs::path folder = file.parent_path();
    boost::system::error_code error;
    const fs::file_status folderStatus = fs::status(folder, error);
    // The folder exists, so only the file is missing; every outcome in this branch is a warning.
    if (fs::exists(folderStatus)) {
        const std::string cannot = "there is no settings file and the module cannot create it: ";
        if (!fs::is_directory(folderStatus)) {
            findings.warning(cannot + folder.string() +
                             " is not a folder; the module runs with the defaults");
        } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            findings.warning(cannot + "cannot write in " + folder.string() + " (" +
                             std::strerror(errno) + "); the module runs with the defaults");
        } else {
            findings.warning(
                "there is no settings file: the module writes one with the defaults on its "
                "first request");
        }
        return;
    }
    fs::path existing = folder;
    // Walks up to the nearest ancestor that exists, the place where the first missing folder would
    // be created; for a/b/c with only a present, a is tested.
    while (!existing.empty() && !fs::exists(fs::status(existing, error))) {
        existing = existing.parent_path();
    }
    // A relative path whose ancestors are all missing runs out to empty, which means the current
    // directory.
    if (existing.empty()) {
        existing = ".";
    }
    const std::string cannot =
        "there is no settings file and the module cannot create its folder " + folder.string() +
        ": ";
    // Unlike the branch above, these failures are errors, since the module fails to load when it
    // cannot create the folder.
    if (!fs::is_directory(existing)) {
        findings.error(cannot + existing.string() + " is not a folder");
    } else if (::access(existing.c_str(), W_OK | X_OK) != 0) {
        findings.error(cannot + "cannot write in " + existing.string() + " (" +
                       std::strerror(errno) + ")");
    } else {
        findings.warning(
            "there is no settings file: the module writes one with the defaults on its first "
            "request");
    }
}

// Loads the file with the module's own code, as its first request would.
void load(const fs::path& file, SettingsCheck& check, Findings& findings) {
    std::string failure;
    // Any cause the scan did not see, such as a read failure, surfaces here in the loader's own
    // words.
    try {
        check.values = OrvoRTDSettings(file);
        return;
    } catch (const json::exception& e) {
        failure = e.what();
    } catch (const fs::filesystem_error& e) {
        failure = "cannot read the file: " + e.code().message();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    check.values = nullptr;
    // When an error was already reported, the loader's message is dropped rather than repeated.
    if (check.count(Kind::error) == 0) {
        findings.error(failure);  // a cause the scan did not see: the module's own words
    }
}

}  // namespace

std::size_t SettingsCheck::count(Diagnostic::Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(diagnostics.begin(), diagnostics.end(),
                      [kind](const Diagnostic& diagnostic) { return diagnostic.kind == kind; }));
}

// moduleFile marks the module's own settings file, which the module creates when absent; for any
// other path a missing file is an error.
SettingsCheck checkSettingsFile(const fs::path& file, bool moduleFile) {
    SettingsCheck check;
    Findings findings(check);
    // done runs on every return: it sets valid from the error count, drops the values of an
    // invalid file, and stable-sorts by line and column so equal positions keep the order they
    // were found in.
    const auto done = [&check] {
        check.valid = check.count(Kind::error) == 0;
        if (!check.valid) {
            check.values = nullptr;
        }
        std::stable_sort(check.diagnostics.begin(), check.diagnostics.end(),
                         [](const Diagnostic& a, const Diagnostic& b) {
                             return std::tie(a.line, a.column) < std::tie(b.line, b.column);
                         });
        return check;
    };
    // The module's loader refuses any file of another user's, not only its own file.
    if (const std::string untrusted = RTD::untrustedSettingsLocation(file); !untrusted.empty()) {
        findings.error("the module will neither read nor create this file: " + untrusted);
        return done();
    }
    boost::system::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (status.type() == fs::file_not_found) {
        if (!moduleFile) {
            findings.error(std::string("cannot read the file: ") + std::strerror(ENOENT));
            return done();
        }
        checkMissingModuleFile(file, findings);
        // A missing module file loads as the defaults, which is what the module runs with.
        check.values = OrvoRTDSettings();
        return done();
    }
    if (error) {
        findings.error("cannot read the file: " + error.message());
        return done();
    }
    if (fs::is_directory(status)) {
        findings.error("a directory, not a settings file");
        return done();
    }
    if (!fs::is_regular_file(status)) {
        findings.error("not a regular file (a FIFO, socket or device): the module cannot read it");
        return done();
    }
    // Binary mode keeps the bytes as they are, so the positions the scan reports match the file.
    std::ifstream in(file.string(), std::ios::binary);
    if (!in) {
        findings.error(std::string("cannot read the file: ") + std::strerror(errno));
        return done();
    }
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (text.empty()) {
        findings.warning("the file is empty: the module runs with the defaults");
    } else {
        checkScan(scanSettings(text), findings);
    }
    // Loading runs even after scan errors, so an error the scan found still leads here; done then
    // drops whatever was loaded.
    load(file, check, findings);
    return done();
}

std::string formatDiagnostic(const std::string& file, const Diagnostic& diagnostic) {
    std::string text = file;
    // A line of 0 prints no position: "settings.json: error: ..." against "settings.json:3:7:
    // warning: ...".
    if (diagnostic.line != 0) {
        text += ":" + std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column);
    }
    text += diagnostic.kind == Kind::error ? ": error: " : ": warning: ";
    return text + diagnostic.message;
}

std::string describeSettings(const json& settings) {
    std::string lines;
    // Strings print unquoted and everything else as compact JSON, one "name: value" line per item.
    for (const auto& [name, value] : settings.items()) {
        lines += name + ": " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
    }
    return lines;
}

std::vector<std::string> levelNames() {
    std::vector<std::string> names;
    // Assumes the Severity values from none to verbose are consecutive integers; each name comes
    // from the enum's JSON conversion.
    for (int level = static_cast<int>(RTD::Severity::none);
         level <= static_cast<int>(RTD::Severity::verbose); ++level) {
        names.push_back(json(static_cast<RTD::Severity>(level)).get<std::string>());
    }
    return names;
}

}  // namespace RtdCtl
}  // namespace Orvo
