// Status lines, triggers, diagnostics, pass-through commands and the audit trail.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "api/driver_state.h"
#include "instrument/clock.h"
#include "instrument/zvk.h"
#include "log/log.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {

// Diagnostics keeps asking for up to 10 s, with 30 ms between attempts, before the last failure
// code is recorded.
constexpr double DiagnosticsLimitMs = 10000.0;
constexpr uint32_t DiagnosticsRetryMs = 30;

// Runs one operation on the open instrument, or returns NotOpen.
template <class Operation>
int withInstrument(Operation operation) {
    // A shared pointer is taken first, so a close on another thread cannot free the instrument
    // during the call. NotOpen is returned without setLastError, which leaves status unchanged.
    std::shared_ptr<ZVK> instrument = driver().instrument();
    if (!instrument) return NotOpen;
    return exchange(*instrument, operation);
}

// The trigger queries share one poll; `mask` picks the bit to report.
int triggerStatus(int* out, int mask) {
    debugPrint(L"zvkInstrument getInjectionStatus");
    std::shared_ptr<ZVK> instrument = driver().instrument();
    if (!instrument) return NotOpen;
    // The open check comes before the pointer check, so a closed driver answers NotOpen even when
    // given a null pointer.
    if (!out) return setLastError(InvalidArgument);
    int flags = 0;
    int rc = exchange(*instrument, [&flags](ZVK& z) { return z.GetDataStatus(&flags); });
    // A failed poll returns its own code and leaves *out untouched.
    if (rc != 0) return rc;
    *out = flags & mask;
    return NoError;
}

bool equalsIgnoringCase(const char* a, const char* b) {
    // Bytes are cast to unsigned char so tolower stays defined for negative chars.
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    // Both strings must end together: "KickStart" matches "kickstart", but "kickstarter" does not.
    return *a == *b;
}

} // namespace

extern "C" {

ZVK_EXPORT int ZVKAPI spectrometer_sendReady(void) {
    debugPrint(L"zvkInstrument sendReady");
    return withInstrument([](ZVK& z) { return z.SendReady(); });
}

ZVK_EXPORT int ZVKAPI spectrometer_sendNotReady(void) {
    debugPrint(L"zvkInstrument sendNotReady");
    return withInstrument([](ZVK& z) { return z.SendNotReady(); });
}

ZVK_EXPORT int ZVKAPI spectrometer_setOutputBits(int bits, int mask) {
    debugPrint(L"zvkInstrument setStatusBits %d %d", bits, mask);
    return withInstrument([=](ZVK& z) { return z.SendStatusBits(bits, mask); });
}

ZVK_EXPORT int ZVKAPI spectrometer_readStatusBits(int* first, int* second, int* third) {
    debugPrint(L"zvkInstrument readStatusBits");
    // Checked ahead of the argument checks so that a closed driver answers NotOpen first; the
    // lambda then captures the three pointers by value.
    if (!driver().instrument()) return NotOpen;
    if (!first || !second || !third) return setLastError(InvalidArgument);
    return withInstrument([=](ZVK& z) { return z.ReadStatusBits(first, second, third); });
}

ZVK_EXPORT int ZVKAPI spectrometer_getInjectionStatus(int* injected) { return triggerStatus(injected, Injection); }

ZVK_EXPORT int ZVKAPI spectrometer_getPrepStatus(int* prep) { return triggerStatus(prep, PrepTrigger); }

ZVK_EXPORT int ZVKAPI spectrometer_execute(const char* command) {
    if (!command) return setLastError(InvalidArgument);
    // Any command other than kickstart, in any letter case, is accepted and ignored with NoError.
    if (!equalsIgnoringCase(command, "kickstart")) return NoError;
    debugPrintA("zvk spectrometer_execute %s", command);
    return withInstrument([](ZVK& z) { return z.KickStart(); });
}

ZVK_EXPORT int ZVKAPI spectrometer_diagnostics(int* laser, int* ir, int* servo) {
    debugPrint(L"zvkInstrument spectrometer_diagnostics");
    std::shared_ptr<ZVK> instrument = driver().instrument();
    if (!instrument) return NotOpen;
    if (!laser || !ir || !servo) return setLastError(InvalidArgument);
    auto ask = [&] { return exchange(*instrument, [=](ZVK& z) { return z.GetDiagnostics(laser, ir, servo); }); };
    const double start = currentTimeMs();
    // The value starts nonzero so the loop runs at least once.
    int result = 1;
    bool firstCall = true;
    while (result != 0) {
        result = ask();
        // The instrument answers the first request with the previous self-test's
        // result; only a second answer is current.
        if (firstCall && result == 0) {
            debugPrint(L"zvkInstrument spectrometer_diagnostics, got 'G' on first call, repeating");
            result = ask();
        }
        firstCall = false;
        if (result == 0) break;
        // Time is checked only after a failed answer, so the last attempt may end a little past 10
        // s; the instrument's own failure code is recorded.
        if (currentTimeMs() - start > DiagnosticsLimitMs) return setLastError(result);
        platform::sleepMs(DiagnosticsRetryMs);
    }
    debugPrint(L"zvkInstrument spectrometer_diagnostics. laserSignal= %d; irSignal= %d; servo= %d", *laser, *ir,
               *servo);
    return NoError;
}

ZVK_EXPORT int ZVKAPI temperature_sendCommand(const char* command) {
    debugPrint(L"zvkInstrument temperature_sendCommand");
    if (!driver().instrument()) return NotOpen;
    if (!command) return setLastError(InvalidArgument);
    return withInstrument([=](ZVK& z) { return z.sendTemperatureCommand(command); });
}

ZVK_EXPORT int ZVKAPI temperature_readResponse(char* text, int length) {
    debugPrint(L"zvkInstrument temperature_readResponse");
    if (!driver().instrument()) return NotOpen;
    if (!text) return setLastError(InvalidArgument);
    return withInstrument([=](ZVK& z) { return z.readTemperatureResponse(text, length); });
}

ZVK_EXPORT int ZVKAPI temperature_readAllResponse(char* text, int maxlen, int* datalen) {
    if (!driver().instrument()) return NotOpen;
    if (!text || !datalen) return setLastError(InvalidArgument);
    return withInstrument([=](ZVK& z) { return z.readTemperatureToEOF(text, maxlen, datalen); });
}

ZVK_EXPORT int ZVKAPI spectrometer_addTextToAuditTrail(const char* text) {
    // A null pointer is refused without setLastError, so status stays as it was.
    if (!text) return InvalidArgument;
    // The lock covers the read, the allocation and the swap, so two appends cannot both copy the
    // same old trail and lose one of them.
    platform::Lock lock(driver().auditLock);
    const size_t oldLength = driver().auditTrail ? strlen(driver().auditTrail) : 0;
    const size_t addedLength = strlen(text);
    // Room for the old text, the new text and a terminator: appending 3 chars to 5 needs 9 bytes.
    char* trail = static_cast<char*>(malloc(oldLength + addedLength + 1));
    // On failure the old trail stays in place and unchanged.
    if (!trail) return OutOfMemory;
    if (oldLength) memcpy(trail, driver().auditTrail, oldLength);
    // The text is copied with its terminator, so the new trail is null-terminated.
    memcpy(trail + oldLength, text, addedLength + 1);
    // The old trail is freed only after it has been copied; on the first append it is null, and
    // free does nothing.
    free(driver().auditTrail);
    driver().auditTrail = trail;
    return NoError;
}

} // extern "C"
