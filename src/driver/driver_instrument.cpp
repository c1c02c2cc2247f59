// Status lines, triggers, diagnostics, pass-through commands and the audit trail.
#include <cctype>
#include <cstdint>

#include "driver/driver_state.h"
#include "instrument/instrument.h"
#include "log/log.h"
#include "platform/clock.h"

namespace zvk {

namespace {

// Diagnostics stops retrying once more than this many milliseconds have passed since its first
// request.
constexpr double DiagnosticsLimitMs = 10000.0;
// Retrying every 30 ms, about 333 pauses fit in the 10 s limit, not counting the time the calls
// themselves take.
constexpr uint32_t DiagnosticsRetryMs = 30;

// Runs one operation on the open instrument, or returns NotOpen.
template <class Operation>
int withInstrument(const DriverState& driver, Operation operation) {
    // The call holds its own reference, so a close during the exchange cannot free the instrument
    // under it; NotOpen is only returned.
    std::shared_ptr<Instrument> instrument = driver.instrument();
    if (!instrument) return NotOpen;
    return exchange(*instrument, operation);
}

// The trigger queries share one poll; `mask` picks the bit to report.
int triggerStatus(DriverState& driver, int* out, int mask) {
    // Both trigger queries write this same log line.
    debugPrint(driver.log(), L"zvkInstrument getInjectionStatus");
    std::shared_ptr<Instrument> instrument = driver.instrument();
    if (!instrument) return NotOpen;
    if (!out) return driver.setLastError(InvalidArgument);
    int flags = 0;
    int rc = exchange(*instrument, [&flags](Instrument& device) { return device.GetDataStatus(&flags); });
    if (rc != 0) return rc;
    *out = flags & mask;
    return NoError;
}

bool equalsIgnoringCase(const char* a, const char* b) {
    // Characters go through unsigned char so tolower stays defined for bytes above 127.
    for (; *a && *b; ++a, ++b)
        if (tolower(static_cast<unsigned char>(*a)) != tolower(static_cast<unsigned char>(*b))) return false;
    // Both strings must end together: "kick" against "kickstart" is false.
    return *a == *b;
}

} // namespace

int DriverState::sendReady() {
    debugPrint(*log_, L"zvkInstrument sendReady");
    return withInstrument(*this, [](Instrument& device) { return device.SendReady(); });
}

int DriverState::sendNotReady() {
    debugPrint(*log_, L"zvkInstrument sendNotReady");
    return withInstrument(*this, [](Instrument& device) { return device.SendNotReady(); });
}

int DriverState::setOutputBits(int bits, int mask) {
    debugPrint(*log_, L"zvkInstrument setStatusBits %d %d", bits, mask);
    return withInstrument(*this, [=](Instrument& device) { return device.SendStatusBits(bits, mask); });
}

int DriverState::readStatusBits(int* first, int* second, int* third) {
    debugPrint(*log_, L"zvkInstrument readStatusBits");
    // The open check comes before the argument check, so a closed driver reports NotOpen even for
    // null pointers; withInstrument checks again on its own reference.
    if (!instrument()) return NotOpen;
    if (!first || !second || !third) return setLastError(InvalidArgument);
    return withInstrument(*this, [=](Instrument& device) { return device.ReadStatusBits(first, second, third); });
}

int DriverState::getInjectionStatus(int* injected) { return triggerStatus(*this, injected, Injection); }

int DriverState::getPrepStatus(int* prep) { return triggerStatus(*this, prep, PrepTrigger); }

int DriverState::execute(const char* command) {
    if (!command) return setLastError(InvalidArgument);
    // Any command other than kickstart, in any case, is accepted with NoError and never sent.
    if (!equalsIgnoringCase(command, "kickstart")) return NoError;
    debugPrintA(*log_, "zvk spectrometer_execute %s", command);
    return withInstrument(*this, [](Instrument& device) { return device.KickStart(); });
}

int DriverState::diagnostics(int* laser, int* ir, int* servo) {
    debugPrint(*log_, L"zvkInstrument spectrometer_diagnostics");
    std::shared_ptr<Instrument> instrument = this->instrument();
    if (!instrument) return NotOpen;
    if (!laser || !ir || !servo) return setLastError(InvalidArgument);
    auto ask = [&] {
        return exchange(*instrument, [=](Instrument& device) { return device.GetDiagnostics(laser, ir, servo); });
    };
    const ClockSource clock = services_.clock;
    const double start = currentTimeMs(clock);
    // A nonzero start makes the loop ask at least once.
    int result = 1;
    bool firstCall = true;
    while (result != 0) {
        result = ask();
        // The instrument answers the first request with the previous self-test's
        // result; only a second answer is current.
        if (firstCall && result == 0) {
            debugPrint(*log_, L"zvkInstrument spectrometer_diagnostics, got 'G' on first call, repeating");
            result = ask();
        }
        firstCall = false;
        if (result == 0) break;
        // Asking again is no use while a call that was given up on holds the link.
        if (currentTimeMs(clock) - start > DiagnosticsLimitMs || instrument->exchangeLock().heldByGivenUpCall()) {
            traceFailure(*log_, "zvkInstrument diagnostics: GetDiagnostics", result, nullptr);
            return setLastError(result);
        }
        platform::sleepMs(DiagnosticsRetryMs);
    }
    // The three values are logged only after a current, successful answer.
    debugPrint(*log_, L"zvkInstrument spectrometer_diagnostics. laserSignal= %d; irSignal= %d; servo= %d", *laser, *ir,
               *servo);
    return NoError;
}

int DriverState::temperatureSendCommand(const char* command) {
    debugPrint(*log_, L"zvkInstrument temperature_sendCommand");
    if (!instrument()) return NotOpen;
    if (!command) return setLastError(InvalidArgument);
    return withInstrument(*this, [=](Instrument& device) { return device.sendTemperatureCommand(command); });
}

int DriverState::temperatureReadResponse(char* text, int length) {
    debugPrint(*log_, L"zvkInstrument temperature_readResponse");
    if (!instrument()) return NotOpen;
    if (!text) return setLastError(InvalidArgument);
    return withInstrument(*this, [=](Instrument& device) { return device.readTemperatureResponse(text, length); });
}

int DriverState::temperatureReadAllResponse(char* text, int maxlen, int* datalen) {
    if (!instrument()) return NotOpen;
    if (!text || !datalen) return setLastError(InvalidArgument);
    return withInstrument(*this,
                          [=](Instrument& device) { return device.readTemperatureToEOF(text, maxlen, datalen); });
}

int DriverState::addTextToAuditTrail(const char* text) {
    // The null case is only returned; otherwise the append's own code is returned.
    if (!text) return InvalidArgument;
    return auditTrail_.append(text);
}

} // namespace zvk
