// The driver's trace: one line per call, to the debugger output and to
// "zvkDLL.log" in the storage folder.
//
// Format strings are printf-style. In wide formats use %ls for wide strings (the
// one spelling that the Windows and the C library runtimes read alike); never pass
// host text as the format itself.
#pragma once

#include <cwchar>

namespace zvk {

#if defined(__GNUC__) && !defined(_WIN32)
#define ZVK_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZVK_PRINTF_LIKE(fmt, args)
#endif

// Longest line, without the line end; longer messages are cut.
constexpr int MaxLogLineChars = 1022;

// Both return the number of characters formatted; 0 when nobody would read the
// line (no log file, no debug viewer), which is then not formatted at all.
int debugPrint(const wchar_t* format, ...);
int debugPrintA(const char* format, ...) ZVK_PRINTF_LIKE(1, 2);

// Closes the current log file and, unless `folder` is null, starts an empty
// "zvkDLL.log" in it. A log file that cannot be created is not an error: lines
// still reach the debugger output.
void openLogFile(const wchar_t* folder);

} // namespace zvk
