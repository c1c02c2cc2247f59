// Wavelength calibration: measures the reference laser; changes no setting.
#include <cwchar>

#include "files/spc_writer.h"
#include "log/log.h"
#include "processing/wavelength_calibration.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {

// A copy of the absorbance for checking by eye; only where that folder exists.
void writeDebugCopy(const double* absorbance, int count, double firstX, double lastX) {
    wchar_t path[64];
    swprintf(path, sizeof path / sizeof path[0], L"c:/junk/wavelength_cal_abs_%05d.spc",
             static_cast<int>(10000 * NominalLaserWavelength));
    writeSpcAbsorbance(path, "", absorbance, count, 0.0, firstX, lastX, nullptr);
}

} // namespace

extern "C" {

ZVK_EXPORT int ZVKAPI spectrometer_wavelengthCalibration(const double* reference, const double* sample, int count,
                                                         double peakWavenumber, double* laserWavelengthOut) {
    debugPrint(L"zvkInstrument wavelengthCalibration count= %d; peakWavenumber= %f", count, peakWavenumber);
    return wavelengthCalibration(reference, sample, count, peakWavenumber, laserWavelengthOut, writeDebugCopy);
}

} // extern "C"
