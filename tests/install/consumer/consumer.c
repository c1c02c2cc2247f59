/* A host program as users write them, built only against the installed files: it
 * opens the simulator, reads the driver's version and calibrates the laser, which
 * needs the transform library that the driver loads from its own folder. */
#include <math.h>
#include <stdio.h>

#include <zvkInstrument.h>

enum { Points = 4096 };

int main(void) {
    static double burst[Points];
    int version = 0;
    double laser = 0;
    int rc = spectrometer_open(1);
    if (rc != ZVK_ERROR_NO_ERROR) {
        fprintf(stderr, "spectrometer_open(simulator): error %d\n", rc);
        return 1;
    }
    rc = spectrometer_getDLLVersion(&version);
    if (rc != ZVK_ERROR_NO_ERROR) {
        fprintf(stderr, "spectrometer_getDLLVersion: error %d\n", rc);
        return 1;
    }
    /* The centreburst of a broad, smooth spectrum as both reference and sample:
     * a flat absorbance, so the band stays where the nominal laser puts it. */
    for (int i = 0; i < Points; ++i) {
        const double x = (i - 0.45 * Points) / 2.0;
        burst[i] = exp(-x * x);
    }
    rc = spectrometer_wavelengthCalibration(burst, burst, Points, 2143.7, &laser);
    if (rc != ZVK_ERROR_NO_ERROR) {
        fprintf(stderr, "spectrometer_wavelengthCalibration: error %d\n", rc);
        return 1;
    }
    if (fabs(laser - 0.632991) > 0.001) {
        fprintf(stderr, "laser wavelength %.6f um, expected near 0.632991\n", laser);
        return 1;
    }
    spectrometer_close();
    printf("version %d\n", version);
    return 0;
}
