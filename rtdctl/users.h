// Users as the password database describes them: their names, and acting as one (--user).
#pragma once

#include <sys/types.h>

#include <string>

namespace Orvo {
namespace RtdCtl {

/// Goes on as user `name`, as `runuser -u NAME` starts a program: that user's groups
/// (initgroups), then group id, then user id, each checked, and HOME, USER and LOGNAME from
/// the password database. Only root may. "" when done, else why not:
///   becomeUser("nosuchuser") == "there is no user 'nosuchuser'"
std::string becomeUser(const std::string& name);

/// The user's name, or the number when the user has none: "nobody", "1001".
std::string userName(uid_t uid);

}  // namespace RtdCtl
}  // namespace Orvo
