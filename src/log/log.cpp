#include "log/log.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "common/driver_codes.h"
#include "common/storage_path.h"
#include "platform/platform.h"

namespace zvk {

namespace {

const wchar_t LogFileName[] = L"zvkDLL.log";

// Lines of a batch wait in the stream's buffer; this thread's batches, nested.
thread_local int batchDepth = 0;
// A scan on the USB link traces some 40 KB: one write for most scans.
constexpr size_t LogBufferBytes = 64 * 1024;

// A paced batch is written once the last write is this old.
constexpr int64_t PacedFlushMs = 10;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Control characters from host text (a CR LF in a title) would start lines of their
// own: they are written as escapes, the line still cut at its length limit and never
// inside an escape. Returns the new length; `line` holds MaxLogLineChars + 1.
size_t escapedWidth(unsigned c, bool wide) {
    if (c == '\r' || c == '\n' || c == '\t') return 2;
    return c < 0x20 || c == 0x7F || (wide && c >= 0x80 && c < 0xA0) ? 4 : 1;
}

template <typename Char>
size_t escapeControls(Char* line, size_t len) {
    constexpr bool wide = sizeof(Char) > 1;
    size_t width = 0, keep = 0;
    for (; keep < len; ++keep) {
        const size_t w = escapedWidth(static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(line[keep])), wide);
        if (width + w > static_cast<size_t>(MaxLogLineChars)) break;
        width += w;
    }
    if (width == len) return len; // nothing to escape: the common case
    static const char hex[] = "0123456789ABCDEF";
    for (size_t i = keep, at = width; i-- > 0;) {
        const unsigned c = static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(line[i]));
        switch (escapedWidth(c, wide)) {
        case 1: line[--at] = line[i]; break;
        case 2:
            line[--at] = static_cast<Char>(c == '\r' ? 'r' : c == '\n' ? 'n' : 't');
            line[--at] = '\\';
            break;
        default:
            line[--at] = static_cast<Char>(hex[c & 0xF]);
            line[--at] = static_cast<Char>(hex[(c >> 4) & 0xF]);
            line[--at] = 'x';
            line[--at] = '\\';
        }
    }
    return width;
}

} // namespace

Log::~Log() { open(nullptr); }

int Log::readers() const {
    return (platform::debugOutputListened() ? ToOutput : 0) | (fileOpen_.load(std::memory_order_relaxed) ? ToFile : 0);
}

void Log::writeToFile(const char* line) {
    platform::Lock lock(lock_);
    if (!file_) return;
    fputs(line, file_);
}

bool Log::flushDue() const { return nowMs() - lastFlushMs_.load(std::memory_order_relaxed) >= PacedFlushMs; }

void Log::flushLines() {
    lastFlushMs_.store(nowMs(), std::memory_order_relaxed);
    {
        platform::Lock lock(lock_);
        if (file_) fflush(file_);
    }
    platform::debugOutputFlush();
}

__attribute__((noinline)) int Log::writeWide(int to, const wchar_t* format, va_list args) {
    wchar_t line[MaxLogLineChars + 2];
    va_list again;
    va_copy(again, args);
    int n = vswprintf(line, MaxLogLineChars + 1, format, args);
    if (n < 0) {
        // A cut-off or failed wide text is left unterminated, its end undefined: format
        // it again over zeros. Zeroing every line first cost more than its formatting.
        wmemset(line, L'\0', MaxLogLineChars + 2);
        n = vswprintf(line, MaxLogLineChars + 1, format, again);
    }
    va_end(again);
    line[MaxLogLineChars] = L'\0';
    const size_t len = escapeControls(line, wcslen(line));
    line[len] = L'\n';
    line[len + 1] = L'\0';
    if (to & ToOutput) platform::debugOutputW(line);
    if (to & ToFile) {
        char narrow[4 * (MaxLogLineChars + 1) + 1];
        platform::wideToNarrow(line, narrow, sizeof narrow);
        writeToFile(narrow);
    }
    if (batchDepth == 0) flushLines();
    return n;
}

__attribute__((noinline)) int Log::writeNarrow(int to, const char* format, va_list args) {
    char line[MaxLogLineChars + 2];
    int n = vsnprintf(line, MaxLogLineChars + 1, format, args);
    if (n < 0) line[0] = '\0';
    const size_t len = escapeControls(line, strlen(line));
    line[len] = '\n';
    line[len + 1] = '\0';
    if (to & ToOutput) platform::debugOutputA(line);
    if (to & ToFile) writeToFile(line);
    if (batchDepth == 0) flushLines();
    return n;
}

bool traceWanted(const Log& log) { return log.readers() != 0; }

LogBatch::LogBatch(Log& log, Flush flush) : log_(log), flush_(flush) { ++batchDepth; }

LogBatch::~LogBatch() {
    if (--batchDepth == 0 && (flush_ == AtEnd || log_.flushDue())) log_.flushLines();
}

TraceText::TraceText(const char* text) {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
    size_t n = 0;
    while (*p && n + 4 <= static_cast<size_t>(MaxLogLineChars)) {
        // The length of a well-formed UTF-8 sequence starting here, 0 if none.
        const unsigned c = *p;
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        uint32_t code = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                len = 0;
                break;
            }
            code = (code << 6) | (p[i] & 0x3F);
        }
        const bool overlong = (len == 3 && code < 0x800) || (len == 4 && (code < 0x10000 || code > 0x10FFFF));
        if (len == 0 || overlong || (code >= 0xD800 && code <= 0xDFFF)) {
            text_[n++] = L'\\';
            text_[n++] = L'x';
            text_[n++] = hex[c >> 4];
            text_[n++] = hex[c & 0xF];
            ++p;
            continue;
        }
        if (sizeof(wchar_t) == 2 && code > 0xFFFF) { // UTF-16: a surrogate pair
            text_[n++] = static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
            code = 0xDC00 + (code & 0x3FF);
        }
        text_[n++] = static_cast<wchar_t>(code);
        p += len;
    }
    text_[n] = L'\0';
}

// A line that neither a log file nor a debug viewer would receive is not formatted:
// the worker traces several hundred lines a scan, and formatting is their whole cost.
int debugPrint(Log& log, const wchar_t* format, ...) {
    const int to = log.readers();
    if (!to) return 0;
    va_list args;
    va_start(args, format);
    const int n = log.writeWide(to, format, args);
    va_end(args);
    return n;
}

int debugPrintA(Log& log, const char* format, ...) {
    const int to = log.readers();
    if (!to) return 0;
    va_list args;
    va_start(args, format);
    const int n = log.writeNarrow(to, format, args);
    va_end(args);
    return n;
}

void traceFailure(Log& log, const char* what, int code, const char* causeFormat, ...) {
    if (!traceWanted(log)) return;
    char cause[MaxLogLineChars + 1] = "";
    if (causeFormat) {
        va_list args;
        va_start(args, causeFormat);
        vsnprintf(cause, sizeof cause, causeFormat, args);
        va_end(args);
    }
    debugPrintA(log, "%s FAIL; error= %d %s%s%s", what, code, errorName(code), causeFormat ? "; " : "", cause);
}

void Log::open(const wchar_t* folder) {
    // Held across the whole swap: the old stream is flushed and closed before the
    // new file is created (the same folder set again truncates a finished file), and
    // no writer ever sees a closed stream.
    platform::Lock lock(lock_);
    if (file_) {
        fclose(file_);
        file_ = nullptr;
        fileOpen_ = false;
    }
    if (!folder) return;
    // A folder too long for the path buffer gets no log file rather than one in a
    // cut-off, different folder.
    const StoragePath path = storagePath(folder, LogFileName);
    if (path.text[0]) file_ = platform::openFile(path.c_str(), "wt");
    if (file_) setvbuf(file_, nullptr, _IOFBF, LogBufferBytes);
    fileOpen_ = file_ != nullptr;
}

} // namespace zvk
