#include "files/atomic_write.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <string>

#include "platform/platform.h"

namespace zvk {

namespace {

// Six characters that others cannot guess, so that they cannot take our temporary
// names in advance (a name taken anyway is only skipped).
std::wstring randomSuffix() {
    static std::atomic<uint64_t> state{std::random_device{}() * 0x100000001ull ^ std::random_device{}()};
    uint64_t x = state.fetch_add(0x9E3779B97F4A7C15ull) + 0x9E3779B97F4A7C15ull; // splitmix64
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    static const wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring suffix(6, L'a');
    for (wchar_t& c : suffix) {
        c = alphabet[x % 36];
        x /= 36;
    }
    return suffix;
}

// A new temporary file beside `path`, its name in `temp`; null and the code in
// `error` when none could be created.
FILE* createTemporary(const wchar_t* path, std::wstring& temp, int& error) {
    constexpr int Attempts = 64;
    for (int i = 0; i < Attempts; ++i) {
        temp = std::wstring(path) + L"." + randomSuffix() + L".tmp";
        if (FILE* file = platform::createNewFile(temp.c_str())) return file;
        error = platform::lastErrorCode();
        if (error != platform::ErrorFileExists) return nullptr;
    }
    return nullptr;
}

} // namespace

int writeFileAtomically(const wchar_t* path, const std::function<int(FILE*)>& write, Durability durability,
                        ReplaceHook beforeReplace) {
    std::wstring temp;
    int result = 0;
    FILE* file = createTemporary(path, temp, result);
    if (!file) return result;
    result = write(file);
    if (result == 0 && durability == Durability::Device && !platform::flushToDevice(file))
        result = platform::lastErrorCode();
    // Small files are still in the stream's buffer until here: a failed close is a
    // failed write.
    if (fclose(file) != 0 && result == 0) result = platform::lastErrorCode();
    if (result == 0) {
        if (beforeReplace) beforeReplace(path, temp.c_str());
        if (!platform::replaceFile(temp.c_str(), path))
            result = platform::lastErrorCode();
        else if (durability == Durability::Device)
            platform::flushFolderOf(path);
    }
    if (result != 0) platform::removeFile(temp.c_str());
    return result;
}

} // namespace zvk
