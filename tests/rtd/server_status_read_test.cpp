// What a status read believes of the block and the status semaphore it finds: blocks left
// behind, blocks naming something else, another user's block and semaphore, a semaphore kept
// at 0, and the one deadline of a request's waits.
#include "tests/rtd/server_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators count for themselves (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace rtd_server_test {
namespace {

// Another user besides root and orvo_test::kUnprivilegedUser.
constexpr unsigned kSecondUser = 65533;

// Bytes this process has allocated and not freed, as its allocator counts them.
std::size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST_F(ServerTest, StatusBlockWords) {
    struct Case {
        const char* name;
        std::map<std::string, std::optional<std::string>> env;
        std::string host;
        int port;
        bool namesItself;  // the block's pid is the server's own
    };
    const std::vector<Case> cases = {
        {"high bits are ignored",
         {{"ORVO_RTD_SERVER_WORDS", "0xDEADBEEF7F000001,0xFFFFFFFFFFFF01BB,pid"}},
         "127.0.0.1",
         443,
         true},
        {"address 0", {{"ORVO_RTD_SERVER_WORDS", "0,80,pid"}}, "0.0.0.0", 80, true},
        // Believed from the segment's maker, a server of this folder; its words are not read.
        {"short block", {{"ORVO_RTD_SERVER_BLOCK_SIZE", "16"}}, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int pid = startStandin(c.env);
        EXPECT_EQ(ask("info"), statusReply(c.host, c.namesItself ? pid : 0, c.port, true));
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(ask("info"), kNoServer);
    }
}

// A block its server has left (nobody attached any more, or only a process that inherited the
// attachment) is removed by the next status read, its key file kept for the next server;
// unless its creator is a server of this folder that has not attached yet.
TEST_F(ServerTest, AStaleBlockIsRemovedUnlessItsServerIsAboutToAttach) {
    // Each makes such a block and gives the pid of its creator.
    const auto createdBy = [this](bool exits, bool reaped) {
        orvo_test::writeFile(segmentKeyFile, "");
        const int creator = orvo_test::forkChild([this, exits] {
            ::shmget(orvo_test::statusKey(segmentKeyFile), 24, 0600 | IPC_CREAT | IPC_EXCL);
            if (!exits) {
                ::pause();
            }
            return 0;
        });
        EXPECT_TRUE(orvo_test::waitUntil([this] { return segmentIn(work.path()).has_value(); }));
        if (exits && reaped) {
            ::waitpid(creator, nullptr, 0);
        } else {
            children.push_back(creator);  // reaped (or ended) at the end of the case
        }
        return creator;
    };
    // What a read does with the block: removes it; keeps it for the server about to attach it;
    // leaves it to the processes that still have it attached (its maker has ended: no server).
    enum Fate { removed, keptForItsServer, leftToItsUsers };
    struct Case {
        const char* name;
        std::function<int()> make;
        Fate fate;
    };
    const std::vector<Case> cases = {
        {"a server killed",
         [this] {
             const int pid = startStandin();
             ::kill(pid, SIGKILL);
             ::waitpid(pid, nullptr, 0);
             children.pop_back();
             return pid;
         },
         removed},
        {"a server killed while a process it forked keeps the block attached",
         [this] {
             const int pid = startStandin();
             children.pop_back();
             const int holder = orvo_test::forkChild([this] {
                 ::shmat(::shmget(orvo_test::statusKey(segmentKeyFile), 0, 0), nullptr, SHM_RDONLY);
                 ::pause();
                 return 0;
             });
             children.push_back(holder);
             EXPECT_TRUE(orvo_test::waitUntil(
                 [this] { return segmentIn(work.path()).value_or(shmid_ds{}).shm_nattch == 2; }));
             ::kill(pid, SIGKILL);
             ::waitpid(pid, nullptr, 0);
             return pid;
         },
         leftToItsUsers},
        {"a creator that has ended", [&] { return createdBy(true, true); }, removed},
        {"a creator that is a zombie", [&] { return createdBy(true, false); }, removed},
        {"a living creator that is no server", [&] { return createdBy(false, false); }, removed},
        {"a server that has not attached yet",
         [this] {
             const int pid = spawnStandin({{"ORVO_RTD_SERVER_UNATTACHED", "1"}});
             EXPECT_TRUE(
                 orvo_test::waitUntil([this] { return segmentIn(work.path()).has_value(); }));
             return pid;
         },
         keptForItsServer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int creator = c.make();
        ASSERT_TRUE(segmentIn(work.path()).has_value());
        EXPECT_EQ(ask("info"), kNoServer);
        EXPECT_EQ(segmentIn(work.path()).has_value(), c.fate != removed);
        EXPECT_TRUE(fs::exists(segmentKeyFile));
        if (c.fate == keptForItsServer) {
            EXPECT_EQ(ask("start"), isStarted(creator));
        } else if (c.fate == leftToItsUsers) {
            // Once its last user has gone, the next read removes it.
            orvo_test::endProcesses(children, work.path());
            children.clear();
            EXPECT_EQ(ask("info"), kNoServer);
            EXPECT_FALSE(segmentIn(work.path()).has_value());
        } else {
            // The key file that stayed serves the next server.
            ask("start");
            ASSERT_TRUE(waitForRunning(true));
            EXPECT_EQ(ask("kill"), kKilled);
            ASSERT_TRUE(waitForRunning(false));
        }
        orvo_test::endProcesses(children, work.path());
        children.clear();
        ask("info");
    }
}

TEST_F(ServerTest, AServerKilledWhileHoldingTheStatusLocksBlocksNoOne) {
    const int pid = spawnStandin({{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}});
    // The stand-in takes the semaphore before it creates the segment and its key file.
    ASSERT_TRUE(orvo_test::waitUntil([this] { return segmentIn(work.path()).has_value(); }));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The system undoes a dead holder's semaphore operations: the read goes through at once.
    auto result = host({"info"});
    EXPECT_EQ(result.out, kNoServer + "\n" + kDestructor);
    EXPECT_FALSE(segmentIn(work.path()).has_value());
}

// A block is believed, and a stop signals, only when the block names a living RTD server of
// this user in this working folder: whatever else it names reads as no server, once warned of.
TEST_F(ServerTest, ABlockNamingAnythingButThisFoldersServerIsNotBelieved) {
    writeSettings(R"({"logLevel":"warning"})");
    // A living process that is not the server, a server of another folder, and an id that
    // names no process.
    orvo_test::ProcessOptions sleeper;
    sleeper.argv = {"/bin/sleep", "60"};
    const int foreign = orvo_test::spawnProcess(sleeper);
    children.push_back(foreign);
    TempDir elsewhere{orvo_test::workBase()};
    const int otherFolders = spawnStandin({}, {}, elsewhere.path());
    int unused = 4194303;
    while (::kill(unused, 0) == 0 || errno != ESRCH) {
        --unused;
    }
    for (const long long named :
         {0LL, -1LL, 0x100000001LL,  // 0x100000001 would become pid 1 narrowed to 32 bits
          static_cast<long long>(foreign), static_cast<long long>(otherFolders),
          static_cast<long long>(unused)}) {
        SCOPED_TRACE(named);
        const int server =
            spawnStandin({{"ORVO_RTD_SERVER_WORDS", "0x7F000001,1," + std::to_string(named)}});
        ASSERT_TRUE(orvo_test::waitUntil(
            [this] { return segmentIn(work.path()).value_or(shmid_ds{}).shm_nattch == 1; }));
        // The server itself is this folder's all the same: the start counts it, the kill ends it.
        const auto result = host({"info", "start", "kill"});
        EXPECT_EQ(result.out.substr(result.out.find(R"({"data")")),
                  kNoServer + "\n" + isStarted(server) + "\n" + kKilled + "\n" + kDestructor);
        const std::string warning = "Status not read: the status segment names process " +
                                    std::to_string(named) +
                                    ", which is no RTD server of this user in this working folder";
        EXPECT_NE(result.out.find(warning), std::string::npos) << result.out;
        ::waitpid(server, nullptr, 0);
        children.pop_back();
        ask("info");  // removes the block the killed stand-in left
    }
    EXPECT_TRUE(alive(foreign) && alive(otherFolders)) << "nothing else was signalled";
}

// A status semaphore that stays at 0 costs a read a bounded wait. With no living process
// that could give it back, its count is restored; with one, it is left alone.
TEST_F(ServerTest, AStuckStatusSemaphoreIsPassedBy) {
    writeSettings(R"({"logLevel":"warning"})");
    // As a creator killed before it set the count leaves it: 0, and no operation ever.
    orvo_test::writeFile(semaphoreKeyFile, "");
    const int id = ::semget(orvo_test::statusKey(semaphoreKeyFile), 1, 0600 | IPC_CREAT | IPC_EXCL);
    ASSERT_GE(id, 0);
    ASSERT_EQ(::semctl(id, 0, GETVAL), 0);

    auto result = host({"info"}, {}, ORVO_RTD_LIBRARY, 20);
    EXPECT_NE(result.out.find(" WARN  ["), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Status semaphore was never given its count (its maker ended "
                              "first); its count is restored\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(kNoServer + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(::semctl(id, 0, GETVAL), 1);
    result = host({"info"}, {}, ORVO_RTD_LIBRARY, 10);
    EXPECT_EQ(result.out, kNoServer + "\n" + kDestructor);

    // A living server that keeps the semaphore: read without it, count untouched.
    spawnStandin(
        {{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"}, {"ORVO_RTD_SERVER_WORDS", "0x7F000001,80,pid"}});
    orvo_test::waitUntil([id] { return ::semctl(id, 0, GETVAL) == 0; });
    ASSERT_EQ(::semctl(id, 0, GETVAL), 0);
    result = host({"info"}, {}, ORVO_RTD_LIBRARY, 20);
    EXPECT_NE(result.out.find("Status semaphore not free after 300 ms (last taken by process " +
                              std::to_string(children.back()) + "); reading without it\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(statusReply("127.0.0.1", children.back(), 80, true) + "\n"),
              std::string::npos);
    EXPECT_EQ(::semctl(id, 0, GETVAL), 0);
}

// Another user's block in a shared working folder names no server: it could send the editor
// anywhere.
TEST_F(ServerTest, AnotherUsersStatusBlockIsNotRead) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as two users needs root";
    }
    writeSettings(R"({"logLevel":"warning"})");
    ::chmod(work.path().c_str(), 01777);
    // The key file is this user's: only the segment behind it is not.
    orvo_test::writeFile(segmentKeyFile, "");
    const int publisher = orvo_test::forkChild([this] {
        orvo_test::becomeUser(orvo_test::kUnprivilegedUser);
        const int id =
            ::shmget(orvo_test::statusKey(segmentKeyFile), 24, 0644 | IPC_CREAT | IPC_EXCL);
        auto* words = static_cast<std::uint64_t*>(::shmat(id, nullptr, 0));
        words[0] = 0x01020304;
        words[1] = 4444;
        words[2] = 1;
        ::pause();
        return 0;
    });
    children.push_back(publisher);
    ASSERT_TRUE(orvo_test::waitUntil(
        [this] { return segmentIn(work.path()).value_or(shmid_ds{}).shm_nattch == 1; }));
    const auto result = host({"info", "info"});
    // One warning, and neither read sees a server.
    const std::string warning = std::string("] Status segment of ") + kSegmentName +
                                " belongs to user " + std::to_string(orvo_test::kUnprivilegedUser) +
                                "; not read\n";
    const size_t at = result.out.find(warning);
    ASSERT_NE(at, std::string::npos) << result.out;
    EXPECT_EQ(result.out.substr(at + warning.size()),
              kNoServer + "\n" + kNoServer + "\n" + kDestructor);
}

// A host that takes another user id after its first read: the semaphore it made before is
// now another user's.
TEST_F(ServerTest, AHostThatChangesItsUserLeavesTheFormerUsersSemaphore) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "changing the user needs root";
    }
    writeSettings(R"({"logLevel":"warning"})");
    const auto result = withLibrary([](const Execute& execute) {
        std::printf("%s\n", execute("orvo_rtd_server_info").c_str());
        if (::seteuid(orvo_test::kUnprivilegedUser) != 0) {
            return 2;
        }
        std::printf("%s\n", execute("orvo_rtd_server_info").c_str());
        return 0;
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::string warning = "Status semaphore " + fs::canonical(tmp.path()).string() + "/" +
                                kSemaphoreFileName + " belongs to user root; reading without it\n";
    EXPECT_NE(result.out.find(kNoServer + "\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find(warning + kNoServer + "\n"), std::string::npos) << result.out;
}

// Another user's status semaphore is neither waited on nor repaired: that user could
// otherwise hold every read of ours (3 s each, one host thread after another).
TEST_F(ServerTest, AnotherUsersStatusSemaphoreIsNotUsed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "acting as two users needs root";
    }
    writeSettings(R"({"logLevel":"warning"})");
    // A temporary folder shared by users, as /tmp is.
    ::chmod(tmp.path().c_str(), 01777);
    ::chmod(work.path().c_str(), 0777);
    const unsigned other = orvo_test::kUnprivilegedUser;
    TempDir elsewhere{orvo_test::workBase()};
    ::chmod(elsewhere.path().c_str(), 0777);

    // A semaphore of the other user behind a key file of the reader's own: one open to all
    // and held at 0 (GETPID names a living process, so it is no stuck semaphore either), one
    // only the other user may use, or one the other user made and then handed to the reader
    // (its maker may still change or remove it at will).
    const auto semaphoreBehindOurKeyFile = [&](int mode, bool handedOver = false) {
        return [&, mode, handedOver](unsigned reader) {
            orvo_test::writeFile(semaphoreKeyFile, "");
            ::chown(semaphoreKeyFile.c_str(), reader, reader);
            return orvo_test::forkChild([&, mode, handedOver, reader] {
                orvo_test::becomeUser(other);
                const int id = ::semget(orvo_test::statusKey(semaphoreKeyFile), 1,
                                        mode | IPC_CREAT | IPC_EXCL);
                ::semctl(id, 0, SETVAL, 1);
                sembuf take{0, -1, 0};  // no undo: it stays at 0 while this process lives
                ::semop(id, &take, 1);
                if (handedOver) {
                    semid_ds info{};
                    ::semctl(id, 0, IPC_STAT, &info);
                    info.sem_perm.uid = reader;
                    info.sem_perm.gid = reader;
                    ::semctl(id, 0, IPC_SET, &info);
                }
                ::pause();
                return 0;
            });
        };
    };
    struct Case {
        const char* name;
        // Plants the key file or the semaphore for `reader`; the pid that keeps it, or 0.
        std::function<int(unsigned reader)> plant;
    };
    const std::vector<Case> cases = {
        {"a semaphore open to all, held at 0", semaphoreBehindOurKeyFile(0666)},
        {"a semaphore only its user may use", semaphoreBehindOurKeyFile(0600)},
        {"a semaphore that user made and handed to the reader, held at 0",
         semaphoreBehindOurKeyFile(0600, true)},
        {"key file and semaphore of that user's server, which holds it",
         [&](unsigned) {
             orvo_test::ProcessOptions server;
             server.argv = {kServer};
             server.user = other;
             server.env["ORVO_RTD_SERVER_HOLD_LOCKS"] = "1";
             server.cwd = elsewhere.path();
             return orvo_test::spawnProcess(server);
         }},
        {"a key file that is that user's link",
         [&](unsigned) {
             fs::create_symlink("/etc/passwd", semaphoreKeyFile);
             ::lchown(semaphoreKeyFile.c_str(), other, other);
             return 0;
         }},
    };
    const std::string warning = "Status semaphore " + fs::canonical(tmp.path()).string() + "/" +
                                kSemaphoreFileName +
                                " belongs to user nobody; reading without it\n";
    for (const auto& c : cases) {
        for (const unsigned reader : {0u, kSecondUser}) {
            SCOPED_TRACE(std::string(c.name) + ", read by user " + std::to_string(reader));
            const int holder = c.plant(reader);
            if (holder != 0) {
                children.push_back(holder);
                ASSERT_TRUE(orvo_test::waitUntil([this] {
                    return semaphoreId() >= 0 && ::semctl(semaphoreId(), 0, GETVAL) == 0 &&
                           ::semctl(semaphoreId(), 0, GETPID) > 0;
                }));
            }
            const auto result = withLibrary([reader](const Execute& execute) {
                orvo_test::becomeUser(reader);
                long long slowest = 0;
                for (int i = 0; i < 5; ++i) {
                    const auto start = std::chrono::steady_clock::now();
                    const std::string reply = execute("orvo_rtd_server_info");
                    slowest = std::max<long long>(
                        slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
                    std::printf("%s\n", reply.c_str());
                }
                std::printf("slowest=%lld\n", slowest);
                return 0;
            });
            EXPECT_EQ(result.exitCode, 0) << result.err;
            long long slowest = -1;
            int replies = 0;
            int warnings = 0;
            for (const std::string& line : orvo_test::lines(result.out)) {
                replies += line == kNoServer;
                warnings += line.find(" WARN  [") != std::string::npos;
                std::sscanf(line.c_str(), "slowest=%lld", &slowest);
            }
            EXPECT_EQ(replies, 5) << result.out;
            EXPECT_EQ(warnings, 1) << result.out;
            EXPECT_NE(result.out.find(warning), std::string::npos) << result.out;
            EXPECT_GE(slowest, 0);
            // A read that waited would take the test variant's whole 300 ms wait (and write a
            // second warning); a loaded machine may make one that did not take 100 ms.
            EXPECT_LT(slowest, 300) << "a read waited for the other user's semaphore";
            if (holder != 0) {
                EXPECT_EQ(::semctl(semaphoreId(), 0, GETVAL), 0) << "it is not repaired";
            }
            orvo_test::endProcesses(children, elsewhere.path());
            children.clear();
            ::semctl(semaphoreId(), 0, IPC_RMID);
            fs::remove(semaphoreKeyFile);
        }
    }
}

// With TMPDIR naming a missing folder Qt would put the semaphore's key file at the file-system
// root: none is made anywhere, reads answer without the semaphore, and nothing piles up.
TEST_F(ServerTest, WithoutATemporaryFolderReadsGoWithoutTheSemaphore) {
    writeSettings(R"({"logLevel":"warning"})");
    const std::string missing = tmp / "missing";
    const std::string atRoot = std::string("/") + kSemaphoreFileName;
    const bool atRootBefore = fs::exists(fs::symlink_status(atRoot));
    const auto result = withLibrary(
        [](const Execute& execute) {
            for (int i = 0; i < 1000; ++i) {
                execute("orvo_rtd_server_info");
            }
            const std::size_t before = allocatedBytes();
            int wrong = 0;
            for (int i = 0; i < 20000; ++i) {
                wrong += execute("orvo_rtd_server_info") != kNoServer;
            }
            const std::size_t after = allocatedBytes();
            std::printf("wrong=%d grown=%zu\n", wrong, after > before ? after - before : 0);
            return 0;
        },
        {{"TMPDIR", missing}});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::size_t grown = 0;
    int wrong = -1;
    int warnings = 0;
    for (const std::string& line : orvo_test::lines(result.out)) {
        warnings += line.find(" WARN  [") != std::string::npos;
        std::sscanf(line.c_str(), "wrong=%d grown=%zu", &wrong, &grown);
    }
    EXPECT_EQ(wrong, 0) << result.out;
    RecordProperty("bytesGrownOver20000Reads", std::to_string(grown));
    EXPECT_LT(grown, 64u * 1024) << "bytes still allocated after 20,000 reads";
    EXPECT_EQ(warnings, 1) << result.out;
    EXPECT_NE(result.out.find("Status semaphore not used: the temporary folder " + missing +
                              " is not an existing folder; reading without it\n"),
              std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(fs::exists(fs::symlink_status(atRoot)), atRootBefore);
}

// Makes the status semaphore and takes it, for this process, which lives on: its id, or -1.
int holdStatusSemaphore(const std::string& keyFile) {
    orvo_test::writeFile(keyFile, "");
    const int id = ::semget(orvo_test::statusKey(keyFile), 1, 0600 | IPC_CREAT | IPC_EXCL);
    sembuf take{0, -1, 0};
    if (id < 0 || ::semctl(id, 0, SETVAL, 1) != 0 || ::semop(id, &take, 1) != 0) {
        return -1;
    }
    return id;
}

// A request's waits (another start's lock, this process's other readers, the status semaphore,
// the start's own read after the launch) share one deadline: each is given what is left. With
// the semaphore held throughout and six requests at once, the waits this process gives the
// semaphore (one at a time, as its readers take turns) come to one bound in all, where each
// request waiting its own bound afresh would give it one bound a wait.
TEST_F(ServerTest, ConcurrentRequestsEachWaitWithinOneDeadline) {
    writeSettings(R"({"logLevel":"warning"})");
    const int id = holdStatusSemaphore(semaphoreKeyFile);
    ASSERT_GE(id, 0);

    const auto result = withLibrary([](const Execute& execute) {
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        std::vector<std::string> replies(6);
        for (std::size_t i = 0; i < replies.size(); ++i) {
            threads.emplace_back([&, i] {
                while (!go) {
                    std::this_thread::yield();
                }
                replies[i] = execute(i % 2 ? "orvo_rtd_server_info" : "orvo_rtd_server_start");
            });
        }
        go = true;
        for (auto& thread : threads) {
            thread.join();
        }
        for (const auto& reply : replies) {
            std::printf("%s\n", reply.c_str());
        }
        return 0;
    });
    EXPECT_EQ(result.exitCode, 0) << result.out;
    constexpr int kBoundMs = 300;  // the test variant's
    int given = 0;
    int semaphoreWaits = 0;
    const std::regex notFree("Status semaphore not free after ([0-9]+) ms");
    for (const std::string& line : orvo_test::lines(orvo_test::readFile(work / "OrvoRTD.log"))) {
        std::smatch match;
        if (std::regex_search(line, match, notFree)) {
            given += std::stoi(match[1]);
            ++semaphoreWaits;
        }
    }
    EXPECT_GE(semaphoreWaits, 1);
    EXPECT_LT(given, 2 * kBoundMs) << orvo_test::readFile(work / "OrvoRTD.log");
    // Every reply is one of the start's or the status read's.
    for (const std::string& line : orvo_test::lines(result.out)) {
        if (line.rfind("{\"data\"", 0) == 0) {
            const auto reply = Orvo::RTD::protocol::parseReply(line);
            EXPECT_TRUE(reply) << line;
        }
    }
    EXPECT_EQ(::semctl(id, 0, GETVAL), 0);
}

// The installed module waits the full 3 s for a semaphore that a living process keeps at 0
// (the test variants wait 300 ms, so that the suite stays fast).
TEST_F(ServerTest, TheInstalledModuleWaitsThreeSecondsForAHeldSemaphore) {
    writeSettings(R"({"logLevel":"warning"})");
    const int id = holdStatusSemaphore(semaphoreKeyFile);
    ASSERT_GE(id, 0);

    const auto start = std::chrono::steady_clock::now();
    const auto result = host({"info"}, {}, ORVO_RTD_PRODUCTION_LIBRARY, 20);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_NE(result.out.find("Status semaphore not free after 3000 ms (last taken by process " +
                              std::to_string(::getpid()) + "); reading without it\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(kNoServer + "\n"), std::string::npos) << result.out;
    EXPECT_GE(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(::semctl(id, 0, GETVAL), 0);
}

}  // namespace
}  // namespace rtd_server_test
