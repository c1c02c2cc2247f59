#include "acquisition/scan_thread.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "acquisition/coadd.h"
#include "acquisition/file_processing.h"
#include "instrument/instrument.h"
#include "log/log.h"
#include "platform/clock.h"

namespace zvk {

namespace {

constexpr double ScanTimeoutMs = 30000.0;
constexpr uint32_t PollPauseMs = 30;
constexpr int MaxEmptyFetches = 4;
constexpr uint16_t StateFilled = 4;
// The interim chromatogram is rewritten while the 1st, 11th, 21st ... file completes.
constexpr int InterimChromatogramEvery = 10;

// The poll pause ends early on a stop request; the next pass then sees it.
void pauseUnlessStopped(uint32_t ms) { platform::interruptibleSleep(ms); }

} // namespace

// ---- ScanBuffer ----

void ScanBuffer::setData(const double* values, int count, double first, double last, double stamp, double gs) {
    debugPrint(L"zvkInstrument setData() points= %d", count);
    if (count < 0 || count > MaxScanSamples - 1) return;
    platform::Lock guard(lock);
    points = count;
    timestamp = stamp;
    gsValue = gs;
    firstX = first;
    lastX = last;
    std::copy(values, values + count, data);
    state |= StateFilled;
}

int ScanBuffer::getData(double* values, const int* requested, double* first, double* last, double* stamp,
                        double* gs) {
    const int n = *requested;
    if (n > 0) std::fill(values, values + n, 0.0);
    platform::Lock guard(lock);
    if (!(state & StateFilled) || points != n) {
        debugPrint(L"zvkInstrument getData()::FAILED: state= %d; points= %d; requested points= %d", state, points, n);
        return DataMismatch;
    }
    std::copy(data, data + n, values);
    *first = firstX;
    *last = lastX;
    *stamp = timestamp;
    *gs = gsValue;
    return NoError;
}

// ---- ScanThread: starting, the host's side ----

ScanThread::ScanThread(std::shared_ptr<Workspace> workspace, std::weak_ptr<RunHost> host)
    : CThreadBase(workspace->workerSlot), pause(&pauseUnlessStopped), workspace_(std::move(workspace)),
      ws_(*workspace_), hostRef_(std::move(host)) {
    ws_.fileTimestamp = 0.0;
}

ScanThread::~ScanThread() = default;

int ScanThread::StartRun(const RunConfig& config) {
    const std::shared_ptr<RunHost> host = hostRef_.lock();
    if (!host || IsRunning()) return StartFailed;
    host->setScansComplete(0);
    host->setFilesComplete(0);
    config_ = config;
    config_.filesPerRun = std::max(config.filesPerRun, 0);
    readyScanBufferIndex = -1;
    // A worker that Stop gave up on still holds the storage folder: its start is
    // refused as Start refuses it, not as a folder in use.
    if (ws_.workerSlot->running()) return StartFailed;
    if (int rc = outputs.open(config.mode, *host)) return rc;

    // Acquiring before the worker runs: a run that ends at once then leaves Ready
    // behind, not a stale Acquiring.
    host->setStatus(Acquiring);
    if (!Start()) {
        outputs.close(*host);
        return StartFailed;
    }
    return NoError;
}

int ScanThread::getData(double* values, const int* points, double* timestamp, double* gsValue) {
    const int ready = readyScanBufferIndex;
    if (ready < 0) return NoData;
    const std::shared_ptr<RunHost> host = hostRef_.lock();
    debugPrint(L"zvkInstrument ScanThread::getData: readyScanBufferIndex= %d; filesComplete= %d; filesRetrieved= %d",
               ready, filesComplete.load(), host ? host->retrievals() : 0);
    double firstX, lastX;
    return ifgBuffers[ready].getData(values, points, &firstX, &lastX, timestamp, gsValue);
}

int ScanThread::getAbsData(double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                           double* gsValue) {
    const int ready = readyScanBufferIndex;
    if (ready < 0) return NoData;
    const std::shared_ptr<RunHost> host = hostRef_.lock();
    const int retrieved = host ? host->countRetrieval() : 0;
    debugPrint(
        L"zvkInstrument ScanThread::getAbsData: readyScanBufferIndex= %d; filesComplete= %d; filesRetrieved= %d",
        ready, filesComplete.load(), retrieved);
    return absBuffers[ready].getData(values, points, firstX, lastX, timestamp, gsValue);
}

int ScanThread::getAbsPoints(int* points) {
    const int ready = readyScanBufferIndex;
    if (ready < 0) return NoData;
    platform::Lock lock(absBuffers[ready].lock);
    *points = absBuffers[ready].points;
    return NoError;
}

// ---- ScanThread: the run ----

void ScanThread::AddScan(const int32_t* scan, int count, double* sum) {
    if (count <= 0 || count > MaxScanSamples) return;
    int shift = 0;
    if (referenceZpd == 0) {
        // The run's first scan (or one after a reference whose ZPD was at 0).
        runPoints = count;
        if (const std::shared_ptr<RunHost> host = hostRef_.lock()) host->setScanPoints(count);
        referenceZpd = findZpd(scan, count);
        std::copy(scan, scan + count, ws_.referenceScan);
    } else {
        shift = scanShift(ws_.referenceScan, runPoints, referenceZpd, scan, count);
    }
    // Only samples this scan has are added, also unshifted: past its end the scan
    // buffer still holds an earlier scan.
    const int m = std::min(runPoints, count);
    // The scan's own ZPD only serves this line: aligned scans skip the search, and
    // so does a line nobody reads.
    if (shift != 0 && traceWanted())
        debugPrint(
            L"zvkInstrument scanThread: interferogram %d scan %d zpd is at %d; centerburst is offset by %d points",
            filesComplete.load(), scansComplete, findZpd(scan, count), shift);
    addShifted(sum, scan, m, shift);
}

void ScanThread::ThreadProc() {
    // The run's own references: close may let go of the instrument, and the driver
    // of this worker, while this thread is still inside one of its calls.
    const std::shared_ptr<Instrument> instrument = config_.instrument;
    const std::shared_ptr<RunHost> host = hostRef_.lock();
    if (!instrument || !host) {
        startFailedEvent.set();
        return;
    }
    host_ = host.get();
    startedEvent.set();
    debugPrint(L"zvkInstrument scanThread:entering ThreadProc");
    debugPrint(L"zvkInstrument scanThread:files= %d; scans= %d", config_.filesPerRun, config_.scansPerFile);
    if (RunFiles(*instrument, ws_.rawScan, ws_.coaddSum)) {
        debugPrint(L"zvkInstrument scanThread: out of file loop.");
        CleanUp();
        UnlessAbandoned([this] {
            // Ready before the end event and before doneEvent: a host woken by either
            // sees the run over, and no late write of this thread can overwrite what
            // a following start or close stores.
            host_->setStatus(Ready);
            RunOver();
            if (!stopRun)
                host_->signal(RunHost::FilesComplete, L"zvkInstrument scanThread: setting filesCompleteEvent");
            else
                host_->signal(RunHost::ErrorEvent, L"zvkInstrument scanThread: setting errorHandle");
        });
    } else {
        outputs.close(*host_); // the run was given up: its files are kept as they stand
    }
    host_ = nullptr;
    debugPrint(L"zvkInstrument scanThread:DONE");
    doneEvent.set();
}

bool ScanThread::RunFiles(Instrument& instrument, int32_t* scan, double* sum) {
    const int files = config_.filesPerRun;
    filesComplete = 0;
    host_->setFilesComplete(0);
    host_->resetRetrievals();
    stopRun = false;
    runFailed = false;
    referenceZpd = 0;
    runPoints = 0;
    backgroundScans = 0;
    // memset, as an optimized build makes of a zero fill anyway; an instrumented
    // (fuzzing) build would otherwise check every element.
    std::memset(ws_.referenceScan, 0, MaxScanSamples * sizeof *ws_.referenceScan);
    runStartTime = currentTimeMs();

    while (!stopRun && (files <= 0 || filesComplete < files)) {
        UnlessAbandoned([this] { host_->setStatus(Acquiring); });
        scansComplete = 0;
        host_->setScansComplete(0);
        std::memset(sum, 0, MaxScanSamples * sizeof *sum); // all bits zero is 0.0
        if (!ScanFile(instrument, scan, sum)) return false;
        {
            LogBatch completion; // the file's lines, written before the host hears of it
            debugPrint(L"zvkInstrument scanThread: out of scan loop.");
            if (config_.mode == RunMode::BasisSet) { // also for a file that failed
                for (int i = 0; i < runPoints; ++i) ws_.backgroundSum[i] += sum[i];
                backgroundScans += scansComplete;
            }
            if (runFailed) break;
            if (PrepareData(sum) != NoError || AddToWriters(sum) != NoError) {
                runFailed = stopRun = true;
            } else {
                filesComplete += 1;
                host_->setFilesComplete(filesComplete);
            }
            debugPrint(L"zvkInstrument scanThread: filesComplete= %d", filesComplete.load());
        }
        if (!stopRun) SignalHost(RunHost::CoaddComplete, L"zvkInstrument scanThread: setting coaddCompleteEvent");
    }
    return true;
}

bool ScanThread::ScanFile(Instrument& instrument, int32_t* scan, double* sum) {
    const int scans = config_.scansPerFile;
    double lastDataTime = currentTimeMs();
    int sequentialNoDataErrors = 0;
    // Once Stop has given up on the run, this thread leaves at the next point it
    // reaches, touching nothing more.
    auto leave = [this] {
        if (!Abandoned()) return false;
        debugPrint(L"zvkInstrument scanThread: stop gave up waiting; leaving the run");
        return true;
    };

    while (scansComplete < scans && !stopRun) {
        LogBatch pass(LogBatch::Paced); // one poll or scan: hundreds of lines on the USB link
        if (killEvent.wait(0) != platform::WaitTimeout) {
            if (leave()) return false;
            debugPrint(L"zvkInstrument scanThread: kill event received");
            traceFailure("zvkInstrument scanThread: run", Stopped, "cause= stop requested");
            RecordError(Stopped);
            stopRun = true;
            break;
        }

        int flags = 0;
        int rc = exchange(instrument, [&flags](Instrument& z) { return z.GetDataStatus(&flags); });
        if (leave()) return false;
        if (rc != 0) { // no scan ready, whatever the code
            if (currentTimeMs() - lastDataTime > ScanTimeoutMs) {
                stopRun = runFailed = true;
                debugPrint(L"zvkInstrument scanThread: Scan took too long");
                traceFailure("zvkInstrument scanThread: GetDataStatus", ScanTimeout, "instrument= %d %s", rc,
                             errorName(rc));
                RecordError(ScanTimeout);
                continue;
            }
            if (flags & ServoLock) {
                stopRun = runFailed = true;
                debugPrint(L"zvkInstrument scanThread: servo lock detected");
                traceFailure("zvkInstrument scanThread: GetDataStatus", ServoLockError, "flags= %d; instrument= %d %s",
                             flags, rc, errorName(rc));
                RecordError(ServoLockError);
            }
            pause(PollPauseMs);
            continue;
        }

        lastDataTime = currentTimeMs();
        if (flags & GcStop) { // tested first: a GC stop with the servo flag is no fault
            stopRun = true;
            traceFailure("zvkInstrument scanThread: run", Stopped, "cause= GC stop; flags= %d", flags);
            RecordError(Stopped);
        } else if (flags & ServoLock) {
            stopRun = runFailed = true;
            traceFailure("zvkInstrument scanThread: GetDataStatus", ServoLockError, "flags= %d", flags);
            RecordError(ServoLockError);
        }

        int count = 0;
        double timestamp = 0.0;
        rc = exchange(instrument, [&](Instrument& z) { return z.GetData(scan, &count, &timestamp); });
        if (leave()) return false;
        if (rc != 0 || count < 0 || count > MaxScanSamples) {
            // The link may be out of step after a failed fetch: end the run.
            traceFailure("zvkInstrument scanThread: GetData", GetDataFailed, "instrument= %d %s; count= %d", rc,
                         errorName(rc), count);
            stopRun = runFailed = true;
            RecordError(GetDataFailed);
            continue;
        }
        if (count == 0) {
            sequentialNoDataErrors += 1;
            debugPrint(L"zvkInstrument scanThread: sequentialNoDataErrors= %d", sequentialNoDataErrors);
            if (sequentialNoDataErrors >= MaxEmptyFetches) {
                stopRun = runFailed = true;
                traceFailure("zvkInstrument scanThread: GetData", NoDataRepeated, "emptyFetches= %d",
                             sequentialNoDataErrors);
                RecordError(NoDataRepeated);
            }
            continue;
        }

        sequentialNoDataErrors = 0;
        debugPrint(L"zvkInstrument scanThread:GetData OK %d points; clock time= %.0f; timestamp= %f", count,
                   currentTimeMs() - runStartTime, timestamp);
        AddScan(scan, count, sum);
        scansComplete += 1;
        host_->setScansComplete(scansComplete);
        if (scansComplete == 1) ws_.fileTimestamp = timestamp;
        debugPrint(L"zvkInstrument scanThread:_scansComplete= %d", scansComplete);
        SignalHost(RunHost::ScanComplete, L"zvkInstrument scanThread: setting scanCompleteEvent");
    }
    return true;
}

// ---- ScanThread: completing a file ----

int ScanThread::PrepareData(double* sum) {
    debugPrint(L"zvkInstrument scanThread:PrepareData");
    if (scansComplete == 0) {
        debugPrint(L"zvkInstrument scanThread:PrepareData: no scans!");
        return NoData;
    }
    int maxIndex = 0;
    const double voltage = scaleToVolts(sum, runPoints, scansComplete, &maxIndex);
    host_->setVoltage(voltage);
    debugPrint(L"zvkInstrument scanThread p2p= %f; max@ %d", voltage, maxIndex);
    if (referenceZpd == 0) referenceZpd = maxIndex;

    ifgBuffers[writeBufferIndex].setData(sum + EdgeSamples, trimmedPoints(runPoints), 0.0,
                                         trimmedPoints(runPoints) - 1, ws_.fileTimestamp, 0.0);
    if (config_.mode == RunMode::BasisSet) {
        if (int rc = PrepareBasisSetFile(sum)) return rc;
    } else if (config_.mode == RunMode::Collection) {
        if (int rc = PrepareCollectionFile(sum)) return rc;
    }
    readyScanBufferIndex = writeBufferIndex;
    writeBufferIndex = (writeBufferIndex + 1) % 2;
    return NoError;
}

int ScanThread::PrepareBasisSetFile(const double* sum) {
    // The basis code allocates; a failure there ends the run like any failed file
    // rather than ending the worker thread without its end events.
    try {
        ws_.gs.addBasisInterferogram(sum, runPoints);
    } catch (...) {
        debugPrint(L"zvkInstrument scanThread: gs.addBasisInterferogram FAIL");
        traceFailure("zvkInstrument scanThread: addBasisInterferogram", BasisFailed, "cause= exception");
        return RecordError(BasisFailed);
    }
    return NoError;
}

int ScanThread::PrepareCollectionFile(const double* sum) {
    double gsValue;
    try {
        gsValue = ws_.gs.addChromatogramPoint(sum, runPoints, ws_.fileTimestamp, referenceZpd);
    } catch (...) {
        debugPrint(L"zvkInstrument scanThread: gs.addChromatogramPoint FAIL");
        traceFailure("zvkInstrument scanThread: addChromatogramPoint", BasisFailed, "cause= exception");
        return RecordError(BasisFailed);
    }
    host_->setGrammSchmidtValue(gsValue);
    if (filesComplete % InterimChromatogramEvery == 0) outputs.writeInterimChromatogram(ws_.gs, *host_);

    int count, transformResult;
    double firstX, lastX;
    std::copy(sum, sum + runPoints, ws_.spectrumBuffer);
    const int rc = absorbance(ws_.spectrumBuffer, runPoints, ws_.backgroundSum, host_->transformSettings(), &count,
                              &firstX, &lastX, &transformResult);
    if (rc != NoError) {
        debugPrint(rc == TransformThrew ? L"zvkInstrument scanThread: setting errorHandle. FFT EXCEPTION"
                                        : L"zvkInstrument scanThread: setting errorHandle. FFT FAIL");
        traceFailure("zvkInstrument scanThread: transform", TransformFailed, "transform= %d; points= %d",
                     transformResult, count);
        SignalHost(RunHost::ErrorEvent, nullptr);
        return RecordError(TransformFailed);
    }
    absBuffers[writeBufferIndex].setData(ws_.spectrumBuffer + EdgeSamples, count, firstX, lastX, ws_.fileTimestamp,
                                         gsValue);
    return NoError;
}

int ScanThread::AddToWriters(const double* sum) {
    // Only this thread writes the records, so the published one is read unlocked.
    const ScanBuffer& record = absBuffers[readyScanBufferIndex];
    return outputs.addFile(sum + EdgeSamples, trimmedPoints(runPoints), ws_.fileTimestamp, record.data,
                           record.points, record.firstX, record.lastX, *host_);
}

// ---- ScanThread: the end of a run ----

void ScanThread::CleanUp() {
    debugPrint(L"zvkInstrument scanThread:CleanUp");
    if (config_.mode == RunMode::BasisSet)
        CleanUpBasisSet();
    else if (config_.mode == RunMode::Collection)
        CleanUpCollection();
    outputs.close(*host_);
    debugPrint(L"zvkInstrument leaving scanThread:CleanUp");
}

void ScanThread::CleanUpBasisSet() {
    UnlessAbandoned([this] { host_->endMode(); });
    // The mean background of a complete run: divided by every scan the settings ask
    // for, also when the run was stopped early. Settings changed to 0 meanwhile
    // fall back to the scans actually summed.
    int64_t total = host_->scansAskedFor();
    if (total <= 0) total = backgroundScans;
    const double factor = total > 0 ? perScanScale(total) : 0.0;
    debugPrint(L"zvkInstrument coadding backgrounds; scans= %lld; convert= %f", static_cast<long long>(total), factor);
    for (int i = 0; i < runPoints; ++i) ws_.backgroundSum[i] *= factor;

    int count, transformResult;
    double firstX, lastX;
    if (singleBeam(ws_.backgroundSum, runPoints, host_->transformSettings(), &count, &firstX, &lastX,
                   &transformResult) == NoError) {
        if (outputs.writeReference(ws_.backgroundSum + EdgeSamples, count, ws_.fileTimestamp, firstX, lastX,
                                   *host_) != NoError) {
            // The reference is in memory but not on disk: the host must learn it.
            RecordError(FileWriteFailed);
            SignalHost(RunHost::ErrorEvent, L"zvkInstrument scanThread: setting errorHandle, writeSpcSinglebeam FAIL");
        }
    } else {
        // Without a reference spectrum, later absorbance would be ratioed against
        // the background interferogram: clear it (absorbance then reads 0) and say
        // why.
        std::fill(ws_.backgroundSum, ws_.backgroundSum + MaxScanSamples, 0.0);
        traceFailure("zvkInstrument scanThread: background transform", TransformFailed, "transform= %d; points= %d",
                     transformResult, count);
        RecordError(TransformFailed);
        SignalHost(RunHost::ErrorEvent, L"zvkInstrument scanThread: setting errorHandle");
    }
    try {
        ws_.gs.calculateBasis();
    } catch (...) {
        debugPrint(L"zvkInstrument scanThread: setting errorHandle, gs.calculateBasis FAIL");
        traceFailure("zvkInstrument scanThread: calculateBasis", BasisFailed, "cause= exception");
        RecordError(BasisFailed);
        SignalHost(RunHost::ErrorEvent, nullptr);
    }
}

void ScanThread::CleanUpCollection() {
    UnlessAbandoned([this] { host_->endMode(); });
    const int failure = outputs.writeChromatograms(ws_.gs, *host_);
    if (failure == 0) return;
    debugPrint(L"zvkInstrument scanThread: setting errorHandle. writeSpcChromatogram FAIL %d", failure);
    traceFailure("zvkInstrument scanThread: raw.cgm, irdata.cgm", FileWriteFailed, "system= %d", failure);
    RecordError(FileWriteFailed);
    SignalHost(RunHost::ErrorEvent, nullptr);
}

int ScanThread::RecordError(int code) {
    UnlessAbandoned([this, code] { host_->recordError(code); });
    return code;
}

void ScanThread::SignalHost(RunHost::HostEvent event, const wchar_t* line) {
    UnlessAbandoned([&] { host_->signal(event, line); });
}

void ScanThread::OnAbandoned() {
    // The worker is stuck in a call and will leave the run alone when it returns:
    // the run ends for the host as any stopped run does. Called on Stop's thread.
    debugPrint(L"zvkInstrument scanThread: worker did not stop; ending the run without it");
    // The host's own instrument calls must not wait behind the call it hangs in.
    if (config_.instrument) config_.instrument->exchangeLock().giveUpHolder();
    const std::shared_ptr<RunHost> host = hostRef_.lock();
    if (!host) return;
    host->endMode();
    traceFailure("zvkInstrument scanThread: run", Stopped, "cause= stop gave up waiting");
    host->recordError(Stopped);
    host->setStatus(Ready);
    host->signal(RunHost::ErrorEvent, L"zvkInstrument scanThread: setting errorHandle");
}

} // namespace zvk
