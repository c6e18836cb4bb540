#include "rtd/server/status_semaphore.h"

#include "rtd/logging/log.h"
#include "rtd/server/server_program.h"
#include "rtd/server/status_block.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSystemSemaphore>

#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace Orvo {
namespace RTD {
namespace {

// Qt's file for a semaphore key, whose inode gives the System V key:
// "/tmp/qipc_systemsem_" + the key's letters + the SHA-1 of the key in hex.
std::string qtKeyFile(const char* name) {
    const QString key = QString::fromLatin1(name);
    QString file = QDir::tempPath() + QLatin1String("/qipc_systemsem_");
    for (const QChar c : key) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))) {
            file += c;
        }
    }
    file += QString::fromLatin1(
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).toHex());
    return file.toStdString();
}

// The process's view of the status semaphore. Qt creates it as the server's Qt expects (key
// file, then the semaphore, then its count of 1), but a Qt handle removes a semaphore it
// created when it is destroyed, whoever still waits on it, and has no timed wait. So the
// handles made here are never destroyed, and the waiting is done on the semaphore's id.
class StatusSemaphore {
public:
    // True when taken; false when it could not be taken within `wait` (or not opened at all).
    bool acquire(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (int opened = 0; opened < 2; ++opened) {
            if (id_ < 0) {
                id_ = open();
            }
            if (id_ < 0) {
                return false;
            }
            switch (waitUntil(deadline)) {
                case Wait::taken:
                    return true;
                case Wait::timedOut:
                    passBy();
                    return false;
                case Wait::removed:
                    id_ = -1;  // removed by another process: open it anew
                    break;
                case Wait::failed:
                    return false;
            }
        }
        return false;
    }

    void release() {
        sembuf give{0, 1, SEM_UNDO};
        while (::semop(id_, &give, 1) != 0 && errno == EINTR) {
        }
    }

private:
    enum class Wait { taken, timedOut, removed, failed };

    int open() {
        int id = idFromKeyFile();
        if (id < 0 && errno == ENOENT) {
            // No key file or no semaphore: let Qt make both. Never destroyed, see above.
            madeByQt_.push_back(new QSystemSemaphore(
                QString::fromLatin1(statusBlock::kSemaphoreName), 1, QSystemSemaphore::Open));
            id = idFromKeyFile();
        }
        return id;
    }

    int idFromKeyFile() const {
        const key_t key = ::ftok(keyFile_.c_str(), 'Q');
        return key == -1 ? -1 : ::semget(key, 1, 0);
    }

    Wait waitUntil(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                deadline - std::chrono::steady_clock::now());
            const long long ns = left.count() > 0 ? left.count() : 0;
            const timespec timeout{static_cast<time_t>(ns / 1000000000),
                                   static_cast<long>(ns % 1000000000)};
            sembuf take{0, -1, SEM_UNDO};
            if (::semtimedop(id_, &take, 1, &timeout) == 0) {
                return Wait::taken;
            }
            switch (errno) {
                case EINTR:
                    continue;
                case EAGAIN:
                    return Wait::timedOut;
                case EIDRM:
                case EINVAL:
                    return Wait::removed;
                default:
                    return Wait::failed;
            }
        }
    }

    // The wait ran out. A holder that dies gives its count back, so a count of 0 whose last
    // operation came from no living process (or from none at all: a creator killed before it
    // set the count) will never come back by itself.
    void passBy() {
        const int last = ::semctl(id_, 0, GETPID);
        const bool abandoned = ::semctl(id_, 0, GETVAL) == 0 && last >= 0 &&
                               (last == 0 || (::kill(last, 0) != 0 && errno == ESRCH));
        if (abandoned && ::semctl(id_, 0, SETVAL, 1) == 0) {
            LOG_WARNING << "Status semaphore was left taken by process " << last
                        << ", which has ended; its count is restored";
        } else {
            LOG_WARNING << "Status semaphore not free after " << statusSemaphoreWait().count()
                        << " ms (last taken by process " << last << "); reading without it";
        }
    }

    const std::string keyFile_ = qtKeyFile(statusBlock::kSemaphoreName);
    int id_ = -1;
    std::vector<QSystemSemaphore*> madeByQt_;  // one more each time another process removed it
};

// Never destroyed: a request may come while the host's statics are being destroyed.
StatusSemaphore& statusSemaphore() {
    static StatusSemaphore& semaphore = *new StatusSemaphore;
    return semaphore;
}

pthread_mutex_t g_readers = PTHREAD_MUTEX_INITIALIZER;

// A child forked while another thread was reading has one thread and no share of the
// parent's semaphore (undo entries are not inherited): it starts with a free mutex.
void resetInChild() {
    ::pthread_mutex_init(&g_readers, nullptr);
}

}  // namespace

StatusLock::StatusLock() {
    static const int registered = ::pthread_atfork(nullptr, nullptr, resetInChild);
    (void)registered;
    ::pthread_mutex_lock(&g_readers);
    try {
        holdsSemaphore_ = statusSemaphore().acquire(statusSemaphoreWait());
    } catch (...) {
        ::pthread_mutex_unlock(&g_readers);
        throw;
    }
}

StatusLock::~StatusLock() {
    release();
}

void StatusLock::release() {
    if (!locked_) {
        return;
    }
    if (holdsSemaphore_) {
        statusSemaphore().release();
    }
    locked_ = false;
    ::pthread_mutex_unlock(&g_readers);
}

}  // namespace RTD
}  // namespace Orvo
