// "orvo_rtd_server_info" with and without a server stand-in, against the IPC floor: the same
// semaphore take, segment lookup, attach, read, detach and give done directly with System V
// calls.
#include "bench/bench_setup.h"
#include "rtd/protocol/methods.h"
#include "rtd/request/execute_json_request.h"
#include "rtd/server/status_block.h"
#include "rtd/system/proc.h"

#include <endian.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

namespace block = Orvo::RTD::statusBlock;

// A server stand-in in the working folder while the benchmark with argument 1 runs.
class Server {
public:
    explicit Server(bool wanted) {
        if (!wanted) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(ORVO_RTD_SERVER_STANDIN, ORVO_RTD_SERVER_STANDIN, "--port", "1234", nullptr);
            ::_exit(127);
        }
        while (!boost::filesystem::exists(block::kSegmentName)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

void BM_ServerInfo(benchmark::State& state) {
    const Server server(state.range(0) == 1);
    const std::string request =
        Orvo::RTD::protocol::requestText(Orvo::RTD::protocol::Method::serverInfo);
    std::string reply;
    for (auto _ : state) {
        executeJsonRequest(request, reply);
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetLabel(reply.find("true") != std::string::npos ? "server running" : "no server");
}

// What a status read cannot do without: take a semaphore, open the key file without following
// a link and look at it on its descriptor, find the segment by its key, attach it, read the
// block, detach, give the semaphore back; and, with a block, ask /proc whether the process it
// names runs the server program, in this folder, as this user.
void BM_IpcFloor(benchmark::State& state) {
    const Server server(state.range(0) == 1);
    static const int semaphore = [] {
        const int id = ::semget(IPC_PRIVATE, 1, 0600);
        ::semctl(id, 0, SETVAL, 1);
        std::atexit([] { ::semctl(semaphore, 0, IPC_RMID); });
        return id;
    }();
    for (auto _ : state) {
        sembuf take{0, -1, SEM_UNDO};
        ::semop(semaphore, &take, 1);
        const int keyFile =
            ::open(block::kSegmentName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat file {};
        key_t key = -1;
        if (keyFile >= 0 && ::fstat(keyFile, &file) == 0) {
            key = static_cast<key_t>((file.st_ino & 0xffff) | ((file.st_dev & 0xff) << 16) |
                                     (static_cast<unsigned>('Q') << 24));
        }
        if (keyFile >= 0) {
            ::close(keyFile);
        }
        const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
        std::uint64_t pid = 0;
        if (id >= 0) {
            const void* segment = ::shmat(id, nullptr, SHM_RDONLY);
            if (segment != reinterpret_cast<void*>(-1)) {
                std::memcpy(&pid,
                            static_cast<const char*>(segment) + block::kWordSize * block::kPidWord,
                            sizeof pid);
                pid = le64toh(pid);
                ::shmdt(segment);
            }
        }
        if (pid != 0) {
            const auto process = static_cast<pid_t>(pid);
            char link[4096];
            struct stat owner {};
            benchmark::DoNotOptimize(
                ::readlink(Orvo::RTD::procPath(process, "exe").c_str(), link, sizeof link));
            benchmark::DoNotOptimize(
                ::readlink(Orvo::RTD::procPath(process, "cwd").c_str(), link, sizeof link));
            benchmark::DoNotOptimize(::readlink("/proc/self/cwd", link, sizeof link));
            benchmark::DoNotOptimize(::stat(Orvo::RTD::procPath(process).c_str(), &owner));
        }
        sembuf give{0, 1, SEM_UNDO};
        ::semop(semaphore, &give, 1);
        benchmark::DoNotOptimize(pid);
    }
}

BENCHMARK(BM_ServerInfo)->Arg(0)->Arg(1);
BENCHMARK(BM_IpcFloor)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    orvo_bench::prepare("none");
    std::string warmUp;
    executeJsonRequest(Orvo::RTD::protocol::requestText(Orvo::RTD::protocol::Method::version),
                       warmUp);
    return orvo_bench::run(argc, argv);
}
