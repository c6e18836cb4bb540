// Starting, querying and stopping the RTD server with real processes, shared memory and
// semaphores: the module's test variant drives the server stand-in. Each case has its own
// working folder, so its status segment is its own.
#include "rtd/server/status_block.h"
#include "rtd/system/descriptors.h"
#include "tests/support/module_test.h"
#include "tests/support/seccomp.h"

#include <gtest/gtest.h>
#include <boost/dll/shared_library.hpp>
#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators count for themselves (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using orvo_test::alive;
using orvo_test::ProcessResult;
using orvo_test::TempDir;

using orvo_test::kNoServer;
using orvo_test::kNotStarted;

const std::string kServer = ORVO_RTD_SERVER_STANDIN;
const std::string kDestructor = "OrvoRTDPlugin::~OrvoRTDPlugin()\n";
const std::string kKilled = R"({"data":"","error":null})";
const char* const kSegmentName = Orvo::RTD::statusBlock::kSegmentName;
const char* const kSemaphoreFileName = Orvo::RTD::statusBlock::kSemaphoreKeyFile;
// Another user besides root and orvo_test::kUnprivilegedUser.
constexpr unsigned kSecondUser = 65533;

std::string isStarted(long long pid) {
    return R"({"data":null,"error":")" + kServer + "is started (pid=" + std::to_string(pid) +
           ")\"}";
}

// The status segment of `folder` as the system shows it, without attaching to it.
std::optional<shmid_ds> segmentIn(const std::string& folder) {
    const key_t key = orvo_test::statusKey(folder + "/" + kSegmentName);
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    shmid_ds info{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) != 0) {
        return std::nullopt;
    }
    return info;
}

// The server stand-ins running in `folder` (zombies are gone).
std::vector<int> serversIn(const std::string& folder) {
    return orvo_test::serversIn(folder, kServer);
}

// Bytes this process has allocated and not freed, as its allocator counts them.
std::size_t allocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

std::string statusReply(const std::string& host, long long pid, int port, bool running) {
    return json{
        {"data", json{{"host", host}, {"pid", pid}, {"port", port}, {"running", running}}.dump()},
        {"error", nullptr}}
        .dump();
}

class ServerTest : public orvo_test::OwnSemaphoreTest {
protected:
    std::vector<int> children;  // stand-ins this test started itself
    const std::string segmentKeyFile = work / kSegmentName;

    void SetUp() override { writeSettings(R"({"logLevel":"none"})"); }

    void TearDown() override {
        orvo_test::endProcesses(children, work.path());
        ask("info");  // releases the block of one that had to be killed
    }

    ProcessResult host(const std::vector<std::string>& requests,
                       const orvo_test::Environment& env = {},
                       const std::string& library = ORVO_RTD_LIBRARY, int timeoutSeconds = 30) {
        // A status read that hangs fails the test.
        orvo_test::ProcessOptions options = childOptions(env);
        options.argv = {ORVO_HOST_STANDIN, "--library", library};
        options.argv.insert(options.argv.end(), requests.begin(), requests.end());
        options.timeoutSeconds = timeoutSeconds;
        return orvo_test::runProcess(options);
    }

    // One request in its own host process: its reply line.
    std::string ask(const std::string& request, int timeoutSeconds = 30) {
        const auto result = host({request}, {}, ORVO_RTD_LIBRARY, timeoutSeconds);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        const std::string failedLoad = "Error on plog initialization\n";
        const std::size_t from = result.out.rfind(failedLoad, 0) == 0 ? failedLoad.size() : 0;
        return result.out.substr(from, result.out.find('\n', from) - from);
    }

    json status() { return json::parse(json::parse(ask("info"))["data"].get<std::string>()); }

    // Runs `body` in a fresh process with this case's HOME and folder, the library loaded;
    // `execute` sends one request and gives its reply.
    using Execute = std::function<std::string(const std::string& method)>;
    ProcessResult withLibrary(const std::function<int(const Execute&)>& body,
                              const orvo_test::Environment& env = {},
                              const std::string& library = ORVO_RTD_LIBRARY) {
        return orvo_test::runInChild(
            [&body, &library] {
                orvo_test::LoadedModule module(library);
                const int code =
                    body([&module](const std::string& method) { return module.call(method); });
                std::fflush(stdout);
                return code;
            },
            childOptions(env));
    }

    bool waitForRunning(bool running) {
        return orvo_test::waitUntil([&] { return status()["running"] == running; });
    }

    // A server stand-in started by the test in the shared working folder.
    // A server stand-in this test starts itself in `where`, ended with the case.
    int spawnStandin(const orvo_test::Environment& env = {},
                     const std::vector<std::string>& arguments = {}, std::string where = "") {
        orvo_test::ProcessOptions options;
        options.argv = {kServer};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.env = env;
        options.cwd = where.empty() ? work.path() : where;
        const int pid = orvo_test::spawnProcess(options);
        children.push_back(pid);
        return pid;
    }

    // The same, listening on 127.0.0.1:4321, once the module sees it running.
    int startStandin(const orvo_test::Environment& env = {}) {
        const int pid = spawnStandin(env, {"--host", "127.0.0.1", "--port", "4321"});
        EXPECT_TRUE(waitForRunning(true));
        return pid;
    }
};

TEST_F(ServerTest, NoServer) {
    EXPECT_EQ(host({"info", "kill", "info"}).out,
              kNoServer + "\n" + kNotStarted + "\n" + kNoServer + "\n" + kDestructor);
}

TEST_F(ServerTest, StartQueryStopCycle) {
    const std::string argsFile = work / "args.json";
    // The stand-in publishes only after a while, so the start's own status read finds nothing.
    const auto started = host(
        {"start"}, {{"ORVO_RTD_SERVER_DELAY_MS", "300"}, {"ORVO_RTD_SERVER_ARGS_FILE", argsFile}});
    EXPECT_EQ(started.out, "program: " + kServer +
                               " --host localhost --port 1234 --rtdhost localhost --rtdport "
                               "50251 --rtduse 0 --readtimems 3000\n" +
                               kNoServer + "\n" + kDestructor);
    ASSERT_TRUE(waitForRunning(true));
    const json running = status();
    const long long pid = running["pid"];
    EXPECT_EQ(ask("info"), statusReply("127.0.0.1", pid, 1234, true));
    EXPECT_EQ(json::parse(orvo_test::readFile(argsFile)),
              json({"--host", "localhost", "--port", "1234", "--rtdhost", "localhost", "--rtdport",
                    "50251", "--rtduse", "0", "--readtimems", "3000"}));

    EXPECT_EQ(ask("start"), R"({"data":null,"error":")" + kServer +
                                "is started (pid=" + std::to_string(pid) + ")\"}");
    EXPECT_EQ(ask("kill"), R"({"data":"","error":null})");
    ASSERT_TRUE(waitForRunning(false));
    EXPECT_FALSE(alive(static_cast<int>(pid))) << "the server is gone";
    EXPECT_EQ(ask("kill"), kNotStarted);
    EXPECT_EQ(ask("info"), kNoServer);
}

// The kill counts what the start counts: this user's server of this folder, published or not.
// Another user's is never signalled.
TEST_F(ServerTest, AKillRightAfterAStartLeavesNoServer) {
    const orvo_test::Environment unpublished = {{"ORVO_RTD_SERVER_DELAY_MS", "60000"}};
    const auto result = host({"start", "kill", "info", "kill"}, unpublished);
    const auto out = orvo_test::lines(result.out);
    ASSERT_EQ(out.size(), 6u) << result.out;
    EXPECT_EQ(out[1], kNoServer) << "the start's own read finds nothing published";
    EXPECT_EQ(out[2], kKilled);
    EXPECT_EQ(out[3], kNoServer);
    EXPECT_EQ(out[4], kNotStarted);
    EXPECT_TRUE(orvo_test::waitUntil([this] { return serversIn(work.path()).empty(); }))
        << "the server the start launched still runs";

    if (::geteuid() != 0) {
        return;  // the other user's server needs root
    }
    fs::permissions(work.path(), fs::all_all);
    orvo_test::ProcessOptions theirs;
    theirs.argv = {kServer};
    theirs.user = orvo_test::kUnprivilegedUser;
    theirs.env = unpublished;
    theirs.cwd = work.path();
    const int other = orvo_test::spawnProcess(theirs);
    children.push_back(other);
    ASSERT_TRUE(orvo_test::waitUntil([this] { return !serversIn(work.path()).empty(); }));
    EXPECT_EQ(ask("kill"), kNotStarted);
    EXPECT_TRUE(alive(other)) << "another user's server was signalled";
}

// One kill stops every server of this user in this folder, as the start counts them: the
// published one and one that has not published (here started beside it).
TEST_F(ServerTest, AKillStopsEveryServerOfThisUserInTheFolder) {
    const int published = startStandin();
    const int unpublished = spawnStandin({{"ORVO_RTD_SERVER_DELAY_MS", "60000"}});
    ASSERT_TRUE(orvo_test::waitUntil([this] { return serversIn(work.path()).size() == 2; }));
    EXPECT_EQ(ask("kill"), kKilled);
    EXPECT_TRUE(orvo_test::waitUntil([&] { return !alive(published) && !alive(unpublished); }))
        << "published " << alive(published) << ", unpublished " << alive(unpublished);
    EXPECT_EQ(ask("kill"), kNotStarted);
}

// Where the kernel gives no pidfds (before 5.3) or a sandbox refuses them, the kill signals
// through kill(2) after its checks: the server is stopped all the same.
TEST_F(ServerTest, AKillStopsTheServerWhereASandboxRefusesPidfds) {
    for (const auto& [refused, error] :
         {std::pair{__NR_pidfd_open, ENOSYS}, std::pair{__NR_pidfd_send_signal, EPERM}}) {
        SCOPED_TRACE(refused);
        const int server = startStandin();
        const auto result = withLibrary([refused = refused, error = error](const Execute& execute) {
            if (!orvo_test::refuseSystemCalls({refused}, error)) {
                return 77;
            }
            std::printf("%s\n", execute("orvo_rtd_server_kill").c_str());
            return 0;
        });
        ASSERT_NE(result.exitCode, 77) << "no seccomp filter here";
        EXPECT_EQ(result.out, kKilled + "\n");
        EXPECT_FALSE(alive(server));
        // The killed server's segment stays until a read removes it; the next row's server,
        // started by the test and not through the module, would find it there and give up.
        orvo_test::removeLeftSegment(work.path());
    }
}

// Through a bind mount of its folder (or from a host in another mount namespace) the folder is
// the same: its server is seen, counted by the start, and killed; one that has not published
// yet too, found in /proc by its folder alone.
TEST_F(ServerTest, AFolderReachedThroughABindMountIsTheSameFolder) {
    for (const bool published : {true, false}) {
        SCOPED_TRACE(published ? "a server that has published" : "one that has not");
        const int server =
            published ? startStandin() : spawnStandin({{"ORVO_RTD_SERVER_DELAY_MS", "60000"}});
        ASSERT_TRUE(orvo_test::waitUntil([this] { return serversIn(work.path()).size() == 1; }));
        const TempDir alias{orvo_test::workBase()};
        const std::string folder = work.path();
        const std::string target = alias.path();
        const auto result = withLibrary([&folder, &target](const Execute& execute) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(folder.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                ::chdir(target.c_str()) != 0) {
                return 77;
            }
            for (const char* method :
                 {"orvo_rtd_server_info", "orvo_rtd_server_start", "orvo_rtd_server_kill"}) {
                std::printf("%s\n", execute(method).c_str());
            }
            return 0;
        });
        if (result.exitCode == 77) {
            GTEST_SKIP() << "no bind mount in a mount namespace of its own here";
        }
        EXPECT_EQ(result.out,
                  (published ? statusReply("127.0.0.1", server, 4321, true) : kNoServer) + "\n" +
                      isStarted(server) + "\n" + kKilled + "\n");
        EXPECT_TRUE(orvo_test::waitUntil([server] { return !alive(server); }));
    }
}

TEST_F(ServerTest, ServerArgumentsComeFromTheSettings) {
    struct Case {
        std::string settings;
        std::string commandLine;  // after the program path
        json arguments;
    };
    const std::vector<Case> cases = {
        {R"({"logLevel":"none","listenHost":"my host","RTDserverHost":"a\"b"})",
         " --host my host --port 1234 --rtdhost a\"b --rtdport 50251 --rtduse 0 --readtimems 3000",
         {"--host", "my host", "--port", "1234", "--rtdhost", "a\"b", "--rtdport", "50251",
          "--rtduse", "0", "--readtimems", "3000"}},
        {R"({"logLevel":"none","listenHost":"","RTDserverHost":"","useJSONtoRTD":true})",
         " --host  --port 1234 --rtdhost  --rtdport 50251 --rtduse 1 --readtimems 3000",
         {"--host", "", "--port", "1234", "--rtdhost", "", "--rtdport", "50251", "--rtduse", "1",
          "--readtimems", "3000"}},
        {R"({"logLevel":"none","ReadTime_ms":4294967295,"listenPort":65535,"listenHost":"сервер"})",
         " --host сервер --port 65535 --rtdhost localhost --rtdport 50251 --rtduse 0 "
         "--readtimems 4294967295",
         {"--host", "сервер", "--port", "65535", "--rtdhost", "localhost", "--rtdport", "50251",
          "--rtduse", "0", "--readtimems", "4294967295"}},
        // Settings that fail to load: no settings object, so no arguments at all.
        {"{broken", "", json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        writeSettings(c.settings);
        const std::string argsFile = work / "args.json";
        fs::remove(argsFile);
        const auto result = host({"start"}, {{"ORVO_RTD_SERVER_ARGS_FILE", argsFile}});
        const std::string failedLoad =
            c.settings == "{broken" ? "Error on plog initialization\n" : "";
        const std::string firstLines = failedLoad + "program: " + kServer + c.commandLine + "\n";
        EXPECT_EQ(result.out.substr(0, firstLines.size()), firstLines);
        if (!waitForRunning(true)) {
            ADD_FAILURE() << "the server did not come up";
            continue;
        }
        EXPECT_EQ(json::parse(orvo_test::readFile(argsFile)), c.arguments);
        EXPECT_TRUE(ask("kill").find(R"("error":null)") != std::string::npos);
        EXPECT_TRUE(waitForRunning(false));
    }
}

TEST_F(ServerTest, MissingProgram) {
    if (fs::exists("/opt/orvo-office/lumenpad/OrvoModules/OrvoRTDServer")) {
        GTEST_SKIP() << "the suite's server is installed here";
    }
    // The installed library names the suite's server, which this machine does not have.
    const auto result = host({"start"}, {}, ORVO_RTD_PRODUCTION_LIBRARY);
    EXPECT_EQ(
        result.out,
        R"({"data":null,"error":"File /opt/orvo-office/lumenpad/OrvoModules/OrvoRTDServernot found."})"
        "\n" +
            kDestructor);
    EXPECT_TRUE(orvo_test::processesIn(work.path()).empty());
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

// A server of this folder that has not published its block yet is running all the same; one
// in another folder is not ours.
TEST_F(ServerTest, AStartLaunchesNothingWhileAServerOfThisFolderRuns) {
    TempDir elsewhere{orvo_test::workBase()};
    for (const std::string& where : {work.path(), elsewhere.path()}) {
        SCOPED_TRACE(where);
        const int pid = spawnStandin({{"ORVO_RTD_SERVER_DELAY_MS", "60000"}}, {}, where);
        ASSERT_TRUE(orvo_test::waitUntil([&] { return !serversIn(where).empty(); }));
        if (where == work.path()) {
            EXPECT_EQ(ask("start"), isStarted(pid));
            EXPECT_EQ(ask("info"), kNoServer);
        } else {
            ask("start");
            EXPECT_TRUE(waitForRunning(true));
        }
        orvo_test::endProcesses(children, where);
        children.clear();
    }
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

TEST_F(ServerTest, ConcurrentStatusReadsWhileTheServerStartsAndStops) {
    const auto result = withModule(ORVO_RTD_LIBRARY, [](orvo_test::LoadedModule& module) {
        const auto running = [&module] { return module.status()["running"] == true; };
        std::atomic<bool> done{false};
        std::atomic<int> bad{0};
        std::atomic<int> sawRunning{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                while (!done) {
                    const json s = module.status();
                    if (s["running"] == true && s["pid"] > 0 && s["port"] == 1234) {
                        ++sawRunning;
                    } else if (s !=
                               json::parse(R"({"host":"","pid":0,"port":0,"running":false})")) {
                        ++bad;
                    }
                }
            });
        }
        // Each round a reader sees the server running before it is killed: a loaded machine
        // may otherwise run the kill before any reader gets a turn.
        bool seenEachRound = true;
        for (int round = 0; round < 3; ++round) {
            const int before = sawRunning;
            module.call("orvo_rtd_server_start");
            seenEachRound &= orvo_test::waitUntil([&] { return sawRunning > before; });
            orvo_test::waitUntil(
                [&module] { return module.call("orvo_rtd_server_kill") == kKilled; });
            orvo_test::waitUntil([&running] { return !running(); });
        }
        done = true;
        for (auto& reader : readers) {
            reader.join();
        }
        std::printf("bad=%d running=%d\n", bad.load(), seenEachRound);
        return 0;
    });
    EXPECT_NE(result.out.find("bad=0 running=1\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

TEST_F(ServerTest, StartAnswersAnErrorWhenTheProgramCannotRun) {
    const std::string program =
        (fs::path(ORVO_RTD_UNLAUNCHABLE_LIBRARY).parent_path() / "OrvoRTDServer").string();
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const auto script = [&program](const std::string& text, fs::perms mode) {
        orvo_test::writeFile(program, text);
        fs::permissions(program, mode);
    };
    const std::vector<Case> cases = {
        {"no execute permission", [&] { script("#!/bin/sh\n", fs::owner_read | fs::owner_write); },
         "Permission denied"},
        {"a directory", [&] { fs::create_directories(program); }, "Permission denied"},
        {"a missing interpreter", [&] { script("#!/nonexistent/interpreter\n", fs::owner_all); },
         "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(program);
        fs::create_directories(fs::path(program).parent_path());
        c.make();
        const auto result = withLibrary(
            [](const Execute& execute) {
                std::printf("%s\n", execute("orvo_rtd_server_start").c_str());
                // Neither a child nor a zombie is left behind.
                const int reaped = ::waitpid(-1, nullptr, WNOHANG);
                std::printf("children: %d %s\n", reaped, errno == ECHILD ? "ECHILD" : "");
                return 0;
            },
            {}, ORVO_RTD_UNLAUNCHABLE_LIBRARY);
        EXPECT_EQ(result.out, "program: " + program +
                                  " --host localhost --port 1234 --rtdhost localhost --rtdport "
                                  "50251 --rtduse 0 --readtimems 3000\n"
                                  R"({"data":null,"error":"Failed to start )" +
                                  program + ": " + c.error + "\"}\nchildren: -1 ECHILD\n");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(orvo_test::processesIn(work.path()).empty());
        // Made before the launch, so that the status read could remove a segment a killed
        // server left under the same key.
        EXPECT_TRUE(fs::is_regular_file(segmentKeyFile));
    }
    fs::remove_all(program);
}

TEST_F(ServerTest, TheServerGetsNoneOfTheHostsDescriptorsOrBlockedSignals) {
    const std::string procFile = work / "proc.json";
    const auto result = withLibrary(
        [this](const Execute& execute) {
            // A descriptor without close-on-exec, and SIGTERM blocked in the asking thread.
            const int held = ::open((work / "held").c_str(), O_CREAT | O_WRONLY, 0600);
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &term, nullptr);
            const json reply = json::parse(execute("orvo_rtd_server_start"));
            std::printf("%d %s\n", held > 2, reply["error"].dump().c_str());
            return 0;
        },
        {{"ORVO_RTD_SERVER_PROC_FILE", procFile}});
    EXPECT_EQ(result.out.substr(result.out.find('\n') + 1), "1 null\n") << result.err;
    ASSERT_TRUE(waitForRunning(true));
    const json seen = json::parse(orvo_test::readFile(procFile));
    EXPECT_EQ(seen["fds"], json({0, 1, 2}));
    EXPECT_EQ(seen["SigBlk"], "0000000000000000");
    const unsigned long long ignored = std::stoull(seen["SigIgn"].get<std::string>(), nullptr, 16);
    EXPECT_NE(ignored & (1ull << (SIGPIPE - 1)), 0u) << seen;
}

TEST_F(ServerTest, StartAllocatesNothingBetweenForkAndExec) {
#ifndef ORVO_FORK_ALLOC_PROBE
    GTEST_SKIP() << "the allocation probe cannot run beside a sanitizer";
#else
    // The probe notices a child that allocates...
    orvo_test::ProcessOptions selfTest;
    selfTest.argv = {"/bin/true"};
    selfTest.env = {{"LD_PRELOAD", ORVO_FORK_ALLOC_PROBE},
                    {"ORVO_FORK_PROBE_LOG", work / "selftest.log"},
                    {"ORVO_FORK_PROBE_SELFTEST", "1"}};
    ASSERT_EQ(orvo_test::runProcess(selfTest).exitCode, 0);
    ASSERT_EQ(orvo_test::readFile(work / "selftest.log"), "malloc\n");

    // ...and the start's children allocate nothing before they exec the server.
    const std::string log = work / "start.log";
    orvo_test::writeFile(log, "");
    const auto started =
        host({"start"}, {{"LD_PRELOAD", ORVO_FORK_ALLOC_PROBE}, {"ORVO_FORK_PROBE_LOG", log}});
    EXPECT_EQ(started.exitCode, 0) << started.err;
    EXPECT_TRUE(waitForRunning(true));
    EXPECT_EQ(orvo_test::readFile(log), "");
#endif
}

TEST_F(ServerTest, AStopWithoutPermissionToSignalTheServerSignalsNothing) {
    // The server runs as root; its block is published by an unprivileged process in the
    // working folder, and the stop is asked for by an unprivileged host.
    TempDir elsewhere{orvo_test::workBase()};
    orvo_test::ProcessOptions rootServer;
    rootServer.argv = {kServer};
    rootServer.cwd = elsewhere.path();
    const int server = orvo_test::spawnProcess(rootServer);
    children.push_back(server);

    fs::permissions(work.path(), fs::all_all);
    orvo_test::ProcessOptions publisher;
    publisher.argv = {kServer};
    publisher.user = orvo_test::kUnprivilegedUser;
    publisher.env["ORVO_RTD_SERVER_WORDS"] = "0x7F000001,1," + std::to_string(server);
    publisher.cwd = work.path();
    children.push_back(orvo_test::spawnProcess(publisher));
    // Published: only that user's hosts read it.
    ASSERT_TRUE(orvo_test::waitUntil(
        [this] { return segmentIn(work.path()).value_or(shmid_ds{}).shm_nattch == 1; }));

    const auto result = withLibrary([](const Execute& execute) {
        orvo_test::dropRootPrivileges();
        std::printf("%s\n", execute("orvo_rtd_server_kill").c_str());
        return 0;
    });
    // Not this user's server, nor this folder's: not even tried. The publisher is this user's
    // server program in this folder: the kill ends that one.
    EXPECT_EQ(result.out, kKilled + "\n");
    EXPECT_TRUE(alive(server)) << "the server was not signalled";
}

// Readers in every thread, and in two processes, with and without a server: none of them
// may wait for ever, and a fresh process reads the status at once afterwards.
TEST_F(ServerTest, ConcurrentStatusReadsNeverDeadlock) {
    for (const bool serverRunning : {false, true}) {
        SCOPED_TRACE(serverRunning ? "server running" : "no server");
        int server = 0;
        if (serverRunning) {
            server = startStandin();
        }
        const std::string expected =
            serverRunning
                ? json{{"host", "127.0.0.1"}, {"pid", server}, {"port", 4321}, {"running", true}}
                      .dump()
                : json::parse(kNoServer)["data"].get<std::string>();
        for (const int threads : {2, 4, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const auto result = withLibrary([threads, &expected](const Execute& execute) {
                std::atomic<int> reads{0};
                std::atomic<int> wrong{0};
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                std::vector<std::thread> readers;
                for (int t = 0; t < threads; ++t) {
                    readers.emplace_back([&] {
                        while (std::chrono::steady_clock::now() < end) {
                            const json reply = json::parse(execute("orvo_rtd_server_info"));
                            wrong += reply["data"] != expected;
                            ++reads;
                        }
                    });
                }
                for (auto& reader : readers) {
                    reader.join();
                }
                std::printf("wrong=%d read=%d\n", wrong.load(), reads.load() > threads);
                return 0;
            });
            EXPECT_EQ(result.out, "wrong=0 read=1\n") << result.err;
            EXPECT_EQ(json::parse(ask("info", 10))["data"], expected);
        }

        // Two hosts reading at once.
        std::vector<std::string> requests(300, "info");
        auto other = std::async(std::launch::async, [&] { return host(requests); });
        const auto mine = host(requests);
        const auto theirs = other.get();
        for (const auto* result : {&mine, &theirs}) {
            std::istringstream replies(result->out);
            int count = 0;
            for (std::string line; std::getline(replies, line) && line[0] == '{'; ++count) {
                EXPECT_EQ(json::parse(line)["data"], expected);
            }
            EXPECT_EQ(count, 300) << result->err;
        }
        EXPECT_EQ(json::parse(ask("info", 10))["data"], expected);
        if (server != 0) {
            ::kill(server, SIGTERM);
            ::waitpid(server, nullptr, 0);
            children.clear();
        }
    }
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

// Eight threads sending the five methods at random for 10 s, and one more forking and
// exec'ing: afterwards at most one server runs in the folder, the status read sees it, and one
// kill stops it. For a server that publishes under the status semaphore, and for one that
// does not (it can be caught between creating its segment and attaching it).
TEST_F(ServerTest, NoServerIsLostToRequestsFromManyThreads) {
    struct Behaviour {
        const char* name;
        orvo_test::Environment env;
    };
    const std::vector<Behaviour> behaviours = {
        {"a server that publishes under the semaphore", {}},
        {"a server that publishes without it", {{"ORVO_RTD_SERVER_NO_SEMAPHORE", "1"}}},
    };
    for (const auto& behaviour : behaviours) {
        SCOPED_TRACE(behaviour.name);
        const auto result = withLibrary(
            [](const Execute& execute) {
                const char* const methods[] = {"orvo_rtd_version", "orvo_rtd_read_params",
                                               "orvo_rtd_server_info", "orvo_rtd_server_start",
                                               "orvo_rtd_server_kill"};
                std::atomic<bool> done{false};
                std::atomic<int> launched{0};
                std::vector<std::thread> threads;
                for (unsigned t = 0; t < 8; ++t) {
                    threads.emplace_back([&, t] {
                        std::mt19937 random(t);
                        while (!done) {
                            const unsigned method = random() % 5;
                            const json reply = json::parse(execute(methods[method]));
                            launched += method == 3 && reply["error"] == nullptr;
                        }
                    });
                }
                threads.emplace_back([&] {
                    // A bare fork and exec, as a host's other threads do them: the race is
                    // with the module's own descriptors, at any moment.
                    while (!done) {
                        const pid_t child = ::fork();
                        if (child == 0) {
                            ::execl("/bin/true", "true", nullptr);
                            ::_exit(127);
                        }
                        ::waitpid(child, nullptr, 0);
                    }
                });
                std::this_thread::sleep_for(std::chrono::seconds(10));
                done = true;
                for (auto& thread : threads) {
                    thread.join();
                }
                std::fprintf(stderr, "launched=%d\n", launched.load());
                return 0;
            },
            behaviour.env);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err.find("launched=0\n"), std::string::npos) << "no start went through";

        // Killed servers take a moment to go; a lost one never does.
        orvo_test::waitUntil([this] { return serversIn(work.path()).size() <= 1; });
        const std::vector<int> servers = serversIn(work.path());
        ASSERT_LE(servers.size(), 1u) << "servers nobody can see or stop";
        if (servers.size() == 1) {
            EXPECT_TRUE(orvo_test::waitUntil([&] { return status()["pid"] == servers[0]; }))
                << status();
            EXPECT_EQ(ask("kill"), kKilled);
            EXPECT_TRUE(orvo_test::waitUntil([this] { return serversIn(work.path()).empty(); }));
        }
        EXPECT_EQ(ask("info"), kNoServer);
        orvo_test::endProcesses({}, work.path());
    }
}

// Two host processes each starting and killing at random for 5 s, while a third watches from
// outside: every server that has had time to publish is the one its block names. The server
// publishes without the semaphore, so that a read can meet it between creating its segment and
// attaching it.
TEST_F(ServerTest, ReadersRacingAStartAndAKillNeverLoseAServer) {
    const auto result = orvo_test::runInChild(
        [] {
            const auto race = [](unsigned seed) {
                return orvo_test::forkChild([seed] {
                    orvo_test::LoadedModule module(ORVO_RTD_LIBRARY);
                    std::mt19937 random(seed);
                    int started = 0;
                    int killed = 0;
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    while (std::chrono::steady_clock::now() < end) {
                        const bool start = random() % 2 == 0;
                        const json reply = json::parse(
                            module.call(start ? "orvo_rtd_server_start" : "orvo_rtd_server_kill"));
                        (start ? started : killed) += reply["error"] == nullptr;
                    }
                    std::printf("started=%d killed=%d\n", started, killed);
                    std::fflush(stdout);
                    return 0;
                });
            };
            const int readers[] = {race(1), race(2)};

            // A server has had time to publish 2 s after it was first seen.
            const std::string folder = fs::current_path().string();
            std::map<int, std::chrono::steady_clock::time_point> firstSeen;
            std::set<int> lost;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(6);
            while (std::chrono::steady_clock::now() < end) {
                const auto segment = segmentIn(folder);
                const int named = segment && segment->shm_nattch > 0 ? segment->shm_cpid : 0;
                const auto now = std::chrono::steady_clock::now();
                for (const int server : serversIn(folder)) {
                    const auto seen = firstSeen.emplace(server, now).first->second;
                    if (server != named && now - seen > std::chrono::seconds(2)) {
                        lost.insert(server);
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            for (const int reader : readers) {
                orvo_test::waitFor(reader);
            }
            std::printf("lost=%zu\n", lost.size());
            return 0;
        },
        childOptions({{"ORVO_RTD_SERVER_NO_SEMAPHORE", "1"}}));
    EXPECT_NE(result.out.find("lost=0\n"), std::string::npos) << result.out << result.err;
    // Both raced: each started and killed servers.
    int readers = 0;
    for (const std::string& line : orvo_test::lines(result.out)) {
        int started = 0;
        int killed = 0;
        if (std::sscanf(line.c_str(), "started=%d killed=%d", &started, &killed) == 2) {
            ++readers;
            EXPECT_GT(started, 0) << line;
            EXPECT_GT(killed, 0) << line;
        }
    }
    EXPECT_EQ(readers, 2) << result.out;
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

// The installed module waits the full 3 s for a semaphore that a living process keeps at 0
// (the test variants wait 300 ms, so that the suite stays fast).
// A request's waits (another start's lock, this process's other readers, the status semaphore,
// the start's own read after the launch) share one deadline: each is given what is left. With
// the semaphore held throughout and six requests at once, the waits this process gives the
// semaphore (one at a time, as its readers take turns) come to one bound in all, where each
// request waiting its own bound afresh would give it one bound a wait.
TEST_F(ServerTest, ConcurrentRequestsEachWaitWithinOneDeadline) {
    writeSettings(R"({"logLevel":"warning"})");
    orvo_test::writeFile(semaphoreKeyFile, "");
    const int id = ::semget(orvo_test::statusKey(semaphoreKeyFile), 1, 0600 | IPC_CREAT | IPC_EXCL);
    ASSERT_GE(id, 0);
    ::semctl(id, 0, SETVAL, 1);
    sembuf take{0, -1, 0};  // taken by this process, which lives on
    ASSERT_EQ(::semop(id, &take, 1), 0);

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

TEST_F(ServerTest, TheInstalledModuleWaitsThreeSecondsForAHeldSemaphore) {
    writeSettings(R"({"logLevel":"warning"})");
    orvo_test::writeFile(semaphoreKeyFile, "");
    const int id = ::semget(orvo_test::statusKey(semaphoreKeyFile), 1, 0600 | IPC_CREAT | IPC_EXCL);
    ASSERT_GE(id, 0);
    ::semctl(id, 0, SETVAL, 1);
    sembuf take{0, -1, 0};  // taken by this process, which lives on
    ASSERT_EQ(::semop(id, &take, 1), 0);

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

// What a host may be like when it asks for a start. Each row changes a host, which then sends
// a version request and `rounds` starts, each followed by a kill once the server has published.
struct HostState {
    const char* name;
    int rounds;
    std::vector<int> closedStreams;
    // Changes the host; what it returns undoes it before the host ends.
    std::function<std::function<void()>()> enter;
};

void PrintTo(const HostState& state, std::ostream* out) {
    *out << state.name;
}

std::function<void()> ignoreSignals(std::vector<int> signals) {
    for (const int signal : signals) {
        ::signal(signal, SIG_IGN);
    }
    return [signals] {
        for (const int signal : signals) {
            ::signal(signal, SIG_DFL);
        }
    };
}

// A forked helper's life: 5 s holding whatever the host had open, then gone. Raw system calls:
// a helper forked from inside fork() must not enter a sanitizer's interceptors.
[[noreturn]] void liveFiveSeconds() {
    const timespec fiveSeconds{5, 0};
    ::syscall(SYS_nanosleep, &fiveSeconds, nullptr);
    ::syscall(SYS_exit_group, 0);
    __builtin_unreachable();
}

thread_local bool t_forkingThread = false;
std::atomic<pid_t> g_worstMomentHelpers[64];
std::atomic<int> g_worstMomentHelperCount{0};

// The host's fork handler forks a helper whenever the module forks, at the worst moment for a
// start: while the pipes the module made for its children are open. A thread forking now and
// then hits that moment only by chance.
void forkHelperFromForkHandler() {
    if (t_forkingThread) {
        return;
    }
    const pid_t helper = ::_Fork();
    if (helper == 0) {
        liveFiveSeconds();
    }
    const int slot = g_worstMomentHelperCount++;
    if (helper > 0 && slot < 64) {
        g_worstMomentHelpers[slot] = helper;
    }
}

// A host thread that keeps forking helpers which live 5 s (crash reporters and pre-fork
// workers do this), one of them whenever the module forks.
std::function<void()> forkHelpersThatLiveFiveSeconds() {
    ::pthread_atfork(forkHelperFromForkHandler, nullptr, nullptr);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto helpers = std::make_shared<std::vector<pid_t>>();
    auto thread = std::make_shared<std::thread>([done, helpers] {
        t_forkingThread = true;
        while (!*done) {
            const pid_t helper = ::fork();
            if (helper == 0) {
                liveFiveSeconds();
            }
            helpers->push_back(helper);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    return [done, helpers, thread] {
        *done = true;
        thread->join();
        for (int i = 0; i < std::min(g_worstMomentHelperCount.load(), 64); ++i) {
            helpers->push_back(g_worstMomentHelpers[i]);
        }
        for (const pid_t helper : *helpers) {
            ::kill(helper, SIGKILL);
            ::waitpid(helper, nullptr, 0);
        }
    };
}

// A host whose standard output was a pipe to a reader that has ended, SIGPIPE left at its
// default: the module's first console line would end the host, were SIGPIPE raised.
std::function<void()> standardOutputAPipeWhoseReaderHasGone() {
    ::signal(SIGPIPE, SIG_DFL);
    if (const auto pipe = Orvo::RTD::pipeOwn()) {
        ::dup2(pipe->write.get(), STDOUT_FILENO);
    }
    return [] { ::dup2(Orvo::RTD::openOwn("/dev/null", O_WRONLY).get(), STDOUT_FILENO); };
}

// A host that holds SIGPIPE back in every thread and has one pending for the process, with
// its standard output a pipe whose reader has gone, or a socket whose peer no longer reads
// (writes to it fail and raise SIGPIPE): it must have exactly that one afterwards.
std::function<void()> sigpipeHeldAndPendingWithStandardOutput(bool socket) {
    ::signal(SIGPIPE, SIG_DFL);
    int ends[2];
    if (!socket) {
        standardOutputAPipeWhoseReaderHasGone();
    } else if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
        ::shutdown(ends[1], SHUT_RD);  // ends[1] stays open: a peer that no longer reads
        ::dup2(ends[0], STDOUT_FILENO);
        ::close(ends[0]);
    }
    sigset_t sigpipe;
    ::sigemptyset(&sigpipe);
    ::sigaddset(&sigpipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
    ::kill(::getpid(), SIGPIPE);
    return [sigpipe] {
        ::signal(SIGPIPE, SIG_IGN);
        ::pthread_sigmask(SIG_UNBLOCK, &sigpipe, nullptr);
        ::dup2(Orvo::RTD::openOwn("/dev/null", O_WRONLY).get(), STDOUT_FILENO);
    };
}

const HostState kHostStates[] = {
    {"AThreadForkingHelpersThatLiveFiveSeconds", 20, {}, forkHelpersThatLiveFiveSeconds},
    {"SigchldIgnored", 1, {}, [] { return ignoreSignals({SIGCHLD}); }},
    {"SighupSigintSigtermIgnored",
     1,
     {},
     [] {
         return ignoreSignals({SIGHUP, SIGINT, SIGTERM});
     }},
    {"EverySignalBlocked",
     1,
     {},
     [] {
         sigset_t all;
         sigset_t previous;
         ::sigfillset(&all);
         ::pthread_sigmask(SIG_BLOCK, &all, &previous);
         return std::function<void()>(
             [previous] { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); });
     }},
    {"StandardOutputAPipeWhoseReaderHasGone", 1, {}, standardOutputAPipeWhoseReaderHasGone},
    {"SigpipeHeldEverywhereAndPendingStandardOutputAPipeWhoseReaderHasGone",
     1,
     {},
     [] { return sigpipeHeldAndPendingWithStandardOutput(false); }},
    {"SigpipeHeldEverywhereAndPendingStandardOutputASocketNobodyReads",
     1,
     {},
     [] { return sigpipeHeldAndPendingWithStandardOutput(true); }},
    {"StandardOutputClosed", 1, {1}, nullptr},
    {"AllThreeStandardStreamsClosed", 1, {0, 1, 2}, nullptr},
    // A kernel before 5.3, or a seccomp sandbox: no pidfds for the start's wait nor the kill.
    {"ASandboxRefusingPidfds",
     1,
     {},
     [] {
         if (!orvo_test::refuseSystemCalls({__NR_pidfd_open, __NR_pidfd_send_signal}, ENOSYS)) {
             std::abort();
         }
         return std::function<void()>([] {});
     }},
};

// Whether SIGPIPE is pending for this thread ("SigPnd") and for the process ("ShdPnd").
json pendingSigpipe() {
    json pending;
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);) {
        for (const char* which : {"SigPnd", "ShdPnd"}) {
            if (line.rfind(std::string(which) + ":", 0) == 0) {
                pending[which] =
                    (std::stoull(line.substr(8), nullptr, 16) >> (SIGPIPE - 1) & 1) != 0;
            }
        }
    }
    return pending;
}

// What descriptors 0 to 2 are: "/dev/null", "pipe:[4711]", or "" when closed.
json standardStreams() {
    json streams = json::array();
    for (int fd = 0; fd < 3; ++fd) {
        char target[256] = {};
        const ssize_t n =
            ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        streams.push_back(n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "");
    }
    return streams;
}

class HostStateTest : public ServerTest, public ::testing::WithParamInterface<HostState> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        writeSettings(R"({"logLevel":"info"})");
    }

    // Runs the requests in a host in `state`; what it saw, and the log's records without
    // their time and thread.
    std::pair<json, std::vector<std::string>> runHost(const HostState& state) {
        fs::remove(work / "OrvoRTD.log");
        const std::string procFile = work / "proc.json";
        const auto result = orvo_test::runInChild(
            [&state, &procFile] {
                const int results = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10);
                json seen;
                for (const int fd : state.closedStreams) {
                    ::close(fd);
                }
                const std::function<void()> leave = state.enter ? state.enter() : [] {};
                seen["hostStreams"] = standardStreams();
                seen["sigpipeBefore"] = pendingSigpipe();
                {
                    orvo_test::LoadedModule module(ORVO_RTD_LIBRARY);
                    seen["replies"].push_back(module.call("orvo_rtd_version"));
                    long long slowest = 0;
                    bool waitedForAHelper = false;
                    for (int round = 0; round < state.rounds; ++round) {
                        const int helpersBefore = g_worstMomentHelperCount.load();
                        const auto start = std::chrono::steady_clock::now();
                        seen["replies"].push_back(module.call("orvo_rtd_server_start"));
                        // A helper forked while the start's pipes were open lives 5 s: one
                        // already ended means the start waited for it.
                        const int helpersAfter = std::min(g_worstMomentHelperCount.load(), 64);
                        for (int slot = helpersBefore; slot < helpersAfter; ++slot) {
                            waitedForAHelper =
                                waitedForAHelper || !alive(g_worstMomentHelpers[slot]);
                        }
                        slowest = std::max<long long>(
                            slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
                        const std::string folder = fs::current_path().string();
                        int server = 0;
                        orvo_test::waitUntil(
                            [&] {
                                const auto segment = segmentIn(folder);
                                server = segment && segment->shm_nattch > 0 ? segment->shm_cpid : 0;
                                return server != 0;
                            },
                            std::chrono::seconds(10));
                        seen["server"] = json::parse(orvo_test::readFile(procFile), nullptr, false);
                        seen["replies"].push_back(module.call("orvo_rtd_server_kill"));
                        orvo_test::waitUntil([server] { return !alive(server); });
                        if (waitedForAHelper) {
                            break;  // one is enough to fail, and each costs seconds
                        }
                    }
                    seen["slowestStartMs"] = slowest;
                    seen["waitedForAHelper"] = waitedForAHelper;
                }
                seen["sigpipeAfter"] = pendingSigpipe();
                leave();
                seen["stillClosed"] = json::array();
                for (const int fd : state.closedStreams) {
                    seen["stillClosed"].push_back(::fcntl(fd, F_GETFD) == -1 && errno == EBADF);
                }
                const std::string line = "RESULT " + seen.dump() + "\n";
                return ::write(results, line.data(), line.size()) ==
                               static_cast<ssize_t>(line.size())
                           ? 0
                           : 1;
            },
            childOptions({{"ORVO_RTD_SERVER_PROC_FILE", procFile},
                          // The start's own status read comes before the server publishes.
                          {"ORVO_RTD_SERVER_DELAY_MS", "200"}}));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        const std::size_t at = result.err.find("RESULT ");
        json seen = at == std::string::npos
                        ? json()
                        : json::parse(result.err.substr(at + 7), nullptr, false);

        static const std::regex layout(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.{5}) \[\d+\] (.*)$)");
        std::vector<std::string> records;
        std::istringstream log(orvo_test::readFile(work / "OrvoRTD.log"));
        for (std::string line; std::getline(log, line);) {
            std::smatch m;
            records.push_back(std::regex_match(line, m, layout) ? m.str(1) + " " + m.str(2)
                                                                : "not a record: " + line);
        }
        return {seen, records};
    }
};

// The start and the log whatever state the host is in: the same replies, a server with
// default signal dispositions (SIGPIPE ignored), no blocked signal, the host's standard
// streams (or /dev/null for a closed one), the host's pending SIGPIPE as it was, and the same
// log as from an ordinary host.
TEST_P(HostStateTest, TheServerAndTheLogAreAsFromAnOrdinaryHost) {
    const HostState& state = GetParam();
    // An ordinary host's records of the version request and of one round of start and kill:
    // each round writes the same ones.
    const std::vector<std::string> ordinary = runHost({"ordinary", 1, {}, nullptr}).second;
    ASSERT_EQ(ordinary.size(), 8u);
    std::vector<std::string> ordinaryLog(ordinary.begin(), ordinary.begin() + 2);
    for (int round = 0; round < state.rounds; ++round) {
        ordinaryLog.insert(ordinaryLog.end(), ordinary.begin() + 2, ordinary.end());
    }
    const auto [seen, log] = runHost(state);
    ASSERT_TRUE(seen.is_object()) << "the host reported nothing";

    json replies = json::array({R"({"data":"0.0.1","error":null})"});
    for (int round = 0; round < state.rounds; ++round) {
        replies.push_back(kNoServer);
        replies.push_back(kKilled);
    }
    EXPECT_EQ(seen["replies"], replies);
    RecordProperty("slowestStartMs", std::to_string(seen["slowestStartMs"].get<long long>()));
    EXPECT_FALSE(seen["waitedForAHelper"].get<bool>()) << "a start waited for the host";

    const json& server = seen["server"];
    EXPECT_EQ(server["SigIgn"], "0000000000001000") << "only SIGPIPE ignored";
    EXPECT_EQ(server["SigBlk"], "0000000000000000");
    EXPECT_EQ(server["fds"], json({0, 1, 2}));
    json streams = seen["hostStreams"];
    for (const int fd : state.closedStreams) {
        streams[fd] = "/dev/null";
    }
    EXPECT_EQ(server["streams"], streams);
    for (const auto& closed : seen["stillClosed"]) {
        EXPECT_EQ(closed, true) << "the module opened something on a closed standard stream";
    }

    EXPECT_EQ(seen["sigpipeAfter"], seen["sigpipeBefore"]) << "the host's pending SIGPIPE";

    EXPECT_EQ(log, ordinaryLog);
    // Entry and exit of each request, and from the second on the settings read before it.
    EXPECT_EQ(log.size(), 2u + 6u * state.rounds);
}

INSTANTIATE_TEST_SUITE_P(HostStates, HostStateTest, ::testing::ValuesIn(kHostStates),
                         [](const ::testing::TestParamInfo<HostState>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
