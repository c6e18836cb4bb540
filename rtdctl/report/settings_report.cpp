/*
 * Renders the settings and check reports as JSON or text. SettingsReport starts from the loader's
 * outcome and overrides it when the load fails the module. CheckReport derives pass or fail, the
 * summary and the split into errors and warnings from one SettingsCheck. Each report gives its
 * fixed keys through shape(), matching the keys its toJson fills.
 */
#include "rtdctl/report/settings_report.h"

#include "rtd/settings/setting_keys.h"
#include "rtdctl/cli/output.h"

namespace Orvo {
namespace RtdCtl {
namespace {

using nlohmann::json;
using Kind = Diagnostic::Kind;

// What the loader's outcome is called in JSON.
const char* outcomeName(RTD::SettingsLoad::Result result) {
    using Load = RTD::SettingsLoad::Result;
    // failed, and any value the switch does not name, comes out as "failed" after it.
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

std::string plural(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

json diagnosticJson(const Diagnostic& diagnostic) {
    // A line or column of 0 means unknown and becomes null, as does an empty key.
    const auto orNull = [](std::size_t n) { return n == 0 ? json(nullptr) : json(n); };
    return {{"line", orNull(diagnostic.line)},
            {"column", orNull(diagnostic.column)},
            {"key", diagnostic.key.empty() ? json(nullptr) : json(diagnostic.key)},
            {"message", diagnostic.message}};
}

}  // namespace

std::string SettingsReport::warning() const {
    // A load that fails the module reports an error, not a warning.
    return load.failsTheModule() ? std::string() : defaultsWarning(load, file);
}

json SettingsReport::toJson() const {
    json document = {{"file", file},
                     {"outcome", outcomeName(load.result)},
                     {"values", json(load.values)},
                     {"writes_default_file", nullptr},
                     {"warning", nullptr},
                     {"changed", changed},
                     {"error", nullptr}};
    // Whatever the loader's result, a load that fails the module shows outcome "failed" and null
    // values. Its error is the check's error lines or, when there are none, the load's reason.
    if (load.failsTheModule()) {
        document["outcome"] = "failed";
        document["values"] = nullptr;
        document["error"] = errors.empty() ? load.reason : errors;
        return document;
    }
    // writes_default_file applies only when there is no file; otherwise it stays null.
    if (load.result == RTD::SettingsLoad::Result::noFile) {
        document["writes_default_file"] =
            load.defaultFile.result == RTD::DefaultFileWrite::Result::written;
    }
    if (const std::string said = warning(); !said.empty()) {
        document["warning"] = said;
    }
    return document;
}

std::string SettingsReport::toText() const {
    const bool noFile = load.result == RTD::SettingsLoad::Result::noFile;
    std::string where = "settings file: " + escapeControls(file);
    if (noFile && load.defaultFile.result == RTD::DefaultFileWrite::Result::written) {
        where += " (missing: the RTD module writes it with these values on its first request)";
    } else if (noFile) {
        where += " (missing)";
    }
    return where + "\n" + describeSettings(json(load.values));
}

DocumentShape SettingsReport::shape() {
    return {false,
            {"file", "outcome", "values", "writes_default_file", "warning", "changed", "error"}};
}

bool CheckReport::passed() const {
    // An invalid check always fails; a valid one fails only under strict with at least one
    // warning.
    return check.valid && !(strict && check.count(Kind::warning) > 0);
}

std::string CheckReport::summary() const {
    const std::size_t warnings = check.count(Kind::warning);
    // An invalid check with 2 errors and 1 warning gives "FILE: invalid, 2 errors, 1 warning"; the
    // strict note and the check's note are added only to a valid check.
    std::string text =
        file +
        (check.valid ? ": valid" : ": invalid, " + plural(check.count(Kind::error), "error"));
    if (warnings > 0) {
        text += ", " + plural(warnings, "warning");
    }
    if (check.valid && strict && warnings > 0) {
        text += " (--strict: warnings fail)";
    }
    if (check.valid && !check.note.empty()) {
        text += " (" + check.note + ")";
    }
    return text;
}

json CheckReport::toJson() const {
    // The error is the summary whenever the check does not pass, including a valid check with
    // warnings under strict.
    json document = {{"file", file},
                     {"valid", check.valid},
                     {"errors", json::array()},
                     {"warnings", json::array()},
                     {"values", check.values},
                     {"error", passed() ? json(nullptr) : json(summary())}};
    for (const Diagnostic& diagnostic : check.diagnostics) {
        // Any diagnostic that is not an error is listed with the warnings.
        document[diagnostic.kind == Kind::error ? "errors" : "warnings"].push_back(
            diagnosticJson(diagnostic));
    }
    return document;
}

std::string CheckReport::toText() const {
    std::string text = escapeControls(summary()) + "\n";
    // For a file that is not the module's, the text names the file the module reads instead of
    // listing values; an invalid module file gets the summary alone.
    if (!moduleFile) {
        text += "the module reads " + escapeControls(moduleSettingsFile) + "\n";
    } else if (check.valid) {
        text += "the module runs with:\n" + describeSettings(check.values);
    }
    return text;
}

DocumentShape CheckReport::shape() {
    return {false, {"file", "valid", "errors", "warnings", "values", "error"}};
}

}  // namespace RtdCtl
}  // namespace Orvo
