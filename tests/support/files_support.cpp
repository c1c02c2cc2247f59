#include "support/files_support.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zvk {
namespace test {

std::string unwritableFolder(const TempDir& dir) {
    if (geteuid() == 0) return "/sys";
    const std::string path = dir.file("read-only");
    mkdir(path.c_str(), 0555);
    return path;
}

} // namespace test
} // namespace zvk
