#include "rtdctl/machine/users.h"

#include "rtd/settings/setting_keys.h"
#include "rtd/settings/settings.h"
#include "rtd/system/descriptors.h"

#include <nlohmann/json.hpp>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Orvo {
namespace RtdCtl {
namespace {

std::string failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The temporary folder the user's login gives them where libpam-tmpdir sets one up: its
// /tmp/user/UID, when that is the user's own folder that only they may use (as it makes it);
// "" when there is none such, and TMPDIR is then not set at all.
std::string loginTemporaryFolder(uid_t uid) {
    const std::string folder = "/tmp/user/" + std::to_string(uid);
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid ||
        (info.st_mode & 07777) != 0700) {
        return {};
    }
    return folder;
}

}  // namespace

std::string becomeUser(const std::string& name) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr) {
        errno = error;
        return error != 0 ? failed("cannot look up user '" + name + "'")
                          : "there is no user '" + name + "'";
    }
    if (::initgroups(entry.pw_name, entry.pw_gid) != 0) {
        return failed("cannot take the groups of user " + name);
    }
    if (::setgid(entry.pw_gid) != 0) {
        return failed("cannot take group id " + std::to_string(entry.pw_gid));
    }
    if (::setuid(entry.pw_uid) != 0) {
        return failed("cannot take user id " + std::to_string(entry.pw_uid));
    }
    // Each id, real and effective, is that user's now, and root's cannot come back.
    if (::getuid() != entry.pw_uid || ::geteuid() != entry.pw_uid || ::getgid() != entry.pw_gid ||
        ::getegid() != entry.pw_gid || (entry.pw_uid != 0 && ::setuid(0) == 0)) {
        return "cannot act as user " + name + ": the ids did not change as asked";
    }
    ::setenv("HOME", entry.pw_dir, 1);
    ::setenv("USER", entry.pw_name, 1);
    ::setenv("LOGNAME", entry.pw_name, 1);
    // Never the caller's: the status semaphore is keyed in it, and the user's editor would
    // never see one keyed in root's.
    const std::string temporary = loginTemporaryFolder(entry.pw_uid);
    for (const char* variable : {"TMPDIR", "TMP"}) {
        if (temporary.empty()) {
            ::unsetenv(variable);
        } else {
            ::setenv(variable, temporary.c_str(), 1);
        }
    }
    return {};
}

std::string rootMustActAs(uid_t owner) {
    if (::geteuid() != 0 || owner == 0) {
        return {};
    }
    return "act as that user with --user " + userName(owner);
}

namespace {

// The settings' values as JSON are short: anything longer is not theirs.
constexpr std::size_t kSettingsValuesBound = 65536;

}  // namespace

std::optional<RTD::OrvoRTDSettings> loadSettingsAs(uid_t user) {
    std::optional<RTD::Pipe> pipe = RTD::pipeOwn();
    if (!pipe) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        if (becomeUser(userName(user)).empty()) {
            const RTD::SettingsLoad load = RTD::loadSettings(RTD::getEditorSettingsFile());
            if (!load.failsTheModule()) {
                const std::string text = nlohmann::json(load.values).dump();
                [[maybe_unused]] const ssize_t written =
                    ::write(pipe->write.get(), text.data(), text.size());
            }
        }
        ::_exit(0);
    }
    pipe->write.reset();
    std::string text;
    char buffer[4096];
    for (ssize_t n; text.size() < kSettingsValuesBound &&
                    (n = ::read(pipe->read.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (child > 0) {
        ::waitpid(child, nullptr, 0);
    }
    const nlohmann::json values = nlohmann::json::parse(text, nullptr, false);
    if (!values.is_object()) {
        return std::nullopt;
    }
    try {
        return values.get<RTD::OrvoRTDSettings>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace RtdCtl
}  // namespace Orvo
