#include "support/files_support.h"

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "support/byte_image.h"

namespace zvk {
namespace test {

std::string unwritableFolder(const TempDir& dir) {
#ifdef _WIN32
    // Under wine, which runs the Windows tests as whatever user runs them, that user
    // may be the superuser: Linux's sysfs is the one folder refused to everyone.
    (void)dir;
    return "Z:/sys";
#else
    if (geteuid() == 0) return "/sys";
    const std::string path = dir.file("read-only");
    std::filesystem::create_directory(path);
    std::filesystem::permissions(path, std::filesystem::perms(0555));
    return path;
#endif
}

int wholeSubfiles(const std::string& bytes, std::string& why) {
    if (bytes.size() < 512 || bytes[1] != 0x4B) return why = "no header", -1;
    const uint32_t subfiles = u32At(bytes, 24);
    const uint32_t logOffset = u32At(bytes, 248);
    size_t at = 512;
    if (bytes[0] == 0) { // one spectrum
        if (subfiles != 1) return why = "single spectrum with a count other than 1", -1;
        at += 32 + 4 * static_cast<size_t>(u32At(bytes, 4));
    } else {
        for (uint32_t k = 0; k < subfiles; ++k) {
            if (at + 32 > bytes.size() || u16At(bytes, at + 2) != k) return why = "subfile header", -1;
            at += 32 + 4 * static_cast<size_t>(u32At(bytes, at + 16));
        }
    }
    if (at > bytes.size()) return why = "cut short", -1;
    if (logOffset == 0) return static_cast<int>(subfiles);
    if (logOffset < at || logOffset + 64 > bytes.size() || logOffset + u32At(bytes, logOffset) != bytes.size())
        return why = "log block", -1;
    return static_cast<int>(subfiles);
}

} // namespace test
} // namespace zvk
