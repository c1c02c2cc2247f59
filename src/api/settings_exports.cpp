// Acquisition settings: stored in the driver state, gain and resolution also sent
// to the instrument at once.
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "api/driver_state.h"
#include "api/export_values.h"
#include "instrument/zvk.h"
#include "instrument/zvk_simulator.h"
#include "log/log.h"
#include "processing/gramm_schmidt.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {

// The longest name an output file gets in the storage folder ("/" included); a
// folder is accepted only if every output path still fits the path buffers.
constexpr size_t LongestOutputName = sizeof("/irdata_ifg.spc") - 1;
constexpr size_t MaxFolderChars = PathBufferUnits - 1 - LongestOutputName;

int storeHandle(std::atomic<void*>& slot, void* handle, const wchar_t* logLine) {
    // Handles are traced by number: a Win32 handle, or the eventfd on Linux.
    debugPrint(logLine, static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    slot = handle;
    return NoError;
}

} // namespace

extern "C" {

ZVK_EXPORT int ZVKAPI spectrometer_setScans(int scans) {
    debugPrint(L"zvkInstrument setScans %d", scans);
    driver().scans = scans;
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_getScans(int* scans) { return getValue(driver().scans, scans); }

ZVK_EXPORT int ZVKAPI spectrometer_setFiles(int files) {
    debugPrint(L"zvkInstrument setFiles %d", files);
    driver().files = files;
    return files;
}

ZVK_EXPORT int ZVKAPI spectrometer_getFiles(int* files) { return getValue(driver().files, files); }

ZVK_EXPORT int ZVKAPI spectrometer_setGain(int gain) {
    debugPrint(L"zvkInstrument setGain %d", gain);
    std::shared_ptr<ZVK> instrument = driver().instrument();
    if (!instrument) return NotOpen;
    int rc = exchange(*instrument, [gain](ZVK& z) { return z.SetGain(gain); });
    driver().gain = gain;
    return rc;
}

ZVK_EXPORT int ZVKAPI spectrometer_getGain(int* gain) { return getValue(driver().gain, gain); }

ZVK_EXPORT int ZVKAPI spectrometer_setResolution(int resolution) {
    debugPrint(L"zvkInstrument setResolution %d", resolution);
    if (resolution != 4 && resolution != 8 && resolution != 16) return setLastError(InvalidResolution);
    std::shared_ptr<ZVK> instrument = driver().instrument();
    if (!instrument) return NotOpen;
    int rc = exchange(*instrument, [resolution](ZVK& z) { return z.SetResolution(resolution); });
    driver().resolution = resolution;
    driver().scanPoints = 0;
    return rc;
}

ZVK_EXPORT int ZVKAPI spectrometer_getScanLength(int* length) {
    const int points = driver().scanPoints - 4;
    debugPrint(L"zvkInstrument getPoints %d", points);
    if (!length) return setLastError(InvalidArgument);
    *length = points;
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_setWavelengthLimits(double low, double high) {
    driver().wavelengthLow = low;
    driver().wavelengthHigh = high;
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_getWavelengthLimits(double* low, double* high) {
    if (!low || !high) return setLastError(InvalidArgument);
    *low = driver().wavelengthLow;
    *high = driver().wavelengthHigh;
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_setApodization(int code) { return setValue(driver().apodization, code); }

ZVK_EXPORT int ZVKAPI spectrometer_getApodization(int* code) { return getValue(driver().apodization, code); }

ZVK_EXPORT int ZVKAPI spectrometer_setPhaseCorrection(int code) { return setValue(driver().phaseCorrection, code); }

ZVK_EXPORT int ZVKAPI spectrometer_getPhaseCorrection(int* code) {
    return getValue(driver().phaseCorrection, code);
}

ZVK_EXPORT int ZVKAPI spectrometer_setZeroFill(int factor) { return setValue(driver().zeroFill, factor); }

ZVK_EXPORT int ZVKAPI spectrometer_getZeroFill(int* factor) { return getValue(driver().zeroFill, factor); }

ZVK_EXPORT int ZVKAPI spectrometer_setLaserWavelength(double micrometres) { return setValue(driver().laserWavelength, micrometres); }

ZVK_EXPORT int ZVKAPI spectrometer_getLaserWavelength(double* micrometres) {
    return getValue(driver().laserWavelength, micrometres);
}

ZVK_EXPORT int ZVKAPI spectrometer_setSourcePower(double power) { return setValue(driver().sourcePower, power); }

ZVK_EXPORT int ZVKAPI spectrometer_getSourcePower(double* power) { return getValue(driver().sourcePower, power); }

ZVK_EXPORT int ZVKAPI spectrometer_setStorageFolder(const wchar_t* folder) {
    if (!folder) return setLastError(InvalidArgument);
    // A folder whose output paths would not fit is refused whole: cutting it would
    // put every file in a different folder.
    if (wcslen(folder) > MaxFolderChars) return setLastError(InvalidArgument);
    // Checked before it is kept: a refused folder (a file, a missing or empty path,
    // one without read and write access) changes nothing, and the output and log
    // files stay where they were.
    if (!platform::isDirectory(folder) || !platform::accessible(folder, 6)) return setLastError(PathNotAccessible);
    {
        platform::Lock lock(driver().textLock);
        wcscpy(driver().storageFolder, folder);
    }
    openLogFile(folder);
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_setSimulatorDataFile(const wchar_t* path) {
    // A folder passes the access test but holds no scans.
    if (!path || platform::isDirectory(path) || !platform::accessible(path, 4))
        return setLastError(PathNotAccessible);
    // The simulator keeps paths of up to 259 characters; a longer one is refused
    // rather than cut into the name of another file.
    if (wcslen(path) >= SimulatorPathChars) return setLastError(InvalidArgument);
    // A file that cannot play back its first scan is refused now, not found out by
    // a run that fails later without saying why.
    {
        std::unique_ptr<ScanFileReader> reader(new ScanFileReader(path));
        if (reader->ReadScan(0) != 0) {
            debugPrint(L"zvkInstrument setSimulatorDataFile %ls: %hs FAILED", path, reader->fault());
            return setLastError(PathNotAccessible);
        }
    }
    if (std::shared_ptr<ZVK> instrument = driver().instrument())
        exchange(*instrument, [path](ZVK& z) { return z.SetSimulatorDataFile(path); });
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_setSimulatorSampleTime(int milliseconds) {
    if (std::shared_ptr<ZVK> instrument = driver().instrument())
        exchange(*instrument, [milliseconds](ZVK& z) { return z.SetSimulatorSampleTime(milliseconds); });
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_setTitle(const char* part1, const char* part2, const char* part3) {
    if (!part1 || !part2 || !part3) return InvalidArgument;
    const size_t n1 = strlen(part1), n2 = strlen(part2), n3 = strlen(part3);
    if (n1 + n2 + n3 >= 124) return InvalidArgument;
    platform::Lock lock(driver().textLock);
    char* t = driver().title;
    memcpy(t, part2, n2);
    memcpy(t + n2, "\r\n", 2);
    memcpy(t + n2 + 2, part1, n1);
    memcpy(t + n2 + 2 + n1, "\r\n", 2);
    memcpy(t + n2 + 4 + n1, part3, n3);
    t[n1 + n2 + n3 + 4] = '\0';
    return NoError;
}

ZVK_EXPORT int ZVKAPI spectrometer_setScanCompleteEventHandle(ZvkEventHandle handle) {
    return storeHandle(driver().scanCompleteEvent, handle, L"zvkInstrument setScanCompleteEventHandle %u");
}

ZVK_EXPORT int ZVKAPI spectrometer_setCoaddCompleteEventHandle(ZvkEventHandle handle) {
    return storeHandle(driver().coaddCompleteEvent, handle, L"zvkInstrument setCoaddCompleteEventHandle %u");
}

ZVK_EXPORT int ZVKAPI spectrometer_setFilesCompleteEventHandle(ZvkEventHandle handle) {
    return storeHandle(driver().filesCompleteEvent, handle, L"zvkInstrument setFilesCompleteEventHandle %u");
}

ZVK_EXPORT int ZVKAPI spectrometer_setErrorEventHandle(ZvkEventHandle handle) {
    return storeHandle(driver().errorHandle, handle, L"zvkInstrument setErrorEventHandle %u");
}

ZVK_EXPORT int ZVKAPI spectrometer_setGrammSchmidtOffsetAndLength(int offset, int length, int symmetry,
                                                                  int numToCoadd) {
    debugPrint(L"zvkInstrument spectrometer_setGrammSchmidtOffsetAndLength offset= %d; length= %d; symmetry= %d; "
               L"numToCoadd= %d",
               offset, length, symmetry, numToCoadd);
    // The basis being collected is cut with the settings it started with.
    if (driver().basisSetMode) return -1;
    GrammSchmidt& gs = driver().gs;
    gs.offset = offset;
    gs.length = length;
    gs.symmetry = 2; // both sides of the peak, whatever the host asks
    if (numToCoadd == 1 || numToCoadd == 3 || numToCoadd == 5 || numToCoadd == 7) gs.numToCoadd = numToCoadd;
    return NoError;
}

} // extern "C"
