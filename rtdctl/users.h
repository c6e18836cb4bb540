// Acting as another user (--user), as the password database describes them.
#pragma once

#include <string>

namespace Orvo {
namespace RtdCtl {

/// Goes on as user `name`, as `runuser -u NAME` starts a program: that user's groups
/// (initgroups), then group id, then user id, each checked, and HOME, USER and LOGNAME from
/// the password database. Only root may. "" when done, else why not:
///   becomeUser("nosuchuser") == "there is no user 'nosuchuser'"
std::string becomeUser(const std::string& name);

}  // namespace RtdCtl
}  // namespace Orvo
