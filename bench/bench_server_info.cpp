// "orvo_rtd_server_info" with and without a server stand-in, against the IPC floor: the same
// semaphore acquire, attach, read, detach and release done directly with Qt, on one
// semaphore handle kept for the whole run.
#include "bench/bench_setup.h"
#include "rtd/request/execute_json_request.h"
#include "rtd/server/status_block.h"

#include <QSharedMemory>
#include <QSystemSemaphore>
#include <QtEndian>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include <chrono>
#include <thread>

namespace {

namespace block = Orvo::RTD::statusBlock;
const QString kSegment = QString::fromLatin1(block::kSegmentName);
const QString kSemaphore = QString::fromLatin1(block::kSemaphoreName);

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
        while (!boost::filesystem::exists(kSegment.toStdString())) {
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
    const std::string request = R"({"method":"orvo_rtd_server_info","args":null})";
    std::string reply;
    for (auto _ : state) {
        executeJsonRequest(request, reply);
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetLabel(reply.find("true") != std::string::npos ? "server running" : "no server");
}

void BM_IpcFloor(benchmark::State& state) {
    const Server server(state.range(0) == 1);
    static QSystemSemaphore semaphore(kSemaphore, 1, QSystemSemaphore::Open);
    for (auto _ : state) {
        semaphore.acquire();
        QSharedMemory segment;
        segment.setNativeKey(kSegment);
        quint64 pid = 0;
        if (segment.attach(QSharedMemory::ReadWrite) && segment.size() >= block::kSize) {
            pid = qFromLittleEndian<quint64>(static_cast<const uchar*>(segment.constData()) +
                                             block::kWordSize * block::kPidWord);
            segment.detach();
        }
        semaphore.release(1);
        benchmark::DoNotOptimize(pid);
    }
}

BENCHMARK(BM_ServerInfo)->Arg(0)->Arg(1);
BENCHMARK(BM_IpcFloor)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
    orvo_bench::prepare("none");
    std::string warmUp;
    executeJsonRequest(R"({"method":"orvo_rtd_version","args":null})", warmUp);
    return orvo_bench::run(argc, argv);
}
