// The acquisition worker, its scan buffers and its handoff records.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "acquisition/thread_base.h"
#include "instrument/instrument.h"
#include "platform/platform.h"

namespace zvk {

class MultifileWriter;



// The worker's scan buffers, static so that a run allocates nothing per scan. Only
// the worker uses them while a run goes on (the host clears backgroundSum before a
// basis-set run starts).
extern int32_t rawScan[MaxScanSamples];
extern int32_t referenceScan[MaxScanSamples];
extern double coaddSum[MaxScanSamples];
extern double backgroundSum[MaxScanSamples];
extern double spectrumBuffer[MaxScanSamples];
extern double fileTimestamp; // instrument time stamp of the current file's first scan

// One handoff record: the worker stores a completed file, a host thread copies it.
struct ScanBuffer {
    int points = 0;
    double firstX = 0.0;
    double lastX = 0.0;
    double timestamp = 0.0;
    double gsValue = 0.0;
    uint16_t state = 1; // 1 at construction; 4 added once data is stored
    double data[MaxScanSamples] = {};
    platform::CriticalSection lock;

    // Stores `points` values (0 to 32767; anything else stores nothing).
    void setData(const double* values, int points, double firstX, double lastX, double timestamp, double gsValue);
    // Copies the record out when it holds exactly *points values: 0, else 14. The
    // first *points entries of `values` are zeroed first in either case.
    int getData(double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                double* gsValue);
};

class ScanThread : public CThreadBase {
public:
    ScanThread();
    ~ScanThread();

    // Index of the sample of largest magnitude, the earliest on ties; 0 for fewer
    // than two samples.
    static int FindZpd(const int32_t* samples, int count);

    // The interferogram of the latest completed file: 0, 14 or 18.
    int getData(double* values, const int* points, double* timestamp, double* gsValue);
    // The absorbance spectrum of the latest completed file (0, 14 or 18; counts the
    // host's fetch), and its point count (0 or 18).
    int getAbsData(double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                   double* gsValue);
    int getAbsPoints(int* points);

    // Opens the run's multi-spectrum files for the mode set in the driver state:
    // 0, or 9 (recorded) with no writer left open. Host side, before Start.
    int OpenWriters();
    // Completes and releases the run's writers, storing the audit trail in them.
    void CloseWriters();

    // Aligns the scan of `count` samples in rawScan on the run's reference and adds
    // it into coaddSum; the first scan of a run becomes the reference. This is the
    // whole per-scan work of the worker.
    void AddScan(int count);

    std::atomic<int> scansPerFile{0};
    std::atomic<int> filesPerRun{1};
    ScanBuffer ifgBuffers[2];
    ScanBuffer absBuffers[2];
    int writeBufferIndex = 0;
    std::atomic<int> readyScanBufferIndex{-1};
    int referenceZpd = 0;
    std::unique_ptr<MultifileWriter> ifgFileWriter;
    std::unique_ptr<MultifileWriter> absFilewriter;

    // Poll pause of the scan loop (a sleep that a stop request cuts short); tests
    // replace it, with the clock, to run the time limit without waiting. Change it
    // only while no run is in progress.
    void (*pause)(uint32_t ms);

protected:
    void ThreadProc() override;
    void OnAbandoned() override;

private:
    // Runs the file loop; false when Stop gave up on the run on the way.
    bool RunFiles(Instrument& instrument);
    // Runs one file's scan loop; false when Stop gave up on the run on the way.
    bool ScanFile(Instrument& instrument);
    int PrepareData();
    // The mode-specific part of PrepareData: 0, or the recorded error.
    int PrepareBasisSetFile();
    int PrepareCollectionFile();
    void WriteInterimChromatogram();
    int AddToWriters();
    // End of a run: the reference spectrum and basis, or the chromatogram files;
    // then the writers are closed, whatever the outcome.
    void CleanUp();
    void CleanUpBasisSet();
    void CleanUpCollection();
    // setLastError, and signalling a host event with its trace line, unless Stop
    // has given up on the run: after that the host has been told the run is over.
    int RecordError(int code);
    void SignalHost(const std::atomic<void*>& handle, const wchar_t* line);

    // The run's own copy of its scan length, which the host may reset meanwhile.
    int runPoints = 0;
    // Scans summed into the background during this run.
    int backgroundScans = 0;
    bool stopRun = false;
    bool runFailed = false;
    double runStartTime = 0.0;
};

} // namespace zvk
