// The instrument: the real spectrometer over USB, and the base of the simulator.
#pragma once

#include <cstdint>
#include <cwchar>

#include "common/driver_codes.h"
#include "instrument/ftd.h"
#include "platform/platform.h"

namespace zvk {

// Trigger bits reported by GetDataStatus.
enum DataStatusFlag : int { Injection = 1, GcStop = 2, PrepTrigger = 4, ServoLock = 8 };

// Result of the simulator-only operations on the real instrument (E_NOTIMPL).
constexpr int NotImplemented = static_cast<int>(0x80004001u);

class ZVK {
public:
    ZVK();
    virtual ~ZVK();
    ZVK(const ZVK&) = delete;
    ZVK& operator=(const ZVK&) = delete;

    // The operations, in their fixed order. Each returns 0 or a driver error code.
    virtual int Open(int deviceNumber);
    virtual int Close();
    virtual int Version(int* version);
    virtual int KickStart();
    virtual int GetDiagnostics(int* laser, int* ir, int* servo);
    virtual int GetData(int* samples, int* count, double* timestamp);
    virtual int GetDataStatus(int* flags);
    virtual int SetResolution(int resolution);
    virtual int SetGain(int gain);
    virtual int SendReady();
    virtual int SendNotReady();
    virtual int SendStatusBits(int bits, int mask);
    virtual int ReadStatusBits(int* first, int* second, int* third);
    virtual int SetSimulatorDataFile(const wchar_t* path);
    virtual int SetSimulatorSampleTime(int milliseconds);
    virtual int sendTemperatureCommand(const char* command);
    virtual int readTemperatureResponse(char* text, int length);
    virtual int readTemperatureToEOF(char* text, int maxlen, int* datalen);
    virtual int SendMessage(const char* message);

    // Held by every caller around each operation, so that a host call and the
    // worker's exchanges never interleave on the one link.
    platform::CriticalSection& exchangeLock() { return exchangeLock_; }

protected:
    FTD transport;
    int isOpen = 0;
    uint32_t timestamp = 0;
    unsigned char inbuf[1004] = {};

private:
    // Reads one reply frame into inbuf; with `op`, traces "<op> response= " and
    // its first two bytes.
    int readReply(int frameSize, const char* op, int* numRead = nullptr);
    // Sends `message`, then reads its reply frame as readReply does.
    int request(const char* message, int frameSize, const char* op = nullptr);
    // "#G" and "#R": sends the value and expects the command's letter and 'V'.
    int sendSetting(char command, int value, const char* op);

    platform::CriticalSection exchangeLock_;
};

} // namespace zvk

namespace zvk {

// Runs one instrument operation under the instrument's exchange lock.
template <class Operation>
int exchange(ZVK& instrument, Operation operation) {
    platform::Lock lock(instrument.exchangeLock());
    return operation(instrument);
}

} // namespace zvk
