// settings: what the module runs with and where from, loaded as the module loads them.
#include "rtdctl/commands/commands.h"

#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/invocation.h"

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using Kind = Diagnostic::Kind;

// What the loader's outcome is called in JSON.
const char* outcomeName(RTD::SettingsLoad::Result result) {
    using Load = RTD::SettingsLoad::Result;
    switch (result) {
        case Load::loaded:
            return "loaded";
        case Load::noFile:
            return "no_file";
        case Load::emptyFile:
            return "empty_file";
        case Load::unreadable:
            return "unreadable";
        case Load::untrusted:
            return "untrusted";
        case Load::failed:
            break;
    }
    return "failed";
}

// The module would have no settings: why, in the check's words and places.
int settingsFail(Invocation& invocation, const std::string& file, const RTD::SettingsLoad& load,
                 json document) {
    const SettingsCheck check = checkSettingsFile(file, true, load);
    std::string errors;  // their first lines
    for (const Diagnostic& diagnostic : check.diagnostics) {
        if (diagnostic.kind == Kind::error) {
            const std::string text = formatDiagnostic(file, diagnostic);
            errors += (errors.empty() ? "" : "\n") + text.substr(0, text.find('\n'));
            if (!invocation.json) {
                printError(formatDiagnostic(file, diagnostic, colourOnStandardError()));
            }
        }
    }
    if (invocation.json) {
        document["outcome"] = "failed";
        document["values"] = nullptr;
        document["error"] = errors.empty() ? load.reason : errors;
        invocation.print(document);
    } else {
        complain("the RTD module cannot load its settings from " + file);
    }
    return kFailure;
}

// Loads the module's settings file as the module would, and writes nothing: a request would
// log, and create the file when there is none.
int run(Invocation& invocation) {
    const std::string file = RTD::getEditorSettingsFile().string();
    const RTD::SettingsLoad load = RTD::loadSettings(file);
    json document = {{"file", file},
                     {"outcome", outcomeName(load.result)},
                     {"values", json(load.values)},
                     {"writes_default_file", nullptr},
                     {"warning", nullptr},
                     {"error", nullptr}};
    if (load.failsTheModule()) {
        return settingsFail(invocation, file, load, document);
    }
    const bool noFile = load.result == RTD::SettingsLoad::Result::noFile;
    const bool writes = noFile && load.defaultFile.result == RTD::DefaultFileWrite::Result::written;
    const std::string warning = defaultsWarning(load, file);
    if (invocation.json) {
        if (noFile) {
            document["writes_default_file"] = writes;
        }
        if (!warning.empty()) {
            document["warning"] = warning;
        }
        invocation.print(document);
        return kSuccess;
    }
    if (!warning.empty()) {
        complain("warning: " + warning);
    }
    std::string where = "settings file: " + file;
    if (writes) {
        where += " (missing: the RTD module writes it with these values on its first request)";
    } else if (noFile) {
        where += " (missing)";
    }
    invocation.out.print(where + "\n" + describeSettings(json(load.values)));
    return kSuccess;
}

}  // namespace

const Command& settingsCommand() {
    static const Command command{
        "settings",
        "",
        0,
        0,
        "The settings the module runs with, and their file",
        "Shows the settings the module runs with and the file they come from, loaded as the "
        "module loads them; when there is no file, the defaults the module writes there; when "
        "the module cannot load them, why (exit status 1). Reads the file only; the module "
        "is not loaded.",
        {},
        run,
        kFailure,
        [](const ParsedLine&) {
            return std::optional<DocumentShape>(DocumentShape{
                false, {"file", "outcome", "values", "writes_default_file", "warning", "error"}});
        },
        [](const ParsedLine&) { return true; }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
