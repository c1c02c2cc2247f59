// The acquisition worker: the scan loop of a run, the completion of each file, the
// handoff records the host copies the latest file from, and the end of the run.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "acquisition/run_host.h"
#include "acquisition/run_outputs.h"
#include "acquisition/thread_base.h"
#include "acquisition/workspace.h"
#include "platform/platform.h"

namespace zvk {

class Instrument;

// One handoff record: the worker stores a completed file, a host thread copies it.
struct ScanBuffer {
    int points = 0;
    double firstX = 0.0;
    double lastX = 0.0;
    double timestamp = 0.0;
    double gsValue = 0.0;
    uint16_t state = 1; // 1 at construction; 4 added once data is stored
    // Not cleared: only the `points` values last stored are ever read, and clearing
    // four records of the largest scan made every open of the driver page in a
    // megabyte.
    double data[MaxScanSamples];
    platform::CriticalSection lock;

    // Stores `points` values (0 to 32767; anything else stores nothing).
    void setData(const double* values, int points, double firstX, double lastX, double timestamp, double gsValue);
    // Copies the record out when it holds exactly *points values: 0, else 14. The
    // first *points entries of `values` are zeroed first in either case.
    int getData(double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                double* gsValue);
};

class ScanThread final : public CThreadBase {
public:
    // The worker works in `workspace` and reports to `host`, which it holds only
    // while a run goes on.
    ScanThread(std::shared_ptr<Workspace> workspace, std::weak_ptr<RunHost> host);
    ~ScanThread();

    // Prepares a run of `config` and starts it: the progress counters cleared, the
    // output files opened. 0; 9 (recorded) when a file cannot be opened;
    // StartFailed (not recorded) when the worker refuses, with no file left open.
    int StartRun(const RunConfig& config);

    // The interferogram of the latest completed file: 0, 14 or 18.
    int getData(double* values, const int* points, double* timestamp, double* gsValue);
    // The absorbance spectrum of the latest completed file (0, 14 or 18; counts the
    // host's fetch), and its point count (0 or 18).
    int getAbsData(double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                   double* gsValue);
    int getAbsPoints(int* points);

    // Aligns the scan of `count` samples on the run's reference and adds it into the
    // file's `sum`; the first scan of a run becomes the reference. This is the whole
    // per-scan work of the worker.
    void AddScan(const int32_t* scan, int count, double* sum);

    ScanBuffer ifgBuffers[2];
    ScanBuffer absBuffers[2];
    int writeBufferIndex = 0;
    std::atomic<int> readyScanBufferIndex{-1};
    int referenceZpd = 0;
    RunOutputs outputs;

    // Poll pause of the scan loop (a sleep that a stop request cuts short); tests
    // replace it, with the clock, to run the time limit without waiting. Change it
    // only while no run is in progress.
    void (*pause)(uint32_t ms);

protected:
    void ThreadProc() override;
    void OnAbandoned() override;

private:
    // Runs the file loop, each scan fetched into `scan` and each file summed in
    // `sum`; false when Stop gave up on the run on the way.
    bool RunFiles(Instrument& instrument, int32_t* scan, double* sum);
    // Runs one file's scan loop; false when Stop gave up on the run on the way.
    bool ScanFile(Instrument& instrument, int32_t* scan, double* sum);
    // Completes the file summed in `sum`: its mean, the handoff, the Gram-Schmidt
    // value and spectra of the mode.
    int PrepareData(double* sum);
    // The mode-specific part of PrepareData: 0, or the recorded error.
    int PrepareBasisSetFile(const double* sum);
    int PrepareCollectionFile(const double* sum);
    int AddToWriters(const double* sum);
    // End of a run: the reference spectrum and basis, or the chromatogram files;
    // then the writers are closed, whatever the outcome.
    void CleanUp();
    void CleanUpBasisSet();
    void CleanUpCollection();
    // Records an error, or signals a host event with its trace line, unless Stop
    // has given up on the run: after that the host has been told the run is over.
    int RecordError(int code);
    void SignalHost(RunHost::HostEvent event, const wchar_t* line);

    const std::shared_ptr<Workspace> workspace_;
    Workspace& ws_; // *workspace_
    const std::weak_ptr<RunHost> hostRef_;
    RunHost* host_ = nullptr; // while a run goes on; the run holds it
    RunConfig config_;

    // The run's own copy of its scan length, which the host may reset meanwhile.
    int runPoints = 0;
    int scansComplete = 0;
    std::atomic<int> filesComplete{0}; // also read by host threads, for the trace
    // Scans summed into the background during this run.
    int backgroundScans = 0;
    bool stopRun = false;
    bool runFailed = false;
    double runStartTime = 0.0;
};

} // namespace zvk
