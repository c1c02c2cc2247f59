#include "gcir_synthesis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>

#include <kissfft/kissfft.hh>

#include "files/multifile_writer.h"
#include "files/spc_writer.h"
#include "log/log.h"

namespace zvk {
namespace gcir {

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double SecondRadiation = 1.4387769; // hc/k, cm K

// Below this absorbance, far under any detector's noise, a scan is the background's.
constexpr double NoAbsorbance = 1e-7;

int nextPowerOfTwo(int n) {
    int p = 1;
    while (p < n) p *= 2;
    return p;
}

// Normal deviates from an engine whose output the C++ standard fixes, by arithmetic
// of our own rather than a library distribution, whose algorithm is not fixed.
class Noise {
public:
    Noise(uint64_t seed, uint64_t stream, int index) {
        std::seed_seq seq{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32),
                          static_cast<uint32_t>(stream), static_cast<uint32_t>(index)};
        engine_.seed(seq);
    }
    double gaussian() {
        const double u1 = uniform();
        const double u2 = uniform();
        return std::sqrt(-2 * std::log(u1)) * std::cos(2 * Pi * u2);
    }

private:
    double uniform() { return (static_cast<double>(engine_() >> 11) + 0.5) / 9007199254740992.0; } // (0, 1)
    std::mt19937_64 engine_;
};

double gaussianBand(const Band& band, double wavenumber) {
    const double d = (wavenumber - band.centre) / band.width;
    return band.strength * std::exp(-4 * std::log(2.0) * d * d);
}

double relativeSingleBeam(double s) {
    if (s <= 0) return 0.0;
    const double source = s * s * s / std::expm1(SecondRadiation * s / 1300.0);
    const double detector = (720.0 / s) / (1 + std::exp(-(s - 720.0) / 20.0));
    const double l = std::log(s / 2200.0);
    const double beamsplitter = 0.9 * std::exp(-l * l);
    const double lowPass = 1 / (1 + std::exp((s - 5000.0) / 150.0));
    return source * detector * beamsplitter * lowPass;
}

} // namespace

FineSpectrum::FineSpectrum(int size, double laserWavenumber)
    : values(static_cast<std::size_t>(size) / 2 + 1, 0.0), size_(size), laser_(laserWavenumber) {}

double Phase::at(double wavenumber) const {
    const double u = (wavenumber - 2000.0) / 2000.0;
    return constant + curvature * u * u;
}

std::vector<double> interferogram(const FineSpectrum& spectrum, int points, double zpd, const Phase& phase) {
    const int size = spectrum.size();
    if (points < 0 || points > size) throw std::invalid_argument("interferogram: more points than the grid has");
    std::vector<std::complex<double>> terms(static_cast<std::size_t>(size));
    for (int k = 0; k <= size / 2; ++k) {
        const double angle = -phase.at(spectrum.wavenumber(k)) - 2 * Pi * k * zpd / size;
        terms[static_cast<std::size_t>(k)] =
            spectrum.values[static_cast<std::size_t>(k)] * spectrum.step() * std::polar(1.0, angle);
    }
    std::vector<std::complex<double>> sums(terms.size());
    kissfft<double>(terms.size(), true).transform(terms.data(), sums.data());
    std::vector<double> out(static_cast<std::size_t>(points));
    for (int n = 0; n < points; ++n) out[static_cast<std::size_t>(n)] = sums[static_cast<std::size_t>(n)].real();
    return out;
}

double singleBeam(double wavenumber) {
    static const double peak = [] {
        double best = 0.0;
        for (double s = 100.0; s < 8000.0; s += 1.0) best = std::max(best, relativeSingleBeam(s));
        return best;
    }();
    return relativeSingleBeam(wavenumber) / peak;
}

const std::vector<Compound>& compounds() {
    // Band centres: gas-phase fundamentals from T. Shimanouchi, Tables of Molecular
    // Vibrational Frequencies (NSRDS-NBS 39) and the gas-phase spectra of the NIST
    // Chemistry WebBook. Widths are those of the rotational envelopes at the
    // instrument's resolutions; strengths are relative peak heights.
    static const std::vector<Compound> list = {
        {"methanol", {{3681, 30, 0.25}, {3000, 30, 0.3}, {2844, 25, 0.35}, {1455, 30, 0.12}, {1345, 30, 0.1},
                      {1033, 22, 1.0}}},
        {"ethanol", {{3676, 30, 0.2}, {2985, 30, 0.7}, {2900, 30, 0.35}, {1394, 30, 0.12}, {1241, 30, 0.12},
                     {1066, 30, 1.0}, {885, 25, 0.2}}},
        {"acetone", {{3019, 30, 0.1}, {2937, 25, 0.05}, {1731, 25, 1.0}, {1435, 25, 0.2}, {1364, 22, 0.55},
                     {1216, 25, 0.75}, {1091, 20, 0.1}, {891, 20, 0.05}}},
        {"ethyl-acetate", {{2990, 30, 0.25}, {1770, 25, 0.9}, {1375, 20, 0.25}, {1241, 25, 1.0}, {1056, 25, 0.45}}},
        {"toluene", {{3039, 25, 0.35}, {2938, 25, 0.2}, {1610, 15, 0.1}, {1496, 15, 0.25}, {1082, 15, 0.1},
                     {1043, 15, 0.1}, {729, 12, 1.0}, {695, 12, 0.6}}},
        {"chloroform", {{3034, 20, 0.05}, {1220, 20, 0.35}, {774, 20, 1.0}}},
        {"dichloromethane", {{3055, 20, 0.05}, {2999, 20, 0.05}, {1268, 20, 0.6}, {758, 18, 1.0}, {717, 15, 0.3}}},
        {"acetonitrile", {{3009, 25, 0.2}, {2954, 20, 0.15}, {2267, 20, 0.35}, {1448, 25, 0.2}, {1385, 20, 0.1},
                          {1041, 20, 0.3}}},
    };
    return list;
}

const Compound* findCompound(const std::string& name) {
    for (const Compound& c : compounds())
        if (c.name == name) return &c;
    return nullptr;
}

double absorbance(const Compound& compound, double wavenumber) {
    double sum = 0.0;
    for (const Band& band : compound.bands) sum += gaussianBand(band, wavenumber);
    return sum;
}

int pointsForResolution(int resolution) {
    // One sample per fringe: a double-sided scan reaching about 1 / resolution cm
    // of path difference on its longer side.
    switch (resolution) {
    case 4: return 8192;
    case 8: return 4096;
    case 16: return 2048;
    default: return 0;
    }
}

// The fine grid has eight times the scan's points: the interferograms of its
// spectra repeat only far beyond the scan, where every band's has died out.
Generator::Generator(const RunSettings& settings)
    : settings_(settings),
      background_(std::max(16384, nextPowerOfTwo(8 * settings.points)), LaserWavenumber, singleBeam) {
    clean_ = interferogram(background_, settings_.points, zpd(), settings_.phase);
    double peak = 0.0;
    for (double v : clean_) peak = std::max(peak, std::fabs(v));
    volts_ = settings_.peakVolts / peak;
    for (double& v : clean_) v *= volts_;
    // White noise of s volts per sample gives 2 dx s sqrt(points / 2) of RMS noise
    // in the spectrum of a double-sided scan (dx the sample step).
    const double dx = 1.0 / LaserWavenumber;
    const double beamMax = *std::max_element(background_.values.begin(), background_.values.end()) * volts_;
    noise_ = beamMax / (settings_.snr * 2 * dx * std::sqrt(settings_.points / 2.0));
}

int Generator::zpdIndex() const { return static_cast<int>(settings_.zpdFraction * settings_.points); }

double Generator::zpd() const { return zpdIndex() + settings_.zpdOffset; }

std::vector<double> Generator::backgroundScan(int index) const { return withNoise(clean_, 0, index); }

std::vector<double> Generator::runScan(int index) const {
    const double time = index * settings_.scanPeriod;
    std::vector<std::pair<const Compound*, double>> present;
    for (const Elution& e : settings_.elutions) {
        const double d = (time - e.retention) / e.width;
        const double level = e.peakAbsorbance * std::exp(-0.5 * d * d);
        if (level > NoAbsorbance) present.emplace_back(e.compound, level);
    }
    if (present.empty()) return withNoise(clean_, 1, index);
    FineSpectrum sample = background_;
    for (int k = 0; k <= sample.size() / 2; ++k) {
        double a = 0.0;
        for (const auto& [compound, level] : present) a += level * absorbance(*compound, sample.wavenumber(k));
        sample.values[static_cast<std::size_t>(k)] *= std::pow(10.0, -a);
    }
    std::vector<double> values = interferogram(sample, settings_.points, zpd(), settings_.phase);
    for (double& v : values) v *= volts_;
    return withNoise(std::move(values), 1, index);
}

std::vector<double> Generator::withNoise(std::vector<double> values, uint64_t stream, int index) const {
    Noise noise(settings_.seed, stream, index);
    for (double& v : values) v += noise_ * noise.gaussian();
    return values;
}

int writeScanFile(const wchar_t* path, int scans, double scanPeriod,
                  const std::function<std::vector<double>(int)>& scan) {
    Log log; // no log file: only the debugger output
    MultifileWriter writer(log, path, SpcXArbitrary, SpcYInterferogram);
    if (const int rc = writer.open()) return rc;
    for (int i = 0; i < scans; ++i) {
        const std::vector<double> values = scan(i);
        const int points = static_cast<int>(values.size());
        if (const int rc = writer.AddData(values.data(), points, i * scanPeriod * 1000.0, 0.0, points - 1.0)) return rc;
    }
    writer.close(nullptr);
    return 0;
}

} // namespace gcir
} // namespace zvk
