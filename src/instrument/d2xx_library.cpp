#include "instrument/d2xx_library.h"

namespace zvk {

namespace {
// Export ordinals of the D2XX library (names where symbols are found by name).
constexpr int OpenOrdinal = 1;
constexpr int CloseOrdinal = 2;
constexpr int ReadOrdinal = 3;
constexpr int WriteOrdinal = 4;
constexpr int SetTimeoutsOrdinal = 17;

template <class Fn>
Fn symbol(platform::Library* library, int ordinal, const char* name) {
    return reinterpret_cast<Fn>(platform::librarySymbol(library, ordinal, name));
}
} // namespace

D2xxLibrary::D2xxLibrary(const char* fileName) : fileName_(fileName) {}

D2xxLibrary::~D2xxLibrary() { platform::libraryFree(library_); }

bool D2xxLibrary::load() {
    platform::Lock lock(loadLock_);
    if (library_) return true;
    platform::Library* library = platform::libraryLoad(fileName_);
    if (!library) return false;
    open_ = symbol<OpenFn>(library, OpenOrdinal, "FT_Open");
    setTimeouts_ = symbol<SetTimeoutsFn>(library, SetTimeoutsOrdinal, "FT_SetTimeouts");
    write_ = symbol<TransferFn>(library, WriteOrdinal, "FT_Write");
    read_ = symbol<TransferFn>(library, ReadOrdinal, "FT_Read");
    close_ = symbol<CloseFn>(library, CloseOrdinal, "FT_Close");
    if (!open_ || !setTimeouts_ || !write_ || !read_ || !close_) {
        platform::libraryFree(library);
        return false;
    }
    library_ = library;
    return true;
}

int D2xxLibrary::open(int devNum, void** handle) {
    if (!load()) return FT_DEVICE_NOT_FOUND;
    return static_cast<int>(open_(devNum, handle));
}

// The remaining calls only ever get a handle that a successful open returned, so
// the library is loaded by then.
int D2xxLibrary::setTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) {
    return static_cast<int>(setTimeouts_(handle, readMs, writeMs));
}

int D2xxLibrary::write(void* handle, const void* data, uint32_t count, uint32_t* written) {
    // The driver's prototype is not const-correct; it does not write to the data.
    return static_cast<int>(write_(handle, const_cast<void*>(data), count, written));
}

int D2xxLibrary::read(void* handle, void* buffer, uint32_t size, uint32_t* received) {
    return static_cast<int>(read_(handle, buffer, size, received));
}

int D2xxLibrary::close(void* handle) { return static_cast<int>(close_(handle)); }

} // namespace zvk
