// The module's lines on a standard output whose reader has gone: each case runs in a child
// with SIGPIPE's default disposition, which a raised SIGPIPE would end.
#include "rtd/system/standard_output.h"
#include "rtd/system/descriptors.h"
#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool sigpipeIn(const sigset_t& set) {
    return sigismember(&set, SIGPIPE) == 1;
}

bool sigpipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    return sigpipeIn(pending);
}

struct HostCase {
    const char* name;
    bool hostBlocksSigpipe;
    // Raised by the host itself before the module writes: it stays the host's.
    bool hostSigpipePending;
};

class StandardOutputTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(StandardOutputTest, ABrokenPipeNeitherEndsTheHostNorChangesItsSignalsOrStream) {
    const HostCase& host = GetParam();
    const auto result = orvo_test::runInChild([&host] {
        ::signal(SIGPIPE, SIG_DFL);
        {
            // Both ends closed once the write end is standard output: no reader is left.
            const auto pipe = Orvo::RTD::pipeOwn();
            if (!pipe || ::dup2(pipe->write.get(), STDOUT_FILENO) < 0) {
                return 10;
            }
        }
        sigset_t sigpipe;
        sigemptyset(&sigpipe);
        sigaddset(&sigpipe, SIGPIPE);
        if (host.hostBlocksSigpipe) {
            ::pthread_sigmask(SIG_BLOCK, &sigpipe, nullptr);
        }
        if (host.hostSigpipePending) {
            ::raise(SIGPIPE);
        }
        sigset_t maskBefore;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &maskBefore);

        errno = EDOM;
        for (int line = 0; line < 3; ++line) {
            Orvo::RTD::writeStandardOutput(
                [](std::ostream& out) { out << "program: /x --port 443" << std::endl; });
        }
        const int errnoAfter = errno;

        sigset_t maskAfter;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &maskAfter);
        std::cerr << "mask kept " << (sigpipeIn(maskAfter) == sigpipeIn(maskBefore)) << "\n"
                  << "pending " << sigpipePending() << "\n"
                  << "errno kept " << (errnoAfter == EDOM) << "\n"
                  << "cout good " << std::cout.good() << "\n"
                  << "stdout error " << (std::ferror(stdout) != 0) << "\n";
        return 0;
    });
    ASSERT_EQ(result.exitCode, 0) << "killed by signal " << result.exitCode - 128;
    EXPECT_EQ(result.err, std::string("mask kept 1\npending ") +
                              (host.hostSigpipePending ? "1" : "0") +
                              "\nerrno kept 1\ncout good 1\nstdout error 0\n");
}

INSTANTIATE_TEST_SUITE_P(Hosts, StandardOutputTest,
                         ::testing::Values(HostCase{"SigpipeDelivered", false, false},
                                           HostCase{"SigpipeBlocked", true, false},
                                           HostCase{"SigpipeBlockedAndPending", true, true}),
                         [](const ::testing::TestParamInfo<HostCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
