// The wavelength calibration through its export: interferograms sampled by a laser
// other than the nominal one give that laser back; bad input is refused; the call
// needs no instrument, changes no setting and runs beside a collection run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "acquisition/thread_base.h"
#include "driver/driver_state.h"
#include "files/spc_writer.h"
#include "gcir_synthesis.h"
#include "log/log.h"
#include "processing/gramm_schmidt.h"
#include "support/api_support.h"
#include "support/byte_image.h"
#include "support/files_support.h"
#include "support/test_support.h"
#include "support/worker_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

namespace fs = std::filesystem;

struct Interferograms {
    std::vector<double> reference;
    std::vector<double> sample;
};

// Scans of the instrument's background and of a sample with one Gaussian band,
// sampled at the fringes of a laser of `laser` um.
Interferograms scans(double laser, double band, int points = 4096, double width = 20, double zpdFraction = 0.45) {
    const int fine = std::max(16384, 8 * points);
    const double laserWavenumber = 10000.0 / laser;
    const gcir::Compound compound{"test", {{band, width, 1.0}}};
    const gcir::FineSpectrum background(fine, laserWavenumber, gcir::singleBeam);
    const gcir::FineSpectrum sample(fine, laserWavenumber, [&](double s) {
        return gcir::singleBeam(s) * std::pow(10.0, -0.5 * gcir::absorbance(compound, s));
    });
    const double zpd = zpdFraction * points + 0.3;
    const gcir::Phase phase{0.15, 0.4};
    return {gcir::interferogram(background, points, zpd, phase), gcir::interferogram(sample, points, zpd, phase)};
}

double ppm(double measured, double truth) { return (measured - truth) / truth * 1e6; }

// The settings the transforms of a run use.
std::vector<double> settings() {
    double laser = 0, low = 0, high = 0;
    int zeroFill = 0, apodization = 0, phase = 0;
    spectrometer_getLaserWavelength(&laser);
    spectrometer_getWavelengthLimits(&low, &high);
    spectrometer_getZeroFill(&zeroFill);
    spectrometer_getApodization(&apodization);
    spectrometer_getPhaseCorrection(&phase);
    return {laser, low, high, double(zeroFill), double(apodization), double(phase)};
}

class CalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        spectrometer_close();
        recreateDriver();
    }
    void TearDown() override {
        spectrometer_close();
        recreateDriver();
    }
};

TEST_F(CalibrationTest, MeasuresTheLaserThatSampledTheInterferograms) {
    struct Case {
        double laser; // um
        double band;  // cm-1
        int points;
        double width; // cm-1
        double zpdFraction;
    };
    // Bands where the single beam is smooth. On its steep slopes (towards the
    // detector's cut-off near 720 cm-1) the ratio of two spectra of finite
    // resolution moves the band itself, by tens of ppm at 1000 cm-1 and below.
    const Case cases[] = {
        {0.63299, 2143.7, 4096, 20, 0.45},  {0.63310, 2143.7, 4096, 20, 0.45}, {0.63310, 3019.4, 4096, 30, 0.45},
        {0.63280, 1731.2, 4096, 25, 0.45},  {0.632991, 2267.0, 4096, 20, 0.45}, {0.63290, 1500.0, 4096, 10, 0.3},
        {0.63299, 2143.7, 2048, 20, 0.45},  {0.63310, 1216.5, 8192, 25, 0.45}, {0.63305, 2954.0, 16384, 20, 0.45},
        {0.63320, 1600.8, 4096, 15, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "laser " << c.laser << " um, band " << c.band << " cm-1, " << c.points
                                        << " points");
        const Interferograms ifg = scans(c.laser, c.band, c.points, c.width, c.zpdFraction);
        double measured = 0;
        ASSERT_EQ(spectrometer_wavelengthCalibration(ifg.reference.data(), ifg.sample.data(), c.points, c.band,
                                                     &measured),
                  0);
        EXPECT_NEAR(ppm(measured, c.laser), 0.0, 20.0);
    }
}

TEST_F(CalibrationTest, RefusesBadInputAndWritesNothing) {
    const Interferograms ifg = scans(0.63299, 2143.7);
    const double* r = ifg.reference.data();
    const double* s = ifg.sample.data();
    const std::vector<double> flat(4096, 0.25);
    std::vector<double> large(32769, 0.0);
    large[16000] = 1.0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        const double* reference;
        const double* sample;
        int count;
        double peak;
        bool nullOutput;
        int expected;
    };
    const Case cases[] = {
        {"null reference", nullptr, s, 4096, 2143.7, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"null sample", r, nullptr, 4096, 2143.7, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"null output", r, s, 4096, 2143.7, true, ZVK_ERROR_INVALID_ARGUMENT},
        {"no points", r, s, 0, 2143.7, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"negative count", r, s, -1, 2143.7, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"more than the largest scan", large.data(), large.data(), 32769, 2143.7, false,
         ZVK_ERROR_INVALID_ARGUMENT},
        {"band at the start of the range", r, s, 4096, 101.0, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"band below the range", r, s, 4096, -50.0, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"band at the end of the range", r, s, 4096, 3999.5, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"band above the range", r, s, 4096, 5000.0, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"band not a number", r, s, 4096, nan, false, ZVK_ERROR_INVALID_ARGUMENT},
        {"band infinite", r, s, 4096, std::numeric_limits<double>::infinity(), false, ZVK_ERROR_INVALID_ARGUMENT},
        {"too few points to transform", r, s, 16, 2143.7, false, ZVK_ERROR_TRANSFORM_FAILED},
        {"reference without a centreburst", flat.data(), s, 4096, 2143.7, false, ZVK_ERROR_TRANSFORM_FAILED},
        {"sample without a centreburst", r, flat.data(), 4096, 2143.7, false, ZVK_ERROR_TRANSFORM_FAILED},
    };
    test::DebugCapture capture;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double out = -7.0;
        EXPECT_EQ(spectrometer_wavelengthCalibration(c.reference, c.sample, c.count, c.peak,
                                                     c.nullOutput ? nullptr : &out),
                  c.expected);
        EXPECT_EQ(out, -7.0);
    }
    // The transform's own code stays in the log.
    EXPECT_TRUE(capture.contains(
        "zvkInstrument wavelengthCalibration: sample transform FAIL; error= 12 TRANSFORM_FAILED; transform= 1004\n"));
    // Returned, never recorded.
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_NO_ERROR);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
}

// The debug copy of the absorbance goes to "c:/junk" on Windows and to "junk" in
// the user's home folder elsewhere, only where that folder exists; without it the
// calibration still succeeds and creates nothing.
TEST_F(CalibrationTest, DebugCopyOnlyIntoAnExistingFolder) {
    const Interferograms ifg = scans(0.63299, 2143.7);
    test::TempDir dir;
#ifdef _WIN32
    const fs::path folder = "c:/junk";
#else
    // Never the host's working folder, where anyone might have made "c:/junk".
    const fs::path home = fs::current_path();
    fs::current_path(dir.path());
    fs::create_directories("c:/junk");
    const char* savedHome = getenv("HOME");
    const std::string saved = savedHome ? savedHome : "";
    setenv("HOME", dir.path().c_str(), 1);
    const fs::path folder = dir.file("junk");
#endif
    double measured = 0;
    EXPECT_EQ(spectrometer_wavelengthCalibration(ifg.reference.data(), ifg.sample.data(), 4096, 2143.7, &measured),
              0);
    EXPECT_FALSE(fs::exists(folder));
    fs::create_directories(folder);
    EXPECT_EQ(spectrometer_wavelengthCalibration(ifg.reference.data(), ifg.sample.data(), 4096, 2143.7, &measured),
              0);
    const std::string copy = test::readFile((folder / "wavelength_cal_abs_06329.spc").string());
    // On Windows the folder is the drive's own, where it would catch the copies of
    // every later calibration: it goes at once.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    fs::remove_all(folder);
#ifndef _WIN32
    EXPECT_TRUE(fs::is_empty("c:/junk"));
    fs::current_path(home);
    if (savedHome)
        setenv("HOME", saved.c_str(), 1);
    else
        unsetenv("HOME");
#endif
    EXPECT_EQ(names, std::vector<std::string>{"wavelength_cal_abs_06329.spc"});
    // One absorbance spectrum over the transform's grid near 100 to 4000 cm-1.
    ASSERT_GT(copy.size(), 544u);
    EXPECT_EQ(copy.size(), 544u + 4 * test::u32At(copy, 4));
    EXPECT_EQ(copy[29], SpcYAbsorbance);
    EXPECT_NEAR(test::f64At(copy, 8), 100.0, 1.0);
    EXPECT_NEAR(test::f64At(copy, 16), 4000.0, 1.0);
}

TEST_F(CalibrationTest, NeedsNoInstrumentAndChangesNoSetting) {
    ASSERT_EQ(spectrometer_setLaserWavelength(0.6329), 0);
    const std::vector<double> before = settings();
    const Interferograms ifg = scans(0.63310, 2143.7);
    double measured = 0;
    EXPECT_EQ(spectrometer_wavelengthCalibration(ifg.reference.data(), ifg.sample.data(), 4096, 2143.7, &measured),
              0);
    EXPECT_NEAR(measured, 0.63310, 20e-6 * 0.63310);
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_NO_ERROR);
    spectrometer_setLaserWavelength(gcir::LaserWavelength);
}

// Beside a collection run, whose worker transforms every file: the calibration
// gets its own buffers and leaves the run alone.
class CalibrationDuringRunTest : public CalibrationTest {
protected:
    void TearDown() override {
        CalibrationTest::TearDown();
        driver().log().open(nullptr);
        driver().workspace().grammSchmidt.reset();
    }

    test::TempDir dir;
    test::HostEvent filesEvent, errorEvent;
};

TEST_F(CalibrationDuringRunTest, LeavesTheRunAlone) {
    constexpr int Points = 512;
    gcir::RunSettings run;
    run.points = Points;
    run.scanPeriod = 0.01;
    run.elutions = {{gcir::findCompound("acetone"), 0.1, 0.05, 0.5}};
    const gcir::Generator generator(run);
    const std::wstring background = test::widen(dir.file("background.spc"));
    const std::wstring sample = test::widen(dir.file("run.spc"));
    ASSERT_EQ(gcir::writeScanFile(background.c_str(), 4, 0.01, [&](int i) { return generator.backgroundScan(i); }),
              0);
    ASSERT_EQ(gcir::writeScanFile(sample.c_str(), 20, 0.01, [&](int i) { return generator.runScan(i); }), 0);
    ASSERT_EQ(spectrometer_setStorageFolder(test::widen(dir.path()).c_str()), 0);
    spectrometer_setFilesCompleteEventHandle(filesEvent.handle());
    spectrometer_setErrorEventHandle(errorEvent.handle());
    ASSERT_EQ(spectrometer_open(1), 0);
    spectrometer_setSimulatorSampleTime(2);

    // The reference spectrum and basis that a collection run needs.
    ASSERT_EQ(spectrometer_setSimulatorDataFile(background.c_str()), 0);
    spectrometer_setFiles(2);
    spectrometer_setScans(2);
    ASSERT_EQ(spectrometer_collectBasisSet(), 0);
    ASSERT_TRUE(filesEvent.wait());
    ASSERT_TRUE(test::waitUntil([] { return !driver().workerRunning(); }));

    ASSERT_EQ(spectrometer_setSimulatorDataFile(sample.c_str()), 0);
    spectrometer_setFiles(0); // until stopped
    spectrometer_setScans(1);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    const std::vector<double> before = settings();
    const Interferograms ifg = scans(0.63310, 2143.7);
    for (int i = 0; i < 3; ++i) {
        double measured = 0;
        EXPECT_EQ(spectrometer_wavelengthCalibration(ifg.reference.data(), ifg.sample.data(), 4096, 2143.7,
                                                     &measured),
                  0);
        EXPECT_NEAR(measured, 0.63310, 20e-6 * 0.63310);
    }
    EXPECT_TRUE(driver().workerRunning());
    const int filesSoFar = driver().progress().filesComplete();
    EXPECT_TRUE(test::waitUntil([&] { return driver().progress().filesComplete() > filesSoFar; }));
    EXPECT_EQ(settings(), before);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_NO_ERROR);
    EXPECT_EQ(spectrometer_stop(), 0);
}

} // namespace
} // namespace zvk
