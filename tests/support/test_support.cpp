#include "support/test_support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <ftw.h>
#include <unistd.h>

#include "instrument/usb_driver.h"
#include "platform/platform.h"

namespace zvk {
namespace test {

namespace {
// Set before main, so before the driver first looks for a viewer.
const bool debugSocketNamed = [] {
    const std::string name = "zvkInstrument.debug.test-" + std::to_string(getpid());
    return setenv("ZVK_DEBUG_SOCKET", name.c_str(), 1) == 0;
}();

std::mutex captureMutex;
std::vector<std::string> captured;

void captureLine(const char* line) {
    std::lock_guard<std::mutex> lock(captureMutex);
    captured.emplace_back(line);
}
} // namespace

DebugCapture::DebugCapture() {
    std::lock_guard<std::mutex> lock(captureMutex);
    captured.clear();
    platform::setDebugSink(&captureLine);
}

DebugCapture::~DebugCapture() { platform::setDebugSink(nullptr); }

std::vector<std::string> DebugCapture::lines() const {
    std::lock_guard<std::mutex> lock(captureMutex);
    return captured;
}

bool DebugCapture::contains(const std::string& text) const {
    for (const std::string& line : lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zvk-test-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("cannot create a temporary folder " + pattern + ": " + strerror(errno));
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string debugSocketName() {
    const char* name = getenv("ZVK_DEBUG_SOCKET");
    return debugSocketNamed && name ? name : "";
}

bool ftdiDeviceAttached() {
    void* handle = nullptr;
    if (systemUsbDriver().open(0, &handle) != FT_OK) return false;
    systemUsbDriver().close(handle);
    return true;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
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
