#include "rtd/server/status_semaphore.h"

#include "rtd/logging/log.h"
#include "rtd/server/status_block.h"
#include "rtd/system/descriptors.h"
#include "rtd/system/own_file.h"
#include "rtd/system/proc.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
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

// What a stuck semaphore shows of its last operation. Every semop sets its time and process, so
// two equal looks mean nobody took or gave it in between: not even within the same second,
// since the only holders a repair lets through (an ended process, or none ever) cannot be the
// one taking it again.
struct LastOperation {
    time_t otime = 0;
    time_t ctime = 0;
    int pid = -1;
    int value = -1;

    bool operator==(const LastOperation& other) const {
        return otime == other.otime && pid == other.pid && value == other.value;
    }
};

std::optional<LastOperation> lastOperation(int id) {
    semid_ds info{};
    SemaphoreArgument argument{};
    argument.buf = &info;
    LastOperation last;
    if (::semctl(id, 0, IPC_STAT, argument) != 0 || (last.pid = ::semctl(id, 0, GETPID)) < 0 ||
        (last.value = ::semctl(id, 0, GETVAL)) < 0) {
        return std::nullopt;
    }
    last.otime = info.sem_otime;
    last.ctime = info.sem_ctime;
    return last;
}

// "user alice", by name where the password database has one.
std::string ownerText(long long uid) {
    return uid < 0 ? "another user" : "user " + userName(static_cast<uid_t>(uid));
}

// The process's view of the status semaphore, made as the server's Qt expects it (key file,
// then the semaphore, whose maker alone sets its count to 1) but never removed: a Qt handle
// removes a semaphore it made when it is destroyed, whoever still waits on it, and has no
// timed wait. One id for the process's life; no read allocates, whatever fails.
class StatusSemaphore {
public:
    // True when taken; false when it could not be taken within `wait`, or is not to be used.
    // `use` tells which.
    // `wait` is what is left of the request's waits, `deadline` when that runs out.
    bool acquire(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds wait,
                 StatusAccess access, uid_t me, SemaphoreUse& use) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!usable(access, me, use)) {
                return false;
            }
            std::chrono::milliseconds waited = wait;
            switch (access == StatusAccess::look ? lookUntil(deadline, wait, waited)
                                                 : waitUntil(deadline)) {
                case Wait::taken:
                    use.outcome = SemaphoreUse::Outcome::taken;
                    return true;
                case Wait::timedOut:
                    // Checked again before anything is repaired: the id may have come back
                    // for another user's semaphore since it was checked.
                    checkedFor_ = static_cast<uid_t>(-1);
                    if (usable(access, me, use)) {
                        passBy(waited, access, use);
                    }
                    return false;
                case Wait::removed:
                    id_ = -1;  // removed by another process: open it anew
                    break;
                case Wait::failed:
                    notUsed(use, SemaphoreUse::Reason::unusable, errno);
                    return false;
            }
        }
        notUsed(use, SemaphoreUse::Reason::unusable, EIDRM);
        return false;
    }

    void release() {
        sembuf give{0, 1, SEM_UNDO};
        while (::semop(id_, &give, 1) != 0 && errno == EINTR) {
        }
    }

    const std::string& keyFile() const { return keyFile_; }

private:
    enum class Wait { taken, timedOut, removed, failed };

    // Whether id_ names a semaphore of this user, opened (or, for `use`, made) if need be.
    // Another user's is neither waited on nor repaired: it could hold every reader of ours at
    // its will.
    bool usable(StatusAccess access, uid_t me, SemaphoreUse& use) {
        if (keyFile_.empty()) {
            notUsed(use, SemaphoreUse::Reason::noTemporaryFolder);
            return false;
        }
        // Checked once per id and user: only its owner, its maker or root may hand it to
        // another user, and one removed and made again gets another id (the same one only
        // after many thousands of removals, which a wait that runs out checks for).
        if (id_ >= 0 && checkedFor_ == me) {
            return true;
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (id_ < 0 && !open(access, use)) {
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
                    foreign(use, ownerOf(id, true));
                } else {
                    notUsed(use, SemaphoreUse::Reason::unusable, error);
                }
                return false;
            }
            if (info.sem_perm.uid != me || info.sem_perm.cuid != me) {
                // Its maker may change it at will, whoever it was handed to.
                id_ = -1;
                foreign(use, info.sem_perm.uid != me ? info.sem_perm.uid : info.sem_perm.cuid);
                return false;
            }
            checkedFor_ = me;
            return true;
        }
        notUsed(use, SemaphoreUse::Reason::unusable, EIDRM);
        return false;
    }

    // Opens the semaphore behind the key file; for `use`, makes both as Qt would when missing.
    // False, after a warning, when they are not this user's or cannot be had.
    bool open(StatusAccess access, SemaphoreUse& use) {
        const bool make = access == StatusAccess::use;
        if (make && !openOwn(keyFile_.c_str(), O_CREAT | O_EXCL | O_RDWR, 0640) &&
            errno != EEXIST) {
            notUsed(use, SemaphoreUse::Reason::unusable, errno);
            return false;
        }
        // ftok() follows links: whoever owns the file (or a link put in its place) picks the key.
        struct stat file {};
        if (::lstat(keyFile_.c_str(), &file) != 0) {
            if (!make && errno == ENOENT) {
                notUsed(use, SemaphoreUse::Reason::noSemaphore);
            } else {
                notUsed(use, SemaphoreUse::Reason::unusable, errno);
            }
            return false;
        }
        if (file.st_uid != ::geteuid()) {
            foreign(use, file.st_uid);
            return false;
        }
        if (!S_ISREG(file.st_mode)) {
            notUsed(use, SemaphoreUse::Reason::notARegularFile);
            return false;
        }
        const key_t key = ::ftok(keyFile_.c_str(), statusBlock::kKeyProject);
        if (key == -1) {
            notUsed(use, SemaphoreUse::Reason::unusable, errno);
            return false;
        }
        int id = make ? ::semget(key, 1, 0600 | IPC_CREAT | IPC_EXCL) : -1;
        if (id >= 0) {
            setCountToOne(id);
        } else if (!make || errno == EEXIST) {
            id = ::semget(key, 1, 0600);  // as Qt asks: EACCES for one this user may not use
        }
        if (id < 0) {
            if (errno == EACCES) {
                foreign(use, ownerOf(key, false));
            } else if (!make && errno == ENOENT) {
                notUsed(use, SemaphoreUse::Reason::noSemaphore);
            } else {
                notUsed(use, SemaphoreUse::Reason::unusable, errno);
            }
            return false;
        }
        id_ = id;
        checkedFor_ = static_cast<uid_t>(-1);
        return true;
    }

    // The owner /proc/sysvipc/sem lists for a semaphore this user may not look at; asked once
    // for the same key or id, so that a host reading often reads the list once.
    long long ownerOf(int keyOrId, bool byId) {
        if (!ownerFound_ || ownerFoundFor_ != keyOrId || ownerFoundById_ != byId) {
            ownerFound_ = true;
            ownerFoundFor_ = keyOrId;
            ownerFoundById_ = byId;
            foundOwner_ = ownerOfSemaphore(keyOrId, byId);
        }
        return foundOwner_;
    }

    void foreign(SemaphoreUse& use, long long owner) {
        use.owner = owner;
        notUsed(use, SemaphoreUse::Reason::anotherUser);
    }

    // Once per process, whatever the reason: a host reading often would otherwise fill its log.
    void notUsed(SemaphoreUse& use, SemaphoreUse::Reason reason, int error = 0) {
        use.outcome = SemaphoreUse::Outcome::notUsed;
        use.reason = reason;
        use.error = error;
        if (!warned_ && reason != SemaphoreUse::Reason::noSemaphore) {
            warned_ = true;
            LOG_WARNING << describe(use);
        }
    }

    // A look's wait: the first part of it, then the rest only when the semaphore may yet come
    // back within it. A living holder visible here that kept it all through the first part is
    // no reader or writer at its short work (those hold it for microseconds), but a process
    // stopped or stuck while holding it: a look, which reads without it after the wait anyway,
    // does not spend the rest on it. A holder that has ended, none ever, or one of another PID
    // namespace (pid 0, whose life this process cannot see) is waited for to the end: a read
    // of the module may give the count back meanwhile. `waited` is the wait that ran out.
    Wait lookUntil(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds wait,
                   std::chrono::milliseconds& waited) {
        constexpr std::chrono::milliseconds kFirstPart{500};
        if (wait <= kFirstPart) {
            return waitUntil(deadline);
        }
        const std::optional<LastOperation> before = lastOperation(id_);
        const Wait first =
            waitUntil(std::min(deadline, std::chrono::steady_clock::now() + kFirstPart));
        if (first != Wait::timedOut) {
            return first;
        }
        const std::optional<LastOperation> after = lastOperation(id_);
        if (before && after && *after == *before && after->value == 0 && after->pid > 0 &&
            !processExited(after->pid)) {
            waited = kFirstPart;
            return Wait::timedOut;
        }
        return waitUntil(deadline);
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

    // The wait ran out. A holder that dies gives its count back, so a count of 0 will never
    // come back by itself when its last holder has ended, or when nobody ever took it (a
    // creator killed before it set the count). A holder of 0 is no proof of that: GETPID shows
    // a process of another PID namespace (a sandbox or container sharing this IPC namespace) as
    // 0. The count is given back only if nothing changed while the holder was looked at, and
    // only from 0 (one atomic semop), so a holder that comes back meanwhile keeps it.
    void passBy(std::chrono::milliseconds wait, StatusAccess access, SemaphoreUse& use) {
        use.outcome = SemaphoreUse::Outcome::notFree;
        use.reason = SemaphoreUse::Reason::none;
        use.waited = wait;
        const std::optional<LastOperation> before = lastOperation(id_);
        if (before) {
            use.lastHolder = before->pid;
            use.neverOperatedOn = before->otime == 0;
            const time_t since = before->otime != 0 ? before->otime : before->ctime;
            use.heldFor = std::chrono::seconds(std::max<time_t>(0, std::time(nullptr) - since));
        }
        if (access == StatusAccess::use && before && before->value == 0) {
            const bool ended = processEnded(before->pid);
            if ((use.neverOperatedOn || ended) && lastOperation(id_) == before) {
                sembuf fromZeroToOne[] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
                use.restored = ::semop(id_, fromZeroToOne, 2) == 0;
            }
        }
        LOG_WARNING << describe(use);
    }

    // "" when there is no temporary folder: then no key file is made anywhere.
    const std::string keyFile_ = statusSemaphoreKeyFile();
    int id_ = -1;
    uid_t checkedFor_ = static_cast<uid_t>(-1);  // the user id_ was last found to belong to
    bool warned_ = false;
    bool ownerFound_ = false;
    bool ownerFoundById_ = false;
    int ownerFoundFor_ = 0;
    long long foundOwner_ = -1;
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

// Takes the readers' mutex unless `end` comes first. pthread_mutex_timedlock takes a time of
// the realtime clock, which can be stepped: it is given short slices of the steady time left, so
// a step costs one slice more at most. (Its steady-clock form is unknown to the thread
// sanitizer, which would see the unlock of a mutex never locked.)
bool lockReadersUntil(std::chrono::steady_clock::time_point end) {
    constexpr std::chrono::milliseconds kSlice{20};
    for (;;) {
        const int tried = ::pthread_mutex_trylock(&g_readers);
        if (tried == 0) {
            return true;
        }
        const auto left = end - std::chrono::steady_clock::now();
        if (tried != EBUSY || left <= std::chrono::steady_clock::duration::zero()) {
            return false;
        }
        timespec until{};
        ::clock_gettime(CLOCK_REALTIME, &until);
        const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::min<std::chrono::steady_clock::duration>(left, kSlice))
                               .count();
        const long long ns = until.tv_nsec + slice;
        until.tv_sec += static_cast<time_t>(ns / 1000000000);
        until.tv_nsec = static_cast<long>(ns % 1000000000);
        if (::pthread_mutex_timedlock(&g_readers, &until) == 0) {
            return true;
        }
    }
}

}  // namespace

std::string statusSemaphoreKeyFile() {
    const std::string folder = temporaryFolder();
    return folder.empty() ? folder : folder + "/" + statusBlock::kSemaphoreKeyFile;
}

std::string describe(const SemaphoreUse& use) {
    const std::string semaphore = "Status semaphore " + statusSemaphore().keyFile();
    const std::string without = "; reading without it";
    switch (use.outcome) {
        case SemaphoreUse::Outcome::taken:
            return semaphore + " taken";
        case SemaphoreUse::Outcome::notFree:
            if (use.restored && use.neverOperatedOn) {
                return "Status semaphore was never given its count (its maker ended first); its "
                       "count is restored";
            }
            if (use.restored) {
                return "Status semaphore was left taken by process " +
                       std::to_string(use.lastHolder) + ", which has ended; its count is restored";
            }
            return "Status semaphore not free after " + std::to_string(use.waited.count()) +
                   " ms (last taken by process " + std::to_string(use.lastHolder) + ")" + without;
        case SemaphoreUse::Outcome::notUsed:
            break;
    }
    switch (use.reason) {
        case SemaphoreUse::Reason::noTemporaryFolder: {
            const char* folder = std::getenv("TMPDIR");
            return std::string("Status semaphore not used: the temporary folder ") +
                   (folder ? folder : "/tmp") + " is not an existing folder" + without;
        }
        case SemaphoreUse::Reason::noSemaphore:
            return semaphore + " does not exist" + without;
        case SemaphoreUse::Reason::anotherUser:
            return semaphore + " belongs to " + ownerText(use.owner) + without;
        case SemaphoreUse::Reason::notARegularFile:
            return semaphore + " is not a regular file" + without;
        case SemaphoreUse::Reason::unusable:
        case SemaphoreUse::Reason::none:
            break;
    }
    return semaphore + " cannot be used (" + std::system_category().message(use.error) + ")" +
           without;
}

StatusLock::StatusLock(std::chrono::milliseconds wait, StatusAccess access)
    : StatusLock(RequestDeadline(wait), access) {}

StatusLock::StatusLock(const RequestDeadline& deadline, StatusAccess access)
    : access_(access), user_(::geteuid()) {
    static const int registered = ::pthread_atfork(nullptr, nullptr, resetInChild);
    (void)registered;
    const std::chrono::milliseconds mutexWait = deadline.left();
    // Another thread's read counts against this request's deadline too: a host whose threads
    // all read while the semaphore is held would otherwise wait one wait after another.
    if (!lockReadersUntil(deadline.end())) {
        // Read without it, as after a semaphore wait that runs out.
        locked_ = false;
        semaphore_.outcome = SemaphoreUse::Outcome::notFree;
        semaphore_.waited = mutexWait;
        semaphore_.lastHolder = ::getpid();
        LOG_WARNING << "Status lock held by another thread of this process for "
                    << mutexWait.count() << " ms; reading without it";
        return;
    }
    try {
        // What the turn of this process's other readers has left.
        statusSemaphore().acquire(deadline.end(), deadline.left(), access, user_, semaphore_);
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
    if (semaphore_.outcome == SemaphoreUse::Outcome::taken) {
        statusSemaphore().release();
    }
    locked_ = false;
    ::pthread_mutex_unlock(&g_readers);
}

}  // namespace RTD
}  // namespace Orvo
