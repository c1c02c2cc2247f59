/*
 * Keeps the host's audit text as one growing, null-terminated heap string behind a critical
 * section. `append` copies new text onto the end. `clear` frees the string. `use` hands the
 * current text, or null when there is none, to a callback while the lock is held, so appends wait
 * until the callback returns.
 */
#include "acquisition/audit_trail.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/driver_codes.h"

namespace zvk {

AuditTrail::~AuditTrail() { free(text_); }

int AuditTrail::append(const char* text) {
    platform::Lock lock(lock_);
    const size_t addedLength = strlen(text);
    // This keeps `needed` from overflowing `size_t`. When the check fails, the trail is returned
    // unchanged.
    if (addedLength >= SIZE_MAX / 2 - length_) return OutOfMemory;
    const size_t needed = length_ + addedLength + 1;
    // The room grows by half at least, so that many small appends copy the trail
    // only a few times.
    if (!text_ || needed > capacity_) {
        const size_t capacity = std::max(needed, capacity_ + capacity_ / 2);
        // `realloc` of a null `text_` allocates afresh. On failure the old block, length and room
        // all stay as they were.
        char* grown = static_cast<char*>(realloc(text_, capacity));
        if (!grown) return OutOfMemory;
        text_ = grown;
        capacity_ = capacity;
    }
    memcpy(text_ + length_, text, addedLength + 1);
    length_ += addedLength;
    return NoError;
}

void AuditTrail::clear() {
    platform::Lock lock(lock_);
    free(text_);
    text_ = nullptr;
    length_ = capacity_ = 0;
}

void AuditTrail::use(const std::function<void(const char* trail)>& use) {
    platform::Lock lock(lock_);
    use(text_);
}

} // namespace zvk
