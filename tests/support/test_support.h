// Helpers shared by the tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace zvk {
namespace test {

// Captures the debugger output while alive.
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;
};

// A fresh empty folder under the system's temporary folder ($TMPDIR, else /tmp),
// removed with its contents afterwards. Throws when it cannot be created, failing
// the test, rather than leaving the path empty.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::wstring wpath() const { return std::wstring(path_.begin(), path_.end()); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A wide path for std::filesystem: UTF-16 on Windows, UTF-8 on Linux (whatever the
// C library's locale).
std::filesystem::path widePath(const std::wstring& path);

#ifndef _WIN32
// The abstract socket name the driver's debug output goes to in this process: one
// of its own, so that a second copy of the suite or a user's viewer does not meet it.
std::string debugSocketName();
#endif

// Whether this machine's own USB driver finds an FTDI device; tests that need none
// skip when it does.
bool ftdiDeviceAttached();

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Bytes of a multi-spectrum SPC file as the simulator reads it: a 512-byte header
// holding the point count at 4 and the scan count at 24, then per scan a 32-byte
// sub-header and the values as little-endian 32-bit floats.
std::string spcBytes(const std::vector<std::vector<float>>& scans);

} // namespace test
} // namespace zvk
