// The instrument the driver drives: the spectrometer over USB (ZVK) or the
// simulator (ZVKSimulator), both behind the same operations; the simulator's own
// settings behind an interface of their own.
#pragma once

#include <cwchar>

#include "common/driver_codes.h"
#include "platform/platform.h"

namespace zvk {

// Trigger bits reported by GetDataStatus.
enum DataStatusFlag : int { Injection = 1, GcStop = 2, PrepTrigger = 4, ServoLock = 8 };

// One operation on the link at a time. A call that a stop gave up waiting for
// (an instrument that hangs) may hold the link for long or for good; while it
// does, every other caller is turned away at once instead of waiting behind it.
// Not recursive.
class ExchangeLock {
public:
    ExchangeLock() = default;
    ExchangeLock(const ExchangeLock&) = delete;
    ExchangeLock& operator=(const ExchangeLock&) = delete;

    // Takes the link, waiting while another call holds it; false, at once or when
    // it happens, once that call has been given up on.
    bool acquire() {
        for (;;) {
            {
                platform::Lock lock(state_);
                if (!held_) {
                    held_ = true;
                    return true;
                }
                if (givenUp_) return false;
                freed_.reset(); // only while held: its release sets it again
            }
            freed_.wait(platform::Infinite);
        }
    }
    // Lets go of the link; it is usable again, also after a give-up.
    void release() {
        platform::Lock lock(state_);
        held_ = false;
        givenUp_ = false;
        freed_.set();
    }
    // The call that holds the link now, if any, has been given up on.
    void giveUpHolder() {
        platform::Lock lock(state_);
        if (!held_) return;
        givenUp_ = true;
        freed_.set(); // the waiting callers turn away
    }
    bool heldByGivenUpCall() {
        platform::Lock lock(state_);
        return held_ && givenUp_;
    }

private:
    platform::CriticalSection state_;
    platform::Event freed_;
    bool held_ = false;
    bool givenUp_ = false;
};

class Instrument {
public:
    Instrument() = default;
    virtual ~Instrument() = default;
    Instrument(const Instrument&) = delete;
    Instrument& operator=(const Instrument&) = delete;

    // The operations the driver and its worker call. Each returns 0 or a driver
    // error code.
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
    virtual int sendTemperatureCommand(const char* command) = 0;
    virtual int readTemperatureResponse(char* text, int length) = 0;
    virtual int readTemperatureToEOF(char* text, int maxlen, int* datalen) = 0;

    // Held by every caller around each operation, so that a host call and the
    // worker's exchanges never interleave on the one link.
    ExchangeLock& exchangeLock() { return exchangeLock_; }

private:
    ExchangeLock exchangeLock_;
};

// What only the simulator has: the data file it plays back and its scan period.
// The real instrument has neither, so the host's settings of them reach only a
// simulator. Each returns 0.
class SimulatorConfiguration {
public:
    virtual int SetSimulatorDataFile(const wchar_t* path) = 0;
    virtual int SetSimulatorSampleTime(int milliseconds) = 0;

protected:
    ~SimulatorConfiguration() = default;
};

// Runs one instrument operation under the instrument's exchange lock; NotReady,
// without running it, while the lock is held by a call that was given up on.
template <class Operation>
int exchange(Instrument& instrument, Operation operation) {
    ExchangeLock& link = instrument.exchangeLock();
    if (!link.acquire()) return NotReady;
    struct Release {
        ExchangeLock& link;
        ~Release() { link.release(); }
    } release{link};
    return operation(instrument);
}

} // namespace zvk
