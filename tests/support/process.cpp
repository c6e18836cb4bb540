#include "tests/support/process.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvo_test {
namespace {

void applyInChild(const ProcessOptions& options) {
    for (const auto& [name, value] : options.env) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
        std::perror("chdir");
        ::_exit(126);
    }
}

// Forks; the child runs `child` with stdout/stderr on pipes and stdin on /dev/null.
ProcessResult forkAndCollect(const ProcessOptions& options, const std::function<int()>& child) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        ::setpgid(0, 0);  // own process group: a stray group signal stays inside it
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        applyInChild(options);
        ::_exit(child());
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    if (timedOut) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (timedOut) {
        result.err += "\n[test harness: timed out]";
    }
    return result;
}

}  // namespace

ProcessResult runProcess(const ProcessOptions& options) {
    return forkAndCollect(options, [&options]() -> int {
        std::vector<char*> argv;
        for (const auto& a : options.argv) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        std::perror("execv");
        return 127;
    });
}

ProcessResult runInChild(const std::function<int()>& body, const ProcessOptions& options) {
    return forkAndCollect(options, [&body]() -> int {
        int code = 0;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "uncaught exception: %s\n", e.what());
            code = 125;
        }
        std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
        // The child ends with _exit, which skips the leak check a normal exit runs.
        if (__lsan_do_recoverable_leak_check() != 0) {
            code = 124;
        }
#endif
        return code;
    });
}

int spawnProcess(const ProcessOptions& options) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(devNull, fd);
        }
        if (!options.outputFile.empty()) {
            const int out =
                ::open(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ::dup2(out, 1);
        }
        applyInChild(options);
        std::vector<char*> argv;
        for (const auto& a : options.argv) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::vector<int> processesIn(const std::string& folder) {
    std::vector<int> found;
    boost::system::error_code error;
    const auto wanted = boost::filesystem::canonical(folder, error);
    for (boost::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        boost::system::error_code ignored;
        const auto cwd = boost::filesystem::read_symlink(it->path() / "cwd", ignored);
        const int pid = std::stoi(name);
        if (!ignored && cwd == wanted && pid != ::getpid()) {
            found.push_back(pid);
        }
    }
    return found;
}

bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t end = text.rfind(')');
    return end != std::string::npos && text.size() > end + 2 && text[end + 2] != 'Z' &&
           text[end + 2] != 'X';
}

std::vector<int> serversIn(const std::string& folder, const std::string& program) {
    boost::system::error_code error;
    const boost::filesystem::path executable = boost::filesystem::canonical(program, error);
    std::vector<int> servers;
    for (const int pid : error ? std::vector<int>() : processesIn(folder)) {
        boost::system::error_code gone;
        if (boost::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone) ==
                executable &&
            !gone && alive(pid)) {
            servers.push_back(pid);
        }
    }
    return servers;
}

void endProcesses(const std::vector<int>& children, const std::string& folder) {
    for (int pid : children) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    const std::vector<int> detached = processesIn(folder);
    for (int pid : detached) {
        ::kill(pid, SIGTERM);
    }
    for (int pid : detached) {
        for (int i = 0; i < 200 && alive(pid); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
    }
}

TempDir::TempDir() : TempDir(boost::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& base) {
    path_ =
        (boost::filesystem::path(base) / boost::filesystem::unique_path("orvo-test-%%%%-%%%%-%%%%"))
            .string();
    boost::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    boost::system::error_code ignored;
    boost::filesystem::permissions(path_, boost::filesystem::owner_all, ignored);
    boost::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

void copyFile(const std::string& from, const std::string& to) {
    writeFile(to, readFile(from));
    struct stat mode {};
    if (::stat(from.c_str(), &mode) == 0) {
        ::chmod(to.c_str(), mode.st_mode & 07777);
    }
}

}  // namespace orvo_test

namespace orvo_test {

unsigned dropRootPrivileges() {
    return becomeUser(kUnprivilegedUser);
}

unsigned becomeUser(unsigned uid) {
    if (::geteuid() == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            std::perror("setuid");
            ::_exit(126);
        }
    }
    return ::geteuid();
}

}  // namespace orvo_test
