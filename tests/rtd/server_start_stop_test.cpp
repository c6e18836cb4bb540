// The server started, queried and killed: what the start launches and with what, what the kill
// stops, and their errors.
#include "tests/rtd/server_fixture.h"

#include "tests/support/seccomp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rtd_server_test {
namespace {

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

}  // namespace
}  // namespace rtd_server_test
