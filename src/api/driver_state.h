// The module-wide state behind the exported interface.
//
// Scalars shared by host threads and the worker are atomics: each is read and
// written whole and the last writer wins, without a data race.
#pragma once

#include <atomic>
#include <memory>

#include "common/driver_codes.h"
#include "platform/platform.h"

namespace zvk {

class Instrument;
class ScanThread;

constexpr int DllVersion = 90314;
constexpr int PathBufferUnits = 520;
constexpr int TitleBytes = 128;

struct DriverState {
    // Open instrument and worker. Both are shared so that a worker that is still
    // inside an instrument call keeps them alive after close has let go. Host threads
    // read and replace both with std::atomic_load and std::atomic_store, so a call
    // running while another thread closes holds a live object.
    std::shared_ptr<Instrument> instrument() const { return std::atomic_load(&openInstrument); }
    void setInstrument(std::shared_ptr<Instrument> next) { std::atomic_store(&openInstrument, std::move(next)); }
    std::shared_ptr<Instrument> openInstrument;
    std::shared_ptr<ScanThread> scanThread;
    std::atomic<int> status{Closed};
    std::atomic<int> lastError{NoError};

    // Acquisition settings.
    std::atomic<int> scans{16};
    std::atomic<int> files{1};
    std::atomic<int> gain{4};
    std::atomic<int> resolution{8};
    std::atomic<int> zeroFill{1};
    std::atomic<int> apodization{0};
    std::atomic<int> phaseCorrection{0};
    std::atomic<double> laserWavelength{0.63299};
    std::atomic<double> wavelengthLow{500.0};
    std::atomic<double> wavelengthHigh{4000.0};
    std::atomic<double> sourcePower{0.0};
    // The two texts are written by host threads and read by the worker: both go
    // through textLock.
    wchar_t storageFolder[PathBufferUnits] = {};
    char title[TitleBytes] = {};
    platform::CriticalSection textLock;
    // One open, close or start at a time: two host threads starting at once would
    // prepare the one worker's fields and writers together, and a close would pull
    // the instrument from under a start.
    platform::CriticalSection startLock;
    std::atomic<void*> scanCompleteEvent{nullptr};
    std::atomic<void*> coaddCompleteEvent{nullptr};
    std::atomic<void*> filesCompleteEvent{nullptr};
    std::atomic<void*> errorHandle{nullptr};

    // Run state.
    std::atomic<int> basisSetMode{0};
    std::atomic<int> collectionMode{0};
    std::atomic<int> _scansComplete{0};
    std::atomic<int> filesComplete{0};
    std::atomic<int> filesRetrieved{0};
    std::atomic<int> scanPoints{0};
    std::atomic<double> voltage{0.0};
    std::atomic<double> grammSchmidtValue{0.0};
    char* auditTrail = nullptr; // guarded by auditLock
    platform::CriticalSection auditLock;
};

extern DriverState driverState;

// Records `code` as the last error, sets the status to Error and returns the code.
int setLastError(int code);

} // namespace zvk
