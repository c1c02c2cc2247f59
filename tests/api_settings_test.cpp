/*
 * Tests the settings exports: the values after load, plain values stored without checks, getters
 * given null, gain and resolution that need an open instrument, the three-part title, the storage
 * folder and its log, the simulator data file, host event handles and the Gramm-Schmidt segment.
 * The settings live in driver-wide state that is not rebuilt between tests, so tests that change
 * values put them back at the end. SetUp closes any instrument and calls spectrometer_initialize,
 * which several tests also call before each case whose last error they check. TearDown closes
 * again and calls the log's open with null.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "driver/driver_state.h"
#include "instrument/instrument.h"
#include "log/log.h"
#include "processing/gramm_schmidt.h"
#include "support/api_support.h"
#include "support/files_support.h"
#include "support/test_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {


class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        spectrometer_close();
        // The same call is repeated before each case whose last error is checked, so every case
        // starts from the same state.
        spectrometer_initialize();
    }
    void TearDown() override {
        spectrometer_close();
        // Calling open with null on the log ends logging into any file a storage-folder test
        // started in its temporary folder.
        driver().log().open(nullptr);
    }
};

// Runs first in its own process under ctest, so it sees the values at load.
TEST_F(SettingsTest, DefaultsAfterLoad) {
    int i = -1;
    double lo = 0, hi = 0, d = -1;
    EXPECT_EQ(spectrometer_getScans(&i), 0);
    EXPECT_EQ(i, 16);
    EXPECT_EQ(spectrometer_getFiles(&i), 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(spectrometer_getGain(&i), 0);
    EXPECT_EQ(i, 4);
    EXPECT_EQ(spectrometer_getZeroFill(&i), 0);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(spectrometer_getApodization(&i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(spectrometer_getPhaseCorrection(&i), 0);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(spectrometer_getScanLength(&i), 0);
    EXPECT_EQ(i, -4);
    EXPECT_EQ(spectrometer_getLaserWavelength(&d), 0);
    EXPECT_EQ(d, 0.63299);
    EXPECT_EQ(spectrometer_getWavelengthLimits(&lo, &hi), 0);
    EXPECT_EQ(lo, 500.0);
    EXPECT_EQ(hi, 4000.0);
    EXPECT_EQ(spectrometer_getSourcePower(&d), 0);
    EXPECT_EQ(d, 0.0);
}

// Setters accept any value, such as a negative scan count or limits given high before low, and the
// getters return exactly what was stored. setFiles differs: it returns the stored count (5, then
// 0) instead of always 0.
TEST_F(SettingsTest, PlainValuesAreStoredUncheckedAndReadBack) {
    // Scans and files are saved from the live settings; the other values are put back to the load
    // values checked above.
    const int scans = driver().settings().scans(), files = driver().settings().files();
    EXPECT_EQ(spectrometer_setScans(-3), 0);
    EXPECT_EQ(spectrometer_setFiles(5), 5);
    EXPECT_EQ(spectrometer_setFiles(0), 0);
    EXPECT_EQ(spectrometer_setWavelengthLimits(4000.0, 400.0), 0); // any order
    EXPECT_EQ(spectrometer_setApodization(9), 0);
    EXPECT_EQ(spectrometer_setPhaseCorrection(2), 0);
    EXPECT_EQ(spectrometer_setZeroFill(4), 0);
    EXPECT_EQ(spectrometer_setLaserWavelength(0.6328), 0);
    EXPECT_EQ(spectrometer_setSourcePower(1.5), 0);
    int i = 0;
    double lo = 0, hi = 0, d = 0;
    spectrometer_getScans(&i);
    EXPECT_EQ(i, -3);
    spectrometer_getFiles(&i);
    EXPECT_EQ(i, 0);
    spectrometer_getWavelengthLimits(&lo, &hi);
    EXPECT_EQ(lo, 4000.0);
    EXPECT_EQ(hi, 400.0);
    spectrometer_getApodization(&i);
    EXPECT_EQ(i, 9);
    spectrometer_getPhaseCorrection(&i);
    EXPECT_EQ(i, 2);
    spectrometer_getZeroFill(&i);
    EXPECT_EQ(i, 4);
    spectrometer_getLaserWavelength(&d);
    EXPECT_EQ(d, 0.6328);
    spectrometer_getSourcePower(&d);
    EXPECT_EQ(d, 1.5);
    // Restoring matters because the settings outlive this test.
    spectrometer_setScans(scans);
    spectrometer_setFiles(files);
    spectrometer_setWavelengthLimits(500.0, 4000.0);
    spectrometer_setApodization(0);
    spectrometer_setPhaseCorrection(0);
    spectrometer_setZeroFill(1);
    spectrometer_setLaserWavelength(0.63299);
    spectrometer_setSourcePower(0.0);
}

// Each getter returns and records ZVK_ERROR_INVALID_ARGUMENT when its output is null; initialize
// runs before every call, so each check starts alike.
TEST_F(SettingsTest, GettersRecordANullPointer) {
    using IntGetter = int(ZVKAPI*)(int*);
    for (IntGetter get : {spectrometer_getScans, spectrometer_getFiles, spectrometer_getGain,
                          spectrometer_getApodization, spectrometer_getPhaseCorrection, spectrometer_getZeroFill,
                          spectrometer_getScanLength}) {
        spectrometer_initialize();
        EXPECT_EQ(get(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
    }
    using DoubleGetter = int(ZVKAPI*)(double*);
    for (DoubleGetter get : {spectrometer_getLaserWavelength, spectrometer_getSourcePower}) {
        spectrometer_initialize();
        EXPECT_EQ(get(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
    }
    double d = 0;
    spectrometer_initialize();
    // One null output of the pair is enough to refuse the call.
    EXPECT_EQ(spectrometer_getWavelengthLimits(&d, nullptr), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
}

// With no instrument, setGain and a valid resolution return ZVK_ERROR_NOT_OPEN, change nothing and
// record nothing. An unsupported resolution is checked before that, so it is refused and recorded
// even with nothing open.
TEST_F(SettingsTest, GainAndResolutionNeedAnInstrument) {
    const int gain = driver().settings().gain();
    EXPECT_EQ(spectrometer_setGain(gain + 1), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(driver().settings().gain(), gain);
    EXPECT_EQ(spectrometer_setResolution(16), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(test::driverLastError(), 0); // not recorded

    EXPECT_EQ(spectrometer_setResolution(2), ZVK_ERROR_INVALID_RESOLUTION);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_RESOLUTION);

    ASSERT_EQ(spectrometer_open(1), 0);
    EXPECT_EQ(spectrometer_setGain(2), 0);
    int g = 0;
    spectrometer_getGain(&g);
    EXPECT_EQ(g, 2);
    // Gives the workspace a scan size before setResolution; afterwards the stored resolution is 16
    // while the scan-length setting still reads -4.
    driver().workspace().progress.setScanPoints(1024);
    EXPECT_EQ(spectrometer_setResolution(16), 0);
    int length = 0;
    spectrometer_getScanLength(&length);
    EXPECT_EQ(length, -4);
    EXPECT_EQ(driver().settings().resolution(), 16);
    // The simulator is left open for TearDown to close.
    spectrometer_setGain(gain);
    spectrometer_setResolution(8);
}

// The parts are joined as part2, part1, part3 with CR LF between them. Two 60-character parts and
// a 3-character third give 60+2+60+2+3 = 127 characters and fit; a 4-character third would make
// 128 and is refused, leaving the stored title unchanged. A null part is refused too, and a
// refused title records no last error.
TEST_F(SettingsTest, TitleOrderAndLimit) {
    const std::string sixty(60, 'a');
    char title[TitleBytes];
    // Returns the buffer it just filled, so each check sees the title stored at that moment.
    auto titleNow = [&] {
        driver().settings().copyTitle(title);
        return title;
    };
    EXPECT_EQ(spectrometer_setTitle(sixty.c_str(), sixty.c_str(), "1234"), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), 0);
    EXPECT_EQ(spectrometer_setTitle("one", nullptr, "three"), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(spectrometer_setTitle("part1", "part2", "part3"), 0);
    EXPECT_STREQ(titleNow(), "part2\r\npart1\r\npart3");
    EXPECT_EQ(spectrometer_setTitle(sixty.c_str(), sixty.c_str(), "123"), 0);
    EXPECT_EQ(strlen(titleNow()), 127u);
    EXPECT_EQ(spectrometer_setTitle(sixty.c_str(), sixty.c_str(), "1234"), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(strlen(titleNow()), 127u); // unchanged
    // Empty parts reset the title for later tests.
    spectrometer_setTitle("", "", "");
}

// A null folder is refused and recorded. An accepted folder becomes the storage folder, with
// zvkDLL.log created in it at once, and a later folder that is too long leaves it in place.
TEST_F(SettingsTest, StorageFolder) {
    test::TempDir dir;
    EXPECT_EQ(spectrometer_setStorageFolder(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);

    // A folder that passes the check starts an empty log there.
    EXPECT_EQ(spectrometer_setStorageFolder(dir.wpath().c_str()), 0);
    struct stat st;
    EXPECT_EQ(stat(dir.file("zvkDLL.log").c_str(), &st), 0);
    EXPECT_EQ(driver().settings().storageFolder(), dir.wpath());

    // One whose output paths would not fit the path buffers is refused whole.
    const std::wstring tooLong = dir.wpath() + L"/" + std::wstring(520, L'x');
    spectrometer_initialize();
    EXPECT_EQ(spectrometer_setStorageFolder(tooLong.c_str()), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(driver().settings().storageFolder(), dir.wpath());
    // Stops the log opened inside the temporary folder.
    driver().log().open(nullptr);
}

// A refused folder changes nothing: the previous folder stays in use for the output
// files, and its log goes on.
TEST_F(SettingsTest, RefusedStorageFolderChangesNothing) {
    test::TempDir dir;
    test::writeFile(dir.file("plain"), "a file");
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("unreadable")));
    // Mode 0300 gives the owner write and search but not read, so the folder exists yet cannot be
    // listed.
    std::filesystem::permissions(dir.file("unreadable"), std::filesystem::perms(0300));
#ifdef _WIN32
    const bool modesApply = false; // Windows folders have no mode bits
#else
    const bool modesApply = geteuid() != 0; // the superuser reads every folder
#endif
    // A valid folder is set first, so each refusal is checked against it and logged into its file.
    ASSERT_EQ(spectrometer_setStorageFolder(dir.wpath().c_str()), 0);
    const struct {
        const char* name;
        std::string folder;
    } cases[] = {
        {"empty", ""},
        {"missing", dir.file("missing")},
        {"regular file", dir.file("plain")},
        {"unreadable", dir.file("unreadable")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Where mode bits do not apply, the unreadable case cannot be set up, so it is skipped.
        if (!modesApply && c.folder == dir.file("unreadable")) continue;
        spectrometer_initialize();
        EXPECT_EQ(spectrometer_setStorageFolder(test::widen(c.folder).c_str()), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
        EXPECT_EQ(test::driverLastError(), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
        EXPECT_EQ(driver().settings().storageFolder(), dir.wpath());
        // A marker is logged after each refusal; finding every marker in the first folder's log
        // shows that log stayed open.
        debugPrintA(driver().log(), "after refusing %s", c.name);
    }
    // The log is stopped before its file is read.
    driver().log().open(nullptr);
    const std::string log = test::readFile(dir.file("zvkDLL.log"));
    for (const auto& c : cases) {
        if (!modesApply && c.folder == dir.file("unreadable")) continue;
        EXPECT_NE(log.find(std::string("after refusing ") + c.name), std::string::npos) << c.name;
    }
}

// The data-file setter refuses null and missing files with ZVK_ERROR_PATH_NOT_ACCESSIBLE and
// accepts a valid file while nothing is open. It refuses an existing file whose path is over 259
// characters with ZVK_ERROR_INVALID_ARGUMENT. Once the simulator is open, setting the file makes
// the next GetData return its first scan.
TEST_F(SettingsTest, SimulatorSettings) {
    test::TempDir dir;
    const std::string file = dir.file("scans.spc");
    test::writeFile(file, test::spcBytes({{1.5f}, {3.0f}}));
    // Each char is widened on its own, which keeps the path intact only while it is plain ASCII.
    const std::wstring wfile(file.begin(), file.end());

    EXPECT_EQ(spectrometer_setSimulatorDataFile(nullptr), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
    EXPECT_EQ(spectrometer_setSimulatorDataFile((dir.wpath() + L"/none.spc").c_str()), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
    EXPECT_EQ(spectrometer_setSimulatorDataFile(wfile.c_str()), 0); // nothing open: accepted
    const std::string longFolder = dir.path() + "/" + std::string(200, 'd');
    ASSERT_TRUE(std::filesystem::create_directory(longFolder));
    // The folder part adds 201 characters and the name with its slash 65 more, on top of the
    // temporary path.
    const std::string longName = longFolder + "/" + std::string(60, 'f') + ".spc"; // over 259 characters
    test::writeFile(longName, test::spcBytes({{1.5f}}));
    EXPECT_EQ(spectrometer_setSimulatorDataFile(std::wstring(longName.begin(), longName.end()).c_str()),
              ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(spectrometer_setSimulatorSampleTime(0), 0);

    ASSERT_EQ(spectrometer_open(1), 0);
    EXPECT_EQ(spectrometer_setSimulatorSampleTime(0), 0);
    EXPECT_EQ(spectrometer_setSimulatorDataFile(wfile.c_str()), 0);
    int samples[MaxScanSamples];
    int count = 0;
    double stamp = 0;
    // Reads straight from the driver's instrument; a count of 1 matches the single point of the
    // file's first scan.
    ASSERT_EQ(driver().instrument()->GetData(samples, &count, &stamp), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(samples[0], 8388608);
}

// Data files the simulator could not play back are refused at the call, with the
// reason in the log, whether or not an instrument is open.
TEST_F(SettingsTest, SimulatorDataFileWithoutAPlayableScanIsRefused) {
    test::TempDir dir;
    std::string tooManyPoints = test::spcBytes({{1.5f}});
    tooManyPoints[4] = 0x01, tooManyPoints[5] = static_cast<char>(0x80); // 32769 points
    std::string noScans = test::spcBytes({{1.5f}});
    noScans[24] = 0;
    std::string garbage(4096, '\0');
    // The garbage bytes are computed rather than random, so every run writes the same file.
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 2654435761u >> 13);
    // Each case pairs a file the simulator cannot play back with the text expected in the debug
    // output; garbage is checked only for FAILED.
    const struct {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"empty", "", "header shorter than 512 bytes"},
        {"header only", test::spcBytes({{1.5f}}).substr(0, 512), "scan cut short"},
        {"scan cut short", test::spcBytes({{1.5f, 2.5f}}).substr(0, 512 + 32 + 4), "scan cut short"},
        {"no scans", noScans, "no scans in the file"},
        {"too many points", tooManyPoints, "points per scan not between 1 and 32768"},
        {"garbage", garbage, "FAILED"},
    };
    // The cases run once with nothing open and once with the simulator open. Both times the call
    // returns and records ZVK_ERROR_PATH_NOT_ACCESSIBLE and traces the path and reason.
    for (bool open : {false, true}) {
        if (open) {
            ASSERT_EQ(spectrometer_open(1), 0);
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string path = dir.file(c.name);
            test::writeFile(path, c.bytes);
            test::DebugCapture capture;
            spectrometer_initialize();
            EXPECT_EQ(spectrometer_setSimulatorDataFile(test::widen(path).c_str()), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
            EXPECT_EQ(test::driverLastError(), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
            EXPECT_TRUE(capture.contains("zvkInstrument setSimulatorDataFile " + path + ": ")) << c.reason;
            EXPECT_TRUE(capture.contains(c.reason));
        }
        spectrometer_initialize();
        // A folder given as the data file is refused as well.
        EXPECT_EQ(spectrometer_setSimulatorDataFile(dir.wpath().c_str()), ZVK_ERROR_PATH_NOT_ACCESSIBLE);
    }
}

// Each setter traces its handle in decimal, 42 here, and the error handle is read back from the
// driver's events. The handles are set back to null at the end so later tests run without them.
TEST_F(SettingsTest, EventHandlesAreStoredAndTraced) {
    test::DebugCapture capture;
    void* handle = reinterpret_cast<void*>(static_cast<intptr_t>(42));
    EXPECT_EQ(spectrometer_setScanCompleteEventHandle(handle), 0);
    EXPECT_EQ(spectrometer_setCoaddCompleteEventHandle(handle), 0);
    EXPECT_EQ(spectrometer_setFilesCompleteEventHandle(handle), 0);
    EXPECT_EQ(spectrometer_setErrorEventHandle(handle), 0);
    EXPECT_EQ(driver().events().handle(HostEvents::ErrorEvent), handle);
    for (const char* line :
         {"zvkInstrument setScanCompleteEventHandle 42\n", "zvkInstrument setCoaddCompleteEventHandle 42\n",
          "zvkInstrument setFilesCompleteEventHandle 42\n", "zvkInstrument setErrorEventHandle 42\n"})
        EXPECT_TRUE(capture.contains(line)) << line;
    for (auto set : {spectrometer_setScanCompleteEventHandle, spectrometer_setCoaddCompleteEventHandle,
                     spectrometer_setFilesCompleteEventHandle, spectrometer_setErrorEventHandle})
        set(nullptr);
}

} // namespace
} // namespace zvk

namespace zvk {
namespace {

// Offset and length are stored as given, while symmetry is always stored as 2, 1 included. A count
// of 4 leaves numToCoadd unchanged but 7 replaces it, and the trace shows the arguments as passed.
// In BasisSet mode the call returns -1 and the offset stays 60.
TEST_F(SettingsTest, GrammSchmidtSegmentAlwaysStoresSymmetryTwo) {
    test::DebugCapture capture;
    // Saved so the count can be put back after 7 is stored.
    const int coadd = driver().workspace().grammSchmidt.numToCoadd;
    EXPECT_EQ(spectrometer_setGrammSchmidtOffsetAndLength(40, 80, 1, 4), 0);
    EXPECT_TRUE(capture.contains("zvkInstrument spectrometer_setGrammSchmidtOffsetAndLength offset= 40; length= 80; "
                                 "symmetry= 1; numToCoadd= 4\n"));
    EXPECT_EQ(
        std::vector<int>({driver().workspace().grammSchmidt.offset, driver().workspace().grammSchmidt.length,
                          driver().workspace().grammSchmidt.symmetry, driver().workspace().grammSchmidt.numToCoadd}),
        std::vector<int>({40, 80, 2, coadd})); // 4 is no supported count: kept
    EXPECT_EQ(spectrometer_setGrammSchmidtOffsetAndLength(60, 100, 2, 7), 0);
    EXPECT_EQ(driver().workspace().grammSchmidt.numToCoadd, 7);
    driver().setMode(RunMode::BasisSet);
    EXPECT_EQ(spectrometer_setGrammSchmidtOffsetAndLength(10, 10, 2, 1), -1);
    EXPECT_EQ(driver().workspace().grammSchmidt.offset, 60);
    // Coadd mode and the saved count are restored because the workspace outlives the test.
    driver().setMode(RunMode::Coadd);
    driver().workspace().grammSchmidt.numToCoadd = coadd;
}

} // namespace
} // namespace zvk
