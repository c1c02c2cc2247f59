#include "acquisition/scan_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "api/driver_state.h"
#include "files/multifile_writer.h"
#include "instrument/clock.h"
#include "log/log.h"

namespace zvk {

int32_t rawScan[MaxScanSamples];
int32_t referenceScan[MaxScanSamples];
double coaddSum[MaxScanSamples];
double backgroundSum[MaxScanSamples];
double spectrumBuffer[MaxScanSamples];
double fileTimestamp = 0.0;

namespace {

constexpr double ScanTimeoutMs = 30000.0;
constexpr uint32_t PollPauseMs = 30;
constexpr int MaxEmptyFetches = 4;
constexpr uint16_t StateFilled = 4;
constexpr int CorrelationWidth = 5;
// Scans are walked in blocks of this many samples: loops of a fixed length become
// vector code even at -O2; the samples after the last whole block go one by one.
constexpr int Block = 64;

// Where the loader can pick a function by processor (ELF on x86-64), the two loops
// over whole scans also come as 256-bit vector code for processors that have it.
// Not under ThreadSanitizer, whose run time is not up yet when the loader picks.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
#define ZVK_WIDE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZVK_WIDE_VECTOR_CLONES
#endif

// The poll pause ends early on a stop request; the next pass then sees it.
void pauseUnlessStopped(uint32_t ms) { platform::interruptibleSleep(ms); }

// |v| without overflow for the most negative sample.
uint32_t magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// The first whole block of the `whole` samples whose largest magnitude beats every
// block before it.
ZVK_WIDE_VECTOR_CLONES int blockOfLargest(const int32_t* samples, int whole) {
    int from = 0;
    uint32_t largest = 0;
    for (int b = 0; b < whole; b += Block) {
        uint32_t m = 0;
        for (int j = 0; j < Block; ++j) m = std::max(m, magnitude(samples[b + j]));
        if (m > largest) {
            largest = m;
            from = b;
        }
    }
    return from;
}

// to[i] += from[i] for i < n.
ZVK_WIDE_VECTOR_CLONES void addSamples(double* __restrict to, const int32_t* __restrict from, int n) {
    const int whole = n - n % Block;
    for (int b = 0; b < whole; b += Block)
        for (int j = 0; j < Block; ++j) to[b + j] += from[b + j];
    for (int i = whole; i < n; ++i) to[i] += from[i];
}

// Sample i of the n in `values`, or 0 outside them: the correlation window reaches
// past the ends of a scan whose ZPD lies within four samples of either end.
double sampleAt(const int32_t* values, int n, int i) {
    return i >= 0 && i < n ? static_cast<double>(values[i]) : 0.0;
}

// Sets a host event (null: none), tracing `line` first unless it is null.
void notifyHost(void* handle, const wchar_t* line) {
    if (!handle) return;
    if (line) debugPrint(L"%ls", line);
    platform::setHostEvent(handle);
}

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

// ---- ScanThread ----

ScanThread::ScanThread() : pause(&pauseUnlessStopped) { fileTimestamp = 0.0; }

ScanThread::~ScanThread() = default;

int ScanThread::FindZpd(const int32_t* samples, int count) {
    // The block found holds the earliest largest sample of all whole blocks, so the
    // sample-by-sample rule needs only that block and the samples after them.
    const int whole = count - count % Block;
    const int from = blockOfLargest(samples, whole);
    int zpd = 0;
    uint32_t best = 0;
    bool first = true;
    auto consider = [&](int i) {
        const uint32_t m = magnitude(samples[i]);
        if (first || m > best) {
            best = m;
            zpd = i;
            first = false;
        }
    };
    for (int i = from; i < std::min(from + Block, whole); ++i) consider(i);
    for (int i = whole; i < count; ++i) consider(i);
    return zpd;
}

int ScanThread::getData(double* values, const int* points, double* timestamp, double* gsValue) {
    const int ready = readyScanBufferIndex;
    if (ready < 0) return NoData;
    debugPrint(L"zvkInstrument ScanThread::getData: readyScanBufferIndex= %d; filesComplete= %d; filesRetrieved= %d",
               ready, driverState.filesComplete.load(), driverState.filesRetrieved.load());
    double firstX, lastX;
    return ifgBuffers[ready].getData(values, points, &firstX, &lastX, timestamp, gsValue);
}

void ScanThread::AddScan(int count) {
    if (count <= 0 || count > MaxScanSamples) return;
    int shift = 0;
    if (referenceZpd == 0) {
        // The run's first scan (or one after a reference whose ZPD was at 0).
        runPoints = count;
        driverState.scanPoints = count;
        referenceZpd = FindZpd(rawScan, count);
        std::copy(rawScan, rawScan + count, referenceScan);
    } else {
        // Five positions of the scan, displaced by -2 to +2 samples, scored against
        // five reference samples around the reference's ZPD; ties keep the lower k.
        const int r = referenceZpd;
        double score[CorrelationWidth];
        int best = 0;
        for (int k = 0; k < CorrelationWidth; ++k) {
            double c = 0.0;
            for (int j = 0; j < CorrelationWidth; ++j)
                c += sampleAt(referenceScan, runPoints, r - 2 + j) * sampleAt(rawScan, count, r - 4 + k + j);
            score[k] = c;
            if (score[k] > score[best]) best = k;
        }
        shift = 2 - best;
    }
    // Only samples this scan has are added, also unshifted: past its end rawScan
    // still holds an earlier scan.
    const int m = std::min(runPoints, count);
    if (shift == 0) {
        addSamples(coaddSum, rawScan, m);
        return;
    }
    // The scan's own ZPD only serves this line: aligned scans skip the search.
    debugPrint(L"zvkInstrument scanThread: interferogram %d scan %d zpd is at %d; centerburst is offset by %d points",
               driverState.filesComplete.load(), driverState._scansComplete.load(), FindZpd(rawScan, count), shift);
    const int n = m - std::abs(shift);
    if (shift > 0) { // the scan is early: coaddSum[i + shift] += rawScan[i], i from 0 to n - 1
        addSamples(coaddSum + shift, rawScan, n);
    } else { // the scan is late: coaddSum[i] += rawScan[i + s], i from s to n - 1
        const int s = -shift;
        addSamples(coaddSum + s, rawScan + 2 * s, n - s);
    }
}

void ScanThread::ThreadProc() {
    // The run's own reference: close may let go of the instrument while this thread
    // is still inside one of its calls.
    const std::shared_ptr<Instrument> instrument = driverState.instrument();
    if (!instrument) {
        startFailedEvent.set();
        return;
    }
    startedEvent.set();
    debugPrint(L"zvkInstrument scanThread:entering ThreadProc");
    debugPrint(L"zvkInstrument scanThread:files= %d; scans= %d", filesPerRun.load(), scansPerFile.load());
    if (RunFiles(*instrument)) {
        debugPrint(L"zvkInstrument scanThread: out of file loop.");
        CleanUp();
        UnlessAbandoned([this] {
            // Ready before the end event and before doneEvent: a host woken by either
            // sees the run over, and no late write of this thread can overwrite what
            // a following start or close stores.
            driverState.status = Ready;
            RunOver();
            if (!stopRun)
                notifyHost(driverState.filesCompleteEvent, L"zvkInstrument scanThread: setting filesCompleteEvent");
            else
                notifyHost(driverState.errorHandle, L"zvkInstrument scanThread: setting errorHandle");
        });
    } else {
        CloseWriters(); // the run was given up: its files are kept as they stand
    }
    debugPrint(L"zvkInstrument scanThread:DONE");
    doneEvent.set();
}

bool ScanThread::RunFiles(Instrument& instrument) {
    DriverState& ds = driverState;
    const int files = filesPerRun;
    ds.filesComplete = 0;
    ds.filesRetrieved = 0;
    stopRun = false;
    runFailed = false;
    referenceZpd = 0;
    runPoints = 0;
    backgroundScans = 0;
    std::fill(referenceScan, referenceScan + MaxScanSamples, 0);
    runStartTime = currentTimeMs();

    while (!stopRun && (files <= 0 || ds.filesComplete < files)) {
        UnlessAbandoned([] { driverState.status = Acquiring; });
        ds._scansComplete = 0;
        std::fill(coaddSum, coaddSum + MaxScanSamples, 0.0);
        if (!ScanFile(instrument)) return false;
        debugPrint(L"zvkInstrument scanThread: out of scan loop.");
        if (ds.basisSetMode) { // also for a file that failed
            for (int i = 0; i < runPoints; ++i) backgroundSum[i] += coaddSum[i];
            backgroundScans += ds._scansComplete;
        }
        if (runFailed) break;
        if (PrepareData() != NoError || AddToWriters() != NoError)
            runFailed = stopRun = true;
        else
            ds.filesComplete += 1;
        debugPrint(L"zvkInstrument scanThread: filesComplete= %d", ds.filesComplete.load());
        if (!stopRun) SignalHost(ds.coaddCompleteEvent, L"zvkInstrument scanThread: setting coaddCompleteEvent");
    }
    return true;
}

bool ScanThread::ScanFile(Instrument& instrument) {
    DriverState& ds = driverState;
    const int scans = scansPerFile;
    double lastDataTime = currentTimeMs();
    int sequentialNoDataErrors = 0;
    // Once Stop has given up on the run, this thread leaves at the next point it
    // reaches, touching nothing more.
    auto leave = [this] {
        if (!Abandoned()) return false;
        debugPrint(L"zvkInstrument scanThread: stop gave up waiting; leaving the run");
        return true;
    };

    while (ds._scansComplete < scans && !stopRun) {
        if (killEvent.wait(0) != platform::WaitTimeout) {
            if (leave()) return false;
            debugPrint(L"zvkInstrument scanThread: kill event received");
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
                RecordError(ScanTimeout);
                continue;
            }
            if (flags & ServoLock) {
                stopRun = runFailed = true;
                debugPrint(L"zvkInstrument scanThread: servo lock detected");
                RecordError(ServoLockError);
            }
            pause(PollPauseMs);
            continue;
        }

        lastDataTime = currentTimeMs();
        if (flags & GcStop) { // tested first: a GC stop with the servo flag is no fault
            stopRun = true;
            RecordError(Stopped);
        } else if (flags & ServoLock) {
            stopRun = runFailed = true;
            RecordError(ServoLockError);
        }

        int count = 0;
        double timestamp = 0.0;
        rc = exchange(instrument, [&](Instrument& z) { return z.GetData(rawScan, &count, &timestamp); });
        if (leave()) return false;
        if (rc != 0 || count < 0 || count > MaxScanSamples) {
            // The link may be out of step after a failed fetch: end the run.
            debugPrint(L"zvkInstrument scanThread: GetData FAIL %d; count= %d", rc, count);
            stopRun = runFailed = true;
            RecordError(GetDataFailed);
            continue;
        }
        if (count == 0) {
            sequentialNoDataErrors += 1;
            debugPrint(L"zvkInstrument scanThread: sequentialNoDataErrors= %d", sequentialNoDataErrors);
            if (sequentialNoDataErrors >= MaxEmptyFetches) {
                stopRun = runFailed = true;
                RecordError(NoDataRepeated);
            }
            continue;
        }

        sequentialNoDataErrors = 0;
        debugPrint(L"zvkInstrument scanThread:GetData OK %d points; clock time= %.0f; timestamp= %f", count,
                   currentTimeMs() - runStartTime, timestamp);
        AddScan(count);
        const int scansComplete = ++ds._scansComplete;
        if (scansComplete == 1) fileTimestamp = timestamp;
        debugPrint(L"zvkInstrument scanThread:_scansComplete= %d", scansComplete);
        SignalHost(ds.scanCompleteEvent, L"zvkInstrument scanThread: setting scanCompleteEvent");
    }
    return true;
}

int ScanThread::RecordError(int code) {
    UnlessAbandoned([code] { setLastError(code); });
    return code;
}

void ScanThread::SignalHost(const std::atomic<void*>& handle, const wchar_t* line) {
    UnlessAbandoned([&] { notifyHost(handle, line); });
}

void ScanThread::OnAbandoned() {
    // The worker is stuck in a call and will leave the run alone when it returns:
    // the run ends for the host as any stopped run does.
    debugPrint(L"zvkInstrument scanThread: worker did not stop; ending the run without it");
    driverState.basisSetMode = 0;
    driverState.collectionMode = 0;
    setLastError(Stopped);
    driverState.status = Ready;
    notifyHost(driverState.errorHandle, L"zvkInstrument scanThread: setting errorHandle");
}

} // namespace zvk
