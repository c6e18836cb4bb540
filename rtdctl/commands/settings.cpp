// settings: what the module runs with and where from, loaded as the module loads them.
#include "rtdctl/commands/commands.h"

#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/report/settings_report.h"

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RtdCtl {
namespace {

// Loads the module's settings file as the module would, and writes nothing: a request would
// log, and create the file when there is none.
int runSettings(Invocation& invocation) {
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
        "",
        0,
        0,
        "The settings the module runs with, and their file",
        "Shows the settings the module runs with and the file they come from, loaded as the "
        "module loads them; when there is no file, the defaults the module writes there; when "
        "the module cannot load them, why (exit status 1). Reads the file only; the module "
        "is not loaded.",
        {},
        runSettings,
        kFailure,
        [](const ParsedLine&) { return std::optional<DocumentShape>(SettingsReport::shape()); },
        [](const ParsedLine&) { return true; }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
