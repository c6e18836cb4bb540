#include "rtdctl/check/settings_check.h"

#include "rtd/logging/record_format.h"
#include "rtd/settings/setting_keys.h"
#include "rtd/system/own_file.h"
#include "rtdctl/check/settings_scan.h"
#include "rtdctl/cli/output.h"
#include "rtdctl/cli/suggest.h"
#include "rtdctl/machine/users.h"

#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>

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
using Load = RTD::SettingsLoad::Result;
using Write = RTD::DefaultFileWrite::Result;

// Deeper than this, a value is named with its depth: no settings file needs it.
constexpr std::size_t kDeep = 64;

bool isLevel(const SettingKey& key) {
    return std::holds_alternative<RTD::Severity OrvoRTDSettings::*>(key.member);
}

bool isNumber(const SettingKey& key) {
    return std::holds_alternative<std::uint16_t OrvoRTDSettings::*>(key.member) ||
           std::holds_alternative<std::uint32_t OrvoRTDSettings::*>(key.member);
}

// "a string", "an array", "an array nested 200000 levels deep".
std::string describe(const ScannedValue& value) {
    const std::string type = json(value.kind).type_name();
    if (value.kind == json::value_t::null) {
        return "null";
    }
    const bool container =
        value.kind == json::value_t::array || value.kind == json::value_t::object;
    std::string text = (container ? "an " : "a ") + type;
    if (value.depth > kDeep) {
        text += " nested " + std::to_string(value.depth) + " levels deep";
    }
    return text;
}

// The value as the file writes it, when it is short: 65536, "Debug"; else described.
std::string shown(const ScannedValue& value) {
    const bool container =
        value.kind == json::value_t::array || value.kind == json::value_t::object;
    return container ? describe(value)
                     : value.scalar.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A value of the same kind, small: what the module's conversion makes of the real one.
json standIn(const ScannedValue& value) {
    if (value.kind == json::value_t::array) {
        return json::array();
    }
    if (value.kind == json::value_t::object) {
        return json::object();
    }
    return value.scalar;
}

std::vector<std::string> keyNames() {
    std::vector<std::string> names;
    for (const SettingKey& key : kSettingKeys) {
        names.emplace_back(key.name);
    }
    return names;
}

class Findings {
public:
    explicit Findings(SettingsCheck& check) : check_(check) {}

    void add(Kind kind, TextPosition at, std::string key, std::string message) {
        check_.diagnostics.push_back(
            {kind, at.line, at.column, std::move(key), std::move(message), ""});
    }
    void error(std::string message) { add(Kind::error, {}, "", std::move(message)); }
    void warning(std::string message) { add(Kind::warning, {}, "", std::move(message)); }

private:
    SettingsCheck& check_;
};

// What the module reads into a number field differently from what the file says: an error,
// as the module does not use the value as written:
//   "listenPort: expected a number from 0 to 65535, found 70000, which is read as 4464"
void checkNumber(const ScannedKey& key, const SettingKey& known, const json& read,
                 Findings& findings) {
    const ScannedValue& value = *key.value;
    const json& given = value.scalar;
    const std::string found = key.name + ": expected " + known.accepted + ", found " +
                              shown(value) + ", which is read as " + read.dump();
    if (given.is_number_float()) {
        const double real = given.get<double>();
        const double whole = std::trunc(real);
        if (!std::isfinite(real) || whole < 0 || json(whole) != read) {
            findings.add(Kind::error, key.at, key.name, found);
        } else if (whole != real) {
            findings.add(Kind::error, key.at, key.name,
                         key.name + ": " + shown(value) + " is not a whole number and is read as " +
                             read.dump());
        }
    } else if (given.is_boolean() || given != read) {
        findings.add(Kind::error, key.at, key.name, found);
    }
}

// The one key the module reads (the last of its name): its type and what it is read as.
void checkKey(const ScannedKey& key, Findings& findings) {
    const ScannedValue& value = *key.value;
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
        RTD::readSetting(*known, standIn(value), scratch);  // the module's own conversion
    } catch (const json::type_error&) {
        findings.add(Kind::error, key.at, key.name,
                     key.name + ": expected " + known->accepted + ", found " + describe(value));
        return;
    }
    const json read = RTD::settingJson(*known, scratch);
    if (isLevel(*known) && read == "none" && value.scalar != "none") {
        std::string message = key.name + ": " + shown(value) + " is not a level name";
        if (value.kind == json::value_t::string) {
            const std::string text = value.scalar.get<std::string>();
            const std::optional<RTD::Severity> level = levelOfWord(text);
            const std::string meant =
                level ? json(*level).get<std::string>() : nearestWord(text, levelNames());
            if (!meant.empty()) {
                message += "; did you mean \"" + meant + "\"?";
            }
        }
        findings.add(Kind::error, key.at, key.name,
                     message + " (read as \"none\": nothing is logged)");
    } else if (isNumber(*known)) {
        checkNumber(key, *known, read, findings);
    }
}

// The parser quotes the whole token it stopped in, which can be as long as the file: a
// diagnostic keeps its start and its end.
std::string shortened(const std::string& text) {
    constexpr std::size_t kHead = 240;
    constexpr std::size_t kTail = 80;
    if (text.size() <= kHead + kTail + 40) {
        return text;
    }
    return text.substr(0, kHead) + "[... " + std::to_string(text.size() - kHead - kTail) +
           " bytes ...]" + text.substr(text.size() - kTail);
}

void checkScan(const SettingsScan& scan, Findings& findings) {
    switch (scan.stop) {
        case SettingsScan::Stop::none:
            break;
        case SettingsScan::Stop::syntaxError:
            findings.add(Kind::error, scan.syntaxErrorAt, "",
                         "not JSON: " + shortened(*scan.syntaxError));
            break;
        case SettingsScan::Stop::trailingComma:
            findings.add(Kind::error, scan.syntaxErrorAt, "",
                         "not JSON: a comma before '" + *scan.syntaxError +
                             "': JSON allows none after the last " +
                             (*scan.syntaxError == "}" ? "member" : "element"));
            break;
        case SettingsScan::Stop::numberOverflow:
            findings.add(Kind::error, scan.syntaxErrorAt, "",
                         "the number " + shortened(*scan.syntaxError) +
                             " is out of range: the module cannot load it");
            break;
    }
    if (scan.top && scan.top->complete && scan.top->kind != json::value_t::object) {
        findings.add(Kind::error, scan.top->at, "",
                     "the file holds " + describe(*scan.top) +
                         ", not an object: the module runs with the defaults");
    }
    // The module keeps the last of keys that repeat.
    std::map<std::string, const ScannedKey*> last;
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
        if (winner->second != &key) {
            findings.add(Kind::warning, key.at, key.name,
                         "duplicate key \"" + key.name + "\": the last one (line " +
                             std::to_string(winner->second->at.line) + ") wins");
        } else {
            checkKey(key, findings);
        }
    }
}

// GCC's default colours, each part closed again as GCC does.
constexpr const char* kBold = "\033[01m\033[K";
constexpr const char* kRed = "\033[01;31m\033[K";
constexpr const char* kMagenta = "\033[01;35m\033[K";
constexpr const char* kGreen = "\033[01;32m\033[K";
constexpr const char* kPlain = "\033[m\033[K";

// The most of a source line shown; a longer one is cut around the column, with "..." where.
constexpr std::size_t kShownBytes = 160;

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters on a terminal from `begin` to `end`: UTF-8 as one each.
std::size_t widthOf(const std::string& text, std::size_t begin, std::size_t end) {
    return static_cast<std::size_t>(std::count_if(text.begin() + begin, text.begin() + end,
                                                  [](char c) { return !continuationByte(c); }));
}

struct SourceExcerpt {
    std::string text;
    std::size_t caret = 0;  // characters before the caret
};

// The line as it is safe to show: tabs as blanks to the next multiple of 8 (as GCC shows
// them), what could drive the terminal escaped as the tool escapes every field (escapeControls),
// the caret under the escape of the character at the column. 1-based `column` counts bytes of
// `line`.
SourceExcerpt excerptOf(const std::string& line, std::size_t column, bool cutBefore) {
    std::string shown;
    std::size_t width = 0;
    std::size_t caret = std::string::npos;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t before = shown.size();
        std::size_t length = 1;
        if (line[i] == '\t') {
            const std::size_t next = (width / 8 + 1) * 8;
            shown.append(next - width, ' ');
        } else {
            length = appendEscaped(line, i, shown);
        }
        if (i + 1 <= column && column < i + 1 + length) {
            caret = before;
        }
        width += widthOf(shown, before, shown.size());
        i += length;
    }
    if (caret == std::string::npos) {
        caret = shown.size();
    }
    std::size_t begin = 0;
    std::size_t end = shown.size();
    if (shown.size() > kShownBytes) {
        begin = caret > kShownBytes / 2 ? caret - kShownBytes / 2 : 0;
        end = std::min(shown.size(), begin + kShownBytes);
        begin = end - kShownBytes;
        while (begin > 0 && continuationByte(shown[begin])) {
            --begin;
        }
        while (end < shown.size() && continuationByte(shown[end])) {
            ++end;
        }
    }
    const std::string before = begin > 0 || cutBefore ? "..." : "";
    return {before + shown.substr(begin, end - begin) + (end < shown.size() ? "..." : ""),
            before.size() + widthOf(shown, begin, caret)};
}

// A module file that is not there: what the module's own loader says its first request does.
void checkMissingModuleFile(const fs::path& file, const RTD::DefaultFileWrite& write,
                            Findings& findings) {
    switch (write.result) {
        case Write::written:
            break;  // a new user's: no fault (SettingsCheck::note says it)
        case Write::fileNotWritten:
            findings.warning("there is no settings file and the module cannot create it: " +
                             write.reason + "; the module runs with the defaults");
            break;
        case Write::folderNotMade:
            findings.error("there is no settings file and the module cannot create its folder " +
                           file.parent_path().string() + ": " + write.reason);
            break;
    }
}

// The file's text, read once from the descriptor that was looked at: a FIFO or a device put
// in its place is neither waited on nor read. A link is read where it leads, as the module
// reads it. nullopt, and `why` in words, when it cannot be read as a settings file.
std::optional<std::string> readSettingsText(const fs::path& file, std::string& why) {
    boost::system::error_code error;
    const fs::path target = fs::canonical(file, error);
    const RTD::OwnFile opened =
        RTD::openOwnFile((error ? file : target).c_str(), O_RDONLY, 0, ::geteuid());
    switch (opened.verdict) {
        case RTD::FileVerdict::ours:
        case RTD::FileVerdict::hardLinked:
        case RTD::FileVerdict::foreign:
            break;
        case RTD::FileVerdict::link:
        case RTD::FileVerdict::notRegular:
            why = S_ISDIR(opened.info.st_mode)
                      ? "a directory, not a settings file"
                      : "not a regular file (a FIFO, socket or device): the module cannot read it";
            return std::nullopt;
        case RTD::FileVerdict::missing:
        case RTD::FileVerdict::unusable:
            why = std::string("cannot read the file: ") + std::strerror(opened.error);
            return std::nullopt;
    }
    RTD::WholeFile read = RTD::readWholeFile(opened.fd.get(), RTD::kSettingsFileLimit);
    switch (read.result) {
        case RTD::WholeFile::Result::read:
            return std::move(read.text);
        case RTD::WholeFile::Result::tooLarge:
            why = "cannot read the file: " + RTD::tooLargeText(read.size, RTD::kSettingsFileLimit);
            break;
        case RTD::WholeFile::Result::failed:
            why = std::string("cannot read the file: ") + std::strerror(read.error);
            break;
    }
    return std::nullopt;
}

// The most of a line kept on each side of a diagnostic's column: more than an excerpt shows
// (kShownBytes), tabs and all.
constexpr std::size_t kQuotedBytes = 256;

// The text of each line that a diagnostic names.
void quoteSources(const std::string& text, std::vector<Diagnostic>& diagnostics) {
    std::vector<std::size_t> starts = {0};
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        starts.push_back(at + 1);
    }
    for (Diagnostic& diagnostic : diagnostics) {
        if (diagnostic.line == 0 || diagnostic.line > starts.size()) {
            continue;
        }
        std::size_t begin = starts[diagnostic.line - 1];
        std::size_t end =
            diagnostic.line < starts.size() ? starts[diagnostic.line] - 1 : text.size();
        if (end > begin && text[end - 1] == '\r') {
            --end;
        }
        // Of a long line (a whole file on one), only around the column: each diagnostic costs
        // the same however long its line is.
        if (end - begin > 2 * kQuotedBytes) {
            const std::size_t at = begin + std::min(diagnostic.column, end - begin);
            const std::size_t from = at > begin + kQuotedBytes ? at - kQuotedBytes : begin;
            diagnostic.sourceFrom = from - begin;
            end = std::min(end, at + kQuotedBytes);
            begin = from;
        }
        diagnostic.source = text.substr(begin, end - begin);
    }
}

}  // namespace

std::size_t SettingsCheck::count(Diagnostic::Kind kind) const {
    return static_cast<std::size_t>(
        std::count_if(diagnostics.begin(), diagnostics.end(),
                      [kind](const Diagnostic& diagnostic) { return diagnostic.kind == kind; }));
}

SettingsCheck checkSettingsFile(const fs::path& file, bool moduleFile) {
    return checkSettingsFile(file, moduleFile, RTD::loadSettings(file));
}

SettingsCheck checkSettingsFile(const fs::path& file, bool moduleFile,
                                const RTD::SettingsLoad& load) {
    SettingsCheck check;
    Findings findings(check);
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
    // The module's own loader says what becomes of the file; the text says where and why.
    check.values = json(load.values);
    switch (load.result) {
        case Load::untrusted:
            // It refuses any file of another user's, not only its own file.
            findings.error(
                "the module will neither read nor create this file: " +
                load.untrusted->text(userName(load.untrusted->owner)) +
                (!moduleFile && load.untrusted->why == RTD::UntrustedEntry::Why::owner
                     ? "; its owner's module reads it: root checks it as that user, or with "
                       "--user " +
                           userName(load.untrusted->owner)
                     : ""));
            return done();
        case Load::noFile:
            if (moduleFile) {
                if (load.defaultFile.result == RTD::DefaultFileWrite::Result::written) {
                    check.note =
                        "no file yet: the module writes one with the defaults on its first request";
                }
                checkMissingModuleFile(file, load.defaultFile, findings);
            } else {
                findings.error(std::string("cannot read the file: ") + std::strerror(ENOENT));
            }
            return done();
        case Load::unreadable:
            findings.error("cannot read the file: " + load.reason);
            return done();
        case Load::emptyFile:
            findings.warning("the file is empty: the module runs with the defaults");
            return done();
        case Load::loaded:
        case Load::failed:
            break;
    }
    std::string why;
    const std::optional<std::string> text = readSettingsText(file, why);
    if (!text) {
        findings.error(why);
        return done();
    }
    checkScan(scanSettings(*text), findings);
    if (load.result == Load::failed && check.count(Kind::error) == 0) {
        // A cause the scan did not see: the loader's own words.
        findings.error(load.error ? "cannot read the file: " + load.reason : load.reason);
    }
    quoteSources(*text, check.diagnostics);
    return done();
}

std::vector<Diagnostic> valuesNotAsWritten(const SettingsCheck& check) {
    std::vector<Diagnostic> values;
    for (const Diagnostic& diagnostic : check.diagnostics) {
        if (diagnostic.kind == Kind::error && !diagnostic.key.empty()) {
            values.push_back(diagnostic);
        }
    }
    return values;
}

json valuesJson(const std::vector<Diagnostic>& values) {
    json list = json::array();
    for (const Diagnostic& value : values) {
        list.push_back({{"key", value.key}, {"message", value.message}});
    }
    return list;
}

bool isModuleSettingsFile(const fs::path& file) {
    const fs::path moduleFile = RTD::getEditorSettingsFile();
    boost::system::error_code error;
    return fs::equivalent(file, moduleFile, error) ||
           fs::absolute(file).lexically_normal() == fs::absolute(moduleFile).lexically_normal();
}

std::string defaultsWarning(const RTD::SettingsLoad& load, const std::string& file) {
    switch (load.result) {
        case Load::untrusted:
            return "the RTD module ignores " + file + " and runs with the defaults: " +
                   load.untrusted->text(userName(load.untrusted->owner));
        case Load::unreadable:
            return "the RTD module cannot read " + file +
                   " and runs with the defaults: " + load.reason;
        case Load::noFile:
            if (load.defaultFile.result == Write::fileNotWritten) {
                return "there is no settings file and the RTD module cannot create " + file + ": " +
                       load.defaultFile.reason + "; it runs with the defaults";
            }
            return "";
        case Load::loaded:
        case Load::emptyFile:
        case Load::failed:
            return "";
    }
    return "";
}

std::string formatDiagnostic(const std::string& file, const Diagnostic& diagnostic, bool colour) {
    const auto paint = [colour](const char* style, const std::string& text) {
        return colour ? style + text + kPlain : text;
    };
    std::string locus = escapeControls(file);
    if (diagnostic.line != 0) {
        locus += ":" + std::to_string(diagnostic.line) + ":" + std::to_string(diagnostic.column);
    }
    const bool error = diagnostic.kind == Kind::error;
    std::string text = paint(kBold, locus + ":") + " " +
                       paint(error ? kRed : kMagenta, error ? "error: " : "warning: ") +
                       escapeControls(diagnostic.message) + "\n";
    if (diagnostic.line == 0) {
        return text;
    }
    // GCC's layout: the line number in a gutter at least 4 wide, the caret under the column.
    const std::string number = std::to_string(diagnostic.line);
    const std::size_t gutter = std::max<std::size_t>(4, number.size());
    const SourceExcerpt excerpt = excerptOf(
        diagnostic.source, diagnostic.column - diagnostic.sourceFrom, diagnostic.sourceFrom > 0);
    text += " " + std::string(gutter - number.size(), ' ') + number + " | " + excerpt.text + "\n";
    text += " " + std::string(gutter, ' ') + " | " + std::string(excerpt.caret, ' ') +
            paint(kGreen, "^") + "\n";
    return text;
}

std::string describeSettings(const json& settings) {
    std::string lines;
    for (const auto& [name, value] : settings.items()) {
        lines += escapeControls(name) + ": " +
                 escapeControls(value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
    }
    return lines;
}

std::optional<RTD::Severity> levelOfWord(const std::string& word) {
    std::string lower = word;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::vector<std::string> names = levelNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto level = static_cast<RTD::Severity>(i);
        std::string column(RTD::log::severityColumn(level));
        column.erase(column.find_last_not_of(' ') + 1);
        std::transform(column.begin(), column.end(), column.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == names[i] || lower == column) {
            return level;
        }
    }
    // Syslog's and journalctl's words, as the nearest level.
    static const std::vector<std::pair<const char*, RTD::Severity>> others = {
        {"emerg", RTD::Severity::fatal}, {"alert", RTD::Severity::fatal},
        {"crit", RTD::Severity::fatal},  {"critical", RTD::Severity::fatal},
        {"panic", RTD::Severity::fatal}, {"err", RTD::Severity::error},
        {"notice", RTD::Severity::info}, {"trace", RTD::Severity::verbose},
    };
    for (const auto& [other, level] : others) {
        if (lower == other) {
            return level;
        }
    }
    return std::nullopt;
}

std::vector<std::string> levelNames() {
    std::vector<std::string> names;
    for (int level = static_cast<int>(RTD::Severity::none);
         level <= static_cast<int>(RTD::Severity::verbose); ++level) {
        names.push_back(json(static_cast<RTD::Severity>(level)).get<std::string>());
    }
    return names;
}

}  // namespace RtdCtl
}  // namespace Orvo
