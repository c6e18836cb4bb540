// Preloaded into a host (LD_PRELOAD), it reports every allocation made in a forked child
// before that child execs: one line "malloc", "calloc", ... per call, appended to the file
// named by ORVO_FORK_PROBE_LOG. The file stays empty while children allocate nothing.
//   ORVO_FORK_PROBE_SELFTEST=1  the probe forks a child that allocates, to show it notices
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

int g_log = -1;
volatile bool g_inForkedChild = false;

void record(const char* what) {
    if (g_inForkedChild && g_log >= 0) {
        const size_t length = std::strlen(what);
        if (::write(g_log, what, length) < 0 || ::write(g_log, "\n", 1) < 0) {
            return;
        }
    }
}

void markChild() {
    g_inForkedChild = true;
}

__attribute__((constructor)) void setUp() {
    if (const char* file = std::getenv("ORVO_FORK_PROBE_LOG")) {
        g_log = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    ::pthread_atfork(nullptr, nullptr, markChild);
    if (std::getenv("ORVO_FORK_PROBE_SELFTEST") != nullptr) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::free(std::malloc(16));
            ::_exit(0);
        }
        ::waitpid(child, nullptr, 0);
    }
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    record("malloc");
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    record("calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    record("realloc");
    return __libc_realloc(pointer, size);
}

void* memalign(size_t alignment, size_t size) {
    record("memalign");
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    record("aligned_alloc");
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** pointer, size_t alignment, size_t size) {
    record("posix_memalign");
    *pointer = __libc_memalign(alignment, size);
    return *pointer == nullptr ? ENOMEM : 0;
}

}  // extern "C"
