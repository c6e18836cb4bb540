// A start from hosts in unusual states (signals ignored or held, standard streams closed or
// broken, helpers forked at the worst moment): the server and the log are as from an ordinary
// host.
#include "tests/rtd/server_fixture.h"

#include "rtd/system/descriptors.h"
#include "tests/support/seccomp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace rtd_server_test {
namespace {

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
}  // namespace rtd_server_test
