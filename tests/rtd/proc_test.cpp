// Which executables count as the server program: /proc/PID/exe names a file by its canonical
// path, while the program may be named through links or "..". A process held for a stop is that
// process, with pidfds or without.
#include "rtd/system/proc.h"
#include "rtd/server/server_stop.h"
#include "rtd/system/process_handle.h"
#include "tests/support/module_test.h"
#include "tests/support/process.h"
#include "tests/support/seccomp.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = boost::filesystem;

TEST(IsProgram, ResolvesTheProgramsNameEachTimeTheSame) {
    const orvo_test::TempDir folder;
    const std::string real = fs::canonical(folder.path()).string();
    fs::create_directory(real + "/bin");
    orvo_test::writeFile(real + "/bin/OrvoRTDServer", "");
    fs::create_directory_symlink(real + "/bin", real + "/link");
    const std::string server = real + "/bin/OrvoRTDServer";
    struct Case {
        std::string program;
        bool isServer;  // whether the server's executable is that program
    };
    // More programs than the resolved ones kept, each asked in turn, and again.
    const std::vector<Case> cases = {
        {server, true},
        {real + "/link/OrvoRTDServer", true},
        {real + "/bin/../bin/OrvoRTDServer", true},
        {real + "/link/../bin/OrvoRTDServer", true},
        {real + "/bin/OrvoRTDServer2", false},
        {real + "/link/Other", false},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.program);
            EXPECT_EQ(Orvo::RTD::isProgram(server, c.program), c.isServer);
            EXPECT_FALSE(Orvo::RTD::isProgram(real + "/bin/Third", c.program));
            EXPECT_FALSE(Orvo::RTD::isProgram("", c.program));
        }
    }
    // A program deleted under its running processes: its folder's links resolved, its name kept.
    EXPECT_TRUE(Orvo::RTD::isProgram(real + "/bin/Gone", real + "/link/Gone"));
    EXPECT_FALSE(Orvo::RTD::isProgram(real + "/bin/Gone", real + "/link/Other"));
    // A command line's doubled slashes name the same file.
    EXPECT_TRUE(Orvo::RTD::isProgram(real + "/bin//OrvoRTDServer", real + "/link/OrvoRTDServer"));
}

// A zombie has exited (its parent's wait is all that is left of it) but not ended: its id is
// still taken.
TEST(ProcessState, AZombieHasExitedButNotEnded) {
    const int child = orvo_test::forkChild([] { return 0; });
    ASSERT_TRUE(orvo_test::waitUntil([child] {
        const auto stat = Orvo::RTD::statOf(child);
        return stat && stat->state == 'Z';
    }));
    EXPECT_TRUE(Orvo::RTD::processExited(child));
    EXPECT_FALSE(Orvo::RTD::processEnded(child));
    ASSERT_EQ(orvo_test::waitFor(child), 0);
    EXPECT_TRUE(Orvo::RTD::processExited(child));
    EXPECT_TRUE(Orvo::RTD::processEnded(child));
    EXPECT_FALSE(Orvo::RTD::processExited(::getpid()));
    EXPECT_FALSE(Orvo::RTD::processExited(0));
    EXPECT_FALSE(Orvo::RTD::processExited(std::int64_t{1} << 40));
}

// Which /proc mounts hide other users' processes from an ordinary user of groups 100 and 27:
// the last mount on /proc is the one a process sees, and a member of its gid= group sees all.
TEST(HidesOtherUsers, ReadsTheProcMountsOptions) {
    const std::string line = "67 49 0:41 / /proc rw,relatime - proc proc ";
    const std::vector<gid_t> groups = {100, 27};
    struct Case {
        std::string line;
        std::optional<bool> hides;
    };
    for (const Case& c :
         {Case{line + "rw", false}, Case{line + "rw,hidepid=invisible", true},
          Case{line + "rw,hidepid=2", true}, Case{line + "rw,hidepid=1", true},
          Case{line + "rw,hidepid=noaccess", true}, Case{line + "rw,hidepid=0", false},
          Case{line + "rw,hidepid=off", false}, Case{line + "rw,hidepid=2,gid=27", false},
          Case{line + "rw,hidepid=2,gid=28", true},
          Case{"68 49 0:42 / /proc/sys rw - proc proc rw,hidepid=2", std::nullopt},
          Case{"69 49 0:43 / /proc rw - tmpfs tmpfs rw", std::nullopt},
          Case{"/proc", std::nullopt}}) {
        EXPECT_EQ(Orvo::RTD::hidesOtherUsers(c.line, groups), c.hides) << c.line;
    }
}

namespace stop_without_pidfds {

using Orvo::RTD::ProcessHandle;

// Runs `body` as the first process of a PID namespace of its own, with /proc mounted for it in
// a mount namespace of its own, and with pidfd_open refused unless `pidfds`: there the next
// pid can be chosen (ns_last_pid), so a pid can be reused at will. 77: no such namespaces here.
int inPidNamespace(bool pidfds, const std::function<int()>& body) {
    return orvo_test::waitFor(orvo_test::forkChild([pidfds, &body] {
        if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
            return 77;
        }
        return orvo_test::waitFor(orvo_test::forkChild([pidfds, &body] {
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("proc", "/proc", "proc", 0, nullptr) != 0 ||
                (!pidfds && !orvo_test::refuseSystemCalls({__NR_pidfd_open}, ENOSYS))) {
                return 77;
            }
            return body();
        }));
    }));
}

// How long the stop waits for a killed server to end.
constexpr std::chrono::seconds kEndWait{1};

// Clock ticks since the boot, as /proc/PID/stat counts a process's start.
unsigned long long uptimeTicks() {
    double seconds = 0;
    std::istringstream(orvo_test::readFile("/proc/uptime")) >> seconds;
    return static_cast<unsigned long long>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

int sleeper() {
    ::pause();
    return 0;
}

// A process held is that process: once it has ended and its pid is another process's, a signal
// through the handle reaches nothing, with a pidfd or with only its pid and start time.
TEST(ProcessHandle, APidReusedSinceItWasHeldIsNeverSignalled) {
    for (const bool pidfds : {true, false}) {
        SCOPED_TRACE(pidfds ? "with pidfds" : "without pidfds");
        const int result = inPidNamespace(pidfds, [pidfds] {
            const pid_t first = orvo_test::forkChild(sleeper);
            const ProcessHandle held = ProcessHandle::open(first);
            if (!held || (held.pidfd() >= 0) != pidfds || held.signal(0) != 0 || held.ended()) {
                return 1;
            }
            ::kill(first, SIGKILL);
            orvo_test::waitFor(first);
            // A start time counts clock ticks: the next process starts a tick later at least, as
            // any process given a reused pid does (after the whole pid range has been used).
            while (uptimeTicks() <= held.startTicks()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            try {
                orvo_test::writeFile("/proc/sys/kernel/ns_last_pid", std::to_string(first - 1));
            } catch (...) {
                return 77;
            }
            const pid_t second = orvo_test::forkChild(sleeper);
            const int error = held.signal(SIGKILL);
            const bool ended = held.ended();
            const bool secondLives = orvo_test::alive(second);
            ::kill(second, SIGKILL);
            orvo_test::waitFor(second);
            if (second != first) {
                return 78;
            }
            return error == ESRCH && ended && secondLives ? 0 : 2;
        });
        if (result == 77 || result == 78) {
            GTEST_SKIP() << "no PID namespace of the test's own here, or no pid to choose in it";
        }
        EXPECT_EQ(result, 0);
    }
}

// The module's stop where pidfds are refused signals through kill(2), after the checks of /proc:
// a server of this folder run by another user is left alone, this user's is stopped.
TEST(ProcessHandle, TheModulesStopChecksTheUserWithoutPidfds) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "another user's server needs root";
    }
    const orvo_test::TempDir folder;
    fs::permissions(folder.path(), fs::all_all);
    orvo_test::ProcessOptions theirs;
    theirs.argv = {orvo_test::runnableByAnyone(ORVO_RTD_SERVER_STANDIN)};
    theirs.user = orvo_test::kUnprivilegedUser;
    theirs.env = {{"ORVO_RTD_SERVER_DELAY_MS", "60000"}};
    theirs.cwd = folder.path();
    const int server = orvo_test::spawnProcess(theirs);
    const std::string program = theirs.argv[0];
    ASSERT_TRUE(orvo_test::waitUntil(
        [&] { return !orvo_test::serversIn(folder.path(), program).empty(); }));
    for (const long refused : {__NR_pidfd_open, __NR_pidfd_send_signal}) {
        SCOPED_TRACE(refused);
        const int result = orvo_test::waitFor(orvo_test::forkChild([&] {
            if (!orvo_test::refuseSystemCalls({refused}, EPERM)) {
                return 77;
            }
            const auto here = Orvo::RTD::folderIdAt(folder.path());
            const auto mine = Orvo::RTD::killServerOf(server, program, here, ::geteuid(),
                                                      Orvo::RTD::RequestDeadline(kEndWait));
            return mine.verdict == Orvo::RTD::StopOutcome::Verdict::failed && mine.error == ESRCH
                       ? 0
                       : 1;
        }));
        ASSERT_NE(result, 77) << "no seccomp filter here";
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(orvo_test::alive(server)) << "another user's server was signalled";
    }
    const int result = orvo_test::waitFor(orvo_test::forkChild([&] {
        if (!orvo_test::refuseSystemCalls({__NR_pidfd_open}, ENOSYS)) {
            return 77;
        }
        const auto here = Orvo::RTD::folderIdAt(folder.path());
        return Orvo::RTD::killServerOf(server, program, here, orvo_test::kUnprivilegedUser,
                                       Orvo::RTD::RequestDeadline(kEndWait))
                           .verdict == Orvo::RTD::StopOutcome::Verdict::server
                   ? 0
                   : 1;
    }));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(orvo_test::waitUntil([server] { return !orvo_test::alive(server); }));
    orvo_test::endProcesses({server}, folder.path());
}

}  // namespace stop_without_pidfds

}  // namespace
