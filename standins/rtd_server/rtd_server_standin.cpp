// Test double of the RTD server. It publishes the status block the RTD module reads:
// three little-endian 64-bit words (IPv4 address, port, own process id) at the start of the
// shared-memory segment, written under the status semaphore and the segment lock, and then
// runs until SIGTERM or SIGINT (or SIGKILL). Its standard streams become /dev/null at once.
//
//   ORVO_RTD_SERVER_ARGS_FILE   write the received arguments there, one JSON array
//   ORVO_RTD_SERVER_WORDS       "w0,w1,w2": publish these words instead (decimal or 0x hex;
//                               "pid" is its own process id)
//   ORVO_RTD_SERVER_BLOCK_SIZE  segment size in bytes (default 24; less gives a short block)
//   ORVO_RTD_SERVER_DELAY_MS    wait this long before publishing
//   ORVO_RTD_SERVER_HOLD_LOCKS  "1": keep the semaphore and segment lock after publishing
//   ORVO_RTD_SERVER_NO_SEMAPHORE  "1": create and fill the segment without the semaphore
//   ORVO_RTD_SERVER_UNATTACHED  "1": create the segment as Qt does, then never attach it (a
//                               server caught between the two), and publish nothing
//   ORVO_RTD_SERVER_EXIT        "3:no licence found": write the message on standard error and
//                               exit with that status, before anything else
//   ORVO_RTD_SERVER_KEEP_STREAMS  "1": keep the standard streams it was started with
//   ORVO_RTD_SERVER_SIGNAL_FILE write the number of the signal that ends it there ("15")
//   ORVO_RTD_SERVER_IGNORE_TERM "1": ignore SIGTERM (SIGINT or SIGKILL still end it)
//   ORVO_RTD_SERVER_PROC_FILE   write what it was started with there, first thing:
//                               {"fds":[0,1,2],"streams":["/dev/null","pipe:[7]","/dev/pts/1"],
//                                "SigBlk":"0000000000000000","SigIgn":"0000000000001000"}
#include "rtd/server/status_block.h"

#include <QHostAddress>
#include <QSharedMemory>
#include <QString>
#include <QSystemSemaphore>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace wire = Orvo::RTD::statusBlock;

std::string option(int argc, char** argv, const std::string& flag, const std::string& fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == flag) {
            return argv[i + 1];
        }
    }
    return fallback;
}

std::vector<quint64> wordsToPublish(int argc, char** argv) {
    if (const char* given = std::getenv("ORVO_RTD_SERVER_WORDS")) {
        std::vector<quint64> words;
        std::stringstream list(given);
        for (std::string item; std::getline(list, item, ',');) {
            words.push_back(item == "pid" ? static_cast<quint64>(::getpid())
                                          : std::stoull(item, nullptr, 0));
        }
        words.resize(3, 0);
        return words;
    }
    std::string host = option(argc, argv, "--host", "127.0.0.1");
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    const quint32 address = QHostAddress(QString::fromStdString(host)).toIPv4Address();
    const quint64 port = std::stoull(option(argc, argv, "--port", "0"));
    return {address, port, static_cast<quint64>(::getpid())};
}

void recordProcess(const char* file) {
    nlohmann::json record;
    record["fds"] = nlohmann::json::array();
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        std::vector<int> open;
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != ::dirfd(fds)) {
                open.push_back(std::atoi(entry->d_name));
            }
        }
        ::closedir(fds);
        std::sort(open.begin(), open.end());
        record["fds"] = open;
    }
    record["streams"] = nlohmann::json::array();
    for (int fd = 0; fd < 3; ++fd) {
        char target[256] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        record["streams"].push_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : "");
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        for (const char* name : {"SigBlk", "SigIgn"}) {
            if (line.rfind(std::string(name) + ":\t", 0) == 0) {
                record[name] = line.substr(std::strlen(name) + 2);
            }
        }
    }
    std::ofstream(file) << record.dump();
}

// What QSharedMemory::create() does before it attaches: the key file (kept when there), then
// the segment. Removed again on SIGTERM or SIGINT.
int createUnattached(int size) {
    const int keyFile = ::open(wire::kSegmentName, O_CREAT | O_EXCL | O_RDWR, 0640);
    if (keyFile >= 0) {
        ::close(keyFile);
    }
    return ::shmget(::ftok(wire::kSegmentName, 'Q'), static_cast<size_t>(size),
                    0600 | IPC_CREAT | IPC_EXCL);
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* file = std::getenv("ORVO_RTD_SERVER_PROC_FILE")) {
        recordProcess(file);
    }
    if (const char* exit = std::getenv("ORVO_RTD_SERVER_EXIT")) {
        const std::string text = exit;
        const std::size_t colon = text.find(':');
        const std::string message =
            (colon == std::string::npos ? "" : text.substr(colon + 1)) + "\n";
        if (::write(STDERR_FILENO, message.data(), message.size()) < 0) {
            return 99;
        }
        return std::atoi(text.c_str());
    }
    if (std::getenv("ORVO_RTD_SERVER_KEEP_STREAMS") == nullptr) {
        // Started detached by the module, it would otherwise hold the host's output open.
        const int devNull = ::open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) {
            ::dup2(devNull, fd);
        }
    }
    const bool ignoreTerm = std::getenv("ORVO_RTD_SERVER_IGNORE_TERM") != nullptr;
    if (ignoreTerm) {
        std::signal(SIGTERM, SIG_IGN);
    }
    if (const char* file = std::getenv("ORVO_RTD_SERVER_ARGS_FILE")) {
        std::ofstream(file)
            << nlohmann::json(std::vector<std::string>(argv + 1, argv + argc)).dump();
    }
    if (const char* delay = std::getenv("ORVO_RTD_SERVER_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    }
    const char* sizeText = std::getenv("ORVO_RTD_SERVER_BLOCK_SIZE");
    const int size = sizeText ? std::atoi(sizeText) : wire::kSize;
    const bool holdLocks = std::getenv("ORVO_RTD_SERVER_HOLD_LOCKS") != nullptr;

    sigset_t stop;
    sigemptyset(&stop);
    if (!ignoreTerm) {
        sigaddset(&stop, SIGTERM);
    }
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    int received = 0;
    if (std::getenv("ORVO_RTD_SERVER_UNATTACHED") != nullptr) {
        const int id = createUnattached(size);
        if (id < 0) {
            return 1;
        }
        sigwait(&stop, &received);
        ::shmctl(id, IPC_RMID, nullptr);
        return 0;
    }

    // Without the semaphore, no handle on it either: one that made it would remove it on exit.
    std::optional<QSystemSemaphore> semaphore;
    if (std::getenv("ORVO_RTD_SERVER_NO_SEMAPHORE") == nullptr) {
        semaphore.emplace(QString::fromLatin1(wire::kSemaphoreName), 1, QSystemSemaphore::Open);
        semaphore->acquire();
    }
    QSharedMemory segment;
    segment.setNativeKey(QString::fromLatin1(wire::kSegmentName));
    if (!segment.create(size, QSharedMemory::ReadWrite)) {
        if (semaphore) {
            semaphore->release();
        }
        return 1;
    }
    segment.lock();
    const std::vector<quint64> words = wordsToPublish(argc, argv);
    std::vector<uchar> block(wire::kSize);
    for (int i = 0; i < 3; ++i) {
        qToLittleEndian<quint64>(words[i], block.data() + wire::kWordSize * i);
    }
    std::memcpy(segment.data(), block.data(), std::min<std::size_t>(wire::kSize, size));
    if (!holdLocks) {
        segment.unlock();
        if (semaphore) {
            semaphore->release();
        }
    }

    sigwait(&stop, &received);
    if (const char* file = std::getenv("ORVO_RTD_SERVER_SIGNAL_FILE")) {
        std::ofstream(file) << received;
    }
    return 0;  // the segment is detached and, as its last user, removed
}
