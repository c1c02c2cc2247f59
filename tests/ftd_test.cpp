// The USB transport over the emulated instrument and over the D2XX library loader.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "instrument/d2xx_library.h"
#include "instrument/ftd.h"
#ifndef _WIN32
#include "instrument/libftdi_driver.h"
#endif
#include "log/log.h"
#include "platform/platform.h"
#include "support/emulated_instrument.h"
#include "support/test_support.h"

namespace zvk {
namespace {

using test::DebugCapture;
using test::EmulatedInstrument;

class FtdTest : public ::testing::Test {
protected:
    EmulatedInstrument device; // declared first: the link is closed before it goes
    DebugCapture capture;
    FTD link{std::make_shared<Log>(), device};
};

TEST(FtdTranslate, StatusesMapToDriverCodes) {
    const struct {
        int status, code;
    } cases[] = {{0, 0}, {1, 31}, {2, 32}, {4, 34}, {17, 47}, {18, 48}, {19, 48}, {200, 48}, {-1, 48}};
    EmulatedInstrument device;
    FTD link(std::make_shared<Log>(), device);
    for (const auto& c : cases) EXPECT_EQ(link.TranslateErrorCode(c.status), c.code) << "status " << c.status;
}

TEST_F(FtdTest, OpenOnAnOpenLinkCallsNothingAndCloseOnAClosedLinkStillTraces) {
    EXPECT_EQ(link.Open(0), 0);
    EXPECT_EQ(link.Open(0), 0);
    EXPECT_EQ(device.opens(), 1);
    EXPECT_EQ(link.Close(), 0);
    EXPECT_EQ(link.Close(), 0);
    int traces = 0;
    for (const std::string& line : capture.lines()) traces += line == "FTD::Close\n";
    EXPECT_EQ(traces, 2);
    EXPECT_TRUE(capture.contains("FTD::Open; devNum= 0; status= 0"));
}

TEST_F(FtdTest, DeviceNotFoundLeavesTheLinkClosedAndTheNextTransferTriesAgain) {
    device.setPresent(false);
    int n = -1;
    EXPECT_EQ(link.Write("V", 2, &n), 32);
    EXPECT_EQ(device.opens(), 1);
    EXPECT_TRUE(capture.contains("FTD::Open; devNum= 0; status= 2"));
    EXPECT_TRUE(capture.contains("FTD::TranslateErrorCode translated= 32"));
    device.setPresent(true);
    EXPECT_EQ(link.Write("V", 2, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(device.opens(), 2);
}

TEST_F(FtdTest, AShortReadIsAnErrorAndKeepsWhatArrivedFollowedByZeros) {
    device.alterNextReply("V", test::firstBytes(10));
    int n = 0;
    ASSERT_EQ(link.Write("V", 2, &n), 0);
    std::vector<unsigned char> buffer(16, 0xEE);
    EXPECT_EQ(link.Read(buffer.data(), 16, &n), 34);
    EXPECT_EQ(n, 10);
    EXPECT_EQ(buffer[0], 'V');
    EXPECT_EQ(std::vector<unsigned char>(buffer.begin() + 10, buffer.end()), std::vector<unsigned char>(6, 0));
    EXPECT_EQ(device.virtualMs(), 5000u); // the whole time-out passed
    EXPECT_TRUE(capture.contains("FTD::Read ERROR status= 4; bufsize= 16; numread= 10"));
}

TEST_F(FtdTest, ZeroByteTransfersAreErrors) {
    int n = -1;
    char byte = 0;
    EXPECT_EQ(link.Write(&byte, 0, &n), 34);
    EXPECT_TRUE(capture.contains("FTD::Write ERROR status= 4; count= 0; numwritten= 0"));
    EXPECT_EQ(link.Read(&byte, 0, &n), 34);
    EXPECT_EQ(n, 0);
}

TEST_F(FtdTest, APartialWriteIsAnErrorWhateverTheDriverSays) {
    device.failNextWrite(FT_OK, 3);
    int n = 0;
    EXPECT_EQ(link.Write("AXXXX", 6, &n), 34);
    EXPECT_EQ(n, 3);
    device.failNextWrite(10, 0);
    EXPECT_EQ(link.Write("AXXXX", 6, &n), 34);
    EXPECT_TRUE(capture.contains("FTD::Write ERROR status= 4; count= 6; numwritten= 0"));
    device.failNextWrite(10, 6); // all accepted, yet a failure
    EXPECT_EQ(link.Write("AXXXX", 6, &n), 40);
    EXPECT_TRUE(capture.contains("FTD::Write ERROR status= 10; count= 6; numwritten= 6"));
}

TEST_F(FtdTest, FailedTimeoutsReportTheStatusButKeepTheLinkOpen) {
    device.failSetTimeouts(FT_OTHER_ERROR);
    EXPECT_EQ(link.Open(0), 48);
    int n = 0;
    EXPECT_EQ(link.Write("V", 2, &n), 0); // no second open
    EXPECT_EQ(device.opens(), 1);
}

TEST_F(FtdTest, AFullReadTracesItsLength) {
    int n = 0;
    ASSERT_EQ(link.Write("V", 2, &n), 0);
    unsigned char buffer[16];
    EXPECT_EQ(link.Read(buffer, 16, &n), 0);
    EXPECT_EQ(n, 16);
    EXPECT_TRUE(capture.contains("FTD::Read read 16 bytes"));
}

// The loader that Windows uses for FTD2XX.dll, here over a stand-in library.
TEST(D2xxLibraryTest, CallsGoToTheLibraryWithTheirArguments) {
    D2xxLibrary library(FAKE_FTD2XX_LIBRARY);
    {
        FTD link(std::make_shared<Log>(), library);
        int n = 0;
        EXPECT_EQ(link.Write("#G2", 4, &n), 0);
        unsigned char buffer[16] = {};
        EXPECT_EQ(link.Read(buffer, 16, &n), 0);
        EXPECT_EQ(buffer[15], 15);
    }
    platform::Library* fake = platform::libraryLoad(FAKE_FTD2XX_LIBRARY);
    ASSERT_NE(fake, nullptr);
    auto calls = reinterpret_cast<const char* (*)()>(platform::librarySymbol(fake, 100, "fake_calls"));
    EXPECT_STREQ(calls(), "open 0;timeouts 5000 5000;write #G2;read 16;close;");
    platform::libraryFree(fake);
}

TEST(D2xxLibraryTest, WithoutAUsableLibraryNoDeviceIsFound) {
#ifdef _WIN32
    // The transform library beside the program has an ordinal 1 and none of the others.
    for (const char* name : {"no-such-ftd2xx-library.dll", "nuvra.dll"}) {
#else
    for (const char* name : {"no-such-ftd2xx-library.so", "libm.so.6"}) {
#endif
        D2xxLibrary library(name);
        void* handle = nullptr;
        EXPECT_EQ(library.open(0, &handle), FT_DEVICE_NOT_FOUND) << name;
        EXPECT_EQ(handle, nullptr);
    }
}

#ifdef _WIN32
// A D2XX library in the host's current folder is never the one called: by ordinal,
// any library would do.
TEST(D2xxLibraryTest, TheCurrentFolderIsNotSearched) {
    test::TempDir dir;
    std::filesystem::copy_file(FAKE_FTD2XX_LIBRARY, dir.file("FTD2XX.dll"));
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    D2xxLibrary library("FTD2XX.dll");
    void* handle = nullptr;
    EXPECT_EQ(library.open(0, &handle), FT_DEVICE_NOT_FOUND);
    std::filesystem::current_path(previous);
}
#else
TEST(LibftdiDriverTest, AnIndexBeyondTheAttachedChannelsIsNotFound) {
    LibftdiDriver driver;
    void* handle = nullptr;
    EXPECT_EQ(driver.open(1000, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(driver.open(-1, &handle), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(handle, nullptr);
}
#endif

} // namespace
} // namespace zvk
