#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"

namespace zvk {

namespace {

constexpr size_t PathUnits = 520;
const wchar_t LogFileName[] = L"zvkDLL.log";

// The stream is swapped by openLogFile while other threads may be writing a line;
// the lock makes each write see either the old stream or the new one, never a
// closed one. It is held only for one line's write.
platform::CriticalSection& logLock() {
    // Never destroyed: a worker thread still finishing while the process exits may
    // log after static destruction has begun.
    static platform::CriticalSection* cs = new platform::CriticalSection;
    return *cs;
}
FILE* logFile = nullptr;
// Whether logFile is open, for the check before each line without the lock.
std::atomic<bool> logFileOpen{false};

// Each line is handed to the system at once, so that a crash loses nothing already
// traced.
void writeToFile(const char* line) {
    platform::Lock lock(logLock());
    if (!logFile) return;
    fputs(line, logFile);
    fflush(logFile);
}

// Where a line goes: a bit for the debugger output, one for the log file.
enum Readers { ToOutput = 1, ToFile = 2 };

int readers() {
    return (platform::debugOutputListened() ? ToOutput : 0) | (logFileOpen.load(std::memory_order_relaxed) ? ToFile : 0);
}

// The formatting, apart from the checks before it: its buffers make a large stack
// frame, which costs even a call that returns at once.
__attribute__((noinline)) int writeWide(int to, const wchar_t* format, va_list args) {
    // Zeroed first: the C library leaves a cut-off wide text unterminated.
    wchar_t line[MaxLogLineChars + 2] = {};
    int n = vswprintf(line, MaxLogLineChars + 1, format, args);
    line[MaxLogLineChars] = L'\0';
    size_t len = wcslen(line);
    line[len] = L'\n';
    line[len + 1] = L'\0';
    if (to & ToOutput) platform::debugOutputW(line);
    if (to & ToFile) {
        char narrow[4 * (MaxLogLineChars + 1) + 1];
        platform::wideToNarrow(line, narrow, sizeof narrow);
        writeToFile(narrow);
    }
    return n;
}

__attribute__((noinline)) int writeNarrow(int to, const char* format, va_list args) {
    char line[MaxLogLineChars + 2];
    int n = vsnprintf(line, MaxLogLineChars + 1, format, args);
    if (n < 0) line[0] = '\0';
    size_t len = strlen(line);
    line[len] = '\n';
    line[len + 1] = '\0';
    if (to & ToOutput) platform::debugOutputA(line);
    if (to & ToFile) writeToFile(line);
    return n;
}

} // namespace

// A line that neither a log file nor a debug viewer would receive is not formatted:
// the worker traces several hundred lines a scan, and formatting is their whole cost.
int debugPrint(const wchar_t* format, ...) {
    const int to = readers();
    if (!to) return 0;
    va_list args;
    va_start(args, format);
    const int n = writeWide(to, format, args);
    va_end(args);
    return n;
}

int debugPrintA(const char* format, ...) {
    const int to = readers();
    if (!to) return 0;
    va_list args;
    va_start(args, format);
    const int n = writeNarrow(to, format, args);
    va_end(args);
    return n;
}

void openLogFile(const wchar_t* folder) {
    // Held across the whole swap: the old stream is flushed and closed before the
    // new file is created (the same folder set again truncates a finished file), and
    // no writer ever sees a closed stream.
    platform::Lock lock(logLock());
    if (logFile) {
        fclose(logFile);
        logFile = nullptr;
        logFileOpen = false;
    }
    if (!folder) return;
    wchar_t path[PathUnits];
    // A folder too long for the path buffer gets no log file rather than one in a
    // cut-off, different folder.
    int n = swprintf(path, PathUnits, L"%ls/%ls", folder, LogFileName);
    if (n > 0 && static_cast<size_t>(n) < PathUnits) logFile = platform::openFile(path, "wt");
    logFileOpen = logFile != nullptr;
}

} // namespace zvk
