/*
 * Builds the commands the rtdctl tests run and puts each case into the state its command should
 * meet. The argv helpers build on one another: command() lays out the tool and its module,
 * caseCommand() swaps in an owner's suite copy, caseArgv() wraps that for commandFolder and a
 * hidden /proc, and asNobody() prefixes setpriv. The scenario methods start servers, take or plant
 * semaphores and segments, or change owners and modes; several first call serverRunning() or
 * anotherUsersFolder(), and the latter skips unless run as root. What a scenario leaves in holder,
 * plantedSegment, ownersSuite, hiddenProc, commandEnv and commandFolder is read by the argv
 * helpers and undone by TearDown().
 */
#include "tests/rtdctl/rtdctl_fixture.h"

#include "rtd/system/descriptors.h"
#include "tests/support/seccomp.h"

#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <regex>

namespace rtdctl_test {

std::string literal(const std::string& text) {
    // Prefixes each regex metacharacter with a backslash, since "$&" in the replacement is the
    // whole match: "a.b(1)" becomes "a\.b\(1\)".
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a `to` that contains `from` is not rewritten
    // again: replaceAll("aa", "a", "ab") gives "abab".
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool matches(const std::string& text, const std::string& pattern) {
    // regex_match needs the whole text to match, not just a part of it.
    return std::regex_match(text, std::regex(pattern));
}

std::vector<std::string> asNobody(std::vector<std::string> argv) {
    const std::string nobody = std::to_string(orvo_test::kUnprivilegedUser);
    // The program path is rewritten before the setpriv prefix goes in, so the prefix's own program
    // is left as it is.
    argv.front() = orvo_test::runnableByAnyone(argv.front());
    // setpriv sets both real and effective uid and gid to the unprivileged user and drops
    // supplementary groups, then execs the rest of argv.
    argv.insert(argv.begin(),
                {"/usr/bin/setpriv", "--reuid=" + nobody, "--regid=" + nobody, "--clear-groups"});
    return argv;
}

std::string thisUser() {
    const passwd* entry = ::getpwuid(::getuid());
    // Falls back to the numeric uid when the passwd database has no entry for it.
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

void removeSemaphore(const std::string& keyFile) {
    const key_t key = orvo_test::statusKey(keyFile);
    // With nsems 0 and no flags, semget only looks up an existing set and creates nothing; a key
    // of -1 skips the lookup, and a missing set leaves nothing to remove.
    const int id = key == -1 ? -1 : ::semget(key, 0, 0);
    if (id >= 0) {
        ::semctl(id, 0, IPC_RMID);
    }
}

bool stopBySignal(int pid) {
    ::kill(pid, SIGSTOP);
    // Stopped once /proc says so.
    return orvo_test::waitUntil([pid] {
        // The command name inside the parentheses may itself hold spaces or ')', so the state
        // letter is found after the last ')': ") T" puts it at end + 2.
        const std::string stat = orvo_test::readFile("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t end = stat.rfind(')');
        return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'T';
    });
}

namespace {

// A user besides root and nobody.
constexpr unsigned kThirdUser = 65533;

// Starts `argv` as user `uid` in `folder` and gives its pid; the caller reaps it.
int spawnAs(unsigned uid, const std::vector<std::string>& argv, const std::string& folder,
            const orvo_test::Environment& env) {
    orvo_test::ProcessOptions options;
    options.argv = argv;
    options.cwd = folder;
    options.env = env;
    options.user = uid;
    return orvo_test::spawnProcess(options);
}

}  // namespace

void RtdCtlTest::TearDown() {
    // The holder may keep the semaphore taken or its segment attached, so it is killed and reaped
    // before the segment it made is removed.
    if (holder > 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    if (plantedSegment >= 0) {
        ::shmctl(plantedSegment, IPC_RMID, nullptr);
    }
    // Ends the processes left working in both folders, then removes any status segment left under
    // the second folder's key.
    orvo_test::endProcesses({}, work.path());
    orvo_test::endProcesses({}, other.path());
    orvo_test::removeLeftSegment(other.path());
}

ProcessResult RtdCtlTest::rtdctl(const std::vector<std::string>& arguments,
                                 const orvo_test::Environment& env) {
    // Runs caseCommand() rather than caseArgv(), so commandFolder and hiddenProc do not apply
    // here.
    return run(caseCommand(arguments), env);
}

// `argv` run with this case's HOME and folder where a seccomp sandbox refuses pidfd_open and
// pidfd_send_signal.
ProcessResult RtdCtlTest::withoutPidfds(const std::vector<std::string>& argv) const {
    // The child installs the seccomp filter on itself before exec, so only the tool sees ENOSYS
    // for these two calls; exit 77 means the filter could not be installed, and 127 is reached
    // only when execv fails.
    return orvo_test::runInChild(
        [&argv] {
            if (!orvo_test::refuseSystemCalls({__NR_pidfd_open, __NR_pidfd_send_signal}, ENOSYS)) {
                return 77;
            }
            std::vector<char*> arguments;
            for (const std::string& argument : argv) {
                // execv takes non-const char pointers; the strings stay alive because argv
                // outlives the child's exec.
                arguments.push_back(const_cast<char*>(argument.c_str()));
            }
            arguments.push_back(nullptr);
            ::execv(arguments[0], arguments.data());
            return 127;
        },
        childOptions());
}

std::vector<std::string> RtdCtlTest::caseCommand(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = command(arguments);
    if (ownersSuite) {
        // Index 2 is the value of --library that command() puts after the tool and the option.
        argv[2] = *ownersSuite / "libOrvoRTD.so";  // beside its server program
    }
    return argv;
}

std::vector<std::string> RtdCtlTest::caseArgv(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = caseCommand(arguments);
    if (hiddenProc) {
        // Order matters: asNobody() goes innermost, so root in the new mount namespace mounts the
        // hidepid /proc before setpriv drops to nobody; "sh" becomes $0 and the nobody argv
        // becomes "$@".
        argv = asNobody(argv);
        argv.insert(argv.begin(),
                    {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                     "mount -t proc -o hidepid=2 proc /proc && exec \"$@\"", "sh"});
    }
    if (!commandFolder.empty()) {
        // The cd wrapper is outermost; commandFolder is passed as $0, so "$@" is the rest of argv.
        argv.insert(argv.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", commandFolder});
    }
    return argv;
}

std::vector<std::string> RtdCtlTest::command(const std::vector<std::string>& arguments) {
    // The library path must stay at index 2, because caseCommand() rewrites it there.
    std::vector<std::string> argv = {ORVO_RTDCTL, "--library", ORVO_RTD_LIBRARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

std::string RtdCtlTest::folderLine(const std::string& folder) {
    // canonical resolves symlinks so the line matches what the tool prints; it throws when the
    // folder does not exist.
    return "working folder: " + fs::canonical(folder).string() + "\n";
}

bool RtdCtlTest::comesTo(bool running, const std::string& folder) {
    return orvo_test::waitUntil(
        [&] {
            const auto result = rtdctl({"-C", folder, "--json", "status"});
            // A parse failure does not throw; the default !running means a missing "running" key
            // never counts as the awaited state.
            return json::parse(result.out, nullptr, false).value("running", !running) == running;
        },
        std::chrono::seconds(10));
}

bool RtdCtlTest::comesToBeSeen(const std::string& folder) {
    return orvo_test::waitUntil(
        [&] {
            const auto result = rtdctl({"-C", folder, "--json", "status", "-n", "0"});
            // A missing "visible" key counts as not yet seen.
            return json::parse(result.out, nullptr, false).value("visible", false);
        },
        std::chrono::seconds(10));
}

void RtdCtlTest::startServerIn(const std::string& folder) {
    const auto result = rtdctl({"-C", folder, "start", "--wait", "10"});
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
}

int RtdCtlTest::spawnServer(const orvo_test::Environment& env, const std::string& folder) {
    orvo_test::ProcessOptions options;
    options.argv = {kServer, "--host", "127.0.0.1", "--port", "1234"};
    options.env = env;
    // An empty folder means the working folder.
    options.cwd = folder.empty() ? work.path() : folder;
    const int pid = orvo_test::spawnProcess(options);
    // EXPECT rather than ASSERT, so the pid still reaches the caller, who may reap it, when the
    // server never shows up.
    EXPECT_TRUE(orvo_test::waitUntil([&options, pid] {
        const auto servers = serversIn(options.cwd);
        return std::find(servers.begin(), servers.end(), pid) != servers.end();
    }));
    return pid;
}

void RtdCtlTest::anotherUsersSettings() {
    writeSettings(R"({"listenPort":4000})");
    const std::string folder = fs::path(settingsFile).parent_path().string();
    // Hands the settings folder to the unprivileged user and group 0; this chown needs root.
    ASSERT_EQ(::chown(folder.c_str(), orvo_test::kUnprivilegedUser, 0), 0);
}

void RtdCtlTest::invalidSettingsServerRunning() {
    serverRunning();
    invalidSettings();
}

void RtdCtlTest::keyFileGone() {
    serverRunning();
    // fs::remove returns false when the key file is already absent, which fails the case.
    ASSERT_TRUE(fs::remove(work / kSegmentKeyFile));
}

void RtdCtlTest::anotherUsersServer() {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    // The ten-minute delay keeps this server from publishing while the case runs; its pid is not
    // kept.
    spawnAs(orvo_test::kUnprivilegedUser, {kServer}, work.path(),
            {{"ORVO_RTD_SERVER_DELAY_MS", "600000"}});
    ASSERT_TRUE(orvo_test::waitUntil([this] { return !serversIn(work.path()).empty(); }));
}

void RtdCtlTest::serverHoldsTheSemaphore() {
    spawnServer({{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}});
    ASSERT_TRUE(comesToBeSeen(work.path()));
}

void RtdCtlTest::anotherHoldsTheSemaphore() {
    spawnServer({{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}}, other.path());
    ASSERT_TRUE(comesToBeSeen(other.path()));
}

void RtdCtlTest::serverRunningWhileAnotherHoldsTheSemaphore() {
    serverRunning();
    anotherHoldsTheSemaphore();
}

void RtdCtlTest::anotherUsersHealthyServer() {
    anotherUsersFolder();
    // GTEST_SKIP and ASSERT return only from anotherUsersFolder(), so this check stops the
    // scenario from going on.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // The copy in ownersSuite is readable by nobody; TMPDIR set to the working folder gives this
    // server a status semaphore of its own there.
    spawnAs(orvo_test::kUnprivilegedUser,
            {*ownersSuite / "OrvoRTDServer", "--host", "127.0.0.1", "--port", "1234"}, work.path(),
            {{"TMPDIR", work.path()}});
    ASSERT_TRUE(comesToBeSeen(work.path()));
}

void RtdCtlTest::semaphoreOfAnotherUser() {
    serverRunning();
    const int id = semaphoreId();
    ASSERT_GE(id, 0);
    semid_ds info{};
    // IPC_STAT fills the whole descriptor first, so IPC_SET then changes only the owner uid and
    // keeps the mode.
    ASSERT_EQ(::semctl(id, 0, IPC_STAT, &info), 0);
    info.sem_perm.uid = orvo_test::kUnprivilegedUser;
    ASSERT_EQ(::semctl(id, 0, IPC_SET, &info), 0);
    ASSERT_EQ(::chown(semaphoreKeyFile.c_str(), orvo_test::kUnprivilegedUser, 0), 0);
    ::chmod(tmp.path().c_str(), 01777);  // as /tmp is
}

void RtdCtlTest::failedStart() {
    serverExitsAtOnce();
    ASSERT_EQ(rtdctl({"start"}, commandEnv).exitCode, 7);
    // Cleared so later commands in the case start an ordinary server.
    commandEnv.clear();
}

void RtdCtlTest::serverKilled() {
    serverRunning();
    for (const int pid : serversIn(work.path())) {
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(orvo_test::waitUntil([pid] {
            ::waitpid(pid, nullptr, WNOHANG);  // reaped when it is this process's child
            return !orvo_test::alive(pid);
        }));
    }
}

void RtdCtlTest::nonServerHoldsTheSemaphore() {
    // Run first so that the semaphore exists before its id is looked up.
    ASSERT_EQ(rtdctl({"request", R"({"method":"orvo_rtd_server_info","args":null})"}).exitCode,
              0);  // the module makes the semaphore
    const int id = semaphoreId();
    ASSERT_GE(id, 0);
    holder = orvo_test::forkChild([id] {
        // Taking one unit blocks until the value is positive; pause() then keeps it taken until
        // TearDown() kills the holder.
        sembuf take{0, -1, 0};
        ::semop(id, &take, 1);
        ::pause();
        return 0;
    });
    // Waits until the value reads 0, so the semaphore is really taken before the scenario returns.
    ASSERT_TRUE(orvo_test::waitUntil([id] { return ::semctl(id, 0, GETVAL) == 0; }));
}

void RtdCtlTest::serverStoppedBySignal() {
    serverRunning();
    const std::vector<int> pids = serversIn(work.path());
    ASSERT_FALSE(pids.empty());
    for (const int pid : pids) {
        ASSERT_TRUE(stopBySignal(pid));
    }
}

void RtdCtlTest::serverStoppedByTheTool() {
    serverRunning();
    ASSERT_EQ(rtdctl({"stop", "--signal", "USR1"}).exitCode, 0);
}

void RtdCtlTest::keyCollidesWithAnotherFolder() {
    serverInOtherFolder();
    const std::vector<int> others = serversIn(other.path());
    ASSERT_EQ(others.size(), 1u);
    // The third word is the other folder's server pid, so this folder's block names that process.
    spawnServer({{"ORVO_RTD_SERVER_WORDS", "0x7f000001,1234," + std::to_string(others[0])}});
    ASSERT_TRUE(orvo_test::waitUntil([this] { return fs::exists(work / kSegmentKeyFile); }));
}

void RtdCtlTest::blockNamesANonServer() {
    orvo_test::ProcessOptions sleeper;
    sleeper.argv = {"/bin/sleep", "600"};
    sleeper.cwd = work.path();
    // A process of this user's that works in the folder but is not a server; its pid becomes the
    // block's third word.
    const int sleep = orvo_test::spawnProcess(sleeper);
    spawnServer({{"ORVO_RTD_SERVER_WORDS", "0x7f000001,1234," + std::to_string(sleep)}});
    ASSERT_TRUE(orvo_test::waitUntil([this] { return fs::exists(work / kSegmentKeyFile); }));
}

void RtdCtlTest::blockNamesAnotherUsersServer() {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const int nobodys = spawnAs(orvo_test::kUnprivilegedUser, {kServer}, work.path(),
                                {{"ORVO_RTD_SERVER_DELAY_MS", "600000"}});
    // The block names nobody's server, which is still held back from publishing.
    spawnServer({{"ORVO_RTD_SERVER_WORDS", "0x7f000001,1234," + std::to_string(nobodys)}});
    ASSERT_TRUE(orvo_test::waitUntil([this] { return fs::exists(work / kSegmentKeyFile); }));
}

void RtdCtlTest::anotherUsersFolder() {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    ASSERT_EQ(
        ::chown(work.path().c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser),
        0);
    ownersSuite = std::make_unique<orvo_test::TempDir>();
    // 0755 lets nobody enter the folder and run the copied server program.
    fs::permissions(ownersSuite->path(), fs::perms(0755));
    orvo_test::copyFile(kServer, *ownersSuite / "OrvoRTDServer");
}

void RtdCtlMachineTest::SetUp() {
    RtdCtlTest::SetUp();
    // A private copy makes this case's servers distinct by program path from those of other tests.
    orvo_test::copyFile(kServer, suite / "OrvoRTDServer");
}

void RtdCtlMachineTest::TearDown() {
    // The pids serve() started go to endProcesses() along with the third folder before the base
    // cleanup runs.
    orvo_test::endProcesses(servers, third.path());
    orvo_test::removeLeftSegment(third.path());
    RtdCtlTest::TearDown();
}

int RtdCtlMachineTest::serve(const std::string& folder, int port, const std::string& host,
                             bool nobody) {
    orvo_test::ProcessOptions options;
    options.argv = {suite / "OrvoRTDServer", "--host", host, "--port", std::to_string(port)};
    if (nobody) {
        options.argv = asNobody(options.argv);
        // Only nobody's server gets the folder as TMPDIR, so its status semaphore is its own.
        options.env["TMPDIR"] = folder;
    }
    options.cwd = folder;
    // Kept so TearDown() can end it.
    servers.push_back(orvo_test::spawnProcess(options));
    return servers.back();
}

std::string RtdCtlMachineTest::toolForEveryone() {
    // 0755 on the suite folder, so nobody can reach the copied tool.
    fs::permissions(suite.path(), fs::owner_all | fs::group_read | fs::group_exe | fs::others_read |
                                      fs::others_exe);
    orvo_test::copyFile(ORVO_RTDCTL, suite / "orvo-rtdctl");
    return suite / "orvo-rtdctl";
}

ProcessResult RtdCtlMachineTest::statusIn(const std::string& folder,
                                          const std::vector<std::string>& more) {
    std::vector<std::string> argv = {ORVO_RTDCTL, "--library", library, "-C", folder, "status"};
    argv.insert(argv.end(), more.begin(), more.end());
    return run(argv);
}

ProcessResult RtdCtlMachineTest::all(const std::vector<std::string>& more) {
    std::vector<std::string> argv = {ORVO_RTDCTL, "--library", library};
    argv.insert(argv.end(), more.begin(), more.end());
    // Extra options go before "status --all", since they are global to the tool.
    argv.insert(argv.end(), {"status", "--all"});
    return run(argv);
}

void RtdCtlTest::segmentUnderTheKeyOfAnotherUser(int mode) {
    anotherUsersFolder();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // A start whose server ended before it published leaves the key file so.
    const std::string keyFile = work / kSegmentKeyFile;
    // An empty key file owned by nobody, with no segment under its key.
    orvo_test::writeFile(keyFile, "");
    ASSERT_EQ(::chown(keyFile.c_str(), orvo_test::kUnprivilegedUser, orvo_test::kUnprivilegedUser),
              0);
    const key_t key = orvo_test::statusKey(keyFile);
    const std::string program = *ownersSuite / "OrvoRTDServer";
    // The pipe carries the segment id from the child back to this process.
    auto made = Orvo::RTD::pipeOwn();
    ASSERT_TRUE(made);
    holder = orvo_test::forkChild([key, mode, &program, &made] {
        orvo_test::becomeUser(kThirdUser);
        // IPC_EXCL makes creation fail if a segment already exists under the key; `mode` sets who
        // may read it.
        const int id = ::shmget(key, 64, IPC_CREAT | IPC_EXCL | mode);
        if (id < 0 || ::write(made->write.get(), &id, sizeof id) != sizeof id) {
            return 1;
        }
        ::execl("/bin/sleep", program.c_str(), "600", static_cast<char*>(nullptr));
        return 1;
    });
    // Closing the parent's write end makes read() return 0 instead of hanging when the child fails
    // before writing.
    made->write.reset();
    ASSERT_EQ(::read(made->read.get(), &plantedSegment, sizeof plantedSegment),
              static_cast<ssize_t>(sizeof plantedSegment));
    ASSERT_TRUE(orvo_test::waitUntil([this, &program] {
        const std::string arguments =
            orvo_test::readFile("/proc/" + std::to_string(holder) + "/cmdline");
        // cmdline separates arguments with NUL bytes, so matching the path plus a NUL confirms
        // that the exec took place.
        return arguments.compare(0, program.size() + 1, program + '\0') == 0;
    }));
}

void RtdCtlTest::serverBehindAHiddenProc() {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    const int probe = orvo_test::forkChild([] {
        // The probe runs in a child so the test process keeps its own mounts; making / recursively
        // private stops the hidepid mount from propagating.
        return ::unshare(CLONE_NEWNS) == 0 &&
                       ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                       ::mount("proc", "/proc", "proc", 0, "hidepid=2") == 0
                   ? 0
                   : 1;
    });
    if (orvo_test::waitFor(probe) != 0) {
        GTEST_SKIP() << "/proc cannot be mounted with hidepid=2 in a mount namespace here";
    }
    ::chmod(work.path().c_str(), 01777);
    // The working folder is opened with mode 01777 first so that nobody can reach the running
    // server's folder.
    serverRunning();
    // Set last, so only commands run after the server started go through the hidden /proc.
    hiddenProc = true;
}

void RtdCtlTest::semaphoreSquatted() {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root";
    }
    serverRunning();
    ::chmod(tmp.path().c_str(), 0700);
    const int id = semaphoreId();
    ASSERT_GE(id, 0);
    // The semaphore is removed so that its key is free for the squatter.
    ASSERT_EQ(::semctl(id, 0, IPC_RMID), 0);
    const key_t key = orvo_test::statusKey(semaphoreKeyFile);
    const int maker = orvo_test::forkChild([key] {
        orvo_test::becomeUser(orvo_test::kUnprivilegedUser);
        const int made = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
        // Exits 0 only if nobody both creates a new set under the key and sets its value to 1.
        return made < 0 || ::semctl(made, 0, SETVAL, 1) != 0 ? 1 : 0;
    });
    ASSERT_EQ(orvo_test::waitFor(maker), 0);
}

}  // namespace rtdctl_test
