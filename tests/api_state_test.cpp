#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "acquisition/scan_thread.h"
#include "api/driver_state.h"
#include "support/api_support.h"
#include "support/test_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

class DriverStateTest : public ::testing::Test {
protected:
    void SetUp() override { spectrometer_close(); }
    void TearDown() override { spectrometer_close(); }

};

TEST_F(DriverStateTest, NothingOpen) {
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
    int version = 0;
    EXPECT_EQ(spectrometer_getDLLVersion(&version), 0);
    EXPECT_EQ(version, 90314);
    version = 5;
    EXPECT_EQ(spectrometer_getFirmwareVersion(&version), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(version, 5);
    EXPECT_EQ(spectrometer_close(), 1);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
}

TEST_F(DriverStateTest, OpenTheSimulator) {
    test::DebugCapture capture;
    EXPECT_EQ(spectrometer_open(1), 0);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_READY);
    EXPECT_EQ(test::driverLastError(), 0);
    int firmware = 0;
    EXPECT_EQ(spectrometer_getFirmwareVersion(&firmware), 0);
    EXPECT_EQ(firmware, 784);
    ASSERT_NE(driverState.scanThread, nullptr);
    EXPECT_FALSE(driverState.scanThread->IsStarted());
    for (const char* line : {"zvkInstrument setLastError 0\n", "zvkInstrument open(id = 1)\n",
                             "zvkInstrument.dll version 90314\n", "zvk Version is 310\n"})
        EXPECT_TRUE(capture.contains(line)) << line;

    EXPECT_EQ(spectrometer_close(), 1);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
    EXPECT_EQ(driverState.instrument, nullptr);
    EXPECT_EQ(spectrometer_getFirmwareVersion(&firmware), ZVK_ERROR_NOT_OPEN);
}

TEST_F(DriverStateTest, UnknownInstrumentIdIsRecorded) {
    EXPECT_EQ(spectrometer_open(2), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    EXPECT_EQ(driverState.instrument, nullptr);
}

TEST_F(DriverStateTest, RealInstrumentWithoutDeviceFailsWithDeviceNotFound) {
    if (test::ftdiDeviceAttached()) GTEST_SKIP() << "an FTDI device is attached";
    const ScanThread* before = driverState.scanThread.get();
    test::DebugCapture capture;
    EXPECT_EQ(spectrometer_open(0), 32);
    EXPECT_EQ(test::driverLastError(), 32);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    EXPECT_EQ(driverState.scanThread.get(), before); // no new worker
    EXPECT_NE(driverState.instrument, nullptr); // kept until the next open or close
    EXPECT_TRUE(capture.contains("zvk Version FAIL 32\n"));
}

TEST_F(DriverStateTest, OpenAgainReplacesTheInstrument) {
    ASSERT_EQ(spectrometer_open(1), 0);
    std::weak_ptr<ZVK> first = driverState.instrument;
    test::DebugCapture capture;
    ASSERT_EQ(spectrometer_open(1), 0);
    EXPECT_TRUE(capture.contains("zvkInstrument close\n"));
    EXPECT_TRUE(first.expired());
    EXPECT_NE(driverState.instrument, nullptr);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_READY);
}

TEST_F(DriverStateTest, InitializeLeavesErrorStatusWithNoError) {
    ASSERT_EQ(spectrometer_open(2), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(spectrometer_initialize(), 0);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    EXPECT_EQ(test::driverLastError(), 0);
}

TEST_F(DriverStateTest, NullPointers) {
    ASSERT_EQ(spectrometer_open(1), 0);
    // Getters record 8; reading the last error only returns it.
    for (auto getter : {spectrometer_getStatus, spectrometer_getDLLVersion, spectrometer_getFirmwareVersion}) {
        ASSERT_EQ(spectrometer_initialize(), 0);
        EXPECT_EQ(getter(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    }
    ASSERT_EQ(spectrometer_initialize(), 0);
    EXPECT_EQ(spectrometer_getLastError(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), 0);
}

TEST_F(DriverStateTest, SettingsSurviveCloseAndOpen) {
    const int scans = driverState.scans;
    driverState.scans = 7;
    driverState.laserWavelength = 0.6328;
    ASSERT_EQ(spectrometer_open(1), 0);
    spectrometer_close();
    ASSERT_EQ(spectrometer_open(1), 0);
    EXPECT_EQ(driverState.scans, 7);
    EXPECT_EQ(driverState.laserWavelength, 0.6328);
    driverState.scans = scans;
    driverState.laserWavelength = 0.63299;
}

TEST_F(DriverStateTest, CloseFreesTheAuditTrail) {
    ASSERT_EQ(spectrometer_open(1), 0);
    {
        platform::Lock lock(driverState.auditLock);
        driverState.auditTrail = static_cast<char*>(malloc(4));
        strcpy(driverState.auditTrail, "abc");
    }
    spectrometer_close();
    EXPECT_EQ(driverState.auditTrail, nullptr);
}

// The shipped library exports exactly the functions of the public header, under
// their plain names.
TEST(Exports, SharedLibraryExportsExactlyThePublicHeader) {
    std::ifstream header(ZVK_SOURCE_DIR "/include/zvkInstrument.h");
    std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    std::set<std::string> declared;
    std::regex decl(R"(ZVK_EXPORT\s+int\s+ZVKAPI\s+(\w+)\s*\()");
    for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it) declared.insert((*it)[1]);
    ASSERT_FALSE(declared.empty());

    std::set<std::string> exported;
    FILE* nm = popen("nm -D --defined-only " ZVK_SHARED_LIBRARY, "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    while (fgets(line, sizeof line, nm)) {
        std::string l(line);
        std::string name = l.substr(l.find_last_of(' ') + 1);
        name.erase(name.find_last_not_of("\r\n") + 1);
        exported.insert(name);
    }
    pclose(nm);
    EXPECT_EQ(exported, declared);
}

} // namespace
} // namespace zvk
