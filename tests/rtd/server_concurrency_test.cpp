// Requests from many threads and processes at once, while servers start and stop: no read
// waits for ever, and no server is lost or doubled.
#include "tests/rtd/server_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace rtd_server_test {
namespace {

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

}  // namespace
}  // namespace rtd_server_test
