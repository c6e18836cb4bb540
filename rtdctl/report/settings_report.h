// What settings and check say: the settings the module runs with and their file, and a settings
// file's check. Each decided from what was read and rendered as JSON or text here.
#pragma once

#include "rtd/settings/settings.h"
#include "rtdctl/check/settings_check.h"
#include "rtdctl/cli/command_line.h"

#include <nlohmann/json.hpp>

#include <string>

namespace Orvo {
namespace RtdCtl {

/// The settings the module would run with, loaded from `file` as it loads them.
struct SettingsReport {
    std::string file;
    RTD::SettingsLoad load;
    /// When the module cannot load them: the check's errors, their first lines ("" when the
    /// check found none; the load's reason then says why).
    std::string errors;
    /// For settings set and unset: {"key", "was", "now"}, each value as the file holds it (null
    /// when not set); null for a look.
    nlohmann::json changed;

    /// Why the module runs with the defaults rather than with the file; "" when it does not.
    std::string warning() const;
    /// The document, "error" null unless the module cannot load the settings.
    nlohmann::json toJson() const;
    /// "settings file: FILE (missing)" and the values, one a line.
    std::string toText() const;
    static DocumentShape shape();
};

/// A settings file's check, `strict` failing it on warnings too.
struct CheckReport {
    std::string file;
    SettingsCheck check;
    bool strict = false;
    /// Whether the file is the one the module reads (which is named otherwise).
    bool moduleFile = true;
    std::string moduleSettingsFile;

    bool passed() const;
    /// "FILE: valid, 1 warning"; "FILE: invalid, 2 errors (--strict: warnings fail)".
    std::string summary() const;
    nlohmann::json toJson() const;
    /// The summary and the values the module would run with (or which file it reads); the
    /// diagnostics go to standard error, not here.
    std::string toText() const;
    static DocumentShape shape();
};

}  // namespace RtdCtl
}  // namespace Orvo
