/*
 * Implements the host handoff. Each `ScanBuffer` keeps one file's values and axis data under its
 * own lock. `FileHandoff` pairs interferogram and absorbance records, chosen by `writeBufferIndex`
 * and `readyScanBufferIndex_`. The run calls `storeInterferogram` and then `publish`, which fills
 * the absorbance record of the same index, makes that index ready and moves writing to the other.
 * Host threads read through the ready index and copy only when their requested count equals the
 * stored one.
 */
#include "acquisition/file_handoff.h"

#include <algorithm>

#include "log/log.h"

namespace zvk {

namespace {
constexpr uint16_t StateFilled = 4;
} // namespace

void ScanBuffer::setData(Log& log, const double* values, int count, double first, double last, double stamp,
                         double gs) {
    debugPrint(log, L"zvkInstrument setData() points= %d", count);
    // An out-of-range count returns before locking, so the record keeps its earlier file.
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

int ScanBuffer::getData(Log& log, double* values, const int* requested, double* first, double* last, double* stamp,
                        double* gs) {
    const int n = *requested;
    // Zeroing happens before the lock and the check, so a failed request still hands back zeros
    // rather than leftover values; a count of 0 or less zeroes nothing.
    if (n > 0) std::fill(values, values + n, 0.0);
    platform::Lock guard(lock);
    // Example: a record holding 4092 points, asked for 4096, returns `DataMismatch`. A record
    // never filled fails whatever is asked.
    if (!(state & StateFilled) || points != n) {
        debugPrint(log, L"zvkInstrument getData()::FAILED: state= %d; points= %d; requested points= %d", state, points,
                   n);
        return DataMismatch;
    }
    std::copy(data, data + n, values);
    *first = firstX;
    *last = lastX;
    *stamp = timestamp;
    *gs = gsValue;
    return NoError;
}

int ScanBuffer::storedPoints() {
    platform::Lock guard(lock);
    return points;
}

double ScanBuffer::storedGsValue() {
    platform::Lock guard(lock);
    return gsValue;
}

void FileHandoff::reset() {
    readyScanBufferIndex_ = -1;
    writeBufferIndex = 0;
}

void FileHandoff::storeInterferogram(Log& log, const CompletedFile& file) {
    ifgBuffers[writeBufferIndex].setData(log, file.interferogram, file.interferogramPoints, 0.0,
                                         file.interferogramPoints - 1, file.timestamp, 0.0);
}

void FileHandoff::publish(Log& log, const CompletedFile& file) {
    const int written = writeBufferIndex;
    if (file.absorbance) {
        absBuffers[written].setData(log, file.absorbance, file.absorbancePoints, file.firstX, file.lastX,
                                    file.timestamp, file.grammSchmidtValue);
        // This moves only for files with a spectrum, so `grammSchmidtValue` keeps the last
        // collection file's value through files without one.
        latestAbsorbance_ = written;
    }
    // Ready is set only after the records are filled. Example: written 0 makes ready 0 and the
    // next write 1.
    readyScanBufferIndex_ = written;
    writeBufferIndex = (written + 1) % 2;
}

int FileHandoff::getData(Log& log, double* values, const int* points, double* timestamp) {
    // The index is read once, so a publish in between cannot change which record is checked and
    // copied.
    const int ready = readyScanBufferIndex_;
    if (ready < 0) return NoData;
    double firstX, lastX, gsValue;
    return ifgBuffers[ready].getData(log, values, points, &firstX, &lastX, timestamp, &gsValue);
}

int FileHandoff::getAbsData(Log& log, double* values, const int* points, double* firstX, double* lastX,
                            double* timestamp, double* gsValue) {
    const int ready = readyScanBufferIndex_;
    if (ready < 0) return NoData;
    return absBuffers[ready].getData(log, values, points, firstX, lastX, timestamp, gsValue);
}

int FileHandoff::getAbsPoints(int* points) {
    const int ready = readyScanBufferIndex_;
    if (ready < 0) return NoData;
    *points = absBuffers[ready].storedPoints();
    return NoError;
}

double FileHandoff::grammSchmidtValue() {
    const int latest = latestAbsorbance_;
    return latest < 0 ? 0.0 : absBuffers[latest].storedGsValue();
}

} // namespace zvk
