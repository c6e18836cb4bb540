// The module's lines on a standard output whose reader has gone: each case runs in a child
// with SIGPIPE's default disposition, which a SIGPIPE left to the host would end. A closed
// pipe shows it has no reader before anything is written; a socket whose peer stopped reading
// does not, so the write itself fails and raises SIGPIPE.
#include "rtd/system/standard_output.h"
#include "rtd/system/descriptors.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

enum class Reader { pipeClosed, socketShutDown };
enum class Pending { none, forThisThread, forTheProcess };

struct HostCase {
    const char* name;
    Reader reader;
    bool hostBlocksSigpipe;
    Pending pending;  // raised by the host itself before the module writes: it stays the host's
};

// "SigPnd" (this thread's) or "ShdPnd" (the process's) of /proc/thread-self/status, as hex.
std::string pendingSignals(const std::string& which) {
    std::ifstream status("/proc/thread-self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(which + ":", 0) == 0) {
            return line.substr(which.size() + 2);
        }
    }
    return "unread";
}

bool sigpipeBlocked() {
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

void PrintTo(const HostCase& host, std::ostream* out) {
    *out << host.name;
}

class StandardOutputTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(StandardOutputTest, AReaderThatHasGoneNeitherEndsTheHostNorChangesItsSignalsOrStream) {
    const HostCase& host = GetParam();
    const auto result = orvo_test::runInChild([&host] {
        ::signal(SIGPIPE, SIG_DFL);
        if (host.reader == Reader::pipeClosed) {
            // Both ends closed once the write end is standard output: no reader is left.
            const auto pipe = Orvo::RTD::pipeOwn();
            if (!pipe || ::dup2(pipe->write.get(), STDOUT_FILENO) < 0) {
                return 10;
            }
        } else {
            int ends[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 ||
                ::shutdown(ends[1], SHUT_RD) != 0 || ::dup2(ends[0], STDOUT_FILENO) < 0) {
                return 10;
            }
            ::close(ends[0]);  // ends[1] stays open: a peer that no longer reads
        }
        sigset_t sigpipe;
        sigemptyset(&sigpipe);
        sigaddset(&sigpipe, SIGPIPE);
        if (host.hostBlocksSigpipe) {
            ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        }
        if (host.pending == Pending::forThisThread) {
            ::raise(SIGPIPE);
        } else if (host.pending == Pending::forTheProcess) {
            ::kill(::getpid(), SIGPIPE);
        }
        const std::string threadBefore = pendingSignals("SigPnd");
        const std::string processBefore = pendingSignals("ShdPnd");

        errno = EDOM;
        for (int line = 0; line < 3; ++line) {
            Orvo::RTD::writeStandardOutput("program: /x --port 443\n");
        }
        const int errnoAfter = errno;

        std::cerr << "mask kept " << (sigpipeBlocked() == host.hostBlocksSigpipe) << "\n"
                  << "thread's pending kept " << (pendingSignals("SigPnd") == threadBefore) << "\n"
                  << "process's pending kept " << (pendingSignals("ShdPnd") == processBefore)
                  << "\n"
                  << "errno kept " << (errnoAfter == EDOM) << "\n"
                  << "cout good " << std::cout.good() << "\n"
                  << "stdout error " << (std::ferror(stdout) != 0) << "\n";
        return 0;
    });
    ASSERT_EQ(result.exitCode, 0) << "killed by signal " << result.exitCode - 128;
    EXPECT_EQ(result.err,
              "mask kept 1\nthread's pending kept 1\nprocess's pending kept 1\nerrno kept 1\n"
              "cout good 1\nstdout error 0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, StandardOutputTest,
    ::testing::Values(HostCase{"PipeSigpipeDelivered", Reader::pipeClosed, false, Pending::none},
                      HostCase{"PipeSigpipeBlocked", Reader::pipeClosed, true, Pending::none},
                      HostCase{"PipeSigpipeBlockedAndPendingForTheProcess", Reader::pipeClosed,
                               true, Pending::forTheProcess},
                      HostCase{"SocketSigpipeDelivered", Reader::socketShutDown, false,
                               Pending::none},
                      HostCase{"SocketSigpipeBlocked", Reader::socketShutDown, true, Pending::none},
                      HostCase{"SocketSigpipeBlockedAndPendingForThisThread",
                               Reader::socketShutDown, true, Pending::forThisThread},
                      HostCase{"SocketSigpipeBlockedAndPendingForTheProcess",
                               Reader::socketShutDown, true, Pending::forTheProcess}),
    [](const ::testing::TestParamInfo<HostCase>& row) { return std::string(row.param.name); });

}  // namespace
