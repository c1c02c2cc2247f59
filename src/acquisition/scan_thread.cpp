#include "acquisition/scan_thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "acquisition/file_processing.h"
#include "instrument/instrument.h"
#include "log/log.h"
#include "platform/clock.h"

namespace zvk {

namespace {

constexpr double ScanTimeoutMs = 30000.0;
constexpr uint32_t PollPauseMs = 30;
constexpr int MaxEmptyFetches = 4;
// The interim chromatogram is rewritten while the 1st, 11th, 21st ... file completes.
constexpr int InterimChromatogramEvery = 10;

// The poll pause ends early on a stop request; the next pass then sees it.
void pauseUnlessStopped(uint32_t ms) { platform::interruptibleSleep(ms); }

} // namespace

// ---- ScanThread: starting ----

ScanThread::ScanThread(std::shared_ptr<Workspace> workspace, std::weak_ptr<RunHost> host, std::shared_ptr<Log> log)
    : CThreadBase(workspace->workerSlot, std::move(log)), workspace_(std::move(workspace)), work_(*workspace_),
      progress_(work_.progress), hostRef_(std::move(host)), outputs_(*log_), pause_(&pauseUnlessStopped),
      coadd_(work_.coaddSum, work_.coaddPartial) {
    work_.fileTimestamp = 0.0;
    work_.handoff.reset();
}

ScanThread::~ScanThread() = default;

int ScanThread::startRun(const RunConfig& config) {
    const std::shared_ptr<RunHost> host = hostRef_.lock();
    if (!host || isRunning()) return StartFailed;
    progress_.startRun();
    config_ = config;
    config_.filesPerRun = std::max(config.filesPerRun, 0);
    work_.handoff.clearReady();
    // A worker that Stop gave up on still holds the storage folder: its start is
    // refused as Start refuses it, not as a folder in use.
    if (work_.workerSlot->running()) return StartFailed;
    if (int rc = outputs_.open(config, *host)) return rc;

    // Acquiring before the worker runs: a run that ends at once then leaves Ready
    // behind, not a stale Acquiring.
    host->setStatus(Acquiring);
    if (!Start()) {
        outputs_.close(*host);
        return StartFailed;
    }
    return NoError;
}

// ---- ScanThread: the run ----

void ScanThread::addScan(const int32_t* scan, int count) {
    if (count <= 0 || count > MaxScanSamples) return;
    int shift = 0;
    if (referenceZpd_ == 0) {
        // The run's first scan (or one after a reference whose ZPD was at 0).
        runPoints_ = count;
        progress_.setScanPoints(count);
        referenceZpd_ = findZpd(scan, count);
        std::copy(scan, scan + count, work_.referenceScan);
    } else {
        shift = scanShift(work_.referenceScan, runPoints_, referenceZpd_, scan, count);
    }
    // Only samples this scan has are added, also unshifted: past its end the scan
    // buffer still holds an earlier scan.
    const int m = std::min(runPoints_, count);
    // The scan's own ZPD only serves this line: aligned scans skip the search, and
    // so does a line nobody reads.
    if (shift != 0 && traceWanted(*log_))
        debugPrint(
            *log_,
            L"zvkInstrument scanThread: interferogram %d scan %d zpd is at %d; centerburst is offset by %d points",
            progress_.filesComplete(), progress_.scansComplete(), findZpd(scan, count), shift);
    coadd_.add(scan, m, shift);
}

void ScanThread::ThreadProc() {
    // The run's own references: close may let go of the instrument, and the driver
    // of this worker, while this thread is still inside one of its calls.
    const std::shared_ptr<Instrument> instrument = config_.instrument;
    const std::shared_ptr<RunHost> host = hostRef_.lock();
    if (!instrument || !host) {
        startFailedEvent_.set();
        return;
    }
    host_ = host.get();
    startedEvent_.set();
    debugPrint(*log_, L"zvkInstrument scanThread:entering ThreadProc");
    debugPrint(*log_, L"zvkInstrument scanThread:files= %d; scans= %d", config_.filesPerRun, config_.scansPerFile);
    if (runFiles(*instrument, work_.rawScan)) {
        debugPrint(*log_, L"zvkInstrument scanThread: out of file loop.");
        CleanUp();
        unlessAbandoned([this] {
            // Ready before the end event and before doneEvent_: a host woken by either
            // sees the run over, and no late write of this thread can overwrite what
            // a following start or close stores.
            host_->setStatus(Ready);
            runOver();
            if (!stopRun_)
                host_->events().signal(*log_, HostEvents::FilesComplete,
                                       L"zvkInstrument scanThread: setting filesCompleteEvent");
            else
                host_->events().signal(*log_, HostEvents::ErrorEvent, L"zvkInstrument scanThread: setting errorHandle");
        });
    } else {
        outputs_.close(*host_); // the run was given up: its files are kept as they stand
    }
    host_ = nullptr;
    debugPrint(*log_, L"zvkInstrument scanThread:DONE");
    doneEvent_.set();
}

bool ScanThread::runFiles(Instrument& instrument, int32_t* scan) {
    const int files = config_.filesPerRun;
    progress_.startRun();
    stopRun_ = false;
    runFailed_ = false;
    referenceZpd_ = 0;
    runPoints_ = 0;
    backgroundScans_ = 0;
    // memset, as an optimized build makes of a zero fill anyway; an instrumented
    // (fuzzing) build would otherwise check every element.
    std::memset(work_.referenceScan, 0, MaxScanSamples * sizeof *work_.referenceScan);
    runStartTime_ = currentTimeMs(config_.clock);

    while (!stopRun_ && (files <= 0 || progress_.filesComplete() < files)) {
        unlessAbandoned([this] { host_->setStatus(Acquiring); });
        progress_.startFile();
        coadd_.clear();
        if (!scanFile(instrument, scan)) return false;
        double* const sum = fileSum();
        {
            LogBatch completion(*log_); // the file's lines, written before the host hears of it
            debugPrint(*log_, L"zvkInstrument scanThread: out of scan loop.");
            if (config_.mode == RunMode::BasisSet) { // also for a file that failed
                for (int i = 0; i < runPoints_; ++i) work_.backgroundSum[i] += sum[i];
                backgroundScans_ += progress_.scansComplete();
            }
            if (runFailed_) break;
            CompletedFile file;
            if (PrepareData(sum, file) != NoError || AddToWriters(file) != NoError)
                runFailed_ = stopRun_ = true;
            else
                progress_.addFile();
            debugPrint(*log_, L"zvkInstrument scanThread: filesComplete= %d", progress_.filesComplete());
        }
        if (!stopRun_) signalHost(HostEvents::CoaddComplete, L"zvkInstrument scanThread: setting coaddCompleteEvent");
    }
    return true;
}

bool ScanThread::scanFile(Instrument& instrument, int32_t* scan) {
    double lastDataTime = currentTimeMs(config_.clock);
    int emptyFetches = 0;
    while (progress_.scansComplete() < config_.scansPerFile && !stopRun_) {
        LogBatch pass(*log_, LogBatch::Paced); // one poll or scan: hundreds of lines on the USB link
        if (killEvent_.wait(0) != platform::WaitTimeout) {
            if (leaveIfAbandoned()) return false;
            debugPrint(*log_, L"zvkInstrument scanThread: kill event received");
            traceFailure(*log_, "zvkInstrument scanThread: run", Stopped, "cause= stop requested");
            recordError(Stopped);
            stopRun_ = true;
            break;
        }
        Pass next = pollScan(instrument, &lastDataTime);
        if (next == Pass::Fetch) next = fetchScan(instrument, scan, &emptyFetches);
        if (next == Pass::Leave) return false;
    }
    return true;
}

ScanThread::Pass ScanThread::pollScan(Instrument& instrument, double* lastDataTime) {
    int flags = 0;
    const int rc = exchange(instrument, [&flags](Instrument& device) { return device.GetDataStatus(&flags); });
    if (leaveIfAbandoned()) return Pass::Leave;
    if (rc != 0) { // no scan ready, whatever the code
        if (currentTimeMs(config_.clock) - *lastDataTime > ScanTimeoutMs) {
            stopRun_ = runFailed_ = true;
            debugPrint(*log_, L"zvkInstrument scanThread: Scan took too long");
            traceFailure(*log_, "zvkInstrument scanThread: GetDataStatus", ScanTimeout, "instrument= %d %s", rc,
                         errorName(rc));
            recordError(ScanTimeout);
            return Pass::Next;
        }
        if (flags & ServoLock) {
            stopRun_ = runFailed_ = true;
            debugPrint(*log_, L"zvkInstrument scanThread: servo lock detected");
            traceFailure(*log_, "zvkInstrument scanThread: GetDataStatus", ServoLockError,
                         "flags= %d; instrument= %d %s", flags, rc, errorName(rc));
            recordError(ServoLockError);
        }
        pause_(PollPauseMs);
        return Pass::Next;
    }

    // A scan is ready: it is fetched also when its flags end the run.
    *lastDataTime = currentTimeMs(config_.clock);
    if (flags & GcStop) { // tested first: a GC stop with the servo flag is no fault
        stopRun_ = true;
        traceFailure(*log_, "zvkInstrument scanThread: run", Stopped, "cause= GC stop; flags= %d", flags);
        recordError(Stopped);
    } else if (flags & ServoLock) {
        stopRun_ = runFailed_ = true;
        traceFailure(*log_, "zvkInstrument scanThread: GetDataStatus", ServoLockError, "flags= %d", flags);
        recordError(ServoLockError);
    }
    return Pass::Fetch;
}

ScanThread::Pass ScanThread::fetchScan(Instrument& instrument, int32_t* scan, int* emptyFetches) {
    int count = 0;
    double timestamp = 0.0;
    const int rc = exchange(instrument, [&](Instrument& device) { return device.GetData(scan, &count, &timestamp); });
    if (leaveIfAbandoned()) return Pass::Leave;
    if (rc != 0 || count < 0 || count > MaxScanSamples) {
        // The link may be out of step after a failed fetch: end the run.
        traceFailure(*log_, "zvkInstrument scanThread: GetData", GetDataFailed, "instrument= %d %s; count= %d", rc,
                     errorName(rc), count);
        stopRun_ = runFailed_ = true;
        recordError(GetDataFailed);
        return Pass::Next;
    }
    if (count == 0) {
        *emptyFetches += 1;
        debugPrint(*log_, L"zvkInstrument scanThread: sequentialNoDataErrors= %d", *emptyFetches);
        if (*emptyFetches >= MaxEmptyFetches) {
            stopRun_ = runFailed_ = true;
            traceFailure(*log_, "zvkInstrument scanThread: GetData", NoDataRepeated, "emptyFetches= %d", *emptyFetches);
            recordError(NoDataRepeated);
        }
        return Pass::Next;
    }

    *emptyFetches = 0;
    debugPrint(*log_, L"zvkInstrument scanThread:GetData OK %d points; clock time= %.0f; timestamp= %f", count,
               currentTimeMs(config_.clock) - runStartTime_, timestamp);
    addScan(scan, count);
    progress_.addScan();
    const int scans = progress_.scansComplete();
    if (scans == 1) work_.fileTimestamp = timestamp;
    debugPrint(*log_, L"zvkInstrument scanThread:_scansComplete= %d", scans);
    signalHost(HostEvents::ScanComplete, L"zvkInstrument scanThread: setting scanCompleteEvent");
    return Pass::Next;
}

bool ScanThread::leaveIfAbandoned() {
    if (!abandoned()) return false;
    debugPrint(*log_, L"zvkInstrument scanThread: stop gave up waiting; leaving the run");
    return true;
}

// ---- ScanThread: completing a file ----

int ScanThread::PrepareData(double* sum, CompletedFile& file) {
    debugPrint(*log_, L"zvkInstrument scanThread:PrepareData");
    const int scans = progress_.scansComplete();
    if (scans == 0) {
        debugPrint(*log_, L"zvkInstrument scanThread:PrepareData: no scans!");
        return NoData;
    }
    int maxIndex = 0;
    const double voltage = scaleToVolts(sum, runPoints_, scans, &maxIndex);
    progress_.setVoltage(voltage);
    debugPrint(*log_, L"zvkInstrument scanThread p2p= %f; max@ %d", voltage, maxIndex);
    if (referenceZpd_ == 0) referenceZpd_ = maxIndex;

    file.interferogram = sum + EdgeSamples;
    file.interferogramPoints = trimmedPoints(runPoints_);
    file.timestamp = work_.fileTimestamp;
    work_.handoff.storeInterferogram(*log_, file);
    if (config_.mode == RunMode::BasisSet) {
        if (int rc = prepareBasisSetFile(sum)) return rc;
    } else if (config_.mode == RunMode::Collection) {
        if (int rc = prepareCollectionFile(sum, file)) return rc;
    }
    unlessAbandoned([&] { work_.handoff.publish(*log_, file); });
    return NoError;
}

int ScanThread::prepareBasisSetFile(const double* sum) {
    // The basis code allocates; a failure there ends the run like any failed file
    // rather than ending the worker thread without its end events.
    try {
        work_.grammSchmidt.addBasisInterferogram(sum, runPoints_);
    } catch (...) {
        debugPrint(*log_, L"zvkInstrument scanThread: gs.addBasisInterferogram FAIL");
        traceFailure(*log_, "zvkInstrument scanThread: addBasisInterferogram", BasisFailed, "cause= exception");
        return recordError(BasisFailed);
    }
    return NoError;
}

int ScanThread::prepareCollectionFile(const double* sum, CompletedFile& file) {
    try {
        file.grammSchmidtValue =
            work_.grammSchmidt.addChromatogramPoint(sum, runPoints_, work_.fileTimestamp, referenceZpd_);
    } catch (...) {
        debugPrint(*log_, L"zvkInstrument scanThread: gs.addChromatogramPoint FAIL");
        traceFailure(*log_, "zvkInstrument scanThread: addChromatogramPoint", BasisFailed, "cause= exception");
        return recordError(BasisFailed);
    }
    if (progress_.filesComplete() % InterimChromatogramEvery == 0)
        outputs_.writeInterimChromatogram(work_.grammSchmidt, *host_);

    int transformResult;
    std::copy(sum, sum + runPoints_, work_.spectrumBuffer);
    const int rc =
        absorbance(*log_, work_.spectrumBuffer, runPoints_, work_.backgroundSum, host_->settings().transformSettings(),
                   &file.absorbancePoints, &file.firstX, &file.lastX, &transformResult);
    if (rc != NoError) {
        debugPrint(*log_, rc == TransformThrew ? L"zvkInstrument scanThread: setting errorHandle. FFT EXCEPTION"
                                               : L"zvkInstrument scanThread: setting errorHandle. FFT FAIL");
        traceFailure(*log_, "zvkInstrument scanThread: transform", TransformFailed, "transform= %d; points= %d",
                     transformResult, file.absorbancePoints);
        signalHost(HostEvents::ErrorEvent, nullptr);
        return recordError(TransformFailed);
    }
    file.absorbance = work_.spectrumBuffer + EdgeSamples;
    return NoError;
}

int ScanThread::AddToWriters(const CompletedFile& file) { return outputs_.addFile(file, *host_); }

// ---- ScanThread: the end of a run ----

void ScanThread::CleanUp() {
    debugPrint(*log_, L"zvkInstrument scanThread:CleanUp");
    if (config_.mode == RunMode::BasisSet)
        cleanUpBasisSet();
    else if (config_.mode == RunMode::Collection)
        cleanUpCollection();
    outputs_.close(*host_);
    debugPrint(*log_, L"zvkInstrument leaving scanThread:CleanUp");
}

void ScanThread::cleanUpBasisSet() {
    unlessAbandoned([this] { host_->endMode(); });
    // The mean background of a complete run: divided by every scan the settings ask
    // for, also when the run was stopped early. Settings changed to 0 meanwhile
    // fall back to the scans actually summed.
    const Settings& settings = host_->settings();
    int64_t total = settings.scansAskedFor();
    if (total <= 0) total = backgroundScans_;
    const double factor = total > 0 ? perScanScale(total) : 0.0;
    debugPrint(*log_, L"zvkInstrument coadding backgrounds; scans= %lld; convert= %f", static_cast<long long>(total),
               factor);
    for (int i = 0; i < runPoints_; ++i) work_.backgroundSum[i] *= factor;

    int count, transformResult;
    double firstX, lastX;
    if (singleBeam(*log_, work_.backgroundSum, runPoints_, settings.transformSettings(), &count, &firstX, &lastX,
                   &transformResult) == NoError) {
        if (outputs_.writeReference(work_.backgroundSum + EdgeSamples, count, work_.fileTimestamp, firstX, lastX,
                                    *host_) != NoError) {
            // The reference is in memory but not on disk: the host must learn it.
            recordError(FileWriteFailed);
            signalHost(HostEvents::ErrorEvent,
                       L"zvkInstrument scanThread: setting errorHandle, writeSpcSinglebeam FAIL");
        }
    } else {
        // Without a reference spectrum, later absorbance would be ratioed against
        // the background interferogram: clear it (absorbance then reads 0) and say
        // why.
        std::fill(work_.backgroundSum, work_.backgroundSum + MaxScanSamples, 0.0);
        traceFailure(*log_, "zvkInstrument scanThread: background transform", TransformFailed,
                     "transform= %d; points= %d", transformResult, count);
        recordError(TransformFailed);
        signalHost(HostEvents::ErrorEvent, L"zvkInstrument scanThread: setting errorHandle");
    }
    try {
        work_.grammSchmidt.calculateBasis();
    } catch (...) {
        debugPrint(*log_, L"zvkInstrument scanThread: setting errorHandle, gs.calculateBasis FAIL");
        traceFailure(*log_, "zvkInstrument scanThread: calculateBasis", BasisFailed, "cause= exception");
        recordError(BasisFailed);
        signalHost(HostEvents::ErrorEvent, nullptr);
    }
}

void ScanThread::cleanUpCollection() {
    unlessAbandoned([this] { host_->endMode(); });
    const int failure = outputs_.writeChromatograms(work_.grammSchmidt, *host_);
    if (failure == 0) return;
    debugPrint(*log_, L"zvkInstrument scanThread: setting errorHandle. writeSpcChromatogram FAIL %d", failure);
    traceFailure(*log_, "zvkInstrument scanThread: raw.cgm, irdata.cgm", FileWriteFailed, "system= %d", failure);
    recordError(FileWriteFailed);
    signalHost(HostEvents::ErrorEvent, nullptr);
}

int ScanThread::recordError(int code) {
    unlessAbandoned([this, code] { host_->recordError(code); });
    return code;
}

void ScanThread::signalHost(HostEvents::Event event, const wchar_t* line) {
    unlessAbandoned([&] { host_->events().signal(*log_, event, line); });
}

void ScanThread::onAbandoned() {
    // The worker is stuck in a call and will leave the run alone when it returns:
    // the run ends for the host as any stopped run does. Called on Stop's thread.
    debugPrint(*log_, L"zvkInstrument scanThread: worker did not stop; ending the run without it");
    // The host's own instrument calls must not wait behind the call it hangs in.
    if (config_.instrument) config_.instrument->exchangeLock().giveUpHolder();
    const std::shared_ptr<RunHost> host = hostRef_.lock();
    if (!host) return;
    host->endMode();
    traceFailure(*log_, "zvkInstrument scanThread: run", Stopped, "cause= stop gave up waiting");
    host->recordError(Stopped);
    host->setStatus(Ready);
    host->events().signal(*log_, HostEvents::ErrorEvent, L"zvkInstrument scanThread: setting errorHandle");
}

} // namespace zvk
