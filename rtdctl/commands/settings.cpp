// settings: what the module runs with and where from, loaded as the module loads them.
#include "rtdctl/commands/commands.h"

#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/global_options.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/report/settings_report.h"

#include "rtd/settings/fstools.h"
#include "rtdctl/cli/suggest.h"
#include "rtdctl/machine/users.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;

// The key named on the command line, or a usage error that says what it may have meant.
const RTD::SettingKey& keyNamed(const std::string& name, const Command* command) {
    if (const RTD::SettingKey* key = RTD::findSettingKey(name)) {
        return *key;
    }
    std::vector<std::string> names;
    for (const RTD::SettingKey& key : RTD::kSettingKeys) {
        names.push_back(key.name);
    }
    const std::string near = nearestWord(name, names);
    throw UsageError(
        "unknown setting '" + name + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?"),
        command);
}

// VALUE as JSON when it reads as JSON (1240, true, "x"), else as a string (0.0.0.0, warning).
json valueOf(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() || value.is_object() || value.is_array() ? json(text) : value;
}

// settings set KEY VALUE, settings unset KEY: the module's file as this user writes it, by the
// module's rules, replaced at once; a value the check would reject is not written.
int changeSettings(Invocation& invocation) {
    const ParsedLine& line = invocation.line;
    const std::vector<std::string>& words = line.operands;
    const bool set = words.front() == "set";
    if (!set && words.front() != "unset") {
        throw UsageError("unknown word '" + words.front() + "': settings set KEY VALUE, or " +
                             "settings unset KEY",
                         line.command);
    }
    if (words.size() != (set ? 3u : 2u)) {
        throw UsageError(set ? "settings set takes KEY VALUE" : "settings unset takes KEY",
                         line.command);
    }
    const RTD::SettingKey& key = keyNamed(words[1], line.command);
    SettingsReport report;
    report.file = RTD::getEditorSettingsFile().string();
    const auto refuse = [&](int status, const std::string& why) {
        return invocation.fail(status, "not changing " + report.file + ": " + why,
                               {{"file", report.file}});
    };
    // Acting on a user's settings is that user's to do: root names them with --user.
    struct stat folder {};
    if (!line.has(kUser) && ::stat(".", &folder) == 0) {
        if (const std::string hint = rootMustActAs(folder.st_uid); !hint.empty()) {
            return refuse(kNoPrivilege, "the working folder belongs to user " +
                                            userName(folder.st_uid) + "; " + hint);
        }
    }
    report.load = RTD::loadSettings(report.file);
    using Load = RTD::SettingsLoad::Result;
    json file = json(RTD::OrvoRTDSettings());  // what the module writes when there is none
    switch (report.load.result) {
        case Load::noFile:
        case Load::emptyFile:
            break;
        case Load::untrusted:
            return refuse(kFailure,
                          "the module will neither read nor create it: " +
                              report.load.untrusted->text(userName(report.load.untrusted->owner)));
        case Load::unreadable:
            return refuse(kFailure, "cannot read it: " + report.load.reason);
        case Load::loaded:
        case Load::failed: {
            // The file as it is, unknown keys kept; one that is no JSON is fixed by hand.
            std::vector<char> bytes;
            std::string why;
            if (!RTD::fstools::readFileToVector(report.file, bytes, RTD::kSettingsFileLimit,
                                                &why) &&
                !why.empty()) {
                return refuse(kFailure, "cannot read it: " + why);
            }
            const json read = json::parse(bytes.begin(), bytes.end(), nullptr, false);
            if (read.is_discarded()) {
                return refuse(kFailure, "it is not valid JSON; run '" + commandFor(line, "check") +
                                            "' for details");
            }
            if (read.is_object()) {
                file = read;
            }
            break;
        }
    }
    const json was = file.contains(key.name) ? file[key.name] : json(nullptr);
    if (set) {
        file[key.name] = valueOf(words[2]);
    } else {
        file.erase(key.name);
    }
    std::string text;
    try {
        text = file.dump();
    } catch (const json::type_error&) {
        throw UsageError("the value is not UTF-8 text", line.command);
    }
    report.changed = {{"key", key.name},
                      {"was", was},
                      {"now", file.contains(key.name) ? file[key.name] : json(nullptr)}};
    // Judged by the check, on the very bytes about to replace the file.
    SettingsCheck judged;
    std::string why;
    const bool written = RTD::fstools::replaceFileWithText(
        report.file, text,
        [&judged, &key](const boost::filesystem::path& next) {
            // Refused for its own key: what was wrong with another one before stays as it was.
            judged = checkSettingsFile(next, false);
            const auto& found = judged.diagnostics;
            return std::none_of(found.begin(), found.end(),
                                [&key](const Diagnostic& each) {
                                    return each.kind == Diagnostic::Kind::error &&
                                           each.key == key.name;
                                })
                       ? std::string()
                       : std::string("rejected");
        },
        &why);
    if (!written && why == "rejected") {
        std::string first;
        for (const Diagnostic& diagnostic : judged.diagnostics) {
            if (diagnostic.kind == Diagnostic::Kind::error && diagnostic.key == key.name) {
                first = first.empty() ? diagnostic.message : first;
                if (!invocation.json) {
                    printError(formatDiagnostic(report.file, diagnostic, colourOnStandardError()));
                }
            }
        }
        return refuse(kFailure, "the check rejects the new file: " + first);
    }
    if (!written) {
        return refuse(kFailure, why);
    }
    report.load = RTD::loadSettings(report.file);
    if (invocation.json) {
        invocation.print(report.toJson());
    } else {
        const auto shown = [](const json& value) {
            return value.is_null()     ? std::string("(not set)")
                   : value.is_string() ? value.get<std::string>()
                                       : value.dump();
        };
        invocation.out.print(std::string(key.name) + ": " + shown(was) + " → " +
                             shown(report.changed["now"]) + "\n" + report.toText());
    }
    return kSuccess;
}

// Loads the module's settings file as the module would, and writes nothing: a request would
// log, and create the file when there is none.
int runSettings(Invocation& invocation) {
    if (!invocation.line.operands.empty()) {
        return changeSettings(invocation);
    }
    SettingsReport report;
    report.file = RTD::getEditorSettingsFile().string();
    report.load = RTD::loadSettings(report.file);
    if (report.load.failsTheModule()) {
        // Why, in the check's words and places.
        const SettingsCheck check = checkSettingsFile(report.file, true, report.load);
        for (const Diagnostic& diagnostic : check.diagnostics) {
            if (diagnostic.kind == Diagnostic::Kind::error) {
                const std::string text = formatDiagnostic(report.file, diagnostic);
                report.errors +=
                    (report.errors.empty() ? "" : "\n") + text.substr(0, text.find('\n'));
                if (!invocation.json) {
                    printError(formatDiagnostic(report.file, diagnostic, colourOnStandardError()));
                }
            }
        }
        if (invocation.json) {
            invocation.print(report.toJson());
        } else {
            complain("the RTD module cannot load its settings from " + report.file);
        }
        return kFailure;
    }
    if (invocation.json) {
        invocation.print(report.toJson());
        return kSuccess;
    }
    if (const std::string warning = report.warning(); !warning.empty()) {
        complain("warning: " + warning);
    }
    invocation.out.print(report.toText());
    return kSuccess;
}

}  // namespace

const Command& settingsCommand() {
    static const Command command{
        "settings",
        "set|unset KEY VALUE",
        0,
        3,
        "The settings the module runs with; set or unset one",
        "Shows the settings the module runs with and the file they come from, loaded as the "
        "module loads them; when there is no file, the defaults the module writes there; when "
        "the module cannot load them, why (exit status 1). Reads the file only; the module "
        "is not loaded. 'settings set KEY VALUE' and 'settings unset KEY' change one key of "
        "this user's file (root: of a user's, with --user), by the module's rules (its folder "
        "and file checks), replacing the file at once; a value the check would reject is not "
        "written (exit status 1). VALUE is read as JSON when it is JSON (1240, true), else as "
        "a string. A running server keeps its settings until it is restarted.",
        {},
        runSettings,
        kFailure,
        [](const ParsedLine&) { return std::optional<DocumentShape>(SettingsReport::shape()); },
        // Changing them acts.
        [](const ParsedLine& line) { return line.operands.empty(); }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
