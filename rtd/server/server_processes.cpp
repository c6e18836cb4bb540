/*
 * Finds and checks processes that run the server program by reading /proc. findServerProcesses
 * walks every numeric /proc entry and matches its exe link against the program through isProgram,
 * falling back to the first command-line argument when the link is denied. isServerIn and
 * isServerOf check one pid against program, working folder and, for isServerOf, owner. Helpers
 * turn an unreadable link into "" and a vanished process into ESRCH or -1, so callers treat both
 * as "not the server".
 */
#include "rtd/server/server_processes.h"

#include "rtd/system/descriptors.h"

#include <boost/filesystem/operations.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace Orvo {
namespace RTD {
namespace {

namespace fs = boost::filesystem;

// The target of a /proc link; "" with `error` set when it cannot be read.
std::string readLink(const std::string& link, int& error) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) {
        // A vanished /proc entry reads as ESRCH, so callers see "no such process" rather than "no
        // such file".
        error = errno == ENOENT ? ESRCH : errno;
        return {};
    }
    // readlink writes no terminating zero; the count trims the buffer to the exact target.
    target.resize(static_cast<size_t>(n));
    return target;
}

}  // namespace

std::string executableOf(pid_t pid, int& error) {
    error = 0;
    std::string target = readLink("/proc/" + std::to_string(pid) + "/exe", error);
    // A server whose file was replaced after it started still counts as the server.
    const std::string deleted = " (deleted)";
    // The strict ">" keeps a target that is nothing but " (deleted)". For example, "/opt/x/Srv
    // (deleted)" becomes "/opt/x/Srv".
    if (target.size() > deleted.size() &&
        target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
        target.resize(target.size() - deleted.size());
    }
    return target;
}

bool isProgram(const std::string& executable, const std::string& program) {
    // An empty executable means the link could not be read, so it never matches.
    if (executable.empty()) {
        return false;
    }
    if (executable == program) {
        return true;  // the usual case, without a walk through the path
    }
    boost::system::error_code ignored;
    // Resolving `program` through links and ".." lets a program named by a link still equal the
    // exe target; a resolution error is ignored and leaves the comparison to fail.
    return fs::path(executable) == fs::weakly_canonical(program, ignored);
}

std::vector<ServerProcess> findServerProcesses(const std::string& program, ProgramMatch match) {
    std::vector<ServerProcess> found;
    UniqueFd fd = openOwn("/proc", O_RDONLY | O_DIRECTORY);
    DIR* proc = fd ? ::fdopendir(fd.get()) : nullptr;
    if (proc == nullptr) {
        return found;
    }
    // Once fdopendir succeeds, closedir closes the descriptor; on failure UniqueFd still owned it
    // and closed it.
    fd.release();  // the stream owns it now
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Skips non-numeric entries such as "self" and anything not wholly a positive decimal.
        if (end == entry->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        int error = 0;
        bool known = true;
        if (!isProgram(executableOf(static_cast<pid_t>(pid), error), program)) {
            // Only a denied exe link (another user's process) may fall back to argv[0], and only
            // when the caller asks for it.
            if (error != EACCES || match != ProgramMatch::orCommandLine) {
                continue;
            }
            const std::vector<std::string> arguments = commandLineOf(static_cast<pid_t>(pid));
            if (arguments.empty() || !isProgram(arguments.front(), program)) {
                continue;
            }
            // A command-line match is weaker: such a process gets no working folder.
            known = false;
        }
        struct stat owner {};
        const std::string folder = "/proc/" + std::to_string(pid);
        if (::stat(folder.c_str(), &owner) != 0) {
            continue;  // ended meanwhile
        }
        ServerProcess process;
        process.pid = static_cast<pid_t>(pid);
        // The /proc/<pid> directory's owner is the process's user.
        process.uid = owner.st_uid;
        process.workingFolder = known ? workingFolderOf(process.pid) : std::string();
        process.programKnown = known;
        found.push_back(process);
    }
    ::closedir(proc);
    // Sorted by pid so the result does not depend on directory order.
    std::sort(found.begin(), found.end(),
              [](const ServerProcess& a, const ServerProcess& b) { return a.pid < b.pid; });
    return found;
}

std::vector<ServerProcess> findServerProcessesIn(const std::string& program,
                                                 const std::string& folder) {
    std::vector<ServerProcess> found;
    // An empty folder would otherwise match every process whose cwd was unreadable or not looked
    // up.
    if (folder.empty()) {
        return found;
    }
    for (ServerProcess& process : findServerProcesses(program)) {
        if (process.workingFolder == folder) {
            found.push_back(std::move(process));
        }
    }
    return found;
}

std::vector<std::string> commandLineOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    // Arguments are NUL-separated; an unreadable file gives an empty list.
    for (std::string argument; std::getline(file, argument, '\0');) {
        arguments.push_back(argument);
    }
    return arguments;
}

double startTimeOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the program's name, which may hold blanks and brackets; the start time
    // is the 22nd field of the line, the 20th after the name.
    const size_t name = line.rfind(')');
    if (name == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(name + 1));
    std::string field;
    for (int i = 0; i < 19 && fields >> field; ++i) {
    }
    unsigned long long ticks = 0;
    // Yields clock ticks since boot. For example, btime 1000, 500 ticks and 100 ticks per second
    // give 1005 seconds since the epoch.
    if (!(fields >> ticks)) {
        return 0;
    }
    std::ifstream machine("/proc/stat");
    for (std::string word; machine >> word;) {
        if (word == "btime") {
            long long boot = 0;
            machine >> boot;
            return static_cast<double>(boot) +
                   static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    // Returns 0 when /proc/stat has no btime line.
    return 0;
}

std::string workingFolderOf(pid_t pid) {
    int error = 0;
    return readLink("/proc/" + std::to_string(pid) + "/cwd", error);
}

long long ownerOfProcess(pid_t pid) {
    struct stat owner {};
    if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) != 0) {
        // -1 stands for an invalid or ended pid and can never equal a uid widened to long long.
        return -1;
    }
    return owner.st_uid;
}

bool isServerOf(pid_t pid, const std::string& program, const std::string& folder, uid_t user) {
    return isServerIn(pid, program, folder) && ownerOfProcess(pid) == static_cast<long long>(user);
}

bool isServerIn(pid_t pid, const std::string& program, const std::string& folder) {
    int error = 0;
    // A zombie has no executable any more: it fails here.
    return pid > 0 && isProgram(executableOf(pid, error), program) && !folder.empty() &&
           workingFolderOf(pid) == folder;
}

}  // namespace RTD
}  // namespace Orvo
