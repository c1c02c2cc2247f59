// The host's handoff: the run stores each completed file in records the host
// copies the latest one from, two of each kind, so that the host copies one while
// the run fills the other.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/driver_codes.h"
#include "platform/platform.h"

namespace zvk {

class Log;

// A completed file as file processing hands it on: to the host's handoff and to
// the run's files alike.
struct CompletedFile {
    // The mean interferogram's points as the host sees them (trimmed).
    const double* interferogram = nullptr;
    int interferogramPoints = 0;
    double timestamp = 0.0; // the instrument's time stamp of the file's first scan
    // The absorbance spectrum of a collection file (else null), from firstX to lastX.
    const double* absorbance = nullptr;
    int absorbancePoints = 0;
    double firstX = 0.0;
    double lastX = 0.0;
    double grammSchmidtValue = 0.0; // a collection file's
};

// One handoff record: the run stores a file, a host thread copies it.
class ScanBuffer {
public:
    // Stores `points` values (0 to 32767; anything else stores nothing).
    void setData(Log& log, const double* values, int points, double firstX, double lastX, double timestamp,
                 double gsValue);
    // Copies the record out when it holds exactly *points values: 0, else 14. The
    // first *points entries of `values` are zeroed first in either case.
    int getData(Log& log, double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                double* gsValue);
    // The number of values stored.
    int storedPoints();
    double storedGsValue();

private:
    platform::CriticalSection lock;
    int points = 0;
    double firstX = 0.0;
    double lastX = 0.0;
    double timestamp = 0.0;
    double gsValue = 0.0;
    uint16_t state = 1; // 1 at construction; 4 added once data is stored
    // Not cleared: only the `points` values last stored are ever read, and clearing
    // four records of the largest scan made every driver page in a megabyte.
    double data[MaxScanSamples];
};

class FileHandoff {
public:
    // A new worker: nothing to hand out, the next file into the first records. The
    // Gram-Schmidt value stays.
    void reset();
    // A new run: nothing to hand out until its first file.
    void clearReady() { readyScanBufferIndex_ = -1; }
    // Only the run's thread stores and publishes. The interferogram goes into the
    // record the host is not reading as soon as the file's mean is taken; publish
    // adds the absorbance spectrum, if any, and hands the file out.
    void storeInterferogram(Log& log, const CompletedFile& file);
    void publish(Log& log, const CompletedFile& file);

    // The latest file's interferogram and absorbance spectrum, and the absorbance's
    // point count: 0, 14, or 18 before the first file.
    int getData(Log& log, double* values, const int* points, double* timestamp);
    int getAbsData(Log& log, double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                   double* gsValue);
    int getAbsPoints(int* points);
    // The latest collection file's Gram-Schmidt value, as its record holds it (0
    // before the first).
    double grammSchmidtValue();

    // The record pair the host reads from: -1 while there is none.
    int readyScanBufferIndex() const { return readyScanBufferIndex_; }
    ScanBuffer& ifgBuffer(int index) { return ifgBuffers[index]; }

private:
    ScanBuffer ifgBuffers[2];
    ScanBuffer absBuffers[2];
    // The run's thread; a new worker resets it before its first run.
    std::atomic<int> writeBufferIndex{0};
    std::atomic<int> readyScanBufferIndex_{-1};
    // The record of the latest absorbance spectrum: -1 while there is none.
    std::atomic<int> latestAbsorbance_{-1};
};

} // namespace zvk
