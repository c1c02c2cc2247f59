/*
 * Makes one scratch folder per process on first call, under TMPDIR or /tmp, and removes its whole
 * tree at exit; writes files of raw bytes, aborting if one cannot be opened; and turns the
 * fuzzer's bytes into integers, doubles and strings, each taking bytes from the front of the input
 * and reading zeros once it is used up.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include <ftw.h>
#include <unistd.h>

namespace zvk {
namespace fuzz {

namespace {
std::string folder;
void removeFolder() {
    // FTW_DEPTH visits a folder's contents before the folder itself, so remove() finds each folder
    // empty; FTW_PHYS removes links rather than following them.
    nftw(
        folder.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}
} // namespace

const std::string& scratchFolder() {
    if (folder.empty()) {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zvk-fuzz-XXXXXX";
        // mkdtemp rewrites the trailing XXXXXX in place, hence the writable buffer.
        if (!mkdtemp(&pattern[0])) abort();
        folder = pattern;
        atexit(removeFolder);
    }
    return folder;
}

void writeBytes(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size) fwrite(data, 1, size, f);
    fclose(f);
}

int Input::integer() {
    // In three of the eight cases a further sizeof(int) bytes are read.
    switch (byte() % 8) {
    case 0: return 0;
    case 1: return -1;
    case 2: return 1;
    case 3: return std::numeric_limits<int>::max();
    case 4: return std::numeric_limits<int>::min();
    case 5: return byte();
    default: return value<int>();
    }
}

double Input::real() {
    switch (byte() % 8) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return -std::numeric_limits<double>::infinity();
    case 3: return std::numeric_limits<double>::max();
    case 4: return std::numeric_limits<double>::denorm_min();
    // The byte read as signed: 200 gives -56.
    case 5: return static_cast<double>(static_cast<int8_t>(byte()));
    default: return value<double>();
    }
}

std::string Input::bytes(size_t max) {
    // Two bytes pick the length: with max 40 and a raw 100, 100 % 41 gives 18; the loop stops
    // sooner if the input ends.
    const size_t n = value<uint16_t>() % (max + 1);
    std::string s;
    for (size_t i = 0; i < n && !empty(); ++i) s.push_back(static_cast<char>(byte()));
    return s;
}

} // namespace fuzz
} // namespace zvk
