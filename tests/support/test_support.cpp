/*
 * Shared helpers for the tests. A debug-output capture routes the platform's debug sink into one
 * mutex-guarded list. Temporary folders get random names and are removed with their contents. A
 * per-process debug socket name is set before main. The rest are small file, path, device and
 * SPC-byte utilities.
 */
#include "support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "instrument/usb_driver.h"
#include "platform/platform.h"

namespace zvk {
namespace test {

namespace {
#ifndef _WIN32
// Set before main, so before the driver first looks for a viewer.
const bool debugSocketNamed = [] {
    // The process id keeps concurrent runs of the suite on distinct sockets; setenv overwrites any
    // name inherited from the environment.
    const std::string name = "zvkInstrument.debug.test-" + std::to_string(getpid());
    return setenv("ZVK_DEBUG_SOCKET", name.c_str(), 1) == 0;
}();
#endif

std::mutex captureMutex;
std::vector<std::string> captured;

// Called from whichever thread writes debug output, hence the lock shared with the DebugCapture
// methods.
void captureLine(const char* line) {
    std::lock_guard<std::mutex> lock(captureMutex);
    captured.emplace_back(line);
}
} // namespace

DebugCapture::DebugCapture() {
    std::lock_guard<std::mutex> lock(captureMutex);
    // Clearing here makes each capture start empty; the destructor only detaches the sink, so old
    // lines stay until the next capture.
    captured.clear();
    platform::setDebugSink(&captureLine);
}

DebugCapture::~DebugCapture() { platform::setDebugSink(nullptr); }

std::vector<std::string> DebugCapture::lines() const {
    std::lock_guard<std::mutex> lock(captureMutex);
    // Returns a copy, so callers can scan it while other threads keep appending.
    return captured;
}

bool DebugCapture::contains(const std::string& text) const {
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TempDir::TempDir() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    std::random_device random;
    // create_directory returns false without an error when the name already exists, so a collision
    // tries another random name. A real error, including a failed temp_directory_path, ends the
    // loop and is thrown.
    for (int attempt = 0; attempt < 100 && !error; ++attempt) {
        char name[32];
        snprintf(name, sizeof name, "zvk-test-%08x", static_cast<unsigned>(random()));
        if (std::filesystem::create_directory(base / name, error)) {
            // generic_string uses forward slashes, matching the '/' that file() appends.
            path_ = (base / name).generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + base.generic_string() + ": " + error.message());
}

TempDir::~TempDir() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing when removal fails.
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::filesystem::path widePath(const std::wstring& path) {
#ifdef _WIN32
    return std::filesystem::path(path);
#else
    // Room for four bytes per wide character plus the terminator.
    std::vector<char> narrow(4 * path.size() + 1);
    platform::wideToNarrow(path.c_str(), narrow.data(), narrow.size());
    return std::filesystem::path(narrow.data());
#endif
}

#ifndef _WIN32
std::string debugSocketName() {
    const char* name = getenv("ZVK_DEBUG_SOCKET");
    return debugSocketNamed && name ? name : "";
}
#endif

bool ftdiDeviceAttached() {
    void* handle = nullptr;
    // Opens device 0 only to learn whether it is there, and closes it at once.
    if (systemUsbDriver().open(0, &handle) != FT_OK) return false;
    systemUsbDriver().close(handle);
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // A file that cannot be opened yields an empty string.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string spcBytes(const std::vector<std::vector<float>>& scans) {
    std::string bytes(512, '\0');
    auto putU32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The point count comes from the first scan alone, and is 0 when there are no scans. Two
    // 3-point scans give 512 + 2 * (32 + 12) = 600 bytes.
    putU32(4, scans.empty() ? 0 : static_cast<uint32_t>(scans[0].size()));
    putU32(24, static_cast<uint32_t>(scans.size()));
    for (const std::vector<float>& scan : scans) {
        bytes.append(32, '\0');
        for (float v : scan) {
            char raw[4];
            memcpy(raw, &v, 4);
            bytes.append(raw, 4);
        }
    }
    return bytes;
}

} // namespace test
} // namespace zvk
