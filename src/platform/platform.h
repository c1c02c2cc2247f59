// The operating-system services the driver uses, behind one small interface with a
// Win32 and a POSIX implementation. Nothing outside this folder includes a system
// header for threads, events, locks, clocks, debugger output or library loading.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstddef>

namespace zvk {
namespace platform {

// Results of the waits, with the Win32 values.
constexpr uint32_t WaitObject0 = 0;
constexpr uint32_t WaitTimeout = 0x102;
constexpr uint32_t WaitFailed = 0xFFFFFFFF;
constexpr uint32_t Infinite = 0xFFFFFFFF;

// Manual-reset event, unnamed, created unsignalled.
class Event {
public:
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // WaitObject0 when signalled, WaitTimeout after `ms` milliseconds (Infinite: never).
    uint32_t wait(uint32_t ms);
    // Waits for either event: WaitObject0 for `first`, WaitObject0 + 1 for `second`
    // (the first one wins when both are signalled), or WaitTimeout.
    static uint32_t waitAny(Event& first, Event& second, uint32_t ms);

private:
    void* native_;
};

// Recursive lock, like a Win32 critical section.
class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    void leave();

private:
    alignas(8) unsigned char storage_[64];
};

class Lock {
public:
    explicit Lock(CriticalSection& cs) : cs_(cs) { cs_.enter(); }
    ~Lock() { cs_.leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CriticalSection& cs_;
};

// A worker thread. The handle is owned by whoever created it and released with
// threadClose; closing does not stop the thread. `interrupt`, when given, becomes
// the thread's interrupt event (see interruptibleSleep); it must outlive the thread.
// A thread is never killed: one killed inside a lock of the C run-time library or
// the heap would leave that lock held for good, and the host with it.
struct Thread;
using ThreadRoutine = void (*)(void* arg);
Thread* threadCreate(ThreadRoutine routine, void* arg, Event* interrupt = nullptr); // null on failure
void threadSetTimeCritical(Thread* thread);   // a hint; failures are ignored
bool threadWait(Thread* thread, uint32_t ms); // true once the thread has ended
void threadClose(Thread* thread);

void sleepMs(uint32_t ms);
// Sleeps like sleepMs, but ends early once the calling thread's interrupt event is
// signalled, so that a long wait inside an instrument call does not hold up a stop
// request. Returns false when it ended early.
bool interruptibleSleep(uint32_t ms);

// Local wall-clock time as a Win32 FILETIME: 100-ns units since 1601-01-01 00:00.
uint64_t localFileTime();

// Debugger output. On Linux, where there is no debugger stream, lines go to a
// debug viewer of the same user (or root) listening on the abstract stream socket
// "zvkInstrument.debug", and nowhere without one; never to the host's stdout or
// stderr. Lines may be held until debugOutputFlush, so that one send carries many
// (on Win32 each line goes out at once).
void debugOutputA(const char* line);
void debugOutputW(const wchar_t* line);
void debugOutputFlush();
// Whether a line sent now could reach anyone: a sink is set, a debug viewer is
// listening or a debugger is attached. Cheap enough to ask before every line, so
// that lines nobody reads need not be formatted. A viewer that has just started
// may be noticed up to a second late.
bool debugOutputListened();
// Replaces both outputs with `sink`, which receives each line in UTF-8 (tests);
// null restores the system's output.
using DebugSink = void (*)(const char* utf8Line);
void setDebugSink(DebugSink sink);

// Wide text to the narrow encoding of files and the file system (UTF-8 on Linux,
// the ANSI code page on Windows). Returns false when `out` is too small; `out` is
// always terminated when outSize > 0.
bool wideToNarrow(const wchar_t* text, char* out, size_t outSize);

// File access with wide paths. A mode that writes ("w", "r+") opens only a regular
// file and never follows a symbolic link at the last component of `path`: in a
// folder that others may write to, a link planted under one of our names would
// otherwise make us overwrite a file it points to. Reading follows links.
FILE* openFile(const wchar_t* path, const char* mode);
// Creates `path` for reading and writing ("w+b") only where nothing exists under
// that name, not even a link; fails with ErrorFileExists otherwise.
FILE* createNewFile(const wchar_t* path);
// Like the run-time library's access test: mode 0 exists, 2 write, 4 read, 6 both.
bool accessible(const wchar_t* path, int mode);
// Seek from the start of a file, with 64-bit offsets on every platform.
bool seekFile(FILE* file, int64_t offset);
bool seekFileEnd(FILE* file);
int64_t tellFile(FILE* file); // -1 on failure
// Flushes the stream and then the system's buffers to the device, so that what was
// written survives a crash of the machine.
bool flushToDevice(FILE* file);
// Moves `from` over `to` in one step: readers see either the old or the new file.
// Both must lie in the same folder.
bool replaceFile(const wchar_t* from, const wchar_t* to);
// Makes the last replaceFile into the folder of `path` survive a crash of the
// machine (on Windows the move itself waits for that); best effort.
void flushFolderOf(const wchar_t* path);
bool removeFile(const wchar_t* path);
bool isDirectory(const wchar_t* path);

// A run's hold on its storage folder, so that a second run (of this process or of
// another) cannot write the same files meanwhile. Returns 0 and sets `held`, or
// the system's code (ErrorFolderInUse when another run holds the folder). The
// hold ends with unlockFolder, or with the process.
struct FolderLock;
int lockFolder(const wchar_t* folder, FolderLock** held);
void unlockFolder(FolderLock* held);

// The folder where a developer may ask for debug copies of intermediate results by
// creating it: "c:/junk" on Windows, "junk" in the user's home folder elsewhere
// (a folder of the user's own, never one relative to the host's working folder).
// False when it cannot be named in `outUnits` units.
bool debugCopyFolder(wchar_t* out, size_t outUnits);

// The operating system's code for the calling thread's last failure (errno; the
// thread's last-error value on Win32), or a general I/O failure when the system
// recorded none, so that a failure is never reported as 0.
int lastErrorCode();
// Codes of the same kind for failures the driver finds before asking the system.
extern const int ErrorInvalidArgument; // EINVAL; ERROR_INVALID_PARAMETER
extern const int ErrorPathTooLong;     // ENAMETOOLONG; ERROR_FILENAME_EXCED_RANGE
extern const int ErrorFileTooLarge;    // EFBIG; ERROR_FILE_TOO_LARGE
extern const int ErrorFileExists;      // EEXIST; ERROR_FILE_EXISTS
extern const int ErrorFolderInUse;     // EWOULDBLOCK; ERROR_SHARING_VIOLATION

#if defined(_WIN32)
constexpr char PathSeparator = '\\';
#else
constexpr char PathSeparator = '/';
#endif

// Run-time loading of a library, by full path or by file name (UTF-8). A file name
// is searched where the system searches by default, except that on Win32 neither
// the current folder nor PATH is searched. Symbols are looked up by ordinal on
// Win32 and by name elsewhere.
struct Library;
Library* libraryLoad(const char* path);
void* librarySymbol(Library* library, int ordinal, const char* name);
void libraryFree(Library* library);
// The system's code for why the last libraryLoad or librarySymbol of this thread
// failed (GetLastError on Win32, errno elsewhere); never 0.
int libraryError();
// Folder of the module that holds this code in UTF-8 (no trailing separator), for
// finding libraries that ship next to the driver; false when unknown or too long.
bool ownModuleDirectory(char* out, size_t outSize);

// Host event handles: a Win32 event, or on Linux an eventfd descriptor carried in
// the handle value. Null means none.
void setHostEvent(void* handle);

} // namespace platform
} // namespace zvk
