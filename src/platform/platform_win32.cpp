// Win32 implementation of the platform layer.
#include "platform/platform.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <new>

namespace zvk {
namespace platform {

namespace {
std::atomic<DebugSink> debugSink{nullptr};
}

// ---- events ----

Event::Event() : native_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

Event::~Event() {
    if (native_) CloseHandle(native_);
}

void Event::set() { SetEvent(native_); }

void Event::reset() { ResetEvent(native_); }

uint32_t Event::wait(uint32_t ms) { return WaitForSingleObject(native_, ms); }

uint32_t Event::waitAny(Event& first, Event& second, uint32_t ms) {
    HANDLE handles[2] = {first.native_, second.native_};
    return WaitForMultipleObjects(2, handles, FALSE, ms);
}

// ---- threads ----

// Shared by the creator's handle and the running thread; whichever lets go last
// frees it, so closing the handle of a running thread is safe.
struct Thread {
    HANDLE handle;
    ThreadRoutine routine;
    void* arg;
    Event* interrupt;
    std::atomic<int> refs{2};
};

// Slot holding the record of the calling thread when threadCreate made it.
static DWORD currentThreadSlot() {
    static const DWORD slot = TlsAlloc();
    return slot;
}

static Thread* currentThread() {
    // TlsGetValue clears the thread's last error, which a caller may still want.
    const DWORD lastError = GetLastError();
    Thread* t = static_cast<Thread*>(TlsGetValue(currentThreadSlot()));
    SetLastError(lastError);
    return t;
}

static void releaseThread(Thread* t) {
    if (t->refs.fetch_sub(1) == 1) {
        CloseHandle(t->handle);
        delete t;
    }
}

static DWORD WINAPI threadTrampoline(LPVOID p) {
    Thread* t = static_cast<Thread*>(p);
    TlsSetValue(currentThreadSlot(), t);
    t->routine(t->arg);
    TlsSetValue(currentThreadSlot(), nullptr);
    releaseThread(t);
    return 0;
}

Thread* threadCreate(ThreadRoutine routine, void* arg, Event* interrupt) {
    Thread* t = new (std::nothrow) Thread;
    if (!t) return nullptr;
    t->routine = routine;
    t->arg = arg;
    t->interrupt = interrupt;
    // Suspended until the record is complete, so the thread never sees a null handle.
    t->handle = CreateThread(nullptr, 0, threadTrampoline, t, CREATE_SUSPENDED, nullptr);
    if (!t->handle) {
        delete t;
        return nullptr;
    }
    ResumeThread(t->handle);
    return t;
}

void threadSetTimeCritical(Thread* thread) { SetThreadPriority(thread->handle, THREAD_PRIORITY_TIME_CRITICAL); }

bool threadWait(Thread* thread, uint32_t ms) { return WaitForSingleObject(thread->handle, ms) == WAIT_OBJECT_0; }

void threadClose(Thread* thread) {
    if (thread) releaseThread(thread);
}

void sleepMs(uint32_t ms) { Sleep(ms); }

bool interruptibleSleep(uint32_t ms) {
    Thread* t = currentThread();
    if (!t || !t->interrupt) {
        Sleep(ms);
        return true;
    }
    return t->interrupt->wait(ms) != WaitObject0;
}

// ---- critical sections ----

static_assert(sizeof(CRITICAL_SECTION) <= 64, "critical section storage too small");

CriticalSection::CriticalSection() { InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

CriticalSection::~CriticalSection() { DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

void CriticalSection::enter() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

void CriticalSection::leave() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

// ---- clock ----

uint64_t localFileTime() {
    FILETIME utc, local;
    GetSystemTimeAsFileTime(&utc);
    FileTimeToLocalFileTime(&utc, &local);
    return (static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime;
}

// ---- debugger output ----

void setDebugSink(DebugSink sink) { debugSink = sink; }

void debugOutputA(const char* line) {
    if (DebugSink sink = debugSink.load()) {
        sink(line);
        return;
    }
    OutputDebugStringA(line);
}

void debugOutputFlush() {}

// OutputDebugString reaches an attached debugger or a viewer such as DebugView,
// which announces itself with the DBWIN_BUFFER_READY event; the event is looked
// for at most once a second.
bool debugOutputListened() {
    if (debugSink.load() || IsDebuggerPresent()) return true;
    static std::atomic<DWORD> nextLook{0};
    static std::atomic<bool> viewer{false};
    const DWORD now = GetTickCount(); // wraps every 49 days: compared by difference
    if (static_cast<LONG>(now - nextLook.load(std::memory_order_relaxed)) >= 0) {
        nextLook.store(now + 1000, std::memory_order_relaxed);
        HANDLE ready = OpenEventW(SYNCHRONIZE, FALSE, L"DBWIN_BUFFER_READY");
        viewer.store(ready != nullptr, std::memory_order_relaxed);
        if (ready) CloseHandle(ready);
    }
    return viewer.load(std::memory_order_relaxed);
}

void debugOutputW(const wchar_t* line) {
    if (DebugSink sink = debugSink.load()) {
        char narrow[4 * 1024 + 1];
        WideCharToMultiByte(CP_UTF8, 0, line, -1, narrow, sizeof narrow, nullptr, nullptr);
        narrow[sizeof narrow - 1] = '\0';
        sink(narrow);
        return;
    }
    OutputDebugStringW(line);
}

bool wideToNarrow(const wchar_t* text, char* out, size_t outSize) {
    if (outSize == 0) return false;
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, static_cast<int>(outSize), nullptr, nullptr);
    if (n == 0) {
        out[outSize - 1] = '\0';
        return false;
    }
    return true;
}

// ---- files ----

namespace {

// The stream of `mode` over an open handle; the handle is closed on failure.
FILE* streamOf(HANDLE handle, const char* mode) {
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), strchr(mode, 't') ? _O_TEXT : _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    FILE* file = _fdopen(fd, mode);
    if (!file) {
        _close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return file;
}

} // namespace

FILE* openFile(const wchar_t* path, const char* mode) {
    if (!path) return nullptr;
    const bool update = strchr(mode, '+') != nullptr;
    if (mode[0] == 'r' && !update) {
        wchar_t wmode[8] = {};
        for (int i = 0; i < 7 && mode[i]; ++i) wmode[i] = static_cast<wchar_t>(mode[i]);
        return _wfopen(path, wmode);
    }
    if (mode[0] != 'r' && mode[0] != 'w') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The link itself is opened, never what it points to, and then refused.
    HANDLE handle = CreateFileW(path, GENERIC_WRITE | (update || mode[0] == 'r' ? GENERIC_READ : 0),
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, mode[0] == 'r' ? OPEN_EXISTING : OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    DWORD error = 0;
    if (!GetFileInformationByHandle(handle, &info))
        error = GetLastError();
    else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
             GetFileType(handle) != FILE_TYPE_DISK)
        error = ERROR_INVALID_PARAMETER;
    else if (mode[0] == 'w' && !SetEndOfFile(handle))
        error = GetLastError();
    if (error != 0) {
        CloseHandle(handle);
        SetLastError(error);
        return nullptr;
    }
    return streamOf(handle, mode);
}

FILE* createNewFile(const wchar_t* path) {
    if (!path) return nullptr;
    return streamOf(CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr),
                    "w+b");
}

bool accessible(const wchar_t* path, int mode) { return path && _waccess(path, mode) == 0; }

bool seekFile(FILE* file, int64_t offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

bool seekFileEnd(FILE* file) { return _fseeki64(file, 0, SEEK_END) == 0; }

int64_t tellFile(FILE* file) { return _ftelli64(file); }

bool flushToDevice(FILE* file) {
    return fflush(file) == 0 && FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))));
}

bool replaceFile(const wchar_t* from, const wchar_t* to) {
    return from && to && MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

void flushFolderOf(const wchar_t*) {} // MOVEFILE_WRITE_THROUGH

bool removeFile(const wchar_t* path) { return path && DeleteFileW(path); }

bool isDirectory(const wchar_t* path) {
    const DWORD attributes = path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A lock file that no one else may open while it is held, removed when the holder
// lets go or ends.
struct FolderLock {
    HANDLE handle;
};

int lockFolder(const wchar_t* folder, FolderLock** held) {
    *held = nullptr;
    wchar_t path[1024]; // storage folders hold at most 518 characters
    const int n = folder ? _snwprintf(path, sizeof path / sizeof path[0], L"%ls/zvkInstrument.lock", folder) : -1;
    if (n < 0 || static_cast<size_t>(n) >= sizeof path / sizeof path[0]) return ErrorPathTooLong;
    const HANDLE handle = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastErrorCode();
    *held = new (std::nothrow) FolderLock{handle};
    if (*held) return 0;
    CloseHandle(handle);
    return ERROR_NOT_ENOUGH_MEMORY;
}

void unlockFolder(FolderLock* held) {
    if (!held) return;
    CloseHandle(held->handle);
    delete held;
}

bool debugCopyFolder(wchar_t* out, size_t outUnits) {
    const wchar_t folder[] = L"c:/junk";
    if (outUnits < sizeof folder / sizeof folder[0]) return false;
    wcscpy(out, folder);
    return true;
}

int lastErrorCode() {
    const DWORD code = GetLastError();
    return code != 0 ? static_cast<int>(code) : ERROR_GEN_FAILURE;
}

const int ErrorInvalidArgument = ERROR_INVALID_PARAMETER;
const int ErrorPathTooLong = ERROR_FILENAME_EXCED_RANGE;
const int ErrorFileTooLarge = ERROR_FILE_TOO_LARGE;
const int ErrorFileExists = ERROR_FILE_EXISTS;
const int ErrorFolderInUse = ERROR_SHARING_VIOLATION;

// ---- libraries ----

// Ordinal look-ups cannot tell a wrong library from the right one (kernel32 has an
// ordinal 1 too), so a bare name is searched only where the system and the host
// application keep theirs: the application's folder, the system folder and the
// folders added with AddDllDirectory; never the current folder or PATH.
Library* libraryLoad(const char* path) {
    wchar_t wide[32 * 1024];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 32 * 1024) == 0) return nullptr;
    return reinterpret_cast<Library*>(LoadLibraryExW(wide, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS));
}

void* librarySymbol(Library* library, int ordinal, const char*) {
    if (!library) return nullptr;
    return reinterpret_cast<void*>(
        GetProcAddress(reinterpret_cast<HMODULE>(library), MAKEINTRESOURCEA(static_cast<WORD>(ordinal))));
}

void libraryFree(Library* library) {
    if (library) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

int libraryError() {
    const DWORD code = GetLastError();
    return code != 0 ? static_cast<int>(code) : ERROR_MOD_NOT_FOUND;
}

bool ownModuleDirectory(char* out, size_t outSize) {
    HMODULE self = nullptr;
    if (outSize == 0 ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ownModuleDirectory), &self))
        return false;
    wchar_t path[32 * 1024];
    DWORD n = GetModuleFileNameW(self, path, 32 * 1024);
    if (n == 0 || n >= 32 * 1024) return false;
    wchar_t* slash = wcsrchr(path, L'\\');
    if (!slash) return false;
    *slash = L'\0';
    return WideCharToMultiByte(CP_UTF8, 0, path, -1, out, static_cast<int>(outSize), nullptr, nullptr) != 0;
}

// ---- host events ----

void setHostEvent(void* handle) {
    if (handle) SetEvent(handle);
}

} // namespace platform
} // namespace zvk
