#include "files/atomic_write.h"

#include <atomic>
#include <string>

#include "platform/platform.h"

namespace zvk {

namespace {
std::atomic<ReplaceHook> replaceHook{nullptr};
}

void setReplaceHook(ReplaceHook hook) { replaceHook = hook; }

int writeFileAtomically(const wchar_t* path, const std::function<int(FILE*)>& write) {
    const std::wstring temp = std::wstring(path) + L".tmp";
    FILE* file = platform::openFile(temp.c_str(), "wb");
    if (!file) return platform::lastErrorCode();
    int result = write(file);
    if (result == 0 && !platform::flushToDevice(file)) result = platform::lastErrorCode();
    // Small files are still in the stream's buffer until here: a failed close is a
    // failed write.
    if (fclose(file) != 0 && result == 0) result = platform::lastErrorCode();
    if (result == 0) {
        if (const ReplaceHook hook = replaceHook) hook(path);
        if (!platform::replaceFile(temp.c_str(), path)) result = platform::lastErrorCode();
    }
    if (result != 0) platform::removeFile(temp.c_str());
    return result;
}

} // namespace zvk
