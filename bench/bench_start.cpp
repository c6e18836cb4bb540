// orvo-rtdctl start, from the command to the server's published status, with 100 and 5,000
// idle processes on the machine: once it has found the server it launched, its wait reads the
// status block and that server's pidfd, not all of /proc, so the cost stays flat in the
// machine's process count. The stop between two starts is not timed.
#include "bench/bench_setup.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Children that only wait to be killed.
class IdleProcesses {
public:
    explicit IdleProcesses(long count) {
        for (long i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::pause();
                ::_exit(0);
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~IdleProcesses() {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
        }
        for (const pid_t pid : pids_) {
            ::waitpid(pid, nullptr, 0);
        }
    }
    IdleProcesses(const IdleProcesses&) = delete;
    IdleProcesses& operator=(const IdleProcesses&) = delete;

private:
    std::vector<pid_t> pids_;
};

// The tool's exit status, or -1.
int tool(const char* command) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(ORVO_RTDCTL, ORVO_RTDCTL, "--library", ORVO_RTD_LIBRARY, "-q", command, nullptr);
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void BM_Start(benchmark::State& state) {
    const IdleProcesses idle(state.range(0));
    for (auto _ : state) {
        if (tool("start") != 0) {
            state.SkipWithError("start failed");
            break;
        }
        state.PauseTiming();
        tool("stop");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Start)->Arg(100)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    orvo_bench::prepare("none");
    return orvo_bench::run(argc, argv);
}
