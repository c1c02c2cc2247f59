#include "acquisition/file_handoff.h"

#include <algorithm>

#include "log/log.h"

namespace zvk {

namespace {
constexpr uint16_t StateFilled = 4;
} // namespace

void HandoffRecord::store(const double* values, int count, double first, double last, double stamp, double value) {
    debugPrint(L"zvkInstrument setData() points= %d", count);
    if (count < 0 || count > MaxScanSamples - 1) return;
    platform::Lock guard(lock_);
    points_ = count;
    timestamp_ = stamp;
    grammSchmidtValue_ = value;
    firstX_ = first;
    lastX_ = last;
    std::copy(values, values + count, data_);
    state_ |= StateFilled;
}

int HandoffRecord::copy(double* values, const int* requested, double* first, double* last, double* stamp,
                        double* value) {
    const int n = *requested;
    if (n > 0) std::fill(values, values + n, 0.0);
    platform::Lock guard(lock_);
    if (!(state_ & StateFilled) || points_ != n) {
        debugPrint(L"zvkInstrument getData()::FAILED: state= %d; points= %d; requested points= %d", state_, points_, n);
        return DataMismatch;
    }
    std::copy(data_, data_ + n, values);
    *first = firstX_;
    *last = lastX_;
    *stamp = timestamp_;
    *value = grammSchmidtValue_;
    return NoError;
}

int HandoffRecord::points() {
    platform::Lock guard(lock_);
    return points_;
}

double HandoffRecord::grammSchmidtValue() {
    platform::Lock guard(lock_);
    return grammSchmidtValue_;
}

void FileHandoff::reset() {
    ready_ = -1;
    write_ = 0;
}

void FileHandoff::storeInterferogram(const CompletedFile& file) {
    interferograms_[write_].store(file.interferogram, file.interferogramPoints, 0.0, file.interferogramPoints - 1,
                                  file.timestamp, 0.0);
}

void FileHandoff::publish(const CompletedFile& file) {
    if (file.absorbance) {
        absorbances_[write_].store(file.absorbance, file.absorbancePoints, file.firstX, file.lastX, file.timestamp,
                                   file.grammSchmidtValue);
        latestAbsorbance_ = write_;
    }
    ready_ = write_;
    write_ = (write_ + 1) % 2;
}

int FileHandoff::interferogram(double* values, const int* points, double* timestamp) {
    const int ready = ready_;
    if (ready < 0) return NoData;
    double firstX, lastX, value;
    return interferograms_[ready].copy(values, points, &firstX, &lastX, timestamp, &value);
}

int FileHandoff::absorbance(double* values, const int* points, double* firstX, double* lastX, double* timestamp,
                            double* grammSchmidtValue) {
    const int ready = ready_;
    if (ready < 0) return NoData;
    return absorbances_[ready].copy(values, points, firstX, lastX, timestamp, grammSchmidtValue);
}

int FileHandoff::absorbancePoints(int* points) {
    const int ready = ready_;
    if (ready < 0) return NoData;
    *points = absorbances_[ready].points();
    return NoError;
}

double FileHandoff::grammSchmidtValue() {
    const int latest = latestAbsorbance_;
    return latest < 0 ? 0.0 : absorbances_[latest].grammSchmidtValue();
}

} // namespace zvk
