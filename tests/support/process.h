// Running programs and code in fresh processes, for tests of per-process state.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvo_test {

struct ProcessResult {
    int exitCode = -1;  // 0..255, or 128 + signal number when killed
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::string> argv;
    /// Variables to set (a value) or remove (nullopt) on top of this process's environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string cwd;  // empty: this process's working directory
    /// spawnProcess: the file standard output goes to (created or emptied); empty: /dev/null.
    std::string outputFile;
    /// spawnProcess, as root: the user the program runs as (group the same number, no other
    /// groups). The program is opened before the switch and run from its descriptor, so the
    /// user needs no access to its folder; it must be a binary, not a script.
    std::optional<unsigned> user;
    int timeoutSeconds = 60;
};

/// Forks a child that runs `body` and ends with what it returns (125 after an exception)
/// without running this process's exit handlers; the caller reaps it (waitFor, endProcesses):
///   const int holder = forkChild([id] { takeSemaphore(id); ::pause(); return 0; });
int forkChild(const std::function<int()>& body);

/// Waits for our child `pid` to end; its exit status as ProcessResult::exitCode gives it.
int waitFor(int pid);

/// Runs a program to its end and collects its exit status and both output streams.
ProcessResult runProcess(const ProcessOptions& options);

/// Runs `body` in a forked child (its return value is the exit status) with the
/// environment changes and working directory applied, and collects its output.
ProcessResult runInChild(const std::function<int()>& body, const ProcessOptions& options = {});

/// Starts a program in the background (its streams on /dev/null, or standard output to
/// options.outputFile); the caller reaps it.
int spawnProcess(const ProcessOptions& options);

/// Every process whose working directory is `folder`, this one excepted.
std::vector<int> processesIn(const std::string& folder);

/// Running, or stopped: a zombie nobody has reaped yet counts as gone.
bool alive(int pid);

/// Asks `condition` every 10 ms until it holds or `timeout` has passed; whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// The living processes working in `folder` whose executable is `program` (the server
/// stand-in), whoever runs them:
///   serversIn(work.path(), ORVO_RTD_SERVER_STANDIN)
std::vector<int> serversIn(const std::string& folder, const std::string& program);

/// Ends our own `children` (reaped) and every process working in `folder` (detached servers):
/// SIGTERM first, so that a server stand-in removes its status segment on the way out; a
/// segment left behind could come back under the next test's key, since ftok() keys come from
/// inode numbers. SIGKILL for what is still there after two seconds (a stopped server), and
/// back once it has ended.
void endProcesses(const std::vector<int>& children, const std::string& folder);

/// A fresh directory under the system's temporary folder (or under `base`), removed with its
/// content.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
/// The lines of `text`, without their line ends.
std::vector<std::string> lines(const std::string& text);
void writeFile(const std::string& path, const std::string& content);
/// Copies a file with its mode bits, across file systems too (a build's program to tmpfs).
void copyFile(const std::string& from, const std::string& to);
/// `program` when any user can reach and run it where it lies; else a copy of it in a folder
/// open to everyone, made once for the test program's life. A clone may lie in a folder closed
/// to other users (under /root, or any 0700 folder): what a test runs as another user must not.
std::string runnableByAnyone(const std::string& program);

}  // namespace orvo_test

namespace orvo_test {

/// In a child running as root: become an unprivileged user so that file permissions apply.
/// Returns the user id now in effect.
unsigned dropRootPrivileges();
/// The user id dropRootPrivileges() switches to (so a test can hand it a folder first).
constexpr unsigned kUnprivilegedUser = 65534;

/// In a child running as root: become `uid` (group `uid`, no other groups), for tests that
/// need two users besides root. Returns the user id now in effect.
unsigned becomeUser(unsigned uid);

}  // namespace orvo_test
