// check: a settings file, by the module's own loading code, with diagnostics as compilers give
// them.
#include "rtdctl/commands/commands.h"

#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/invocation.h"
#include "rtdctl/commands/options.h"

#include <nlohmann/json.hpp>

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using Kind = Diagnostic::Kind;

json diagnosticJson(const Diagnostic& diagnostic) {
    const auto orNull = [](std::size_t n) { return n == 0 ? json(nullptr) : json(n); };
    return {{"line", orNull(diagnostic.line)},
            {"column", orNull(diagnostic.column)},
            {"key", diagnostic.key.empty() ? json(nullptr) : json(diagnostic.key)},
            {"message", diagnostic.message}};
}

int run(Invocation& invocation) {
    const bool named = !invocation.line.operands.empty();
    const std::string file =
        named ? invocation.line.operands.front() : RTD::getEditorSettingsFile().string();
    const bool moduleFile = !named || isModuleSettingsFile(file);
    const SettingsCheck check = checkSettingsFile(file, moduleFile);
    const std::size_t errors = check.count(Kind::error);
    const std::size_t warnings = check.count(Kind::warning);
    const bool strict = invocation.line.has("strict");
    const int result = check.valid && !(strict && warnings > 0) ? kSuccess : kFailure;
    std::string summary =
        file + (check.valid ? ": valid" : ": invalid, " + plural(errors, "error"));
    if (warnings > 0) {
        summary += ", " + plural(warnings, "warning");
    }
    if (check.valid && strict && warnings > 0) {
        summary += " (--strict: warnings fail)";
    }
    if (invocation.json) {
        json document = {{"file", file},
                         {"valid", check.valid},
                         {"errors", json::array()},
                         {"warnings", json::array()},
                         {"values", check.values},
                         {"error", result == kSuccess ? json(nullptr) : json(summary)}};
        for (const Diagnostic& diagnostic : check.diagnostics) {
            document[diagnostic.kind == Kind::error ? "errors" : "warnings"].push_back(
                diagnosticJson(diagnostic));
        }
        invocation.print(document);
        return result;
    }
    const bool colour = colourOnStandardError();
    for (const Diagnostic& diagnostic : check.diagnostics) {
        printError(formatDiagnostic(file, diagnostic, colour));
    }
    invocation.out.print(summary + "\n");
    if (!moduleFile) {
        invocation.out.print("the module reads " + RTD::getEditorSettingsFile().string() + "\n");
    } else if (check.valid) {
        invocation.out.print("the module runs with:\n" + describeSettings(check.values));
    }
    return result;
}

}  // namespace

const Command& checkCommand() {
    static const Option kStrict{0, "strict", nullptr, nullptr, "Fail on warnings too", nullptr};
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
        run,
        kFailure,
        [](const ParsedLine&) {
            return std::optional<DocumentShape>(
                DocumentShape{false, {"file", "valid", "errors", "warnings", "values", "error"}});
        },
        // Another file than the module's is no look at the folder.
        [](const ParsedLine& line) { return line.operands.empty(); }};
    return command;
}

}  // namespace RtdCtl
}  // namespace Orvo
