#include "support/files_support.h"

#include <filesystem>

#ifndef _WIN32
#include <unistd.h>
#endif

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

} // namespace test
} // namespace zvk
