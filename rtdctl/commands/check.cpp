// check: a settings file, by the module's own loading code, with diagnostics as compilers give
// them.
#include "rtdctl/commands/commands.h"

#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/global_options.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/report/settings_report.h"

#include "rtd/settings/location_trust.h"
#include "rtdctl/machine/users.h"

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <unistd.h>

namespace Orvo {
namespace RtdCtl {
namespace {

// Root checks a user's file as that user's module reads it, as root's other looks do: the
// owner of what would make the module refuse the file (its folders, the file) is who to be.
// "" when done or not needed, else why not.
std::string lookAsOwnerOf(const std::string& file) {
    const std::optional<RTD::UntrustedEntry> entry = RTD::findUntrustedEntry(file);
    if (::geteuid() != 0 || !entry || entry->why != RTD::UntrustedEntry::Why::owner ||
        ::getpwuid(entry->owner) == nullptr) {
        return {};
    }
    return becomeUser(userName(entry->owner));
}

const Flag kStrict = Flag("strict").help("Fail on warnings too");

int runCheck(Invocation& invocation) {
    const bool named = !invocation.line.operands.empty();
    if (named && !invocation.line.has(kUser)) {
        if (const std::string why = lookAsOwnerOf(invocation.line.operands.front());
            !why.empty()) {
            return invocation.fail(kFailure, why);
        }
    }
    CheckReport report;
    report.moduleSettingsFile = RTD::getEditorSettingsFile().string();
    report.file = named ? invocation.line.operands.front() : report.moduleSettingsFile;
    report.moduleFile = !named || isModuleSettingsFile(report.file);
    report.check = checkSettingsFile(report.file, report.moduleFile);
    report.strict = invocation.line.has(kStrict);
    if (invocation.json) {
        invocation.print(report.toJson());
    } else {
        const bool colour = colourOnStandardError();
        for (const Diagnostic& diagnostic : report.check.diagnostics) {
            printError(formatDiagnostic(report.file, diagnostic, colour));
        }
        invocation.out.print(report.toText());
    }
    return report.passed() ? kSuccess : kFailure;
}

}  // namespace

const Command& checkCommand() {
    static const Command command{
        "check",
        "FILE",
        0,
        1,
        "Check a settings file (default: the module's)",
        "Checks a settings file with the module's own loading code, by default the file the "
        "module reads. Every error (what makes loading fail) and warning (what loads but is "
        "almost certainly a mistake) goes to standard error as FILE:LINE:COLUMN: error: TEXT, "
        "with the line and a caret under the column; the summary and the values the module "
        "would run with (for another file: which file the module reads) go to standard "
        "output. The file is only read.",
        {&kStrict},
        runCheck,
        kFailure,
        [](const ParsedLine&) { return std::optional<DocumentShape>(CheckReport::shape()); },
        // Another file than the module's is no look at the folder.
        [](const ParsedLine& line) { return line.operands.empty(); }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
