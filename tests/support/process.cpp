/*
 * Starts programs and code in new processes and collects what they write. Programs start through
 * posix_spawn (runProcess, and spawnProcess without a user); code runs in a forked child
 * (runInChild, and spawnProcess with a user, which forks so it can switch users first). Captured
 * runs share one path: pipes made by outputPipes, a child in its own process group, then collect,
 * which drains both pipes until end of file or the deadline and reaps the child with waitFor.
 * processesIn, serversIn and endProcesses find and end processes by reading /proc.
 * runnableByAnyone keeps process-wide, mutex-guarded copies of programs in a folder open to
 * everyone.
 */
#include "tests/support/process.h"

#include "rtd/system/descriptors.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvo_test {
namespace {

// Runs in the child after fork. A failed chdir exits with 126, apart from 125 (exception) and 127
// (program not started), so a test can tell the causes apart.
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

// The pointers point into options.argv, so they stay valid only while options lives; the trailing
// null ends the list as exec requires.
std::vector<char*> argvOf(const ProcessOptions& options) {
    std::vector<char*> argv;
    for (const auto& a : options.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

struct OutputPipes {
    Orvo::RTD::Pipe out;
    Orvo::RTD::Pipe err;
};

OutputPipes outputPipes() {
    auto out = Orvo::RTD::pipeOwn();
    auto err = Orvo::RTD::pipeOwn();
    if (!out || !err) {
        throw std::runtime_error("pipe failed");
    }
    return {std::move(*out), std::move(*err)};
}

// Reads both streams of child `pid` to their end (or its timeout) and reaps it.
ProcessResult collect(int pid, OutputPipes& pipes, const ProcessOptions& options) {
    // The parent drops its write ends first: while it still holds a writer, read never returns end
    // of file, and the loop would run until the deadline.
    pipes.out.write.reset();
    pipes.err.write.reset();

    ProcessResult result;
    Orvo::RTD::UniqueFd* ends[2] = {&pipes.out.read, &pipes.err.read};
    pollfd fds[2] = {{ends[0]->get(), POLLIN, 0}, {ends[1]->get(), POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    // Counts the streams not yet at end of file; setting fds[i].fd to -1 makes poll skip that
    // entry.
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline covers the whole run, not each poll: with timeoutSeconds 60 the loop gives
        // up 60 s after it starts, however many polls it takes.
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // A failed poll, such as one interrupted by a signal, is retried with the time left
        // recomputed.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error, so a
            // closed pipe is counted off and cannot make poll return at once forever.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(n));
                } else {
                    ends[i]->reset();
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    // The child made its own process group, so kill(-pid) also reaches the programs it started;
    // kill(pid) covers a child that had not yet made its group.
    if (timedOut) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    pipes.out.read.reset();
    pipes.err.read.reset();
    // After a timeout the child was killed, so this is usually 128 + 9 = 137.
    result.exitCode = waitFor(pid);
    if (timedOut) {
        result.err += "\n[test harness: timed out]";
    }
    return result;
}

// Forks; the child runs `child` with stdout/stderr on pipes and stdin on /dev/null.
ProcessResult forkAndCollect(const ProcessOptions& options, const std::function<int()>& child) {
    // The pipes exist before the fork so that the child inherits their write ends.
    OutputPipes pipes = outputPipes();
    const int pid = forkChild([&] {
        ::setpgid(0, 0);  // own process group: a stray group signal stays inside it
        const Orvo::RTD::UniqueFd devNull = Orvo::RTD::openOwn("/dev/null", O_RDONLY);
        ::dup2(devNull.get(), 0);
        ::dup2(pipes.out.write.get(), 1);
        ::dup2(pipes.err.write.get(), 2);
        // The environment and folder change after the redirection, so a chdir failure's message
        // lands in the captured error stream.
        applyInChild(options);
        return child();
    });
    return collect(pid, pipes, options);
}

// This process's environment with `changes` on top, as execve takes it.
std::vector<std::string> environmentWith(const decltype(ProcessOptions::env)& changes) {
    // A variable named in `changes` is dropped from the inherited list whatever its new value.
    // With changes {"HOME": "/x", "TMP": nullopt}, the old HOME gives way to HOME=/x and TMP is
    // left out.
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        if (changes.count(text.substr(0, text.find('='))) == 0) {
            variables.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            variables.push_back(name + "=" + *value);
        }
    }
    return variables;
}

// A program to start with posix_spawn rather than fork and exec: copying a large test process
// (a sanitizer's shadow and quarantine) for each of the hundreds of programs a suite runs costs
// more than the program. What the child does before it runs the program, then the start.
class SpawnPlan {
public:
    // File actions run in the child in the order they were added, so a later open or duplicate
    // onto a descriptor replaces an earlier one.
    SpawnPlan() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnPlan() {
        ::posix_spawnattr_destroy(&attributes_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnPlan(const SpawnPlan&) = delete;
    SpawnPlan& operator=(const SpawnPlan&) = delete;

    void open(int fd, const std::string& path, int flags, mode_t mode = 0) {
        ::posix_spawn_file_actions_addopen(&actions_, fd, path.c_str(), flags, mode);
    }
    void duplicate(int from, int to) { ::posix_spawn_file_actions_adddup2(&actions_, from, to); }
    /// Its own process group: a stray group signal stays inside it.
    void ownProcessGroup() {
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP);
        ::posix_spawnattr_setpgroup(&attributes_, 0);
    }

    /// Starts options.argv in options.cwd with options.env on top of this environment: its
    /// pid, or 0 with the error number in `error`.
    pid_t start(const ProcessOptions& options, int& error) {
        // The chdir action is added last, so paths in earlier open actions, such as outputFile,
        // resolve against this process's working folder.
        if (!options.cwd.empty()) {
            ::posix_spawn_file_actions_addchdir_np(&actions_, options.cwd.c_str());
        }
        // envp points into `environment`, which must outlive the posix_spawn call.
        const std::vector<std::string> environment = environmentWith(options.env);
        std::vector<char*> envp;
        for (const std::string& variable : environment) {
            envp.push_back(const_cast<char*>(variable.c_str()));
        }
        envp.push_back(nullptr);
        std::vector<char*> argv = argvOf(options);
        pid_t pid = 0;
        // posix_spawn does no PATH search, so argv[0] must be a path. It returns an error number
        // rather than setting errno.
        error = ::posix_spawn(&pid, argv[0], &actions_, &attributes_, argv.data(), envp.data());
        return error == 0 ? pid : 0;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

}  // namespace

int forkChild(const std::function<int()>& body) {
    // Flushing before the fork keeps buffered stdio output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The child ends with _exit, which skips atexit handlers and static destructors. An
        // exception derived from std::exception leaves code at 125.
        int code = 125;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "uncaught exception: %s\n", e.what());
        }
        ::_exit(code);
    }
    return pid;
}

int waitFor(int pid) {
    int status = 0;
    // Retries waitpid when a signal interrupts it. Any other failure, such as a pid that is not
    // our child, gives -1.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child killed by SIGTERM gives 128 + 15 = 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ProcessResult runProcess(const ProcessOptions& options) {
    OutputPipes pipes = outputPipes();
    SpawnPlan plan;
    plan.open(0, "/dev/null", O_RDONLY);
    plan.duplicate(pipes.out.write.get(), 1);
    plan.duplicate(pipes.err.write.get(), 2);
    plan.ownProcessGroup();
    int error = 0;
    const pid_t pid = plan.start(options, error);
    // No process started: the result mimics a shell's 127 for a missing program, and collect is
    // never reached.
    if (pid == 0) {
        ProcessResult result;
        result.exitCode = 127;
        result.err = options.argv.front() + ": " + std::strerror(error) + "\n";
        return result;
    }
    return collect(pid, pipes, options);
}

ProcessResult runInChild(const std::function<int()>& body, const ProcessOptions& options) {
    return forkAndCollect(options, [&body]() -> int {
        int code = 0;
        try {
            code = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "uncaught exception: %s\n", e.what());
            // Set explicitly here, because the code below goes on to flush and to check for leaks.
            code = 125;
        }
        // Flushed here, since the _exit in forkChild would drop stdio buffers.
        std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
        // The child ends with _exit, which skips the leak check a normal exit runs.
        if (__lsan_do_recoverable_leak_check() != 0) {
            // 124 marks a run whose body succeeded but leaked memory.
            code = 124;
        }
#endif
        return code;
    });
}

int spawnProcess(const ProcessOptions& options) {
    if (!options.user) {
        SpawnPlan plan;
        // Standard input is opened read-write so that duplicating it onto 1 and 2 gives usable
        // output descriptors; the outputFile open added after it then replaces descriptor 1.
        plan.open(0, "/dev/null", O_RDWR);
        plan.duplicate(0, 1);
        plan.duplicate(0, 2);
        if (!options.outputFile.empty()) {
            plan.open(1, options.outputFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        int error = 0;
        const pid_t pid = plan.start(options, error);
        if (pid == 0) {
            // It throws rather than returning 127, because there is no ProcessResult to carry the
            // failure.
            throw std::runtime_error("cannot start " + options.argv.front() + ": " +
                                     std::strerror(error));
        }
        return pid;
    }
    // As another user: forked, to switch users before running the program from a descriptor
    // opened before the switch.
    const Orvo::RTD::UniqueFd program = Orvo::RTD::openOwn(options.argv.front().c_str(), O_RDONLY);
    return forkChild([&options, &program] {
        const Orvo::RTD::UniqueFd devNull = Orvo::RTD::openOwn("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(devNull.get(), fd);
        }
        if (!options.outputFile.empty()) {
            const Orvo::RTD::UniqueFd out =
                Orvo::RTD::openOwn(options.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out.get(), 1);
        }
        // The environment, folder and output file are set up before becomeUser, so they use this
        // process's permissions, not the target user's.
        applyInChild(options);
        std::vector<char*> argv = argvOf(options);
        becomeUser(*options.user);
        ::fexecve(program.get(), argv.data(), environ);
        // Reached only when fexecve fails.
        return 127;
    });
}

std::vector<int> processesIn(const std::string& folder) {
    std::vector<int> found;
    boost::system::error_code error;
    const auto wanted = boost::filesystem::canonical(folder, error);
    for (boost::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        boost::system::error_code ignored;
        const auto cwd = boost::filesystem::read_symlink(it->path() / "cwd", ignored);
        const int pid = std::stoi(name);
        // A process whose cwd link cannot be read is skipped: it belongs to another user we cannot
        // inspect, or it has already ended.
        if (!ignored && cwd == wanted && pid != ::getpid()) {
            found.push_back(pid);
        }
    }
    return found;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool alive(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The state field follows the command name in parentheses, which may itself hold ')' or
    // spaces, so the last ')' is searched. For "12 (a) b) S 1", end + 2 holds 'S'. A missing file
    // leaves text empty and gives false.
    const size_t end = text.rfind(')');
    return end != std::string::npos && text.size() > end + 2 && text[end + 2] != 'Z' &&
           text[end + 2] != 'X';
}

std::vector<int> serversIn(const std::string& folder, const std::string& program) {
    boost::system::error_code error;
    const boost::filesystem::path executable = boost::filesystem::canonical(program, error);
    std::vector<int> servers;
    // If the program path cannot be made canonical, no process can match, and the list is empty.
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
    // Our own children are reaped one by one, waiting without limit after SIGTERM.
    for (int pid : children) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    const std::vector<int> detached = processesIn(folder);
    // Every detached process gets SIGTERM before any waiting, so they all shut down at the same
    // time rather than one after another.
    for (int pid : detached) {
        ::kill(pid, SIGTERM);
    }
    for (int pid : detached) {
        const auto ended = [pid] { return !alive(pid); };
        waitUntil(ended, std::chrono::seconds(2));
        ::kill(pid, SIGKILL);
        waitUntil(ended, std::chrono::seconds(5));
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
    // Owner permissions are restored first, because a test may have closed the folder, which would
    // make remove_all fail. Errors are ignored.
    boost::filesystem::permissions(path_, boost::filesystem::owner_all, ignored);
    boost::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    // "a\n\nb\n" gives {"a", "", "b"}: a final line end adds no empty line, and a '\r' stays part
    // of its line.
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

namespace {

// Whether others may search every folder on the way to `path` and read and run the file.
bool reachableByOthers(const boost::filesystem::path& path) {
    struct stat mode {};
    // The file needs read and execute for others; every folder above it, up to the root, needs
    // search for others.
    if (::stat(path.c_str(), &mode) != 0 ||
        (mode.st_mode & (S_IROTH | S_IXOTH)) != (S_IROTH | S_IXOTH)) {
        return false;
    }
    for (boost::filesystem::path folder = path.parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &mode) != 0 || (mode.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (folder == folder.root_path()) {
            break;
        }
    }
    return true;
}

// The folder open to everyone that runnableByAnyone copies into; removed when the process that
// made it ends (not when a forked child does).
class OpenFolder {
public:
    // 0755 lets other users search the folder and run what is copied into it.
    OpenFolder() : owner_(::getpid()) { ::chmod(folder_->path().c_str(), 0755); }
    ~OpenFolder() {
        // A forked child holds a copy of this static object; releasing the TempDir keeps that
        // child from deleting the parent's folder when it exits normally.
        if (::getpid() != owner_) {
            folder_.release();
        }
    }
    const TempDir& folder() const { return *folder_; }

private:
    pid_t owner_;
    std::unique_ptr<TempDir> folder_ = std::make_unique<TempDir>();
};

}  // namespace

std::string runnableByAnyone(const std::string& program) {
    const boost::filesystem::path absolute = boost::filesystem::absolute(program);
    if (reachableByOthers(absolute)) {
        return program;
    }
    static std::mutex lock;
    static std::map<std::string, std::string> copies;
    static OpenFolder open;
    const std::lock_guard<std::mutex> held(lock);
    // Keyed by absolute path, so each program is copied only once; an empty entry means no copy
    // exists yet.
    std::string& copy = copies[absolute.string()];
    if (copy.empty()) {
        // One folder a program: two programs of one name (two builds' tools) stay apart.
        const std::string folder = open.folder() / std::to_string(copies.size());
        boost::filesystem::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        copy = folder + "/" + absolute.filename().string();
        copyFile(absolute.string(), copy);
    }
    return copy;
}

}  // namespace orvo_test

namespace orvo_test {

unsigned dropRootPrivileges() {
    // Switches to kUnprivilegedUser under the rules of becomeUser.
    return becomeUser(kUnprivilegedUser);
}

unsigned becomeUser(unsigned uid) {
    // Only root changes identity; otherwise nothing happens and the current user id is returned.
    if (::geteuid() == 0) {
        // Supplementary groups are cleared first and the group is set before the user, because
        // once setuid drops root the process can no longer change its groups. Any failure ends the
        // child with 126.
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) {
            std::perror("setuid");
            ::_exit(126);
        }
    }
    return ::geteuid();
}

}  // namespace orvo_test
