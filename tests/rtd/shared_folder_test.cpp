// What others may plant in the folders a host shares with them: the working folder (the log,
// the status segment's key file) and the temporary folder (the status semaphore's key file).
// Each row plants something, then checks what must hold when a host of the case reads the
// status: nothing blocks, nothing of the user's is lost, nothing of the others' is touched.
#include "rtd/server/status_block.h"
#include "rtd/system/descriptors.h"
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using orvo_test::kNoServer;
using orvo_test::kNotStarted;
using orvo_test::kServer;
using orvo_test::kUnprivilegedUser;
using orvo_test::lines;
using orvo_test::ProcessResult;
using orvo_test::TempDir;

// The host's user where it must not be root, who passes any sticky bit; kUnprivilegedUser is
// the other user.
constexpr unsigned kHostUser = 65533;

int count(const std::vector<std::string>& lines, const std::string& part) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(part) != std::string::npos;
    }));
}

// How many of the host's lines are exactly `reply` (its console records quote replies too).
int replies(const std::vector<std::string>& lines, const std::string& reply) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), reply));
}

// The host's replies saying no server runs.
int noServerReplies(const ProcessResult& result) {
    return replies(lines(result.out), kNoServer);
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

class SharedFolderTest : public orvo_test::OwnSemaphoreTest,
                         public ::testing::WithParamInterface<Planted> {
public:
    using ModuleTest::childOptions;
    using ModuleTest::home;
    using ModuleTest::work;
    // The case's temporary folder, open to all as /tmp is, and its status semaphore.
    using OwnSemaphoreTest::semaphoreId;
    using OwnSemaphoreTest::semaphoreKeyFile;
    using OwnSemaphoreTest::tmp;
    const std::string log = work / "OrvoRTD.log";
    std::vector<int> children;  // ended with the case

    void SetUp() override {
        ::chmod(tmp.path().c_str(), 01777);
        writeSettings(R"({"logLevel":"info"})");
    }

    void TearDown() override {
        holderControl_.reset();
        orvo_test::endProcesses(children, work.path());
    }

    /// Status reads from a host of this case; its output holds each reply on a line, among the
    /// console's records. The module is loaded before the host takes on `user`, so that user
    /// needs no access to the build. A host still reading after 20 s is killed.
    ProcessResult host(const HostOptions& options = {}) const {
        orvo_test::ProcessOptions process = childOptions();
        process.timeoutSeconds = 20;
        return orvo_test::runInChild(
            [&options] {
                const auto reads = [&options] {
                    orvo_test::LoadedModule module(ORVO_RTD_LIBRARY);
                    if (options.user != 0) {
                        orvo_test::becomeUser(options.user);
                    }
                    for (int i = 0; i < options.reads; ++i) {
                        std::printf("%s\n", module.call("orvo_rtd_server_info").c_str());
                        std::fflush(stdout);
                    }
                    return 0;
                };
                if (!options.ownPidNamespace) {
                    return reads();
                }
                if (::unshare(CLONE_NEWPID) != 0) {
                    std::perror("unshare");
                    return 126;
                }
                // The reads in the new namespace's first process.
                return orvo_test::waitFor(orvo_test::forkChild(reads));
            },
            process);
    }

    /// Runs `requests` (method names) in one host of this case, one reply a line; with
    /// `subreaper`, the host adopts orphans, as session managers do.
    ProcessResult ask(const std::vector<std::string>& requests, bool subreaper = false) const {
        orvo_test::ProcessOptions process = childOptions();
        process.timeoutSeconds = 20;
        return orvo_test::runInChild(
            [&requests, subreaper] {
                if (subreaper) {
                    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
                }
                orvo_test::LoadedModule module(ORVO_RTD_LIBRARY);
                for (const std::string& request : requests) {
                    std::printf("%s\n", module.call(request).c_str());
                }
                return 0;
            },
            process);
    }

    /// A server of another folder of this user's, running: the folder it works in.
    std::string otherFoldersServer() {
        orvo_test::ProcessOptions server;
        server.argv = {kServer};
        server.cwd = other.path();
        children.push_back(orvo_test::spawnProcess(server));
        EXPECT_TRUE(orvo_test::waitUntil([this] { return attached(other / kSegmentName); }));
        return other.path();
    }

    /// Whether a segment keyed by `keyFile` is attached by someone.
    static bool attached(const std::string& keyFile) {
        shmid_ds info{};
        const int id = ::shmget(orvo_test::statusKey(keyFile), 0, 0);
        return id >= 0 && ::shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch > 0;
    }

    // Another folder on the same file system as the working folder.
    TempDir other{orvo_test::workBase()};
    const char* const kSegmentName = Orvo::RTD::statusBlock::kSegmentName;

    /// A process of this PID namespace takes the case's status semaphore as the server does
    /// (with undo) and keeps it until giveSemaphoreBack().
    void holdSemaphore() {
        auto control = Orvo::RTD::pipeOwn();
        auto taken = Orvo::RTD::pipeOwn();
        ASSERT_TRUE(control && taken);
        const int id = semaphoreId();
        ASSERT_GE(id, 0);
        children.push_back(orvo_test::forkChild([id, &control, &taken] {
            sembuf take{0, -1, SEM_UNDO};
            sembuf give{0, 1, SEM_UNDO};
            char word = 0;
            if (::semop(id, &take, 1) != 0 || ::write(taken->write.get(), "t", 1) != 1 ||
                ::read(control->read.get(), &word, 1) != 1 || ::semop(id, &give, 1) != 0 ||
                ::write(taken->write.get(), "g", 1) != 1) {
                return 1;
            }
            ::pause();  // alive: its count is given back, not undone
            return 0;
        }));
        // Only the holder writes its reports: a holder that fails ends the read below.
        control->read.reset();
        taken->write.reset();
        holderControl_ = std::move(control->write);
        holderReport_ = std::move(taken->read);
        char word = 0;
        ASSERT_EQ(::read(holderReport_.get(), &word, 1), 1);
        ASSERT_EQ(word, 't');
    }

    void giveSemaphoreBack() {
        char word = 0;
        ASSERT_EQ(::write(holderControl_.get(), "g", 1), 1);
        ASSERT_EQ(::read(holderReport_.get(), &word, 1), 1);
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
    Orvo::RTD::UniqueFd holderControl_;
    Orvo::RTD::UniqueFd holderReport_;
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

// The replies and records of a host in a folder whose key file is not its own: no server there
// to report, stop or start, and the other folder's server untouched.
Planted keyFileOf(const char* name, std::function<void(SharedFolderTest&)> plant,
                  const std::string& whatIsWrong) {
    return {name, std::move(plant), [whatIsWrong](SharedFolderTest& t) {
                const auto result = t.ask({"orvo_rtd_server_info", "orvo_rtd_server_kill",
                                           "orvo_rtd_server_start", "orvo_rtd_server_info"});
                EXPECT_EQ(result.exitCode, 0) << result.err;
                const auto out = lines(result.out);
                const std::string refused =
                    std::string(R"({"data":null,"error":"Failed to start )") + kServer +
                    ": the key file " + t.kSegmentName + " " + whatIsWrong + R"("})";
                EXPECT_EQ(replies(out, kNoServer), 2) << result.out;
                EXPECT_EQ(replies(out, kNotStarted), 1) << result.out;
                EXPECT_EQ(replies(out, refused), 1) << result.out;
                EXPECT_EQ(count(out, std::string("] Status not read: the key file ") +
                                         t.kSegmentName + " " + whatIsWrong),
                          1)
                    << result.out;
                EXPECT_TRUE(std::all_of(t.children.begin(), t.children.end(), orvo_test::alive))
                    << "the other folder's server was signalled";
                EXPECT_TRUE(orvo_test::processesIn(t.work.path()).empty()) << "a server started";
            }};
}

const Planted kPlanted[] = {
    keyFileOf(
        "AKeyFileThatIsALinkToAnotherFoldersKeyFile",
        [](SharedFolderTest& t) {
            fs::create_symlink(t.otherFoldersServer() + "/" + t.kSegmentName,
                               t.work / t.kSegmentName);
        },
        "is a symbolic link"),
    keyFileOf(
        "AKeyFileThatIsASecondNameOfAnotherFoldersKeyFile",  // as cp -al copies a folder
        [](SharedFolderTest& t) {
            fs::create_hard_link(t.otherFoldersServer() + "/" + t.kSegmentName,
                                 t.work / t.kSegmentName);
        },
        "has other names too (hard links)"),
    keyFileOf(
        "AnotherUsersKeyFile",
        [](SharedFolderTest& t) {
            if (SharedFolderTest::skippedWithoutRoot()) {
                return;
            }
            t.otherFoldersServer();
            orvo_test::writeFile(t.work / t.kSegmentName, "");
            ASSERT_EQ(
                ::chown((t.work / t.kSegmentName).c_str(), kUnprivilegedUser, kUnprivilegedUser),
                0);
        },
        "belongs to user " + std::to_string(kUnprivilegedUser)),
    {"AKeyFileWhoseInodeCollidesWithAnotherFoldersKeyFile",
     [](SharedFolderTest& t) {
         // Its own key file, and another folder's server whose key file has the same low 16
         // bits of the inode, hence the same key (tmpfs numbers new files one after the other).
         const std::string mine = t.work / t.kSegmentName;
         orvo_test::writeFile(mine, "");
         struct stat wanted {};
         ASSERT_EQ(::stat(mine.c_str(), &wanted), 0);
         std::string colliding;
         for (int n = 0; n < 140000 && colliding.empty(); ++n) {
             const std::string file = t.other / ("f" + std::to_string(n));
             orvo_test::writeFile(file, "");
             struct stat made {};
             ::stat(file.c_str(), &made);
             if (made.st_dev == wanted.st_dev &&
                 (made.st_ino & 0xffff) == (wanted.st_ino & 0xffff)) {
                 colliding = file;
             } else {
                 ::unlink(file.c_str());
             }
         }
         ASSERT_FALSE(colliding.empty()) << "no inode of the same low bits came up";
         fs::rename(colliding, t.other / t.kSegmentName);
         ASSERT_EQ(orvo_test::statusKey(mine), orvo_test::statusKey((t.other / t.kSegmentName)));
         t.otherFoldersServer();
     },
     [](SharedFolderTest& t) {
         const auto result = t.ask({"orvo_rtd_server_info", "orvo_rtd_server_kill"});
         EXPECT_EQ(result.exitCode, 0) << result.err;
         const auto out = lines(result.out);
         EXPECT_EQ(replies(out, kNoServer), 1) << result.out;
         EXPECT_EQ(replies(out, kNotStarted), 1) << result.out;
         EXPECT_EQ(count(out, "] Status not read: the status segment names process " +
                                  std::to_string(t.children.back()) +
                                  ", which is no RTD server of this user in this working folder"),
                   1)
             << result.out;
         EXPECT_TRUE(orvo_test::alive(t.children.back())) << "the other folder's server was killed";
         EXPECT_TRUE(SharedFolderTest::attached(t.other / t.kSegmentName));
     }},
    {"AnotherUsersSegmentUnderTheKeyFromAProcessNamedAsTheServer",
     [](SharedFolderTest& t) {
         if (SharedFolderTest::skippedWithoutRoot()) {
             return;
         }
         // The host's key file with no segment, as a start whose server ended leaves it; then
         // another user's segment under its key, from a process that calls itself the server.
         const std::string keyFile = t.work / t.kSegmentName;
         orvo_test::writeFile(keyFile, "");
         const key_t key = orvo_test::statusKey(keyFile);
         t.children.push_back(orvo_test::forkChild([key] {
             orvo_test::becomeUser(kUnprivilegedUser);
             if (::shmget(key, 64, IPC_CREAT | IPC_EXCL | 0644) < 0) {
                 return 1;
             }
             ::execl("/bin/sleep", kServer.c_str(), "600", static_cast<char*>(nullptr));
             return 1;
         }));
         ASSERT_TRUE(orvo_test::waitUntil([key] { return ::shmget(key, 0, 0) >= 0; }));
     },
     [](SharedFolderTest& t) {
         const int id = ::shmget(orvo_test::statusKey(t.work / t.kSegmentName), 0, 0);
         const auto result = t.ask({"orvo_rtd_server_info", "orvo_rtd_server_kill"});
         EXPECT_EQ(result.exitCode, 0) << result.err;
         const auto out = lines(result.out);
         EXPECT_EQ(replies(out, kNoServer), 1) << result.out;
         EXPECT_EQ(replies(out, kNotStarted), 1) << result.out;
         EXPECT_EQ(
             count(out, std::string("] Status segment of ") + t.kSegmentName + " belongs to user " +
                            std::to_string(kUnprivilegedUser) + "; not read"),
             1)
             << result.out;
         EXPECT_TRUE(orvo_test::alive(t.children.back())) << "the other user's process was killed";
         EXPECT_EQ(::shmget(orvo_test::statusKey(t.work / t.kSegmentName), 0, 0), id)
             << "the other user's segment was removed";
         ::shmctl(id, IPC_RMID, nullptr);
     }},
    {"SimultaneousStartsWhileAnotherUserOwnsTheSemaphore",
     [](SharedFolderTest& t) {
         if (SharedFolderTest::skippedWithoutRoot()) {
             return;
         }
         // Another user's semaphore: every read here goes without it, so only the folder's own
         // lock keeps starts apart. The server publishes 1.5 s after it starts.
         const int maker = orvo_test::forkChild([&t] {
             orvo_test::becomeUser(kUnprivilegedUser);
             orvo_test::writeFile(t.semaphoreKeyFile, "");
             const int id = ::semget(orvo_test::statusKey(t.semaphoreKeyFile), 1, 0600 | IPC_CREAT);
             return id < 0 || ::semctl(id, 0, SETVAL, 1) != 0 ? 1 : 0;  // free, as Qt leaves it
         });
         ASSERT_EQ(orvo_test::waitFor(maker), 0);
         ::setenv("ORVO_RTD_SERVER_DELAY_MS", "1500", 1);
     },
     [](SharedFolderTest& t) {
         // Six hosts at once, each its own program (a fork without an exec from several
         // threads could hang in a sanitizer's allocator); their replies, for a failure.
         std::vector<int> hosts;
         std::vector<std::string> replies;
         for (int i = 0; i < 6; ++i) {
             orvo_test::ProcessOptions host = t.childOptions();
             host.argv = {ORVO_HOST_STANDIN, "--library", ORVO_RTD_LIBRARY, "start"};
             host.outputFile = t.tmp / ("host" + std::to_string(i));
             replies.push_back(host.outputFile);
             hosts.push_back(orvo_test::spawnProcess(host));
         }
         for (const int host : hosts) {
             ::waitpid(host, nullptr, 0);
         }
         ::unsetenv("ORVO_RTD_SERVER_DELAY_MS");
         std::string said;
         for (const std::string& reply : replies) {
             said += orvo_test::readFile(reply);
         }
         SCOPED_TRACE(said);
         EXPECT_EQ(orvo_test::serversIn(t.work.path()).size(), 1u);
         EXPECT_TRUE(orvo_test::waitUntil(
             [&t] { return SharedFolderTest::attached(t.work / t.kSegmentName); }));
         EXPECT_EQ(orvo_test::serversIn(t.work.path()).size(), 1u);
     }},
    {"AStartAndAKillFromAHostThatAdoptsOrphans", [](SharedFolderTest&) {},
     [](SharedFolderTest& t) {
         // The host starts a server, which it adopts once the launch's middle child ends, and
         // kills it: no zombie may stay behind in the host.
         orvo_test::ProcessOptions process = t.childOptions();
         process.timeoutSeconds = 20;
         const auto result = orvo_test::runInChild(
             [&t] {
                 ::prctl(PR_SET_CHILD_SUBREAPER, 1);
                 orvo_test::LoadedModule module(ORVO_RTD_LIBRARY);
                 module.call("orvo_rtd_server_start");
                 if (!orvo_test::waitUntil(
                         [&] { return SharedFolderTest::attached(t.work / t.kSegmentName); })) {
                     return 2;
                 }
                 std::printf("%s\n", module.call("orvo_rtd_server_kill").c_str());
                 // Any child of ours left, dead or alive?
                 std::ifstream children("/proc/self/task/" + std::to_string(::getpid()) +
                                        "/children");
                 std::string left;
                 std::getline(children, left);
                 std::printf("children: [%s]\n", left.c_str());
                 return 0;
             },
             process);
         EXPECT_EQ(result.exitCode, 0) << result.err;
         EXPECT_NE(result.out.find(R"({"data":"","error":null})"), std::string::npos) << result.out;
         EXPECT_NE(result.out.find("children: []"), std::string::npos) << result.out;
     }},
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
         const int probe =
             orvo_test::forkChild([] { return ::unshare(CLONE_NEWPID) == 0 ? 0 : 1; });
         if (orvo_test::waitFor(probe) != 0) {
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
