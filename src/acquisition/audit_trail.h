// The audit trail: text the host adds, stored in the files a run completes.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/platform.h"

namespace zvk {

class AuditTrail {
public:
    AuditTrail() = default;
    AuditTrail(const AuditTrail&) = delete;
    AuditTrail& operator=(const AuditTrail&) = delete;
    ~AuditTrail();

    // Adds `text` at the end: 0, or OutOfMemory with the trail unchanged.
    int append(const char* text);
    void clear();
    // Runs `use` with the trail (null: none), which no one changes meanwhile.
    void use(const std::function<void(const char* trail)>& use);

private:
    platform::CriticalSection lock_;
    char* text_ = nullptr; // guarded by lock_, as are its length and room
    size_t length_ = 0;
    size_t capacity_ = 0;
};

} // namespace zvk
