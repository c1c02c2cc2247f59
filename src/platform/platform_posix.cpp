// POSIX implementation of the platform layer (Linux).
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <new>

#include <dlfcn.h>
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zvk {
namespace platform {

namespace {

// All events share one mutex and condition variable: there are only a handful of
// them, they change state a few times per run, and a shared condition is what makes
// waiting for either of two events simple and exact.
struct EventHub {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    EventHub() {
        pthread_mutex_init(&mutex, nullptr);
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&changed, &attr);
        pthread_condattr_destroy(&attr);
    }
};

EventHub& hub() {
    static EventHub instance; // constructed on first use, never destroyed before its users
    return instance;
}

struct EventState {
    bool signalled = false;
};

timespec deadlineAfter(uint32_t ms) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// Waits until one of `states` is signalled; returns its index, or -1 on time-out.
int waitStates(EventState* const* states, int n, uint32_t ms) {
    EventHub& h = hub();
    const timespec deadline = deadlineAfter(ms == Infinite ? 0 : ms);
    pthread_mutex_lock(&h.mutex);
    int found = -1;
    for (;;) {
        for (int i = 0; i < n; ++i) {
            if (states[i]->signalled) {
                found = i;
                break;
            }
        }
        // A zero time-out only looks: a timed wait on a deadline already past still
        // sleeps until the next timer tick, a tenth of a millisecond per look.
        if (found >= 0 || ms == 0) break;
        int rc = ms == Infinite ? pthread_cond_wait(&h.changed, &h.mutex)
                                : pthread_cond_timedwait(&h.changed, &h.mutex, &deadline);
        if (rc == ETIMEDOUT) break;
    }
    pthread_mutex_unlock(&h.mutex);
    return found;
}

std::atomic<DebugSink> debugSink{nullptr};

// UTF-32 to UTF-8; returns false when `out` is too small (output stays terminated).
bool utf8FromWide(const wchar_t* text, char* out, size_t outSize) {
    if (outSize == 0) return false;
    size_t n = 0;
    for (; *text; ++text) {
        uint32_t c = static_cast<uint32_t>(*text);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        char enc[4];
        size_t len;
        if (c < 0x80) { // nearly every character of a trace line: no copy through enc
            if (n + 1 >= outSize) {
                out[n] = '\0';
                return false;
            }
            out[n++] = static_cast<char>(c);
            continue;
        } else if (c < 0x800) {
            enc[0] = static_cast<char>(0xC0 | (c >> 6));
            enc[1] = static_cast<char>(0x80 | (c & 0x3F));
            len = 2;
        } else if (c < 0x10000) {
            enc[0] = static_cast<char>(0xE0 | (c >> 12));
            enc[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            enc[2] = static_cast<char>(0x80 | (c & 0x3F));
            len = 3;
        } else {
            enc[0] = static_cast<char>(0xF0 | (c >> 18));
            enc[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            enc[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            enc[3] = static_cast<char>(0x80 | (c & 0x3F));
            len = 4;
        }
        if (n + len >= outSize) {
            out[n] = '\0';
            return false;
        }
        memcpy(out + n, enc, len);
        n += len;
    }
    out[n] = '\0';
    return true;
}

} // namespace

// ---- events ----

Event::Event() : native_(new EventState) {}

Event::~Event() { delete static_cast<EventState*>(native_); }

void Event::set() {
    EventHub& h = hub();
    pthread_mutex_lock(&h.mutex);
    static_cast<EventState*>(native_)->signalled = true;
    pthread_cond_broadcast(&h.changed);
    pthread_mutex_unlock(&h.mutex);
}

void Event::reset() {
    EventHub& h = hub();
    pthread_mutex_lock(&h.mutex);
    static_cast<EventState*>(native_)->signalled = false;
    pthread_mutex_unlock(&h.mutex);
}

uint32_t Event::wait(uint32_t ms) {
    EventState* s = static_cast<EventState*>(native_);
    return waitStates(&s, 1, ms) == 0 ? WaitObject0 : WaitTimeout;
}

uint32_t Event::waitAny(Event& first, Event& second, uint32_t ms) {
    EventState* states[2] = {static_cast<EventState*>(first.native_),
                             static_cast<EventState*>(second.native_)};
    int i = waitStates(states, 2, ms);
    return i < 0 ? WaitTimeout : WaitObject0 + static_cast<uint32_t>(i);
}

// ---- critical sections ----

static_assert(sizeof(pthread_mutex_t) <= 64, "critical section storage too small");

CriticalSection::CriticalSection() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(reinterpret_cast<pthread_mutex_t*>(storage_), &attr);
    pthread_mutexattr_destroy(&attr);
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_)); }

void CriticalSection::enter() { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

void CriticalSection::leave() { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_)); }

// ---- threads ----

// Shared by the creator's handle and the running thread; whichever lets go last
// frees it, so closing the handle of a running thread is safe.
struct Thread {
    ThreadRoutine routine;
    void* arg;
    Event* interrupt;
    Event ended;
    Event started; // set once tid is known
    std::atomic<int> refs{2};
    std::atomic<pid_t> tid{0};
};

// The record of the calling thread when threadCreate made it, else null.
static thread_local Thread* currentThread = nullptr;

static void releaseThread(Thread* t) {
    if (t->refs.fetch_sub(1) == 1) delete t;
}

static void* threadTrampoline(void* p) {
    Thread* t = static_cast<Thread*>(p);
    t->tid = static_cast<pid_t>(syscall(SYS_gettid));
    t->started.set();
    currentThread = t;
    t->routine(t->arg);
    currentThread = nullptr;
    t->ended.set();
    releaseThread(t);
    return nullptr;
}

constexpr size_t ThreadStackSize = 1024 * 1024;

Thread* threadCreate(ThreadRoutine routine, void* arg, Event* interrupt) {
    Thread* t = new (std::nothrow) Thread;
    if (!t) return nullptr;
    t->routine = routine;
    t->arg = arg;
    t->interrupt = interrupt;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The stack Windows gives a thread by default, in place of the 8 MB of glibc: the
    // deepest use seen (the worker tracing to a log and a viewer) is under 32 KB,
    // and every thread made and ended costs less, above all under AddressSanitizer,
    // which clears the stack's shadow at each thread's end.
    pthread_attr_setstacksize(&attr, ThreadStackSize);
    pthread_t id;
    int rc = pthread_create(&id, &attr, threadTrampoline, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete t;
        return nullptr;
    }
    return t;
}

void threadSetTimeCritical(Thread* thread) {
    // Real-time scheduling would let a runaway loop freeze the machine; the highest
    // nice level the process may take is the safe equivalent of the hint.
    // Waits for the thread's id rather than polling for it in steps of a
    // millisecond, which every start of a run paid.
    thread->started.wait(100);
    pid_t tid = thread->tid.load();
    if (tid != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -10);
}

bool threadWait(Thread* thread, uint32_t ms) { return thread->ended.wait(ms) == WaitObject0; }

void threadClose(Thread* thread) {
    if (thread) releaseThread(thread);
}

void sleepMs(uint32_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool interruptibleSleep(uint32_t ms) {
    Event* interrupt = currentThread ? currentThread->interrupt : nullptr;
    if (!interrupt) {
        sleepMs(ms);
        return true;
    }
    return interrupt->wait(ms) != WaitObject0;
}

// ---- clock ----

uint64_t localFileTime() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    time_t now = ts.tv_sec;
    tm local;
    localtime_r(&now, &local);
    const int64_t secondsFrom1601To1970 = 11644473600LL;
    int64_t seconds = static_cast<int64_t>(ts.tv_sec) + local.tm_gmtoff + secondsFrom1601To1970;
    return static_cast<uint64_t>(seconds) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec / 100);
}

// ---- debugger output ----

void setDebugSink(DebugSink sink) { debugSink = sink; }

// Linux has no debugger output stream. Its stand-in is the abstract Unix stream
// socket "zvkInstrument.debug": a debug viewer that listens on it receives every
// line (for example `socat -u ABSTRACT-LISTEN:zvkInstrument.debug,fork STDOUT`);
// without one, lines are dropped, as OutputDebugString's are without a debugger.
// An abstract name carries no permissions, so any local user may listen on it:
// lines (paths, titles, every call) go only to a viewer running as this process's
// user or as root, whose credentials the connection tells before the first line.
// The driver traces hundreds of lines a second during a run, so the system log is
// no place for them, and lines are sent in batches. A missing viewer is looked for
// again at most once a second. The environment variable ZVK_DEBUG_SOCKET names
// another socket, so that programs running side by side (test suites) each have
// their own.
namespace {

constexpr char DefaultDebugSocketName[] = "zvkInstrument.debug";

struct DebugViewer {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    int fd = -1;
    // Mirror of fd >= 0, and the second of the next look for a missing viewer; both
    // read without the lock before every traced line.
    std::atomic<bool> connected{false};
    std::atomic<time_t> nextLook{0};
    // Lines not yet sent; only while a viewer is connected.
    char pending[32 * 1024];
    size_t pendingLength = 0;

    // The wall clock's seconds: the cheapest clock there is. A jump back only makes
    // the next look come early.
    bool lookDue() const {
        const time_t now = time(nullptr);
        const time_t next = nextLook.load(std::memory_order_relaxed);
        return now >= next || next - now > 1;
    }

    bool listening() {
        if (connected.load(std::memory_order_relaxed)) return true;
        if (!lookDue()) return false;
        pthread_mutex_lock(&mutex);
        if (fd < 0 && lookDue()) connectViewer();
        const bool found = fd >= 0;
        pthread_mutex_unlock(&mutex);
        return found;
    }

    void add(const char* line) {
        pthread_mutex_lock(&mutex);
        if (fd < 0 && lookDue()) connectViewer();
        const size_t length = strnlen(line, sizeof pending);
        if (fd >= 0 && pendingLength + length > sizeof pending) sendPending();
        if (fd >= 0) {
            memcpy(pending + pendingLength, line, length);
            pendingLength += length;
        }
        pthread_mutex_unlock(&mutex);
    }

    void flush() {
        if (!connected.load(std::memory_order_relaxed)) return;
        pthread_mutex_lock(&mutex);
        sendPending();
        pthread_mutex_unlock(&mutex);
    }

    // A viewer too slow to take the lines loses them rather than hold up the driver.
    void sendPending() {
        const size_t length = pendingLength;
        pendingLength = 0;
        if (fd < 0 || length == 0) return;
        if (::send(fd, pending, length, MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) disconnect();
    }

    void disconnect() { // the viewer has gone
        close(fd);
        fd = -1;
        connected = false;
        nextLook = time(nullptr) + 1;
    }

    void connectViewer() {
        nextLook = time(nullptr) + 1;
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const char* name = getenv("ZVK_DEBUG_SOCKET");
        if (!name || !*name) name = DefaultDebugSocketName;
        const size_t nameLength = strnlen(name, sizeof address.sun_path - 1);
        memcpy(address.sun_path + 1, name, nameLength); // abstract: leading NUL
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nameLength);
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        const bool trusted = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                             getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) == 0 &&
                             (peer.uid == geteuid() || peer.uid == 0);
        if (!trusted) {
            close(fd);
            fd = -1;
        }
        connected = fd >= 0;
        pendingLength = 0;
    }
};

DebugViewer debugViewer;

} // namespace

void debugOutputA(const char* line) {
    if (DebugSink sink = debugSink.load()) {
        sink(line);
        return;
    }
    debugViewer.add(line);
}

void debugOutputFlush() {
    if (!debugSink.load()) debugViewer.flush();
}

bool debugOutputListened() { return debugSink.load() != nullptr || debugViewer.listening(); }

void debugOutputW(const wchar_t* line) {
    char narrow[4 * 1024 + 1];
    utf8FromWide(line, narrow, sizeof narrow);
    debugOutputA(narrow);
}

bool wideToNarrow(const wchar_t* text, char* out, size_t outSize) { return utf8FromWide(text, out, outSize); }

// ---- files ----

namespace {

bool narrowPath(const wchar_t* path, char (&narrow)[PATH_MAX]) {
    if (path && utf8FromWide(path, narrow, sizeof narrow)) return true;
    errno = ENAMETOOLONG;
    return false;
}

// Opens a regular file with `flags`, never through a link at the last component,
// and makes it the stream of `mode`.
FILE* openRegular(const char* narrow, int flags, const char* mode) {
    // Non-blocking only while opening: a FIFO planted under our name would hold the
    // open (and later every write) for good.
    const int fd = open(narrow, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat st;
    FILE* file = nullptr;
    if (fstat(fd, &st) != 0) {
    } else if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
    } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) {
        file = fdopen(fd, mode);
    }
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

} // namespace

FILE* openFile(const wchar_t* path, const char* mode) {
    char narrow[PATH_MAX];
    if (!narrowPath(path, narrow)) return nullptr;
    const bool update = strchr(mode, '+') != nullptr;
    if (mode[0] == 'r') return update ? openRegular(narrow, O_RDWR, mode) : fopen(narrow, mode);
    if (mode[0] == 'w') return openRegular(narrow, (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC, mode);
    errno = EINVAL;
    return nullptr;
}

FILE* createNewFile(const wchar_t* path) {
    char narrow[PATH_MAX];
    return narrowPath(path, narrow) ? openRegular(narrow, O_RDWR | O_CREAT | O_EXCL, "w+b") : nullptr;
}

bool accessible(const wchar_t* path, int mode) {
    char narrow[PATH_MAX];
    if (!path || !utf8FromWide(path, narrow, sizeof narrow)) return false;
    int how = F_OK;
    if (mode & 2) how |= W_OK;
    if (mode & 4) how |= R_OK;
    return access(narrow, how) == 0;
}

bool seekFile(FILE* file, int64_t offset) { return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

bool seekFileEnd(FILE* file) { return fseeko(file, 0, SEEK_END) == 0; }

int64_t tellFile(FILE* file) { return static_cast<int64_t>(ftello(file)); }

bool flushToDevice(FILE* file) { return fflush(file) == 0 && fsync(fileno(file)) == 0; }

bool replaceFile(const wchar_t* from, const wchar_t* to) {
    char narrowFrom[PATH_MAX], narrowTo[PATH_MAX];
    if (!from || !to || !utf8FromWide(from, narrowFrom, sizeof narrowFrom) ||
        !utf8FromWide(to, narrowTo, sizeof narrowTo)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return rename(narrowFrom, narrowTo) == 0;
}

void flushFolderOf(const wchar_t* path) {
    char narrow[PATH_MAX];
    if (!narrowPath(path, narrow)) return;
    char* slash = strrchr(narrow, '/');
    if (slash == narrow) slash[1] = '\0'; // the root
    else if (slash) *slash = '\0';
    else strcpy(narrow, ".");
    const int fd = open(narrow, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool removeFile(const wchar_t* path) {
    char narrow[PATH_MAX];
    return path && utf8FromWide(path, narrow, sizeof narrow) && unlink(narrow) == 0;
}

bool isDirectory(const wchar_t* path) {
    char narrow[PATH_MAX];
    struct stat st;
    return path && utf8FromWide(path, narrow, sizeof narrow) && stat(narrow, &st) == 0 && S_ISDIR(st.st_mode);
}

// A lock file in the folder, locked with flock: unlike a lock on the folder itself,
// this also works on network file systems. The holder removes it when it lets go.
struct FolderLock {
    int fd;
    char path[PATH_MAX];
};

int lockFolder(const wchar_t* folder, FolderLock** held) {
    *held = nullptr;
    char narrow[PATH_MAX];
    if (!narrowPath(folder, narrow)) return ErrorPathTooLong;
    std::unique_ptr<FolderLock> lock(new (std::nothrow) FolderLock);
    if (!lock) return ENOMEM;
    const int n = snprintf(lock->path, sizeof lock->path, "%s/zvkInstrument.lock", narrow);
    if (n < 0 || static_cast<size_t>(n) >= sizeof lock->path) return ErrorPathTooLong;
    // A holder that ends removes the file after others may have opened it: a lock
    // taken on a file that is no longer the one under the name is tried again.
    for (;;) {
        lock->fd = open(lock->path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
        if (lock->fd < 0) return lastErrorCode();
        struct stat opened, named;
        if (flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno == EWOULDBLOCK ? ErrorFolderInUse : lastErrorCode();
            close(lock->fd);
            return code;
        }
        if (fstat(lock->fd, &opened) == 0 && stat(lock->path, &named) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino)
            break;
        close(lock->fd);
    }
    *held = lock.release();
    return 0;
}

void unlockFolder(FolderLock* held) {
    if (!held) return;
    unlink(held->path); // while still locked: no one else holds the file under this name
    close(held->fd);
    delete held;
}

bool debugCopyFolder(wchar_t* out, size_t outUnits) {
    const char* home = getenv("HOME");
    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];
    if ((!home || !*home) && getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        home = found->pw_dir;
    if (!home || !*home) return false;
    char narrow[PATH_MAX];
    const int n = snprintf(narrow, sizeof narrow, "%s/junk", home);
    if (n < 0 || static_cast<size_t>(n) >= sizeof narrow) return false;
    // Paths are UTF-8 on disk, whatever the host's locale.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (!utf8) return false;
    const locale_t previous = uselocale(utf8);
    const size_t units = mbstowcs(out, narrow, outUnits);
    uselocale(previous);
    return units != static_cast<size_t>(-1) && units < outUnits;
}

int lastErrorCode() { return errno != 0 ? errno : EIO; }

const int ErrorInvalidArgument = EINVAL;
const int ErrorPathTooLong = ENAMETOOLONG;
const int ErrorFileTooLarge = EFBIG;
const int ErrorFileExists = EEXIST;
const int ErrorFolderInUse = EWOULDBLOCK;

// ---- libraries ----

Library* libraryLoad(const char* fileName) {
    errno = 0;
    return static_cast<Library*>(dlopen(fileName, RTLD_NOW | RTLD_LOCAL));
}

void* librarySymbol(Library* library, int, const char* name) {
    errno = 0;
    return library ? dlsym(library, name) : nullptr;
}

void libraryFree(Library* library) {
    if (library) dlclose(library);
}

int libraryError() {
    // dlsym leaves errno alone: a missing symbol is "no such entry".
    return errno != 0 ? errno : ENOENT;
}

bool ownModuleDirectory(char* out, size_t outSize) {
    Dl_info info;
    if (outSize == 0 || !dladdr(reinterpret_cast<void*>(&ownModuleDirectory), &info) || !info.dli_fname)
        return false;
    const char* slash = strrchr(info.dli_fname, '/');
    if (!slash) return false;
    size_t len = static_cast<size_t>(slash - info.dli_fname);
    if (len + 1 > outSize) return false;
    memcpy(out, info.dli_fname, len);
    out[len] = '\0';
    return true;
}

// ---- host events ----

void setHostEvent(void* handle) {
    if (!handle) return;
    const int fd = static_cast<int>(reinterpret_cast<intptr_t>(handle));
    const uint64_t one = 1;
    ssize_t rc;
    do {
        rc = write(fd, &one, sizeof one);
    } while (rc < 0 && errno == EINTR);
}

} // namespace platform
} // namespace zvk
