// What others may plant in the folders a host shares with them: the working folder (the log,
// the status segment's key file) and the temporary folder (the status semaphore's key file).
// Each row plants something, then checks what must hold when a host of the case reads the
// status: nothing blocks, nothing of the user's is lost, nothing of the others' is touched.
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using orvo_test::kUnprivilegedUser;
using orvo_test::ProcessResult;
using orvo_test::TempDir;

const std::string kNoServer =
    R"({"data":"{\"host\":\"\",\"pid\":0,\"port\":0,\"running\":false}","error":null})";
const char* const kSemaphoreFileName =
    "qipc_systemsem_faafcfebfcbecaafdd574164a32c86d8d76b455231939f9cf3acb6a2";
// The host's user where it must not be root, who passes any sticky bit; kUnprivilegedUser is
// the other user.
constexpr unsigned kHostUser = 65533;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

int count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(part) != std::string::npos;
    }));
}

// The host's replies saying no server runs (its console records quote them too).
int noServerReplies(const ProcessResult& result) {
    const auto all = lines(result.out);
    return static_cast<int>(std::count(all.begin(), all.end(), kNoServer));
}

struct HostOptions {
    int reads = 3;
    unsigned user = 0;             // 0: the test's own
    bool ownPidNamespace = false;  // as in a container given this machine's IPC namespace
};

class SharedFolderTest;

/// One row: what is planted in the case's folders, and what must hold afterwards.
struct Planted {
    const char* name;
    std::function<void(SharedFolderTest&)> plant;
    std::function<void(SharedFolderTest&)> holds;
};

void PrintTo(const Planted& row, std::ostream* out) {
    *out << row.name;
}

class SharedFolderTest : public orvo_test::ModuleTest,
                         public ::testing::WithParamInterface<Planted> {
public:
    using ModuleTest::home;
    using ModuleTest::work;
    // The case's temporary folder, open to all as /tmp is: a status semaphore of its own.
    TempDir tmp{orvo_test::workBase()};
    const std::string semaphoreKeyFile = tmp / kSemaphoreFileName;
    const std::string log = work / "OrvoRTD.log";
    std::vector<int> children;  // ended with the case

    void SetUp() override {
        ::chmod(tmp.path().c_str(), 01777);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        writeSettings(R"({"logLevel":"info"})");
    }

    void TearDown() override {
        if (holderControl_ >= 0) {
            ::close(holderControl_);
        }
        orvo_test::endProcesses(children, work.path());
        ::semctl(semaphoreId(), 0, IPC_RMID);
        ::unsetenv("TMPDIR");
    }

    int semaphoreId() const { return ::semget(::ftok(semaphoreKeyFile.c_str(), 'Q'), 1, 0); }

    /// Status reads from a host of this case; its output holds each reply on a line, among the
    /// console's records. The module is loaded before the host takes on `user`, so that user
    /// needs no access to the build. A host still reading after 20 s is killed.
    ProcessResult host(const HostOptions& options = {}) const {
        orvo_test::ProcessOptions process = childOptions();
        process.timeoutSeconds = 20;
        return orvo_test::runInChild(
            [&options] {
                if (options.ownPidNamespace) {
                    if (::unshare(CLONE_NEWPID) != 0) {
                        std::perror("unshare");
                        return 126;
                    }
                    const pid_t inside = ::fork();  // the new namespace's first process
                    if (inside != 0) {
                        int status = 0;
                        ::waitpid(inside, &status, 0);
                        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    }
                }
                orvo_test::LoadedModule module(ORVO_RTD_LIBRARY);
                if (options.user != 0) {
                    orvo_test::becomeUser(options.user);
                }
                for (int i = 0; i < options.reads; ++i) {
                    std::printf("%s\n", module.call("orvo_rtd_server_info").c_str());
                    std::fflush(stdout);
                }
                return 0;
            },
            process);
    }

    /// A process of this PID namespace takes the case's status semaphore as the server does
    /// (with undo) and keeps it until giveSemaphoreBack().
    void holdSemaphore() {
        int control[2];
        int taken[2];
        ASSERT_EQ(::pipe(control), 0);
        ASSERT_EQ(::pipe(taken), 0);
        const int id = semaphoreId();
        ASSERT_GE(id, 0);
        const pid_t holder = ::fork();
        if (holder == 0) {
            sembuf take{0, -1, SEM_UNDO};
            sembuf give{0, 1, SEM_UNDO};
            char word = 0;
            if (::semop(id, &take, 1) != 0 || ::write(taken[1], "t", 1) != 1 ||
                ::read(control[0], &word, 1) != 1 || ::semop(id, &give, 1) != 0 ||
                ::write(taken[1], "g", 1) != 1) {
                ::_exit(1);
            }
            ::pause();  // alive: its count is given back, not undone
            ::_exit(0);
        }
        children.push_back(holder);
        ::close(control[0]);
        ::close(taken[1]);
        holderControl_ = control[1];
        holderReport_ = taken[0];
        char word = 0;
        ASSERT_EQ(::read(holderReport_, &word, 1), 1);
        ASSERT_EQ(word, 't');
    }

    void giveSemaphoreBack() {
        char word = 0;
        ASSERT_EQ(::write(holderControl_, "g", 1), 1);
        ASSERT_EQ(::read(holderReport_, &word, 1), 1);
        ASSERT_EQ(word, 'g');
    }

    /// Whether the case is skipped here: acting as several users needs root.
    static bool skippedWithoutRoot() {
        if (::geteuid() == 0) {
            return false;
        }
        [] { GTEST_SKIP() << "acting as several users needs root"; }();
        return true;
    }

private:
    int holderControl_ = -1;
    int holderReport_ = -1;
};

TEST_P(SharedFolderTest, WhatOthersPlantNeitherBlocksNorWipesAnything) {
    GetParam().plant(*this);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    GetParam().holds(*this);
}

// A log at its size limit: records of earlier runs, 1,000,000 bytes and a bit.
std::string fullLog() {
    std::string text;
    for (int n = 0; text.size() <= 1000000; ++n) {
        text +=
            "2026-01-01 00:00:00.000 INFO  [1] [f@1] an earlier record " + std::to_string(n) + "\n";
    }
    return text;
}

// The host's log past its size in a sticky folder open to all, where the other user has put
// `make` as OrvoRTD.1.log: the roll cannot move it, and the log keeps every record.
Planted rollBlockedBy(const char* name, std::function<void(const std::string&)> make) {
    return {name,
            [make](SharedFolderTest& t) {
                if (SharedFolderTest::skippedWithoutRoot()) {
                    return;
                }
                ::chmod(t.work.path().c_str(), 01777);
                orvo_test::writeFile(t.log, fullLog());
                ASSERT_EQ(::chown(t.log.c_str(), kHostUser, kHostUser), 0);
                const std::string theirs = t.work / "OrvoRTD.1.log";
                make(theirs);
                ASSERT_EQ(::chown(theirs.c_str(), kUnprivilegedUser, kUnprivilegedUser), 0);
            },
            [](SharedFolderTest& t) {
                const std::string theirs = t.work / "OrvoRTD.1.log";
                const bool folder = fs::is_directory(theirs);
                const auto result = t.host({3, kHostUser, false});
                EXPECT_EQ(result.exitCode, 0) << result.err;
                EXPECT_EQ(noServerReplies(result), 3) << result.out;

                const std::string earlier = fullLog();
                const std::string now = orvo_test::readFile(t.log);
                ASSERT_EQ(now.compare(0, earlier.size(), earlier), 0)
                    << "the log lost earlier records; it holds " << now.size() << " bytes";
                const auto added = lines(now.substr(earlier.size()));
                EXPECT_EQ(count(added, "] [F] executeJsonRequest: "), 3)
                    << now.substr(earlier.size());
                EXPECT_EQ(count(added, "] Exit with result: "), 3);
                EXPECT_EQ(count(added, " WARN  ["), 1);
                EXPECT_EQ(count(added,
                                "] Log not rolled: OrvoRTD.1.log cannot be renamed to "
                                "OrvoRTD.2.log (Operation not permitted); "),
                          1)
                    << now.substr(earlier.size());

                struct stat info {};
                ASSERT_EQ(::lstat(theirs.c_str(), &info), 0);
                EXPECT_EQ(info.st_uid, kUnprivilegedUser);
                EXPECT_EQ(S_ISDIR(info.st_mode), folder);
                if (!folder) {
                    EXPECT_EQ(orvo_test::readFile(theirs), "theirs\n");
                }
                EXPECT_FALSE(fs::exists(t.work / "OrvoRTD.2.log"));
            }};
}

const Planted kPlanted[] = {
    {"AFifoInPlaceOfTheLogInAGroupWritableFolder",
     [](SharedFolderTest& t) {
         ::chmod(t.work.path().c_str(), 0775);
         ASSERT_EQ(::mkfifo(t.log.c_str(), 0666), 0);
         ::chown(t.log.c_str(), kUnprivilegedUser, kUnprivilegedUser);  // as root: another's
     },
     [](SharedFolderTest& t) {
         // Nobody reads the FIFO: an open that waits for a reader waits for ever.
         const auto result = t.host();
         EXPECT_EQ(result.exitCode, 0) << result.err;
         const auto out = lines(result.out);
         EXPECT_EQ(noServerReplies(result), 3) << result.out;
         EXPECT_EQ(count(out, "] [F] executeJsonRequest: "), 3) << "the console still logs";
         struct stat info {};
         ASSERT_EQ(::lstat(t.log.c_str(), &info), 0);
         EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO is left alone";
     }},
    rollBlockedBy("AnotherUsersFileInTheWayOfTheRoll",
                  [](const std::string& path) { orvo_test::writeFile(path, "theirs\n"); }),
    rollBlockedBy("AnotherUsersFolderInTheWayOfTheRoll",
                  [](const std::string& path) { fs::create_directory(path); }),
    {"ASemaphoreHolderInAnotherPidNamespace",
     [](SharedFolderTest& t) {
         if (SharedFolderTest::skippedWithoutRoot()) {
             return;
         }
         const pid_t probe = ::fork();
         if (probe == 0) {
             ::_exit(::unshare(CLONE_NEWPID) == 0 ? 0 : 1);
         }
         int status = 1;
         ::waitpid(probe, &status, 0);
         if (status != 0) {
             GTEST_SKIP() << "no PID namespace can be made here";
         }
         // Made by a first read, count 1; then held by a process the reader will not see: GETPID
         // gives 0 in the reader's namespace.
         ASSERT_EQ(noServerReplies(t.host({1, 0, false})), 1);
         t.holdSemaphore();
     },
     [](SharedFolderTest& t) {
         const auto result = t.host({1, 0, true});
         EXPECT_EQ(result.exitCode, 0) << result.err;
         EXPECT_EQ(noServerReplies(result), 1) << result.out;
         EXPECT_EQ(count(lines(result.out),
                         "Status semaphore not free after 300 ms (last taken "
                         "by process 0); reading without it"),
                   1)
             << result.out;
         EXPECT_EQ(::semctl(t.semaphoreId(), 0, GETVAL), 0) << "a living holder's count was reset";
         t.giveSemaphoreBack();
         EXPECT_EQ(::semctl(t.semaphoreId(), 0, GETVAL), 1);
     }},
};

INSTANTIATE_TEST_SUITE_P(Planted, SharedFolderTest, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
