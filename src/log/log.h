// The driver's trace: one line per call, to the debugger output and to
// "zvkDLL.log" in the storage folder.
//
// Format strings are printf-style. In wide formats use %ls for wide strings (the
// one spelling that the Windows and the C library runtimes read alike); never pass
// host text as the format itself.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform/platform.h"

namespace zvk {

#if defined(__GNUC__) && !defined(_WIN32)
#define ZVK_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZVK_PRINTF_LIKE(fmt, args)
#endif

// Longest line, without the line end; longer messages are cut.
constexpr int MaxLogLineChars = 1022;

// A driver's log: its "zvkDLL.log" and what writing it needs. The debugger output
// beside it is the system's, one for the process.
class Log {
public:
    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Closes the current log file and, unless `folder` is null, starts an empty
    // "zvkDLL.log" in it. A log file that cannot be created is not an error: lines
    // still reach the debugger output.
    void open(const wchar_t* folder);

private:
    friend int debugPrint(Log&, const wchar_t*, ...);
    friend int debugPrintA(Log&, const char*, ...);
    friend bool traceWanted(const Log&);
    friend class LogBatch;

    // Where a line goes now: a bit for the debugger output, one for the log file.
    enum Readers { ToOutput = 1, ToFile = 2 };
    int readers() const;
    // The formatting, apart from the checks before it: its buffers make a large
    // stack frame, which costs even a call that returns at once.
    int writeWide(int to, const wchar_t* format, va_list args);
    int writeNarrow(int to, const char* format, va_list args);
    void writeToFile(const char* line);
    bool flushDue() const;
    // Hands what this and other threads have traced to the system.
    void flushLines();

    // The stream is swapped by open while other threads may be writing a line; the
    // lock makes each write see either the old stream or the new one, never a
    // closed one. It is held for one line's copy into the stream's buffer, or one
    // flush.
    platform::CriticalSection lock_;
    FILE* file_ = nullptr;
    // Whether file_ is open, for the check before each line without the lock.
    std::atomic<bool> fileOpen_{false};
    // When lines were last handed to the system, for paced batches.
    std::atomic<int64_t> lastFlushMs_{0};
};

// Both return the number of characters formatted; 0 when nobody would read the
// line (no log file, no debug viewer), which is then not formatted at all.
int debugPrint(Log& log, const wchar_t* format, ...);
int debugPrintA(Log& log, const char* format, ...) ZVK_PRINTF_LIKE(2, 3);

// Traces a failure that reaches the host as `code`, in one line: "<what> FAIL;
// error= <code> <name>" (errorName), then, unless `causeFormat` is null, "; " and
// the cause with the lower code it came from (the transform library's, the
// instrument's, the system's), formatted printf-style.
void traceFailure(Log& log, const char* what, int code, const char* causeFormat, ...) ZVK_PRINTF_LIKE(4, 5);

// Whether a line traced now would be written anywhere: for a trace argument that
// costs work of its own to compute.
bool traceWanted(const Log& log);

// Lines this thread traces while a batch lives are written together when the
// outermost batch ends (and whenever the buffer fills): one write for many lines
// instead of one per line. A Paced batch is written at its end only when the last
// write is some milliseconds old (the worker's scans: at thousands a second, one
// write each would be their largest cost); the next batch that ends, or any line
// traced outside a batch, writes what waits. A process killed meanwhile loses at
// most those milliseconds and the operation in progress. A thread batches one log
// at a time.
class LogBatch {
public:
    enum Flush { AtEnd, Paced };
    explicit LogBatch(Log& log, Flush flush = AtEnd);
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

private:
    Log& log_;
    Flush flush_;
};

// A narrow host text (a title, any bytes) for a wide line's %ls: UTF-8 as it reads,
// any other byte above 0x7F as "\xHH". Host text must not go through %hs, which
// ends the line at the first byte the C library cannot convert.
class TraceText {
public:
    explicit TraceText(const char* text);
    const wchar_t* c_str() const { return text_; }

private:
    wchar_t text_[MaxLogLineChars + 1];
};

} // namespace zvk
