// The instrument the driver drives: the spectrometer over USB (ZVK) or the
// simulator (ZVKSimulator), both behind the same operations.
#pragma once

#include <cwchar>

#include "common/driver_codes.h"
#include "platform/platform.h"

namespace zvk {

// Trigger bits reported by GetDataStatus.
enum DataStatusFlag : int { Injection = 1, GcStop = 2, PrepTrigger = 4, ServoLock = 8 };

// Result of the simulator-only operations on the real instrument (E_NOTIMPL).
constexpr int NotImplemented = static_cast<int>(0x80004001u);

class Instrument {
public:
    Instrument() = default;
    virtual ~Instrument() = default;
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // The operations, in their fixed order. Each returns 0 or a driver error code.
    virtual int Open(int deviceNumber) = 0;
    virtual int Close() = 0;
    virtual int Version(int* version) = 0;
    virtual int KickStart() = 0;
    virtual int GetDiagnostics(int* laser, int* ir, int* servo) = 0;
    virtual int GetData(int* samples, int* count, double* timestamp) = 0;
    virtual int GetDataStatus(int* flags) = 0;
    virtual int SetResolution(int resolution) = 0;
    virtual int SetGain(int gain) = 0;
    virtual int SendReady() = 0;
    virtual int SendNotReady() = 0;
    virtual int SendStatusBits(int bits, int mask) = 0;
    virtual int ReadStatusBits(int* first, int* second, int* third) = 0;
    virtual int SetSimulatorDataFile(const wchar_t* path) = 0;
    virtual int SetSimulatorSampleTime(int milliseconds) = 0;
    virtual int sendTemperatureCommand(const char* command) = 0;
    virtual int readTemperatureResponse(char* text, int length) = 0;
    virtual int readTemperatureToEOF(char* text, int maxlen, int* datalen) = 0;
    virtual int SendMessage(const char* message) = 0;

    // Held by every caller around each operation, so that a host call and the
    // worker's exchanges never interleave on the one link.
    platform::CriticalSection& exchangeLock() { return exchangeLock_; }

private:
    platform::CriticalSection exchangeLock_;
};

// Runs one instrument operation under the instrument's exchange lock.
template <class Operation>
int exchange(Instrument& instrument, Operation operation) {
    platform::Lock lock(instrument.exchangeLock());
    return operation(instrument);
}

} // namespace zvk
