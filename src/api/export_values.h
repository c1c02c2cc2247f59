// The plain value getters and setters behind the exports.
#pragma once

#include <atomic>

#include "api/driver_state.h"

namespace zvk {

// Writes `value` through `out`; a null pointer is recorded as InvalidArgument.
template <class T>
int getValue(const std::atomic<T>& value, T* out) {
    if (!out) return setLastError(InvalidArgument);
    *out = value;
    return NoError;
}

template <class T>
int setValue(std::atomic<T>& setting, T value) {
    setting = value;
    return NoError;
}

} // namespace zvk
