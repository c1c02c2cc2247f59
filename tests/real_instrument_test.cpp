// The real instrument as the host opens it, and its faults, over the emulated
// instrument; and the open on this machine's own USB driver.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "instrument/zvk.h"
#include "log/log.h"
#include "support/api_support.h"
#include "support/emulated_instrument.h"
#include "support/test_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

// Where the links made here trace: no log file, only the debugger output.
const std::shared_ptr<Log> traceLog = std::make_shared<Log>();

using test::DebugCapture;
using test::EmulatedInstrument;
using test::Fault;
using test::firstBytes;
using test::replacedBy;
using test::replyFrame;


std::vector<int32_t> ramp(int n) {
    std::vector<int32_t> samples(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) samples[static_cast<size_t>(i)] = i + 1;
    return samples;
}

class RealInstrumentOpen : public ::testing::Test {
protected:
    ~RealInstrumentOpen() override { spectrometer_close(); } // before the device goes


    EmulatedInstrument device;
    DebugCapture capture;
};

TEST_F(RealInstrumentOpen, CurrentFirmwareOpensWithAKickStart) {
    device.setVersion(0x0301);
    EXPECT_EQ(spectrometer_open(0), 0);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_READY);
    EXPECT_NE(driver().worker(), nullptr);
    EXPECT_EQ(device.writes(), (std::vector<std::string>{std::string("V\0", 2), std::string("K\0", 2)}));
    EXPECT_EQ(device.virtualMs(), 3000u); // the kick-start's wait, not in real time
    EXPECT_TRUE(capture.contains("zvk Version is 301"));
    int version = 0;
    EXPECT_EQ(spectrometer_getFirmwareVersion(&version), 0);
    EXPECT_EQ(version, 0x0301);
}

// The simulator's settings are accepted with the real instrument open and reach
// nothing of it.
TEST_F(RealInstrumentOpen, SimulatorSettingsChangeNothing) {
    test::TempDir dir;
    test::writeFile(dir.file("scans.spc"), test::spcBytes({{1.5f}}));
    ASSERT_EQ(spectrometer_open(0), 0);
    const std::vector<std::string> writes = device.writes();
    EXPECT_EQ(spectrometer_setSimulatorSampleTime(10), 0);
    EXPECT_EQ(spectrometer_setSimulatorDataFile((dir.wpath() + L"/scans.spc").c_str()), 0);
    EXPECT_EQ(test::driverLastError(), 0);
    EXPECT_EQ(device.writes(), writes);
}

TEST_F(RealInstrumentOpen, OldFirmwareIsRefusedWithoutRecording) {
    const ScanThread* worker = driver().worker().get(); // one never started outlives a close
    device.setVersion(0x0300);
    EXPECT_EQ(spectrometer_open(0), 21);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_CLOSED);
    EXPECT_EQ(test::driverLastError(), 0);
    EXPECT_EQ(driver().worker().get(), worker); // no new worker
    EXPECT_EQ(device.writes().size(), 1u); // no kick-start
}

TEST_F(RealInstrumentOpen, FailedKickStartDoesNotFailTheOpen) {
    device.setKickStartStatus('E');
    EXPECT_EQ(spectrometer_open(0), 0);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_READY);
}

TEST_F(RealInstrumentOpen, NoDeviceFailsTheOpenWith32Recorded) {
    const ScanThread* worker = driver().worker().get();
    device.setPresent(false);
    EXPECT_EQ(spectrometer_open(0), 32);
    EXPECT_EQ(test::driverLastError(), 32);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    EXPECT_EQ(driver().worker().get(), worker); // no new worker
    EXPECT_TRUE(capture.contains("zvk Version FAIL 32"));
}

// This machine's own driver (libftdi on Linux): with no FTDI device attached the
// open finds none.
TEST(RealInstrumentOnThisMachine, OpenWithoutAnInstrumentFailsWith32) {
    if (test::ftdiDeviceAttached()) GTEST_SKIP() << "an FTDI device is attached";
    const ScanThread* worker = driver().worker().get();
    EXPECT_EQ(spectrometer_open(0), 32);
    int value = 0;
    spectrometer_getLastError(&value);
    EXPECT_EQ(value, 32);
    spectrometer_getStatus(&value);
    EXPECT_EQ(value, ZVK_STATUS_ERROR);
    EXPECT_EQ(driver().worker().get(), worker); // no new worker
    spectrometer_close();
}

// Each fault of the link or of the firmware, met in the middle of a scan's poll
// and transfer, into buffers of exactly the size the driver promises.
TEST(RealInstrumentFaults, EachFaultEndsTheExchangeWithItsCode) {
    const std::vector<int32_t> scan = ramp(1000);
    const struct {
        const char* fault;
        Fault inject;
        int pollCode, dataCode;
        uint64_t virtualMs; // time-outs passed on the device's clock
    } cases[] = {
        {"device not found", [](EmulatedInstrument& d) { d.setPresent(false); }, 32, 32, 0},
        {"short poll reply", test::alterReply("P", firstBytes(10)), 34, 0, 5000},
        {"no poll reply", test::alterReply("P", firstBytes(0)), 34, 0, 5000},
        {"failed poll write", [](EmulatedInstrument& d) { d.failNextWrite(FT_IO_ERROR, 0); }, 34, 0, 0},
        {"poll written in part", [](EmulatedInstrument& d) { d.failNextWrite(FT_OK, 1); }, 34, 0, 0},
        {"garbage poll reply", test::alterReply("P", replacedBy(std::string(16, '\xFF'))), 25, 0, 0},
        {"short data frame", test::alterReply("C", firstBytes(1500)), 0, 34, 5000},
        {"no data reply", test::alterReply("C", firstBytes(0)), 0, 34, 5000},
        {"garbage data frame", test::alterReply("C", replacedBy(std::string(1004, '\xFF'))), 0, 25, 0},
        {"frame of 251 samples", test::alterReply("C", replacedBy(replyFrame(1004, 'C', 'F', "", 251))), 0, 25, 0},
        {"unplugged after two frames", [](EmulatedInstrument& d) { d.unplugAfterFrames(2); }, 0, 34, 0},
    };
    for (const auto& c : cases) {
        EmulatedInstrument device;
        device.queueScan(scan, 0xABC);
        ZVK zvk(std::make_unique<FTD>(traceLog, device));
        c.inject(device);
        int flags = 0;
        EXPECT_EQ(zvk.GetDataStatus(&flags), c.pollCode) << c.fault;
        if (c.pollCode == 0) {
            std::vector<int> samples(MaxScanSamples, -1);
            int count = -1;
            double timestamp = -1;
            EXPECT_EQ(zvk.GetData(samples.data(), &count, &timestamp), c.dataCode) << c.fault;
            EXPECT_EQ(count, -1) << c.fault;
            EXPECT_EQ(timestamp, -1) << c.fault;
            // What arrived before the fault stays; nothing was stored past it.
            if (std::string(c.fault) == "unplugged after two frames") {
                EXPECT_EQ(std::vector<int>(samples.begin(), samples.begin() + 500), ramp(500));
                EXPECT_EQ(samples[500], -1);
                EXPECT_EQ(zvk.GetDataStatus(&flags), 34); // the link stays dead
            }
        }
        EXPECT_EQ(device.virtualMs(), c.virtualMs) << c.fault;
    }
}

TEST(RealInstrumentFaults, AScanLongerThanTheBufferIsRefusedAtTheFrameThatWouldOverflow) {
    EmulatedInstrument device;
    device.queueScan(ramp(MaxScanSamples + 250), 1);
    ZVK zvk(std::make_unique<FTD>(traceLog, device));
    std::vector<int> samples(MaxScanSamples); // exact: ASan reports any write past it
    int count = -1;
    double timestamp = -1;
    ASSERT_EQ(zvk.GetDataStatus(nullptr), 0);
    EXPECT_EQ(zvk.GetData(samples.data(), &count, &timestamp), 25);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(samples[32749], 32750); // the frames before it stay
    EXPECT_EQ(samples.back(), 0);
}

TEST(RealInstrumentFaults, AStreamThatNeverEndsIsRefused) {
    EmulatedInstrument device;
    DebugCapture capture; // keeps the many trace lines off the system log
    std::string frames;
    for (int i = 0; i < MaxScanSamples + 2; ++i) frames += replyFrame(1004, 'C', 'L');
    device.alterNextReply("C", replacedBy(frames));
    device.queueScan({1}, 1);
    ZVK zvk(std::make_unique<FTD>(traceLog, device));
    int samples[1], count = -1;
    double timestamp = -1;
    EXPECT_EQ(zvk.GetData(samples, &count, &timestamp), 25);
    EXPECT_TRUE(capture.contains("ZVK::GetData ERROR invalid frame; datalen= 0; received= 0; frames= 32769"));
}

TEST(RealInstrumentFaults, ReadToEndLengthBeyondTheFrameIsRefused) {
    EmulatedInstrument device;
    device.alterNextReply("^Z", replacedBy(replyFrame(1004, '^', 'G', "abc", 1001)));
    ZVK zvk(std::make_unique<FTD>(traceLog, device));
    char text[2048];
    int datalen = -1;
    EXPECT_EQ(zvk.readTemperatureToEOF(text, sizeof text, &datalen), 25);
    EXPECT_EQ(datalen, 0);
    EXPECT_EQ(text[0], '\0');
}

TEST(RealInstrumentFaults, ReadToEndLongerThanMaxlenIsCutAndTerminated) {
    EmulatedInstrument device;
    device.setTemperatureOutput(std::string(1000, 'x'));
    ZVK zvk(std::make_unique<FTD>(traceLog, device));
    std::vector<char> text(8); // exact size
    int datalen = -1;
    EXPECT_EQ(zvk.readTemperatureToEOF(text.data(), 8, &datalen), 0);
    EXPECT_EQ(datalen, 7);
    EXPECT_EQ(std::string(text.data()), "xxxxxxx");
}

} // namespace
} // namespace zvk
