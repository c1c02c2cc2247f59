// Helpers for the data file tests.
#pragma once

#include <string>

#include "support/test_support.h"

namespace zvk {
namespace test {

// Paths in the tests are ASCII.
inline std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A folder in which no file can be created: a read-only folder in `dir`, or, for the
// superuser, who may write into any folder whatever its mode, the system's sysfs.
std::string unwritableFolder(const TempDir& dir);

} // namespace test
} // namespace zvk
