// Synthetic GC-IR data: single-scan interferograms of the instrument's background
// and of a gas chromatographic run, as the simulator plays them back (volts per
// averaged scan, one sample per fringe of a 0.63299 um reference laser).
//
// Interferograms are made exactly from a spectrum given on a fine grid, by an
// inverse FFT, so tests can compare the transform of them with the truth.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zvk {
namespace gcir {

constexpr double LaserWavelength = 0.63299; // um, the driver's default
constexpr double LaserWavenumber = 10000.0 / LaserWavelength;

// Values on the grid of an FFT of `size` points at one sample per laser fringe:
// value k at k * step() cm-1 for k = 0 .. size / 2, the last at the Nyquist
// wavenumber laserWavenumber / 2.
class FineSpectrum {
public:
    FineSpectrum(int size, double laserWavenumber);
    // Filled with f(wavenumber).
    template <class F>
    FineSpectrum(int size, double laserWavenumber, F f) : FineSpectrum(size, laserWavenumber) {
        for (int k = 0; k <= size / 2; ++k) values[static_cast<std::size_t>(k)] = f(wavenumber(k));
    }

    int size() const { return size_; }
    double laserWavenumber() const { return laser_; }
    double step() const { return laser_ / size_; }
    double wavenumber(int k) const { return k * step(); }

    std::vector<double> values;

private:
    int size_;
    double laser_;
};

// Phase of the optics and the electronics, in radians:
// constant + curvature * ((wavenumber - 2000) / 2000)^2.
struct Phase {
    double constant = 0.0;
    double curvature = 0.0;
    double at(double wavenumber) const;
};

// I(x) = integral of B(s) cos(2 pi s x - phase(s)) ds over the spectrum's grid,
// at x = (n - zpd) / laserWavenumber cm for n = 0 .. points - 1: the ZPD at the
// (fractional) sample index zpd. Throws std::invalid_argument unless
// 0 <= points <= spectrum.size().
std::vector<double> interferogram(const FineSpectrum& spectrum, int points, double zpd, const Phase& phase = {});

// The instrument's single beam, relative, about 1 at its maximum: a 1300 K source,
// a KBr/Ge beamsplitter, an MCT detector cut off near 720 cm-1, and the
// electronics' low-pass near 5000 cm-1. Usable from about 700 to 4000 cm-1.
double singleBeam(double wavenumber);

// A gas-phase band: centre and full width at half height in cm-1, peak absorbance
// relative to the compound's strongest band.
struct Band {
    double centre;
    double width;
    double strength;
};

struct Compound {
    std::string name;
    std::vector<Band> bands;
};

// The built-in compounds.
const std::vector<Compound>& compounds();
const Compound* findCompound(const std::string& name);
// Absorbance of a compound at a concentration that gives its strongest band 1.
double absorbance(const Compound& compound, double wavenumber);

// One compound leaving the column: a Gaussian concentration profile.
struct Elution {
    const Compound* compound;
    double retention;      // s after injection (the first scan of the run)
    double width;          // s, standard deviation
    double peakAbsorbance; // of the strongest band at the top of the peak
};

// Points per scan for the instrument's resolutions (4, 8 or 16 cm-1); 0 otherwise.
int pointsForResolution(int resolution);

struct RunSettings {
    int points = 4096;
    double zpdFraction = 0.45; // share of the scan before the ZPD
    double zpdOffset = 0.3;    // of a sample: the ZPD falls between two samples
    Phase phase{0.15, 0.4};
    double peakVolts = 1.0;    // centreburst of the background
    double snr = 5000.0;       // one scan's RMS signal-to-noise at the single beam's maximum
    double scanPeriod = 0.25;  // s between scans, the simulator's default pace
    uint64_t seed = 1;
    std::vector<Elution> elutions;
};

// Scans of one data set. Every scan has its own detector noise, fixed by the seed
// and the scan's number, so the output is the same for the same settings.
class Generator {
public:
    explicit Generator(const RunSettings& settings);

    // Background scan i, and scan i of the GC run (taken i scan periods after
    // injection), in volts.
    std::vector<double> backgroundScan(int index) const;
    std::vector<double> runScan(int index) const;

    double noiseVolts() const { return noise_; }
    // The sample just before the ZPD (which falls zpdOffset of a sample later).
    int zpdIndex() const;

private:
    double zpd() const; // fractional sample index
    std::vector<double> withNoise(std::vector<double> values, uint64_t stream, int index) const;

    RunSettings settings_;
    FineSpectrum background_;
    std::vector<double> clean_; // the background's scan without noise, volts
    double volts_ = 1.0;        // per unit of the relative single beam's interferogram
    double noise_ = 0.0;
};

// Writes scans 0 .. scans - 1 as a multi-spectrum SPC file of interferograms, as
// the driver writes them and the simulator plays them back; time stamps are
// scanPeriod seconds apart. Returns 0 or the writer's error code.
int writeScanFile(const wchar_t* path, int scans, double scanPeriod,
                  const std::function<std::vector<double>(int)>& scan);

} // namespace gcir
} // namespace zvk
