// The acquisition worker: the scan loop of a run, the completion of each file, and
// the end of the run.
#pragma once

#include <cstdint>
#include <memory>

#include "acquisition/coadd.h"
#include "acquisition/file_handoff.h"
#include "acquisition/run_host.h"
#include "acquisition/run_outputs.h"
#include "acquisition/thread_base.h"
#include "acquisition/workspace.h"
#include "platform/platform.h"

namespace zvk {

class Instrument;

class ScanThread final : public CThreadBase {
public:
    // The worker works in `workspace`, reports to `host`, which it holds only while
    // a run goes on, and traces to `log`.
    ScanThread(std::shared_ptr<Workspace> workspace, std::weak_ptr<RunHost> host, std::shared_ptr<Log> log);
    ~ScanThread();

    // Prepares a run of `config` and starts it: the progress counters cleared, the
    // output files opened. 0; 9 (recorded) when a file cannot be opened;
    // StartFailed (not recorded) when the worker refuses, with no file left open.
    int startRun(const RunConfig& config);

    // Aligns the scan of `count` samples on the run's reference and adds it into the
    // file's sum; the first scan of a run becomes the reference. This is the whole
    // per-scan work of the worker.
    void addScan(const int32_t* scan, int count);
    // The file's sum of the scans added so far (the workspace's coaddSum).
    double* fileSum() { return coadd_.sum(); }

    const RunOutputs& outputs() const { return outputs_; }

    // Poll pause of the scan loop (a sleep that a stop request cuts short); tests
    // replace it, with the clock, to run the time limit without waiting. Change it
    // only while no run is in progress.
    void setPause(void (*pause)(uint32_t ms)) { pause_ = pause; }

protected:
    void ThreadProc() override;
    void onAbandoned() override;

private:
    // What one step of the scan loop leaves the loop to do.
    enum class Pass { Fetch, Next, Leave };

    // Runs the file loop, each scan fetched into `scan`; false when Stop gave up on
    // the run on the way.
    bool runFiles(Instrument& instrument, int32_t* scan);
    // Runs one file's scan loop; false when Stop gave up on the run on the way.
    bool scanFile(Instrument& instrument, int32_t* scan);
    // The data-status poll: Fetch when a scan is ready, Next when none is (after
    // the poll pause, or with the run ended by a fault).
    Pass pollScan(Instrument& instrument, double* lastDataTime);
    // Fetches the ready scan into `scan` and adds it into the file's sum: Next.
    Pass fetchScan(Instrument& instrument, int32_t* scan, int* emptyFetches);
    // Once Stop has given up on the run, this thread leaves at the next point it
    // reaches, touching nothing more.
    bool leaveIfAbandoned();
    // Completes the file summed in `sum` into `file`: its mean, the Gram-Schmidt
    // value and spectra of the mode; the host's handoff gets it.
    int PrepareData(double* sum, CompletedFile& file);
    // Adds the completed file to the run's multi-spectrum files: 0 or 11.
    int AddToWriters(const CompletedFile& file);
    // The mode-specific part of PrepareData: 0, or the recorded error.
    int prepareBasisSetFile(const double* sum);
    int prepareCollectionFile(const double* sum, CompletedFile& file);
    // End of a run: the reference spectrum and basis, or the chromatogram files;
    // then the writers are closed, whatever the outcome.
    void CleanUp();
    void cleanUpBasisSet();
    void cleanUpCollection();
    // Records an error, or signals a host event with its trace line, unless Stop
    // has given up on the run: after that the host has been told the run is over.
    int recordError(int code);
    void signalHost(HostEvents::Event event, const wchar_t* line);

    const std::shared_ptr<Workspace> workspace_;
    Workspace& work_;       // *workspace_
    RunProgress& progress_; // work_.progress
    const std::weak_ptr<RunHost> hostRef_;
    RunHost* host_ = nullptr; // while a run goes on; the run holds it
    RunConfig config_;
    RunOutputs outputs_;
    void (*pause_)(uint32_t ms);
    CoaddSum coadd_; // in work_.coaddSum and work_.coaddPartial

    // The run's own scan length: the host's resolution change makes the published
    // one unknown meanwhile, not this run's.
    int runPoints_ = 0;
    int referenceZpd_ = 0;
    // Scans summed into the background during this run.
    int backgroundScans_ = 0;
    bool stopRun_ = false;
    bool runFailed_ = false;
    double runStartTime_ = 0.0;
};

} // namespace zvk
