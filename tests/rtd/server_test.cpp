// Starting, querying and stopping the RTD server with real processes, shared memory and
// semaphores: the module's test variant drives the server stand-in. Each case has its own
// working folder, so its status segment is its own.
#include "tests/support/module_test.h"

#include <gtest/gtest.h>
#include <boost/dll/shared_library.hpp>
#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

namespace {

namespace fs = boost::filesystem;
using nlohmann::json;
using orvo_test::alive;
using orvo_test::ProcessResult;
using orvo_test::TempDir;

const std::string kServer = ORVO_RTD_SERVER_STANDIN;
const std::string kNoServer =
    R"({"data":"{\"host\":\"\",\"pid\":0,\"port\":0,\"running\":false}","error":null})";
const std::string kNotStarted = R"({"data":null,"error":"RTD client not started."})";
const std::string kDestructor = "OrvoRTDPlugin::~OrvoRTDPlugin()\n";

std::string statusReply(const std::string& host, long long pid, int port, bool running) {
    return json{
        {"data", json{{"host", host}, {"pid", pid}, {"port", port}, {"running", running}}.dump()},
        {"error", nullptr}}
        .dump();
}

class ServerTest : public orvo_test::ModuleTest {
protected:
    std::vector<int> children;  // stand-ins this test started itself

    // Qt finds the status semaphore's key file in TMPDIR: each case (and every process it
    // starts) has a semaphore of its own, made afresh by the case's first status read.
    TempDir tmp;
    const std::string semaphoreKeyFile =
        tmp / "qipc_systemsem_faafcfebfcbecaafdd574164a32c86d8d76b455231939f9cf3acb6a2";

    void SetUp() override {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        writeSettings(R"({"logLevel":"none"})");
    }

    void TearDown() override {
        orvo_test::endProcesses(children, work.path());
        ask("info");  // releases the block of one that had to be killed
        ::semctl(semaphoreId(), 0, IPC_RMID);
        ::unsetenv("TMPDIR");
    }

    int semaphoreId() { return ::semget(::ftok(semaphoreKeyFile.c_str(), 'Q'), 1, 0); }

    ProcessResult host(const std::vector<std::string>& requests,
                       const orvo_test::Environment& env = {},
                       const std::string& library = ORVO_RTD_LIBRARY, int timeoutSeconds = 30) {
        // A status read that hangs fails the test.
        std::vector<std::string> argv = {ORVO_HOST_STANDIN, "--library", library};
        argv.insert(argv.end(), requests.begin(), requests.end());
        return run(argv, env, timeoutSeconds);
    }

    // One request in its own host process: its reply line.
    std::string ask(const std::string& request, int timeoutSeconds = 30) {
        const auto result = host({request}, {}, ORVO_RTD_LIBRARY, timeoutSeconds);
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        std::string reply = result.out.substr(0, result.out.find('\n'));
        const std::string failedLoad = "Error on plog initialization";
        return reply.rfind(failedLoad, 0) == 0 ? reply.substr(failedLoad.size()) : reply;
    }

    json status() { return json::parse(json::parse(ask("info"))["data"].get<std::string>()); }

    // Runs `body` in a fresh process with this case's HOME and working folder, the library
    // loaded; `execute` sends one request and gives its reply.
    using Execute = std::function<std::string(const std::string& method)>;
    ProcessResult withLibrary(const std::function<int(const Execute&)>& body,
                              const orvo_test::Environment& env = {},
                              const std::string& library = ORVO_RTD_LIBRARY) {
        return withModule(
            library,
            [&body](orvo_test::LoadedModule& module) {
                return body([&module](const std::string& method) { return module.call(method); });
            },
            env);
    }

    bool waitForRunning(bool running) {
        for (int i = 0; i < 200; ++i) {
            if (status()["running"] == running) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    // A server stand-in started by the test in the shared working folder.
    int startStandin(const std::map<std::string, std::optional<std::string>>& env = {}) {
        orvo_test::ProcessOptions options;
        options.argv = {kServer, "--host", "127.0.0.1", "--port", "4321"};
        options.env = env;
        options.cwd = work.path();
        const int pid = orvo_test::spawnProcess(options);
        children.push_back(pid);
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
            c.settings == "{broken" ? "Error on plog initialization" : "";
        EXPECT_EQ(result.out.substr(0, result.out.find('\n') + 1),
                  failedLoad + "program: " + kServer + c.commandLine + "\n");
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
        long long pid;
        int port;
    };
    const std::vector<Case> cases = {
        {"high bits are ignored",
         {{"ORVO_RTD_SERVER_WORDS", "0xDEADBEEF7F000001,0xFFFFFFFFFFFF01BB,731"}},
         "127.0.0.1",
         731,
         443},
        {"address 0", {{"ORVO_RTD_SERVER_WORDS", "0,80,12"}}, "0.0.0.0", 12, 80},
        {"negative pid",
         {{"ORVO_RTD_SERVER_WORDS", "0xC0A80001,1,0xFFFFFFFFFFFFFFFE"}},
         "192.168.0.1",
         -2,
         1},
        {"short block", {{"ORVO_RTD_SERVER_BLOCK_SIZE", "16"}}, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int pid = startStandin(c.env);
        EXPECT_EQ(ask("info"), statusReply(c.host, c.pid, c.port, true));
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(ask("info"), kNoServer);
    }
}

TEST_F(ServerTest, AKilledServersBlockIsReleasedByTheNextRead) {
    const int pid = startStandin();
    ASSERT_TRUE(fs::exists(work / "d2e0bf41-25e6-4dc4-8600-96d648d2c40f"));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(ask("info"), kNoServer);
    EXPECT_FALSE(fs::exists(work / "d2e0bf41-25e6-4dc4-8600-96d648d2c40f"));
}

TEST_F(ServerTest, AServerKilledWhileHoldingTheStatusLocksBlocksNoOne) {
    orvo_test::ProcessOptions options;
    options.argv = {kServer};
    options.env["ORVO_RTD_SERVER_HOLD_LOCKS"] = "1";
    options.cwd = work.path();
    const int pid = orvo_test::spawnProcess(options);
    children.push_back(pid);
    // The stand-in takes the semaphore before it creates the segment and its key file.
    const std::string keyFile = work / "d2e0bf41-25e6-4dc4-8600-96d648d2c40f";
    for (int i = 0; i < 400 && !fs::exists(keyFile); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(keyFile));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // The system undoes a dead holder's semaphore operations: the read goes through at once.
    auto result = host({"info"});
    EXPECT_EQ(result.out, kNoServer + "\n" + kDestructor);
    EXPECT_FALSE(fs::exists(keyFile));
}

TEST_F(ServerTest, StopSignalsOnlyTheServerItFinds) {
    // A living process that is not the server, and an id that names no process.
    orvo_test::ProcessOptions sleeper;
    sleeper.argv = {"/bin/sleep", "60"};
    const int foreign = orvo_test::spawnProcess(sleeper);
    children.push_back(foreign);
    int unused = 4194303;
    while (::kill(unused, 0) == 0 || errno != ESRCH) {
        --unused;
    }

    struct Case {
        std::string words;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"0x7F000001,1,0", R"({"data":null,"error":"Invalid RTD server process id 0."})"},
        {"0x7F000001,1,0xFFFFFFFFFFFFFFFF",
         R"({"data":null,"error":"Invalid RTD server process id -1."})"},
        // Would become pid 1 if narrowed to 32 bits.
        {"0x7F000001,1,0x100000001",
         R"({"data":null,"error":"Invalid RTD server process id 4294967297."})"},
        {"0x7F000001,1," + std::to_string(foreign), R"({"data":null,"error":"Process )" +
                                                        std::to_string(foreign) +
                                                        R"( is not the RTD server."})"},
        {"0x7F000001,1," + std::to_string(unused), R"({"data":null,"error":"No such process"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        const int server = startStandin({{"ORVO_RTD_SERVER_WORDS", c.words}});
        EXPECT_EQ(ask("kill"), c.reply);
        EXPECT_TRUE(alive(server)) << "the stand-in was not signalled";
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    EXPECT_EQ(::waitpid(foreign, nullptr, WNOHANG), 0) << "the foreign process survives";
}

TEST_F(ServerTest, ConcurrentStatusReadsWhileTheServerStartsAndStops) {
    const orvo_test::ProcessOptions options = childOptions();
    const auto result = orvo_test::runInChild(
        [] {
            boost::dll::shared_library library(ORVO_RTD_LIBRARY);
            auto execute =
                library.get<bool(const std::string&, std::string&)>("executeJsonRequest");
            auto call = [&execute](const char* method) {
                std::string reply;
                execute(std::string(R"({"method":")") + method + R"(","args":null})", reply);
                return json::parse(reply);
            };
            std::atomic<bool> done{false};
            std::atomic<int> bad{0};
            std::atomic<int> sawRunning{0};
            std::vector<std::thread> readers;
            for (int t = 0; t < 4; ++t) {
                readers.emplace_back([&] {
                    while (!done) {
                        const json reply = call("orvo_rtd_server_info");
                        const json s = json::parse(reply["data"].get<std::string>());
                        if (s["running"] == true && s["pid"] > 0 && s["port"] == 1234) {
                            ++sawRunning;
                        } else if (s !=
                                   json::parse(R"({"host":"","pid":0,"port":0,"running":false})")) {
                            ++bad;
                        }
                    }
                });
            }
            for (int round = 0; round < 3; ++round) {
                call("orvo_rtd_server_start");
                for (int i = 0; i < 400 && call("orvo_rtd_server_kill")["error"] != nullptr; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                for (int i = 0; i < 400; ++i) {
                    const json s =
                        json::parse(call("orvo_rtd_server_info")["data"].get<std::string>());
                    if (s["running"] == false) {
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            done = true;
            for (auto& reader : readers) {
                reader.join();
            }
            std::printf("bad=%d running=%d\n", bad.load(), sawRunning.load() > 0);
            return 0;
        },
        options);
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
    TempDir elsewhere;
    orvo_test::ProcessOptions rootServer;
    rootServer.argv = {kServer};
    rootServer.cwd = elsewhere.path();
    const int server = orvo_test::spawnProcess(rootServer);
    children.push_back(server);

    fs::permissions(work.path(), fs::all_all);
    const std::string nobody = std::to_string(orvo_test::kUnprivilegedUser);
    orvo_test::ProcessOptions publisher;
    publisher.argv = {"/usr/bin/setpriv", "--reuid=" + nobody, "--regid=" + nobody,
                      "--clear-groups", kServer};
    publisher.env["ORVO_RTD_SERVER_WORDS"] = "0x7F000001,1," + std::to_string(server);
    publisher.cwd = work.path();
    children.push_back(orvo_test::spawnProcess(publisher));
    ASSERT_TRUE(waitForRunning(true));

    const auto result = withLibrary([](const Execute& execute) {
        orvo_test::dropRootPrivileges();
        std::printf("%s\n", execute("orvo_rtd_server_kill").c_str());
        return 0;
    });
    EXPECT_EQ(result.out, R"({"data":null,"error":"Operation not permitted"})"
                          "\n");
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
    const int id = ::semget(::ftok(semaphoreKeyFile.c_str(), 'Q'), 1, 0600 | IPC_CREAT | IPC_EXCL);
    ASSERT_GE(id, 0);
    ASSERT_EQ(::semctl(id, 0, GETVAL), 0);

    auto result = host({"info"}, {}, ORVO_RTD_LIBRARY, 20);
    EXPECT_NE(result.out.find(" WARN  ["), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Status semaphore was left taken by process 0, which has ended; its "
                              "count is restored\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(kNoServer + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(::semctl(id, 0, GETVAL), 1);
    result = host({"info"}, {}, ORVO_RTD_LIBRARY, 10);
    EXPECT_EQ(result.out, kNoServer + "\n" + kDestructor);

    // A living server that keeps the semaphore: read without it, count untouched.
    orvo_test::ProcessOptions options;
    options.argv = {kServer};
    options.env = {{"ORVO_RTD_SERVER_HOLD_LOCKS", "1"},
                   {"ORVO_RTD_SERVER_WORDS", "0x7F000001,80,7"}};
    options.cwd = work.path();
    children.push_back(orvo_test::spawnProcess(options));
    for (int i = 0; i < 400 && ::semctl(id, 0, GETVAL) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(::semctl(id, 0, GETVAL), 0);
    result = host({"info"}, {}, ORVO_RTD_LIBRARY, 20);
    EXPECT_NE(result.out.find("Status semaphore not free after 300 ms (last taken by process " +
                              std::to_string(children.back()) + "); reading without it\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(statusReply("127.0.0.1", 7, 80, true) + "\n"), std::string::npos);
    EXPECT_EQ(::semctl(id, 0, GETVAL), 0);
}

}  // namespace
