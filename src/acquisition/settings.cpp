/*
 * Keeps the settings that need more than one atomic: the wavelength pair under limitsLock_, and
 * the storage folder and title under textLock_; transformSettings gathers a snapshot for the
 * transform.
 */
#include "acquisition/settings.h"

#include <cstring>
#include <cwchar>

namespace zvk {

void Settings::setWavelengthLimits(double low, double high) {
    platform::Lock lock(limitsLock_);
    wavelengthLow_ = low;
    wavelengthHigh_ = high;
}

void Settings::wavelengthLimits(double* low, double* high) const {
    platform::Lock lock(limitsLock_);
    *low = wavelengthLow_;
    *high = wavelengthHigh_;
}

TransformSettings Settings::transformSettings() const {
    TransformSettings settings;
    settings.zeroFill = zeroFill_;
    settings.laserWavelength = laserWavelength_;
    // The two limits come from one locked read, so they always form a pair set by one call; the
    // other fields are separate loads.
    wavelengthLimits(&settings.firstX, &settings.lastX);
    settings.phaseCorrection = phaseCorrection_;
    settings.apodization = apodization_;
    return settings;
}

void Settings::setStorageFolder(const wchar_t* folder) {
    platform::Lock lock(textLock_);
    // A folder of MaxStorageFolderChars or more characters is cut to that many, and wcsncpy then
    // leaves no terminator, so the next line writes one.
    wcsncpy(storageFolder_, folder, MaxStorageFolderChars);
    storageFolder_[MaxStorageFolderChars] = 0;
}

std::wstring Settings::storageFolder() const {
    platform::Lock lock(textLock_);
    return storageFolder_;
}

bool Settings::hasStorageFolder() const {
    platform::Lock lock(textLock_);
    return storageFolder_[0] != 0;
}

StoragePath Settings::storagePath(const wchar_t* name) const {
    platform::Lock lock(textLock_);
    return zvk::storagePath(storageFolder_, name);
}

void Settings::setTitle(const char* title) {
    platform::Lock lock(textLock_);
    strncpy(title_, title, TitleBytes - 1);
    title_[TitleBytes - 1] = 0;
}

void Settings::copyTitle(char (&out)[TitleBytes]) const {
    platform::Lock lock(textLock_);
    memcpy(out, title_, sizeof out);
}

} // namespace zvk
