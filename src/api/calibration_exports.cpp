// Wavelength calibration: measures the reference laser; changes no setting.
#include "log/log.h"
#include "processing/wavelength_calibration.h"
#include "zvkInstrument.h"

using namespace zvk;

extern "C" {

ZVK_EXPORT int ZVKAPI spectrometer_wavelengthCalibration(const double* reference, const double* sample, int count,
                                                         double peakWavenumber, double* laserWavelengthOut) {
    debugPrint(L"zvkInstrument wavelengthCalibration count= %d; peakWavenumber= %f", count, peakWavenumber);
    return wavelengthCalibration(reference, sample, count, peakWavenumber, laserWavelengthOut);
}

} // extern "C"
