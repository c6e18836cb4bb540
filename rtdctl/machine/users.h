// Users as the password database describes them: their names, and acting as one (--user).
#pragma once

#include "rtd/settings/settings_values.h"
#include "rtd/system/own_file.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace Orvo {
namespace RtdCtl {

/// Goes on as user `name`, as a login of theirs would: that user's groups (initgroups), then
/// group id, then user id, each checked; HOME, USER and LOGNAME from the password database;
/// TMPDIR and TMP as libpam-tmpdir sets them (/tmp/user/UID when that is the user's own 0700
/// folder) or else unset, never the caller's. Only root may. "" when done, else why not:
///   becomeUser("nosuchuser") == "there is no user 'nosuchuser'"
std::string becomeUser(const std::string& name);

using RTD::userName;  // the user's name, or the number when the user has none

/// The one rule for root and what belongs to another user (a folder, a server): acting on it
/// is that user's to do, with that user's settings and rights, so root acts as them (--user);
/// looking is not acting. The end of root's refusal, or "" when the caller may act (it is not
/// root, or `owner` is root):
///   rootMustActAs(1001) == "act as that user with --user alice"
std::string rootMustActAs(uid_t owner);

/// The settings user `user`'s module would run with, loaded as that user (becomeUser) in a
/// child, since the module believes only that user's own file; none when they cannot be loaded.
/// The tool's one fork of itself. Root only.
std::optional<RTD::OrvoRTDSettings> loadSettingsAs(uid_t user);

}  // namespace RtdCtl
}  // namespace Orvo
