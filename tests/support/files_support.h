// Helpers for the data file tests.
#pragma once

#include <cerrno>
#include <string>

#include "support/test_support.h"

namespace zvk {
namespace test {

// Paths in the tests are ASCII.
inline std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The system's codes for failures the tests cause: errno values on Linux, Win32
// error codes on Windows.
#ifdef _WIN32
constexpr int NotFound = 3;     // ERROR_PATH_NOT_FOUND
constexpr int NotAFolder = 3;   // ERROR_PATH_NOT_FOUND
constexpr int AccessDenied = 5; // ERROR_ACCESS_DENIED
#else
constexpr int NotFound = ENOENT;
constexpr int NotAFolder = ENOTDIR;
constexpr int AccessDenied = EACCES;
#endif

// A folder in which no file can be created: a read-only folder in `dir`, or, for the
// superuser, who may write into any folder whatever its mode, the system's sysfs.
std::string unwritableFolder(const TempDir& dir);

// Our own reading of an SPC file as the driver writes it (one spectrum, or several
// with their subheaders, and the log block at the end): the subfile count, or -1
// with the reason in `why` when the file is not whole.
int wholeSubfiles(const std::string& bytes, std::string& why);

} // namespace test
} // namespace zvk
