// The acquisition settings: written by the host's setters, read by its getters and,
// while a run goes on, by the run, which only reads them (through a const view).
//
// Scalars are atomics: each is read and written whole, the last writer wins. The
// wavelength limits are one pair and the two texts are read by the worker while
// host threads write them: each goes through a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/driver_codes.h"
#include "common/storage_path.h"
#include "platform/platform.h"

namespace zvk {

// The transform's settings, read afresh at each file completion and at the end of
// a basis-set run: a host may change them while a run goes on.
struct TransformSettings {
    int zeroFill = 1;
    double laserWavelength = 0.0;
    double firstX = 0.0; // copies of the limits: the transform's range never changes them
    double lastX = 0.0;
    int phaseCorrection = 0;
    int apodization = 0;
};

class Settings {
public:
    int scans() const { return scans_; }
    void setScans(int scans) { scans_ = scans; }
    int files() const { return files_; }
    void setFiles(int files) { files_ = files; }
    // Files times scans, in 64 bits.
    int64_t scansAskedFor() const { return int64_t{files_} * scans_; }
    int gain() const { return gain_; }
    void setGain(int gain) { gain_ = gain; }
    int resolution() const { return resolution_; }
    void setResolution(int resolution) { resolution_ = resolution; }
    int zeroFill() const { return zeroFill_; }
    void setZeroFill(int factor) { zeroFill_ = factor; }
    int apodization() const { return apodization_; }
    void setApodization(int code) { apodization_ = code; }
    int phaseCorrection() const { return phaseCorrection_; }
    void setPhaseCorrection(int code) { phaseCorrection_ = code; }
    double laserWavelength() const { return laserWavelength_; }
    void setLaserWavelength(double micrometres) { laserWavelength_ = micrometres; }
    double sourcePower() const { return sourcePower_; }
    void setSourcePower(double power) { sourcePower_ = power; }
    void setWavelengthLimits(double low, double high);
    void wavelengthLimits(double* low, double* high) const;
    TransformSettings transformSettings() const;

    // A folder of at most MaxStorageFolderChars characters.
    void setStorageFolder(const wchar_t* folder);
    std::wstring storageFolder() const;
    bool hasStorageFolder() const;
    // The file `name` in the storage folder.
    StoragePath storagePath(const wchar_t* name) const;
    // A title of fewer than TitleBytes bytes, terminated.
    void setTitle(const char* title);
    void copyTitle(char (&out)[TitleBytes]) const;

private:
    std::atomic<int> scans_{16};
    std::atomic<int> files_{1};
    std::atomic<int> gain_{4};
    std::atomic<int> resolution_{8};
    std::atomic<int> zeroFill_{1};
    std::atomic<int> apodization_{0};
    std::atomic<int> phaseCorrection_{0};
    std::atomic<double> laserWavelength_{0.63299};
    std::atomic<double> sourcePower_{0.0};
    mutable platform::CriticalSection limitsLock_;
    double wavelengthLow_ = 500.0;
    double wavelengthHigh_ = 4000.0;
    mutable platform::CriticalSection textLock_;
    wchar_t storageFolder_[PathBufferUnits] = {};
    char title_[TitleBytes] = {};
};

} // namespace zvk
