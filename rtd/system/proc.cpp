#include "rtd/system/proc.h"

#include "rtd/system/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace Orvo {
namespace RTD {
namespace {

// The target of a /proc link; "" with `error` set when it cannot be read (ENAMETOOLONG for a
// path the kernel cannot give whole).
std::string readLink(const std::string& link, int& error) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) == target.size()) {
        error = n < 0 ? (errno == ENOENT ? ESRCH : errno) : ENAMETOOLONG;
        return {};
    }
    target.resize(static_cast<size_t>(n));
    return target;
}

std::optional<FolderId> folderIdOf(const struct stat& info) {
    if (!S_ISDIR(info.st_mode)) {
        return std::nullopt;
    }
    return FolderId{info.st_dev, info.st_ino};
}

// The path of `pid`'s working folder, or why it has none: "" with `why` set.
std::string namedWorkingFolder(pid_t pid, const char*& why) {
    why = nullptr;
    int error = 0;
    std::string path = readLink(procPath(pid, "cwd"), error);
    if (error == ENAMETOOLONG) {
        why = "(path too long)";
        return {};
    }
    // A deleted folder's link text ends in " (deleted)", as a living folder's name may: only
    // its count of links tells.
    const std::string deleted = " (deleted)";
    struct stat info {};
    if (path.size() > deleted.size() &&
        path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        ::stat(procPath(pid, "cwd").c_str(), &info) == 0 && info.st_nlink == 0) {
        why = "(deleted)";
        return {};
    }
    return path;
}

// The whole of a small /proc file, through a descriptor of the module's own; "" when it cannot
// be read.
std::string procFile(const std::string& path) {
    const UniqueFd fd = openOwn(path.c_str(), O_RDONLY);
    std::string text;
    char buffer[4096];
    for (ssize_t n; fd && (n = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// `program` with its links resolved, as /proc/PID/exe names a file: realpath(3) of the program,
// or, when it is not there (deleted under its running processes), of its folder with its name
// after it; nullopt when neither resolves. Not the file system library's weakly_canonical, which
// reads function-local statics of that library's own: a request made while the host exits would
// find them destroyed.
std::optional<std::string> resolvedProgram(const std::string& program) {
    const auto resolved = [](const std::string& path) -> std::optional<std::string> {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            return std::nullopt;
        }
        std::string text(real);
        std::free(real);
        return text;
    };
    if (auto whole = resolved(program)) {
        return whole;
    }
    const std::size_t slash = program.rfind('/');
    if (errno != ENOENT || slash == std::string::npos || slash + 1 == program.size()) {
        return std::nullopt;
    }
    const auto folder = resolved(slash == 0 ? "/" : program.substr(0, slash));
    if (!folder) {
        return std::nullopt;
    }
    return (*folder == "/" ? "" : *folder) + program.substr(slash);
}

// `program` with its links resolved, worked out once per program: the module
// asks about its one program for every process in /proc, and at every status read that finds a
// segment. A few programs are kept, each in a slot filled once and never freed, read and filled
// without a lock, so threads never wait on each other and a forked child finds nothing held.
struct CanonicalProgram {
    std::string program;
    std::string canonical;
};
std::atomic<const CanonicalProgram*> g_canonicalPrograms[4];

// `path` with each run of slashes made one, as its elements are compared:
//   oneSlashEach("/opt//x/OrvoRTDServer") == "/opt/x/OrvoRTDServer"
std::string oneSlashEach(std::string path) {
    path.erase(
        std::unique(path.begin(), path.end(), [](char a, char b) { return a == '/' && b == '/'; }),
        path.end());
    return path;
}

// Whether `executable` is `program` once its links are resolved.
bool isCanonicalOf(const std::string& given, const std::string& program) {
    const std::string executable = oneSlashEach(given);
    for (const auto& slot : g_canonicalPrograms) {
        const CanonicalProgram* known = slot.load(std::memory_order_acquire);
        if (known == nullptr) {
            break;  // the slots fill in order
        }
        if (known->program == program) {
            return executable == known->canonical;
        }
    }
    std::optional<std::string> canonical = resolvedProgram(program);
    if (!canonical) {
        return false;  // worked out again next time
    }
    auto found =
        std::make_unique<CanonicalProgram>(CanonicalProgram{program, *std::move(canonical)});
    const bool same = executable == found->canonical;
    for (auto& slot : g_canonicalPrograms) {
        const CanonicalProgram* expected = nullptr;
        if (slot.compare_exchange_strong(expected, found.get(), std::memory_order_acq_rel)) {
            found.release();
            break;
        }
        if (expected->program == program) {
            break;  // another thread was first
        }
    }
    return same;
}

// Closes a directory stream however its loop is left.
struct DirCloser {
    void operator()(DIR* stream) const { ::closedir(stream); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace

std::string procPath(pid_t pid, const char* entry) {
    std::string path = "/proc/" + std::to_string(pid);
    if (*entry != '\0') {
        path += '/';
        path += entry;
    }
    return path;
}

bool processEnded(pid_t pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool processExited(std::int64_t pid) {
    if (pid <= 0 || pid > INT32_MAX) {
        return false;
    }
    const auto stat = statOf(static_cast<pid_t>(pid));
    return !stat || stat->state == 'Z';
}

std::string executableOf(pid_t pid, int& error) {
    error = 0;
    std::string target = readLink(procPath(pid, "exe"), error);
    // A server whose file was replaced after it started still counts as the server.
    const std::string deleted = " (deleted)";
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
        target.resize(target.size() - deleted.size());
    }
    return target;
}

bool isProgram(const std::string& executable, const std::string& program) {
    if (executable.empty()) {
        return false;
    }
    if (executable == program) {
        return true;  // the usual case, without a walk through the path
    }
    return isCanonicalOf(executable, program);
}

std::vector<ServerProcess> findServerProcesses(const std::string& program, ProgramMatch match) {
    std::vector<ServerProcess> found;
    UniqueFd fd = openOwn("/proc", O_RDONLY | O_DIRECTORY);
    const UniqueDir proc(fd ? ::fdopendir(fd.get()) : nullptr);
    if (!proc) {
        return found;
    }
    fd.release();  // the stream owns it now
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        int error = 0;
        bool known = true;
        if (!isProgram(executableOf(static_cast<pid_t>(pid), error), program)) {
            if (error != EACCES || match != ProgramMatch::orCommandLine) {
                continue;
            }
            const std::vector<std::string> arguments = commandLineOf(static_cast<pid_t>(pid));
            if (arguments.empty() || !isProgram(arguments.front(), program)) {
                continue;
            }
            known = false;
        }
        const long long owner = ownerOfProcess(static_cast<pid_t>(pid));
        if (owner < 0) {
            continue;  // ended meanwhile
        }
        ServerProcess process;
        process.pid = static_cast<pid_t>(pid);
        process.uid = static_cast<uid_t>(owner);
        if (known) {
            process.workingFolder = workingFolderOf(process.pid);
            process.folder = workingFolderIdOf(process.pid);
        }
        process.programKnown = known;
        found.push_back(process);
    }
    std::sort(found.begin(), found.end(),
              [](const ServerProcess& a, const ServerProcess& b) { return a.pid < b.pid; });
    return found;
}

std::vector<ServerProcess> findServerProcessesIn(const std::string& program,
                                                 const std::optional<FolderId>& folder) {
    std::vector<ServerProcess> found;
    if (!folder) {
        return found;
    }
    for (ServerProcess& process : findServerProcesses(program)) {
        if (process.folder == folder) {
            found.push_back(std::move(process));
        }
    }
    return found;
}

std::vector<std::string> commandLineOf(pid_t pid) {
    const std::string text = procFile(procPath(pid, "cmdline"));
    std::vector<std::string> arguments;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        arguments.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return arguments;
}

std::optional<ProcessStat> statOf(pid_t pid) {
    return parseStat(procFile(procPath(pid, "stat")));
}

std::optional<ProcessStat> parseStat(const std::string& line) {
    // The fields after the program's name, which may hold blanks and brackets: the state is
    // the 3rd field of the line, the parent the 4th, the start time the 22nd.
    const size_t name = line.rfind(')');
    if (name == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(name + 1));
    ProcessStat stat;
    long parent = 0;
    if (!(fields >> stat.state >> parent)) {
        return std::nullopt;
    }
    stat.parent = static_cast<pid_t>(parent);
    std::string field;
    for (int i = 0; i < 17 && fields >> field; ++i) {
    }
    fields >> stat.startTicks;
    return stat;
}

double startTimeOf(pid_t pid) {
    // The boot time, read once: it is the machine's, and it does not change.
    static const long long boot = [] {
        std::istringstream machine(procFile("/proc/stat"));
        for (std::string word; machine >> word;) {
            if (word == "btime") {
                long long seconds = 0;
                machine >> seconds;
                return seconds;
            }
        }
        return 0LL;
    }();
    const std::optional<ProcessStat> stat = statOf(pid);
    if (!stat || stat->startTicks == 0 || boot == 0) {
        return 0;
    }
    return static_cast<double>(boot) +
           static_cast<double>(stat->startTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<FolderId> folderIdAt(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return folderIdOf(info);
}

std::optional<FolderId> workingFolderIdOf(pid_t pid) {
    return folderIdAt(procPath(pid, "cwd"));
}

std::string workingFolderOf(pid_t pid) {
    const char* why = nullptr;
    return namedWorkingFolder(pid, why);
}

std::string workingFolderNameOf(pid_t pid) {
    const char* why = nullptr;
    std::string path = namedWorkingFolder(pid, why);
    return why != nullptr ? why : path;
}

long long ownerOfProcess(pid_t pid) {
    // The owner of /proc/PID is the effective user, but root for a process that is not
    // dumpable, as one is for a moment after it changed its user: only then does
    // /proc/PID/status, dearer to read, tell.
    struct stat owner {};
    if (pid <= 0 || ::stat(procPath(pid).c_str(), &owner) != 0) {
        return -1;
    }
    if (owner.st_uid != 0) {
        return owner.st_uid;
    }
    const std::string status = procFile(procPath(pid, "status"));
    const std::size_t line = status.find("\nUid:");
    if (line == std::string::npos) {
        return -1;
    }
    std::istringstream ids(status.substr(line + 5, status.find('\n', line + 1) - line - 5));
    long long real = -1;
    long long effective = -1;
    return ids >> real >> effective ? effective : -1;
}

bool processHidden(pid_t pid) {
    if (pid <= 0 || processEnded(pid)) {
        return false;
    }
    const UniqueFd fd = openOwn(procPath(pid, "cmdline").c_str(), O_RDONLY);
    const int error = errno;
    return !fd && (error == ENOENT || error == EACCES || error == EPERM) && !processEnded(pid);
}

std::optional<bool> hidesOtherUsers(const std::string& mountLine,
                                    const std::vector<gid_t>& groups) {
    // "67 49 0:41 / /proc rw,relatime - proc proc rw,hidepid=invisible,gid=27"
    std::istringstream fields(mountLine);
    std::string id;
    std::string parent;
    std::string device;
    std::string root;
    std::string point;
    if (!(fields >> id >> parent >> device >> root >> point) || point != "/proc") {
        return std::nullopt;
    }
    const std::size_t dash = mountLine.find(" - ");
    if (dash == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream after(mountLine.substr(dash + 3));
    std::string type;
    std::string source;
    std::string options;
    if (!(after >> type >> source >> options) || type != "proc") {
        return std::nullopt;
    }
    bool hides = false;
    std::istringstream each(options);
    for (std::string option; std::getline(each, option, ',');) {
        if (option.rfind("hidepid=", 0) == 0) {
            const std::string value = option.substr(8);
            hides = value != "0" && value != "off";
        } else if (option.rfind("gid=", 0) == 0) {
            char* end = nullptr;
            const unsigned long gid = std::strtoul(option.c_str() + 4, &end, 10);
            if (*end == '\0' &&
                std::find(groups.begin(), groups.end(), static_cast<gid_t>(gid)) != groups.end()) {
                return false;  // its members see every process
            }
        }
    }
    return hides;
}

bool otherUsersProcessesHidden() {
    if (::geteuid() == 0) {
        return false;  // root may look at every process
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(0, ::getgroups(0, nullptr))));
    groups.resize(static_cast<std::size_t>(
        std::max(0, ::getgroups(static_cast<int>(groups.size()), groups.data()))));
    groups.push_back(::getegid());
    // The last mount on /proc is the one this process sees.
    std::optional<bool> hides;
    std::istringstream lines(procFile("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        if (const auto found = hidesOtherUsers(line, groups)) {
            hides = found;
        }
    }
    return hides.value_or(false);
}

bool isServerOf(pid_t pid, const std::string& program, const std::optional<FolderId>& folder,
                uid_t user) {
    return isServerIn(pid, program, folder) && ownerOfProcess(pid) == static_cast<long long>(user);
}

bool isServerIn(pid_t pid, const std::string& program, const std::optional<FolderId>& folder) {
    int error = 0;
    // A zombie has no executable any more: it fails here.
    return pid > 0 && folder && isProgram(executableOf(pid, error), program) &&
           workingFolderIdOf(pid) == folder;
}

}  // namespace RTD
}  // namespace Orvo
