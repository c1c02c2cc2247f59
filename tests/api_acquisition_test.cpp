// Whole runs through the exported functions, on the simulator.
#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <algorithm>
#include <memory>
#include <cmath>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <mutex>
#include <functional>
#ifndef _WIN32
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <vector>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "files/multifile_writer.h"
#include "instrument/zvk_simulator.h"
#include "log/log.h"
#include "gcir_synthesis.h"
#include "processing/gramm_schmidt.h"
#include "support/api_support.h"
#include "support/spectra.h"
#include "support/test_support.h"
#include "support/worker_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

using test::HostEvent;

constexpr int Points = 512; // scan length; the host sees Points - 4


bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The simulator, held before a given scan until released or stopped: the test, not
// the speed of the machine, decides where the run stands when the host acts.
class HeldSimulator : public ZVKSimulator {
public:
    HeldSimulator() : ZVKSimulator(driver().sharedLog()) {}
    // Scans played before the hold; negative: none.
    void holdAfter(int scans) { left_ = scans; }
    void release() { left_ = -1; }
    bool waitHeld() { return held_.wait(10000) == platform::WaitObject0; }

    int GetDataStatus(int* flags) override {
        while (left_ == 0) {
            held_.set();
            if (!platform::interruptibleSleep(1)) return NotReady; // a stop request
        }
        if (left_ > 0) --left_;
        return ZVKSimulator::GetDataStatus(flags);
    }

private:
    std::atomic<int> left_{-1};
    platform::Event held_;
};

class AcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        spectrometer_close();
        recreateDriver();
        gcir::RunSettings settings;
        settings.points = Points;
        settings.scanPeriod = 0.05;
        settings.elutions = {{gcir::findCompound("acetone"), 1.0, 0.2, 0.5}};
        gcir::Generator generator(settings);
        background = dir.file("background.spc");
        runFile = dir.file("run.spc");
        ASSERT_EQ(gcir::writeScanFile(wide(background).c_str(), 16, 0.05,
                                      [&](int i) { return generator.backgroundScan(i); }),
                  0);
        ASSERT_EQ(gcir::writeScanFile(wide(runFile).c_str(), 40, 0.05, [&](int i) { return generator.runScan(i); }),
                  0);
        ASSERT_EQ(spectrometer_setStorageFolder(wide(dir.path()).c_str()), 0);
        spectrometer_setScanCompleteEventHandle(scanEvent.handle());
        spectrometer_setCoaddCompleteEventHandle(coaddEvent.handle());
        spectrometer_setFilesCompleteEventHandle(filesEvent.handle());
        spectrometer_setErrorEventHandle(errorEvent.handle());
        ASSERT_EQ(spectrometer_open(1), 0);
        driver().setInstrument(simulator);
        spectrometer_setSimulatorSampleTime(0);
        select(background);
    }
    void TearDown() override {
        spectrometer_close();
        driver().log().open(nullptr);
        recreateDriver();
        spectrometer_setTitle("", "", "");
        driver().workspace().grammSchmidt.reset();
    }

    static std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
    void select(const std::string& file) { ASSERT_EQ(spectrometer_setSimulatorDataFile(wide(file).c_str()), 0); }

    // Waits for the end event of the run; true for filesComplete, false for error.
    bool waitForEnd() {
        EXPECT_TRUE(test::waitUntil([this] { return filesEvent.wait(0) || errorEvent.wait(0); }));
        EXPECT_TRUE(test::waitUntil([] { return !driver().workerAlive(); }));
        const bool complete = filesEvent.take() > 0;
        errorEvent.take();
        return complete;
    }

    void backgroundRun(int files, int scans) {
        spectrometer_setFiles(files);
        spectrometer_setScans(scans);
        select(background);
        ASSERT_EQ(spectrometer_collectBasisSet(), 0);
        ASSERT_TRUE(waitForEnd());
    }

    void collectionRun(int files, int scans) {
        select(runFile);
        spectrometer_setFiles(files);
        spectrometer_setScans(scans);
        ASSERT_EQ(spectrometer_startCollection(), 0);
        ASSERT_TRUE(waitForEnd());
    }

    test::TempDir dir;
    std::shared_ptr<HeldSimulator> simulator = std::make_shared<HeldSimulator>();
    std::string background, runFile;
    HostEvent scanEvent, coaddEvent, filesEvent, errorEvent;
};

TEST_F(AcquisitionTest, StartsNeedAnOpenInstrumentAndEnoughBackgroundFiles) {
    spectrometer_close();
    EXPECT_EQ(spectrometer_startCoadd(), ZVK_ERROR_START_FAILED);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_START_FAILED);
    int status = 0;
    spectrometer_getStatus(&status);
    EXPECT_EQ(status, ZVK_STATUS_ERROR);
    EXPECT_EQ(spectrometer_stop(), ZVK_ERROR_NOT_RUNNING);

    ASSERT_EQ(spectrometer_open(1), 0);
    EXPECT_EQ(spectrometer_stop(), ZVK_ERROR_NOT_RUNNING); // never started
    spectrometer_setFiles(1);
    EXPECT_EQ(spectrometer_collectBasisSet(), ZVK_ERROR_TOO_FEW_FILES);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_TOO_FEW_FILES);
    EXPECT_EQ(driver().inBasisSetMode(), 0);
}

TEST_F(AcquisitionTest, PlainCoaddRunHandsOverInterferogramsAndWritesNoFile) {
    spectrometer_setFiles(2);
    spectrometer_setScans(2);
    simulator->holdAfter(1);
    ASSERT_EQ(spectrometer_startCoadd(), 0);
    ASSERT_TRUE(simulator->waitHeld());
    std::vector<double> ifg(Points - 4, -1.0);
    int points = Points - 4;
    double stamp = 0;
    EXPECT_EQ(spectrometer_getIFG(ifg.data(), &points, &stamp), ZVK_ERROR_NO_DATA); // nothing completed yet
    EXPECT_EQ(ifg[0], -1.0);
    EXPECT_EQ(spectrometer_startCoadd(), ZVK_ERROR_START_FAILED); // refused during the run

    simulator->release();
    ASSERT_TRUE(coaddEvent.wait());
    int length = 0;
    spectrometer_getScanLength(&length);
    EXPECT_EQ(length, Points - 4);
    EXPECT_EQ(spectrometer_getIFG(ifg.data(), &points, &stamp), 0);
    EXPECT_GT(stamp, 0.0);
    double voltage = 0;
    spectrometer_getVoltage(&voltage);
    EXPECT_GT(voltage, 0.5); // the synthetic centreburst is about a volt
    int wrong = Points - 5;
    EXPECT_EQ(spectrometer_getIFG(ifg.data(), &wrong, &stamp), ZVK_ERROR_DATA_MISMATCH);
    EXPECT_EQ(ifg[0], 0.0);
    EXPECT_EQ(ifg[Points - 6], 0.0);

    // No collection run has filled the absorbance records of this worker.
    int absPoints = -1;
    double firstX, lastX, gsValue;
    EXPECT_EQ(spectrometer_getABS(nullptr, &firstX, &lastX, &absPoints, &stamp, &gsValue), 0);
    EXPECT_EQ(absPoints, 0);
    const int retrieved = driver().progress().retrievals();
    EXPECT_EQ(spectrometer_getABS(ifg.data(), &firstX, &lastX, &absPoints, &stamp, &gsValue), ZVK_ERROR_DATA_MISMATCH);
    EXPECT_EQ(driver().progress().retrievals(), retrieved + 1);

    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(driver().progress().filesComplete(), 2);
    EXPECT_EQ(spectrometer_stop(), 0); // after the end: at once
    for (const char* name : {"BasisSet.spc", "irdata_ifg.spc", "irdata.spc", "irdata.cgm", "raw.cgm", "irref.spc"})
        EXPECT_FALSE(exists(dir.file(name))) << name;
    spectrometer_close();
    EXPECT_EQ(spectrometer_getIFG(ifg.data(), &points, &stamp), ZVK_ERROR_NOT_RUNNING);
}

TEST_F(AcquisitionTest, BackgroundRunDividesByEveryScanItAsksForAlsoWhenStopped) {
    test::DebugCapture capture;
    backgroundRun(3, 4);
    EXPECT_TRUE(capture.contains("zvkInstrument coadding backgrounds; scans= 12;"));
    EXPECT_EQ(driver().inBasisSetMode(), 0);
    EXPECT_EQ(driver().workspace().grammSchmidt.vectorsCollected, 3);
    EXPECT_TRUE(exists(dir.file("irref.spc")));
    EXPECT_EQ(test::readFile(dir.file("BasisSet.spc"))[24], 3); // subfiles

    // Stopped after two files: the third, partial one still counts, and the sum is
    // still divided by all the scans of a complete run.
    spectrometer_setFiles(3);
    spectrometer_setScans(4);
    simulator->holdAfter(2 * 4 + 1);
    ASSERT_EQ(spectrometer_collectBasisSet(), 0);
    EXPECT_EQ(spectrometer_setGrammSchmidtOffsetAndLength(50, 80, 2, 5), -1); // refused during a background run
    ASSERT_TRUE(simulator->waitHeld());
    EXPECT_EQ(driver().progress().filesComplete(), 2);
    EXPECT_EQ(spectrometer_stop(), 0);
    EXPECT_FALSE(waitForEnd());
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_STOPPED);
    int progress = 0;
    EXPECT_EQ(spectrometer_getScanProgress(&progress), ZVK_ERROR_STOPPED);
    int divisions = 0;
    for (const std::string& line : capture.lines())
        divisions += line.find("coadding backgrounds; scans= 12;") != std::string::npos;
    EXPECT_EQ(divisions, 2);
    EXPECT_EQ(spectrometer_setGrammSchmidtOffsetAndLength(60, 100, 1, 4), 0); // allowed again
}

// Points of a single-trace SPC file such as a chromatogram (its header's fnpts).
uint32_t spcPoints(const std::string& bytes) {
    uint32_t n = 0;
    if (bytes.size() >= 8) memcpy(&n, bytes.data() + 4, 4);
    return n;
}

// The latest file's absorbance spectrum, as the host fetches it.
std::vector<double> fetchAbsorbance() {
    int points = 0;
    double firstX, lastX, stamp, gsValue;
    if (spectrometer_getABS(nullptr, &firstX, &lastX, &points, &stamp, &gsValue) != 0 || points <= 0) return {};
    std::vector<double> values(static_cast<size_t>(points));
    if (spectrometer_getABS(values.data(), &firstX, &lastX, &points, &stamp, &gsValue) != 0) return {};
    return values;
}

// A background run refused at its start (here for want of an instrument) has
// still discarded the old basis, chromatogram and reference: the next collection
// starts a chromatogram of its own and has no reference to ratio against.
TEST_F(AcquisitionTest, RefusedBackgroundStartStillDiscardsTheOldBasisAndReference) {
    backgroundRun(3, 1);
    select(runFile);
    spectrometer_setFiles(2);
    spectrometer_setScans(1);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(spcPoints(test::readFile(dir.file("raw.cgm"))), 2u);
    EXPECT_GT(test::maxAbs(fetchAbsorbance()), 0.0);

    spectrometer_close();
    spectrometer_setFiles(3);
    EXPECT_EQ(spectrometer_collectBasisSet(), ZVK_ERROR_START_FAILED);

    ASSERT_EQ(spectrometer_open(1), 0);
    driver().setInstrument(simulator);
    select(runFile);
    spectrometer_setFiles(2);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(spcPoints(test::readFile(dir.file("raw.cgm"))), 2u);
    const std::vector<double> absorbance = fetchAbsorbance();
    ASSERT_FALSE(absorbance.empty());
    EXPECT_EQ(test::maxAbs(absorbance), 0.0);
}

// A stop keeps the scan being polled: a coadd run stopped while a scan is polled
// ends with that scan coadded, and a background run stopped in its third file's
// first scan completes that partial file, which also joins the basis.
TEST_F(AcquisitionTest, AStopLetsTheScanInFlightComplete) {
    spectrometer_setSimulatorSampleTime(150);
    spectrometer_setFiles(0);
    spectrometer_setScans(8);
    ASSERT_EQ(spectrometer_startCoadd(), 0);
    int before = 0, after = 0;
    ASSERT_TRUE(test::waitUntil([&] { return spectrometer_getScanProgress(&before) == 0 && before == 2; }));
    platform::sleepMs(30); // inside the next scan's 150 ms poll
    spectrometer_getScanProgress(&before);
    EXPECT_EQ(spectrometer_stop(), 0);
    EXPECT_FALSE(waitForEnd());
    EXPECT_EQ(spectrometer_getScanProgress(&after), ZVK_ERROR_STOPPED);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(scanEvent.take(), static_cast<uint64_t>(after));
    EXPECT_EQ(driver().progress().filesComplete(), 1);

    spectrometer_setSimulatorSampleTime(100);
    spectrometer_setFiles(3);
    spectrometer_setScans(4);
    ASSERT_EQ(spectrometer_collectBasisSet(), 0);
    uint64_t files = 0;
    while (files < 2 && coaddEvent.wait()) files += coaddEvent.take();
    ASSERT_EQ(files, 2u);
    platform::sleepMs(30); // inside the third file's first 100 ms poll
    EXPECT_EQ(spectrometer_stop(), 0);
    EXPECT_FALSE(waitForEnd());
    EXPECT_EQ(driver().progress().filesComplete(), 3);
    EXPECT_EQ(test::readFile(dir.file("BasisSet.spc"))[24], 3); // subfiles
    EXPECT_EQ(driver().workspace().grammSchmidt.vectorsCollected, 3);
}

// The end of a background run that cannot make or keep its reference tells the
// host: the error event, and the reason as the last error (the design records
// nothing, which left a host woken by the error event without a cause). A reference
// whose transform failed is cleared rather than left holding the background
// interferogram, so the next collection reads absorbance 0, as without a
// background; one that only could not be written stays in use. The log names the
// code and keeps the lower one it came from.
TEST_F(AcquisitionTest, BackgroundEndFailuresAreReportedAndTheNextCollectionFollows) {
    const struct {
        const char* name;
        int zeroFill;        // during the background run
        bool irrefIsFolder;  // "irref.spc" cannot be written
        int error;
        bool referenceKept;
        const char* line;
    } cases[] = {
        {"transform refuses the zero fill", 3, false, ZVK_ERROR_TRANSFORM_FAILED, false,
         "zvkInstrument scanThread: background transform FAIL; error= 12 TRANSFORM_FAILED; transform= 1007; points= "},
        {"irref.spc cannot be written", 1, true, ZVK_ERROR_FILE_WRITE_FAILED, true,
         "zvkInstrument scanThread: irref.spc FAIL; error= 11 FILE_WRITE_FAILED; system= "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::DebugCapture capture;
        std::filesystem::remove_all(dir.file("irref.spc"));
        if (c.irrefIsFolder) {
            ASSERT_TRUE(std::filesystem::create_directory(dir.file("irref.spc")));
        }
        spectrometer_setZeroFill(c.zeroFill);
        spectrometer_setFiles(3);
        spectrometer_setScans(1);
        select(background);
        ASSERT_EQ(spectrometer_collectBasisSet(), 0);
        // The run itself completed: the error event comes first, then the end event.
        ASSERT_TRUE(filesEvent.wait());
        ASSERT_TRUE(test::waitUntil([] { return !driver().workerAlive(); }));
        EXPECT_EQ(filesEvent.take(), 1u);
        EXPECT_EQ(errorEvent.take(), 1u);
        EXPECT_EQ(test::driverLastError(), c.error);
        EXPECT_TRUE(capture.contains(c.line));
        EXPECT_TRUE(driver().workspace().grammSchmidt.basisCalculated);
        EXPECT_EQ(driver().inBasisSetMode(), 0);

        spectrometer_setZeroFill(1);
        select(runFile);
        spectrometer_setFiles(2);
        ASSERT_EQ(spectrometer_startCollection(), 0);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(test::driverLastError(), 0);
        EXPECT_EQ(spcPoints(test::readFile(dir.file("raw.cgm"))), 2u);
        const std::vector<double> absorbance = fetchAbsorbance();
        ASSERT_FALSE(absorbance.empty());
        EXPECT_EQ(test::maxAbs(absorbance) > 0.0, c.referenceKept);
    }
}

// The transform's own code reaches the log, not only the 12 the host gets.
TEST_F(AcquisitionTest, CollectionRunWhoseTransformIsRefusedLogsTheLibrarysCode) {
    test::DebugCapture capture;
    spectrometer_setApodization(9); // no window the library knows
    select(runFile);
    spectrometer_setFiles(2);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    EXPECT_FALSE(waitForEnd());
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_TRANSFORM_FAILED);
    EXPECT_TRUE(capture.contains("zvkInstrument scanThread: setting errorHandle. FFT FAIL\n"));
    EXPECT_TRUE(capture.contains("zvkInstrument scanThread: transform FAIL; error= 12 TRANSFORM_FAILED; transform= 1009; "
                                 "points= "));
}

TEST_F(AcquisitionTest, CollectionRunWritesEveryFileAndTheChromatograms) {
    backgroundRun(4, 4);
    ASSERT_EQ(spectrometer_setTitle("sample", "method", "operator"), 0);
    ASSERT_EQ(spectrometer_addTextToAuditTrail("A"), 0);
    ASSERT_EQ(spectrometer_addTextToAuditTrail("B"), 0);
    select(runFile);
    spectrometer_setFiles(25);
    spectrometer_setScans(1);
    test::DebugCapture capture;
    ASSERT_EQ(spectrometer_startCollection(), 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(driver().progress().filesComplete(), 25);
    EXPECT_EQ(driver().inCollectionMode(), 0);
    EXPECT_EQ(test::driverLastError(), 0);

    // The interim chromatogram while files 1, 11 and 21 complete, then both finals.
    int interim = 0;
    for (const std::string& line : capture.lines())
        if (line.find("irdata.cgm") != std::string::npos && line.rfind("writeSpc opening", 0) == 0) ++interim;
    EXPECT_EQ(interim, 3 + 1);
    const std::string raw = test::readFile(dir.file("raw.cgm"));
    EXPECT_EQ(raw, test::readFile(dir.file("irdata.cgm")));
    EXPECT_NE(raw.find("method\r\nsample\r\noperator"), std::string::npos);
    EXPECT_NE(raw.find("AB"), std::string::npos);
    EXPECT_EQ(test::readFile(dir.file("irdata.spc"))[24], 25);
    EXPECT_EQ(test::readFile(dir.file("irdata_ifg.spc"))[24], 25);

    // The latest file's spectrum, as the host fetches it.
    int points = 0;
    double firstX, lastX, stamp, gsValue;
    ASSERT_EQ(spectrometer_getABS(nullptr, &firstX, &lastX, &points, &stamp, &gsValue), 0);
    ASSERT_GT(points, 0);
    std::vector<double> absorbance(static_cast<size_t>(points));
    EXPECT_EQ(spectrometer_getABS(absorbance.data(), &firstX, &lastX, &points, &stamp, &gsValue), 0);
    const double step = (lastX - firstX) / (points - 1); // the range is snapped to the spectrum's grid
    EXPECT_NEAR(firstX, 500.0, step);
    EXPECT_NEAR(lastX, 4000.0, step);
    double value = -1;
    spectrometer_getGrammSchmidtValue(&value);
    EXPECT_EQ(value, gsValue);

    // The next start without a mode is a plain coadd run again.
    spectrometer_setFiles(1);
    ASSERT_EQ(spectrometer_startCoadd(), 0);
    ASSERT_TRUE(waitForEnd());
}

// A start refused because a run goes on leaves that run alone: its recorded error,
// status, progress, files and worker stay as they were, whichever start it was.
TEST_F(AcquisitionTest, AStartRefusedDuringARunTouchesNothing) {
    backgroundRun(2, 1);
    select(runFile);
    spectrometer_setFiles(3);
    spectrometer_setScans(2);
    simulator->holdAfter(3); // the run stands in its second file
    ASSERT_EQ(spectrometer_startCollection(), 0);
    ASSERT_TRUE(simulator->waitHeld());
    EXPECT_EQ(spectrometer_getStatus(nullptr), ZVK_ERROR_INVALID_ARGUMENT); // the run's recorded error, say

    const std::shared_ptr<ScanThread> worker = driver().worker();
    const MultifileWriter* ifgWriter = worker->outputs().ifgWriter();
    const MultifileWriter* absWriter = worker->outputs().absWriter();
    ASSERT_NE(ifgWriter, nullptr);
    ASSERT_NE(absWriter, nullptr);
    const std::vector<int> before = {driver().status(),
                                     driver().lastError(),
                                     driver().progress().scansComplete(),
                                     driver().progress().filesComplete(),
                                     driver().inCollectionMode(),
                                     driver().inBasisSetMode()};
    EXPECT_EQ(before[0], ZVK_STATUS_ERROR);
    spectrometer_setFiles(3); // a basis set needs more than one file: refused for the run, not for that
    for (int(ZVKAPI* start)() : {&spectrometer_startCoadd, &spectrometer_startCollection, &spectrometer_collectBasisSet}) {
        EXPECT_EQ(start(), ZVK_ERROR_START_FAILED);
        EXPECT_EQ(std::vector<int>({driver().status(), driver().lastError(), driver().progress().scansComplete(),
                                    driver().progress().filesComplete(), driver().inCollectionMode(),
                                    driver().inBasisSetMode()}),
                  before);
        EXPECT_EQ(driver().worker(), worker);
        EXPECT_EQ(worker->outputs().ifgWriter(), ifgWriter);
        EXPECT_EQ(worker->outputs().absWriter(), absWriter);
        EXPECT_TRUE(driver().workerRunning());
    }

    simulator->release();
    EXPECT_TRUE(waitForEnd());
    EXPECT_EQ(driver().progress().filesComplete(), 3);
    EXPECT_EQ(test::readFile(dir.file("irdata.spc"))[24], 3);
}

TEST_F(AcquisitionTest, FailedOutputOpenClosesWhatTheStartOpened) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("irdata.spc"))); // a folder where the file must go
    ASSERT_EQ(spectrometer_startCollection(), ZVK_ERROR_OUTPUT_OPEN_FAILED);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_OUTPUT_OPEN_FAILED);
    EXPECT_EQ(driver().worker()->outputs().ifgWriter(), nullptr);
    EXPECT_EQ(driver().worker()->outputs().absWriter(), nullptr);
    EXPECT_TRUE(exists(dir.file("irdata_ifg.spc")));
    EXPECT_FALSE(driver().worker()->IsStarted());
}

// A start before any storage folder was set writes nothing, least of all into the
// filesystem root, and tells the host why.
TEST_F(AcquisitionTest, RunsWithoutAStorageFolderAreRefused) {
    const struct {
        const char* name;
        int(ZVKAPI* start)();
    } cases[] = {{"basis", spectrometer_collectBasisSet}, {"collection", spectrometer_startCollection}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver().editSettings().setStorageFolder(L"");
        spectrometer_setFiles(2);
        test::DebugCapture capture;
        EXPECT_EQ(c.start(), ZVK_ERROR_OUTPUT_OPEN_FAILED);
        EXPECT_EQ(test::driverLastError(), ZVK_ERROR_OUTPUT_OPEN_FAILED);
        EXPECT_FALSE(driver().worker()->IsStarted());
        EXPECT_TRUE(capture.contains("no storage folder set"));
    }
}

// Two host threads starting and stopping at once: one start prepares the worker at a
// time, every start is either taken or refused with 10, and the sanitizer legs see
// no race on the worker's thread handle or writers.
TEST_F(AcquisitionTest, StartsFromTwoHostThreadsAtOnceAreTakenOneAtATime) {
    backgroundRun(2, 1);
    select(runFile);
    spectrometer_setFiles(1);
    spectrometer_setScans(1);
    std::atomic<int> unexpected{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 2; ++t)
        hosts.emplace_back([&unexpected, t] {
            for (int i = 0; i < 300; ++i) {
                const int rc = (i + t) % 2 ? spectrometer_startCollection() : spectrometer_startCoadd();
                if (rc != 0 && rc != ZVK_ERROR_START_FAILED) ++unexpected;
                if (rc == 0 && i % 3 == 0) spectrometer_stop();
            }
        });
    for (std::thread& host : hosts) host.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_TRUE(test::waitUntil([] { return !driver().workerAlive(); }));
    int status = -1;
    spectrometer_getStatus(&status);
    EXPECT_EQ(status, ZVK_STATUS_READY);
}

// A stop may come from any host thread, also while another one starts a run: it
// either finds no run yet or stops the one that start began, and the sanitizer
// legs see no race on the worker's thread handle or events.
TEST_F(AcquisitionTest, StopsFromAnotherThreadWhileRunsStart) {
    spectrometer_setSimulatorSampleTime(1);
    spectrometer_setFiles(1);
    spectrometer_setScans(1);
    std::atomic<bool> starting{true};
    std::atomic<int> unexpected{0};
    std::thread stopper([&] {
        while (starting) {
            const int rc = spectrometer_stop();
            if (rc != 0 && rc != ZVK_ERROR_NOT_RUNNING) ++unexpected;
        }
    });
    for (int i = 0; i < 40; ++i) {
        const int rc = spectrometer_startCoadd();
        if (rc == ZVK_ERROR_START_FAILED) continue; // the previous run's worker still finishing
        EXPECT_EQ(rc, 0);
        if (rc != 0) break;
        waitForEnd();
    }
    starting = false;
    stopper.join();
    EXPECT_EQ(unexpected, 0);
    EXPECT_TRUE(test::waitUntil([] { return !driver().workerAlive(); }));
}

// The Gram-Schmidt setter and background starts on two host threads: each setting
// is either taken whole before a background run starts or refused with -1 while it
// goes on, and the sanitizer legs see no race on the segment settings.
TEST_F(AcquisitionTest, GramSchmidtSettingsAgainstBackgroundStarts) {
    driver().log().open(nullptr); // the log's lock would order the two threads and hide a race
    spectrometer_setFiles(2);
    spectrometer_setScans(1);
    std::atomic<bool> running{true};
    std::atomic<int> unexpected{0};
    std::thread setter([&] {
        for (int i = 0; running; ++i) {
            const int rc = i % 2 ? spectrometer_setGrammSchmidtOffsetAndLength(60, 100, 2, 5)
                                 : spectrometer_setGrammSchmidtOffsetAndLength(40, 80, 2, 5);
            if (rc != 0 && rc != -1) ++unexpected;
        }
    });
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(spectrometer_collectBasisSet(), 0);
        ASSERT_TRUE(waitForEnd());
        // The basis is cut with one of the two settings, whole.
        const int length = driver().workspace().grammSchmidt.basisColumns();
        EXPECT_TRUE(length == 100 || length == 80) << length;
    }
    running = false;
    setter.join();
    EXPECT_EQ(unexpected, 0);
    spectrometer_setGrammSchmidtOffsetAndLength(60, 100, 2, 5);
}

TEST_F(AcquisitionTest, HostThreadsPollingDuringARunSeeConsistentValues) {
    backgroundRun(2, 2);
    select(runFile);
    spectrometer_setFiles(0); // until stopped
    spectrometer_setScans(1);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> pollers;
    for (int t = 0; t < 2; ++t)
        pollers.emplace_back([&stop] {
            std::vector<double> buffer(Points);
            while (!stop) {
                int n = 0, status = 0, length = 0;
                double d = 0, firstX, lastX, stamp, gsValue;
                spectrometer_getScanProgress(&n);
                spectrometer_getFileProgress(&n);
                spectrometer_getStatus(&status);
                spectrometer_getVoltage(&d);
                spectrometer_getGrammSchmidtValue(&d);
                spectrometer_getScanLength(&length);
                int points = length;
                if (length > 0) spectrometer_getIFG(buffer.data(), &points, &stamp);
                if (spectrometer_getABS(nullptr, &firstX, &lastX, &points, &stamp, &gsValue) == 0 && points > 0 &&
                    points <= Points)
                    spectrometer_getABS(buffer.data(), &firstX, &lastX, &points, &stamp, &gsValue);
            }
        });
    ASSERT_TRUE(test::waitUntil([] { return driver().progress().filesComplete() >= 20; }));
    EXPECT_EQ(spectrometer_stop(), 0);
    EXPECT_FALSE(waitForEnd());
    stop = true;
    for (std::thread& p : pollers) p.join();
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_STOPPED);
}

// Two runs in one folder wrote the same files over each other's, both told 0: a run
// holds its storage folder, and a second one there, from this process or another,
// is refused as a start whose files cannot be opened, saying why.
TEST_F(AcquisitionTest, ARunHoldsItsStorageFolder) {
    spectrometer_setFiles(2);
    spectrometer_setScans(1);
    simulator->holdAfter(1);
    ASSERT_EQ(spectrometer_collectBasisSet(), 0);
    ASSERT_TRUE(simulator->waitHeld());

    const std::shared_ptr<DriverState> other = std::make_shared<DriverState>();
    other->editSettings().setStorageFolder(dir.wpath().c_str());
    ASSERT_EQ(other->open(1), 0);
    ASSERT_EQ(other->setSimulatorDataFile(wide(background).c_str()), 0);
    other->setFiles(2);
    other->setScans(1);
    {
        test::DebugCapture capture;
        EXPECT_EQ(other->collectBasisSet(), ZVK_ERROR_OUTPUT_OPEN_FAILED);
        EXPECT_TRUE(capture.contains("is in use by another run FAIL"));
    }
    EXPECT_EQ(other->lastError(), ZVK_ERROR_OUTPUT_OPEN_FAILED);
    EXPECT_FALSE(other->workerAlive());
    simulator->release();
    EXPECT_TRUE(waitForEnd());
    EXPECT_EQ(other->collectBasisSet(), 0); // the folder is free again
    EXPECT_TRUE(test::waitUntil([&] { return !other->workerAlive(); }));
    EXPECT_EQ(other->lastError(), 0);
    other->close();

#ifndef _WIN32
    // A run of another process holds the folder until that process ends.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        platform::FolderLock* held = nullptr;
        if (platform::lockFolder(dir.wpath().c_str(), &held) != 0 || write(ready[1], "L", 1) != 1) _exit(1);
        for (;;) pause();
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(spectrometer_collectBasisSet(), ZVK_ERROR_OUTPUT_OPEN_FAILED);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(spectrometer_collectBasisSet(), 0);
    EXPECT_TRUE(waitForEnd());
#endif
    // Nothing of the hold is left in the folder.
    EXPECT_FALSE(exists(dir.file("zvkInstrument.lock")));
}

#ifndef _WIN32
// Every file flushed to the device while recording, by name (a temporary file by
// the name it replaces); folders are not counted.
std::mutex syncedLock;
bool recordSyncs = false;
std::vector<std::string> synced;

} // namespace
} // namespace zvk

// The program's fsync: the driver's calls are counted, then done.
extern "C" int fsync(int fd) {
    static const auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    {
        std::lock_guard<std::mutex> guard(zvk::syncedLock);
        char target[4096];
        const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
        struct stat st;
        if (zvk::recordSyncs && n > 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            std::string name(target, static_cast<size_t>(n));
            name = name.substr(name.rfind('/') + 1);
            if (name.size() > 11 && name.compare(name.size() - 4, 4, ".tmp") == 0) name.resize(name.size() - 11);
            zvk::synced.push_back(name);
        }
    }
    return real(fd);
}

namespace zvk {
namespace {

// The interim chromatogram was flushed to the device on the worker every ten files
// (milliseconds each): it now goes only to the system, and a run's finished files,
// the multi-spectrum ones included, reach the device at its end.
TEST_F(AcquisitionTest, OnlyTheFilesARunEndsWithAreFlushedToTheDevice) {
    backgroundRun(4, 1);
    select(runFile);
    spectrometer_setFiles(12);
    spectrometer_setScans(1);
    {
        std::lock_guard<std::mutex> guard(syncedLock);
        recordSyncs = true;
        synced.clear();
    }
    ASSERT_EQ(spectrometer_startCollection(), 0);
    ASSERT_TRUE(waitForEnd());
    std::lock_guard<std::mutex> guard(syncedLock);
    recordSyncs = false;
    std::sort(synced.begin(), synced.end());
    // Each multi-spectrum file when it is created and when it is closed, each
    // chromatogram once at the end.
    EXPECT_EQ(synced, std::vector<std::string>({"irdata.cgm", "irdata.spc", "irdata.spc", "irdata_ifg.spc",
                                                "irdata_ifg.spc", "raw.cgm"}));
}

// In a folder others may write to, links planted under the names of our files, each
// to a file of the host user's, must not make the driver write through them: the
// log refuses the link, the data files replace it, temporary files are new.
void plantLinksAndRecord(const test::TempDir& dir, bool asSecondUser,
                         const std::function<void()>& record) {
    const std::vector<std::string> names = {"zvkDLL.log",     "BasisSet.spc",     "irref.spc",       "irdata_ifg.spc",
                                            "irdata.spc",     "irdata.cgm",       "raw.cgm",         "BasisSet.spc.tmp",
                                            "irref.spc.tmp",  "irdata.cgm.tmp",   "raw.cgm.tmp"};
    test::TempDir victims;
    for (const std::string& name : names) {
        test::writeFile(victims.file(name), "the host user's own " + name);
        ASSERT_EQ(chmod(victims.file(name).c_str(), 0600), 0);
    }
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0); // a shared folder, without the sticky bit
    driver().log().open(nullptr); // the fixture's log goes: a link takes its name
    ASSERT_EQ(unlink(dir.file("zvkDLL.log").c_str()), 0);
    const pid_t planter = fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        if (asSecondUser && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        for (const std::string& name : names)
            if (symlink(victims.file(name).c_str(), dir.file(name).c_str()) != 0) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(planter, &status, 0), planter);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        GTEST_SKIP() << "the links could not be planted" << (asSecondUser ? " as user 65534" : "") << " (status "
                     << status << "; is the temporary folder open to others?)";
    }
    ASSERT_EQ(spectrometer_setStorageFolder(dir.wpath().c_str()), 0); // opens the log
    record();
    driver().log().open(nullptr);

    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(test::readFile(victims.file(name)), "the host user's own " + name);
        struct stat st;
        const bool dataFile = name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0;
        if (dataFile && name != "zvkDLL.log") {
            ASSERT_EQ(lstat(dir.file(name).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link was not replaced";
        }
    }
}

TEST_F(AcquisitionTest, LinksPlantedInTheFolderAreNeverWrittenThrough) {
    plantLinksAndRecord(dir, false, [this] {
        backgroundRun(4, 1);
        collectionRun(12, 1);
    });
}

TEST_F(AcquisitionTest, LinksPlantedByAnotherUserAreNeverWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "planting links as a second user needs the superuser";
    plantLinksAndRecord(dir, true, [this] {
        backgroundRun(4, 1);
        collectionRun(12, 1);
    });
}
#endif

} // namespace
} // namespace zvk
