// Wavelength calibration: measures the reference laser; changes no setting.
#include <cwchar>

#include "driver/driver_state.h"
#include "files/spc_writer.h"
#include "log/log.h"
#include "processing/wavelength_calibration.h"

namespace zvk {

namespace {

// A copy of the absorbance for checking by eye; only where the debug-copy folder
// exists.
void writeDebugCopy(Log& log, const double* absorbance, int count, double firstX, double lastX,
                    ReplaceHook beforeReplace) {
    wchar_t folder[PathBufferUnits], path[PathBufferUnits + 32];
    // No copy is written, and no error is reported, unless a debug-copy folder is configured and
    // is an existing directory.
    if (!platform::debugCopyFolder(folder, PathBufferUnits) || !platform::isDirectory(folder)) return;
    // The name carries the nominal laser wavelength times 10000, cut to an int and zero-padded to
    // five digits; the 32 extra units leave room for it.
    swprintf(path, sizeof path / sizeof path[0], L"%ls/wavelength_cal_abs_%05d.spc", folder,
             static_cast<int>(10000 * NominalLaserWavelength));
    writeSpcAbsorbance(log, path, "", absorbance, count, 0.0, firstX, lastX, nullptr, beforeReplace);
}

} // namespace

int DriverState::wavelengthCalibration(const double* reference, const double* sample, int count, double peakWavenumber,
                                       double* laserWavelengthOut) {
    debugPrint(*log_, L"zvkInstrument wavelengthCalibration count= %d; peakWavenumber= %f", count, peakWavenumber);
    const ReplaceHook beforeReplace = services_.beforeReplace;
    Log& log = *log_;
    // The log is captured by reference and the hook by value; the calibration decides whether and
    // when to call this.
    auto debugCopy = [&log, beforeReplace](const double* absorbance, int points, double firstX, double lastX) {
        writeDebugCopy(log, absorbance, points, firstX, lastX, beforeReplace);
    };
    // The calibration's code is returned as is; nothing here records it or changes a setting.
    return zvk::wavelengthCalibration(*log_, reference, sample, count, peakWavenumber, laserWavelengthOut, debugCopy);
}

} // namespace zvk
