#include "rtd/server/status_semaphore.h"

#include "rtd/logging/log.h"
#include "rtd/server/status_block.h"
#include "rtd/system/descriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <system_error>

namespace Orvo {
namespace RTD {
namespace {

// What semctl() takes as its fourth argument; on Linux the caller declares it.
union SemaphoreArgument {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// The folder the server's Qt keeps semaphore key files in (the canonical TMPDIR, else /tmp),
// or "" when that is no existing folder: Qt's key file would then land at the file-system root.
std::string temporaryFolder() {
    const char* given = std::getenv("TMPDIR");
    char* canonical = ::realpath(given != nullptr && *given != '\0' ? given : "/tmp", nullptr);
    if (canonical == nullptr) {
        return {};
    }
    std::string folder(canonical);
    std::free(canonical);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return {};
    }
    return folder;
}

// The owner of the semaphore with `key` (or, with `byId`, that id), as /proc/sysvipc/sem lists
// it for everyone to read; -1 when it is not there.
long long ownerOfSemaphore(int keyOrId, bool byId) {
    const UniqueFd fd = openOwn("/proc/sysvipc/sem", O_RDONLY);
    if (!fd) {
        return -1;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    // "       key      semid perms      nsems   uid ..."
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        int listedKey = 0;
        int id = 0;
        unsigned perms = 0;
        unsigned count = 0;
        unsigned uid = 0;
        if (std::sscanf(line.c_str(), "%d %d %o %u %u", &listedKey, &id, &perms, &count, &uid) ==
                5 &&
            (byId ? id : listedKey) == keyOrId) {
            return uid;
        }
    }
    return -1;
}

// Gives the semaphore `id` its count of 1; whether that worked.
bool setCountToOne(int id) {
    SemaphoreArgument one{};
    one.val = 1;
    return ::semctl(id, 0, SETVAL, one) == 0;
}

std::string ownerText(long long uid) {
    return uid < 0 ? "another user" : "user " + std::to_string(uid);
}

// The process's view of the status semaphore, made as the server's Qt expects it (key file,
// then the semaphore, whose maker alone sets its count to 1) but never removed: a Qt handle
// removes a semaphore it made when it is destroyed, whoever still waits on it, and has no
// timed wait. One id for the process's life; no read allocates, whatever fails.
class StatusSemaphore {
public:
    // True when taken; false when it could not be taken within `wait`, or is not to be used.
    bool acquire(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!usable()) {
                return false;
            }
            switch (waitUntil(deadline)) {
                case Wait::taken:
                    return true;
                case Wait::timedOut:
                    // Checked again before anything is repaired: the id may have come back
                    // for another user's semaphore since it was checked.
                    checkedFor_ = static_cast<uid_t>(-1);
                    if (usable()) {
                        passBy(wait);
                    }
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

    // Whether id_ names a semaphore of this user, opened (or made) if need be. Another user's
    // is neither waited on nor repaired: it could hold every reader of ours at its will.
    bool usable() {
        if (keyFile_.empty()) {
            warnOnce([] {
                const char* folder = std::getenv("TMPDIR");
                return std::string("Status semaphore not used: the temporary folder ") +
                       (folder ? folder : "/tmp") +
                       " is not an existing folder; reading without it";
            });
            return false;
        }
        const uid_t me = ::geteuid();
        // Checked once per id and user: only its owner, its maker or root may hand it to
        // another user, and one removed and made again gets another id (the same one only
        // after many thousands of removals, which a wait that runs out checks for).
        if (id_ >= 0 && checkedFor_ == me) {
            return true;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (id_ < 0 && !open()) {
                return false;
            }
            semid_ds info{};
            SemaphoreArgument argument{};
            argument.buf = &info;
            if (::semctl(id_, 0, IPC_STAT, argument) != 0) {
                const int error = errno;
                const int id = id_;
                id_ = -1;
                if (error == EIDRM || error == EINVAL) {
                    continue;
                }
                if (error == EACCES) {
                    foreign([id] { return ownerOfSemaphore(id, true); });
                } else {
                    cannotUse(error);
                }
                return false;
            }
            if (info.sem_perm.uid != me || info.sem_perm.cuid != me) {
                // Its maker may change it at will, whoever it was handed to.
                id_ = -1;
                const uid_t owner =
                    info.sem_perm.uid != me ? info.sem_perm.uid : info.sem_perm.cuid;
                foreign([owner] { return owner; });
                return false;
            }
            checkedFor_ = me;
            return true;
        }
        return false;
    }

    // Opens the semaphore behind the key file, making both as Qt would when missing. False,
    // after a warning, when they are not this user's or cannot be had.
    bool open() {
        if (!openOwn(keyFile_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0640) && errno != EEXIST) {
            cannotUse(errno);
            return false;
        }
        // ftok() follows links: whoever owns the file (or a link put in its place) picks the key.
        struct stat file {};
        if (::lstat(keyFile_.c_str(), &file) != 0) {
            cannotUse(errno);
            return false;
        }
        if (file.st_uid != ::geteuid()) {
            const uid_t owner = file.st_uid;
            foreign([owner] { return owner; });
            return false;
        }
        if (!S_ISREG(file.st_mode)) {
            warnOnce([this] {
                return "Status semaphore " + keyFile_ +
                       " is not a regular file; reading without it";
            });
            return false;
        }
        const key_t key = ::ftok(keyFile_.c_str(), 'Q');
        if (key == -1) {
            cannotUse(errno);
            return false;
        }
        int id = ::semget(key, 1, 0600 | IPC_CREAT | IPC_EXCL);
        if (id >= 0) {
            setCountToOne(id);
        } else if (errno == EEXIST) {
            id = ::semget(key, 1, 0600);  // as Qt asks: EACCES for one this user may not use
        }
        if (id < 0) {
            if (errno == EACCES) {
                foreign([key] { return ownerOfSemaphore(key, false); });
            } else {
                cannotUse(errno);
            }
            return false;
        }
        id_ = id;
        checkedFor_ = static_cast<uid_t>(-1);
        return true;
    }

    // `owner()` is asked only when the warning is written.
    template <typename Owner>
    void foreign(Owner owner) {
        warnOnce([this, owner] {
            return "Status semaphore " + keyFile_ + " belongs to " + ownerText(owner()) +
                   "; reading without it";
        });
    }

    void cannotUse(int error) {
        warnOnce([this, error] {
            return "Status semaphore " + keyFile_ + " cannot be used (" +
                   std::system_category().message(error) + "); reading without it";
        });
    }

    // Once per process, whatever the reason: a host reading often would otherwise fill its log.
    template <typename Describe>
    void warnOnce(Describe describe) {
        if (!warned_) {
            warned_ = true;
            LOG_WARNING << describe();
        }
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
    void passBy(std::chrono::milliseconds wait) {
        const int last = ::semctl(id_, 0, GETPID);
        const bool abandoned = ::semctl(id_, 0, GETVAL) == 0 && last >= 0 &&
                               (last == 0 || (::kill(last, 0) != 0 && errno == ESRCH));
        if (abandoned && setCountToOne(id_)) {
            LOG_WARNING << "Status semaphore was left taken by process " << last
                        << ", which has ended; its count is restored";
        } else {
            LOG_WARNING << "Status semaphore not free after " << wait.count()
                        << " ms (last taken by process " << last << "); reading without it";
        }
    }

    // "" when there is no temporary folder: then no key file is made anywhere.
    const std::string keyFile_ = [] {
        const std::string folder = temporaryFolder();
        return folder.empty() ? folder : folder + "/" + statusBlock::kSemaphoreKeyFile;
    }();
    int id_ = -1;
    uid_t checkedFor_ = static_cast<uid_t>(-1);  // the user id_ was last found to belong to
    bool warned_ = false;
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

StatusLock::StatusLock(std::chrono::milliseconds wait) {
    static const int registered = ::pthread_atfork(nullptr, nullptr, resetInChild);
    (void)registered;
    ::pthread_mutex_lock(&g_readers);
    try {
        holdsSemaphore_ = statusSemaphore().acquire(wait);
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
