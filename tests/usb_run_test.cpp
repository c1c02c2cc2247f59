// Acquisition runs on the real instrument as the host opens it, over the emulated
// instrument: a run end to end, and each fault in the middle of a run.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "instrument/instrument.h"
#include "platform/clock.h"
#include "support/api_support.h"
#include "support/emulated_instrument.h"
#include "support/test_support.h"
#include "support/worker_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

using test::EmulatedInstrument;
using test::FakeTime;
using test::HostEvent;

// A scan of 1000 samples with its centre burst at 500.
std::vector<int32_t> interferogram(int32_t offset) {
    std::vector<int32_t> samples(1000);
    for (int i = 0; i < 1000; ++i) samples[static_cast<size_t>(i)] = (i % 7) * 1000 - 3000 + offset;
    samples[500] = 4000000 + offset;
    return samples;
}

class UsbRun : public ::testing::Test {
protected:
    enum class End { FilesComplete, Error, None };

    UsbRun() {
        recreateDriver(Services{&FakeTime::clock, &device});
        test::setStorageFolder(dir);
        FakeTime::now = 0.0;
        FakeTime::real = false;
        spectrometer_setScanCompleteEventHandle(scanComplete.handle());
        spectrometer_setCoaddCompleteEventHandle(coaddComplete.handle());
        spectrometer_setFilesCompleteEventHandle(filesComplete.handle());
        spectrometer_setErrorEventHandle(errorEvent.handle());
    }
    ~UsbRun() override {
        spectrometer_close(); // stops the worker before the device goes
        EXPECT_TRUE(test::waitUntil([] { return !driver().workerAlive(); }));
        recreateDriver();
    }

    // Opens instrument 0 as the host does and runs files × scans on it, as the start
    // functions do, with the worker's time limits on a fake clock.
    End run(int files, int scans) {
        if (spectrometer_open(0) != 0) return End::None;
        std::shared_ptr<ScanThread> worker = driver().worker();
        worker->setPause(&FakeTime::pause);
        RunConfig config = driver().runConfig();
        config.filesPerRun = files;
        config.scansPerFile = scans;
        if (worker->startRun(config) != NoError) return End::None;
        if (!test::waitUntil([this] { return filesComplete.wait(0) || errorEvent.wait(0); })) return End::None;
        EXPECT_TRUE(test::waitUntil([] { return !driver().workerAlive(); }));
        return filesComplete.wait(0) ? End::FilesComplete : End::Error;
    }


    test::TempDir dir;
    EmulatedInstrument device;
    HostEvent scanComplete, coaddComplete, filesComplete, errorEvent;
    test::DebugCapture capture;
};

TEST_F(UsbRun, ARunAcquiresTheInstrumentsScansEndToEnd) {
    for (int i = 0; i < 6; ++i) device.queueScan(interferogram(i < 3 ? 0 : 600), 0x1000 + static_cast<uint32_t>(i));
    ASSERT_EQ(run(2, 3), End::FilesComplete);
    EXPECT_EQ(driver().progress().filesComplete(), 2);
    EXPECT_EQ(test::driverLastError(), 0);
    EXPECT_EQ(scanComplete.take(), 6u);
    EXPECT_EQ(coaddComplete.take(), 2u);
    int status = 0;
    spectrometer_getStatus(&status);
    EXPECT_EQ(status, ZVK_STATUS_READY);

    // The second file's interferogram: its scans' mean, its first scan's time stamp.
    int points = 996;
    std::vector<double> values(points);
    double timestamp = 0;
    ASSERT_EQ(driver().getIFG(values.data(), &points, &timestamp), 0);
    const std::vector<int32_t> scan = interferogram(600);
    for (size_t i = 0; i < values.size(); ++i) ASSERT_DOUBLE_EQ(values[i], scan[i + 2] * scaleFactor) << i;
    EXPECT_EQ(timestamp, 0x1003);

    // The version query and the kick-start at open, then a poll and a fetch a scan.
    std::vector<std::string> writes = device.writes();
    EXPECT_EQ(writes.size(), 2u + 6 * 2);
    EXPECT_EQ(writes[2], std::string("P\0", 2));
    EXPECT_EQ(writes[3], std::string("C\0", 2));
}

// Each fault in the middle of a run: the run ends with its code recorded and the
// error event, its status back to Ready, and the log names the code and keeps the
// instrument's own answer.
struct RunFault {
    const char* name;
    test::Fault inject;
    int code;
    int files; // completed: a GC stop still completes the file it ends
    const char* line;
};

void PrintTo(const RunFault& fault, std::ostream* out) { *out << fault.name; }

class UsbRunFault : public UsbRun, public ::testing::WithParamInterface<RunFault> {};

TEST_P(UsbRunFault, EndsTheRunWithTheErrorEvent) {
    device.queueScan(interferogram(0), 1);
    device.queueScan(interferogram(0), 2);
    GetParam().inject(device);
    ASSERT_EQ(run(1, 4), End::Error);
    EXPECT_EQ(test::driverLastError(), GetParam().code);
    int status = 0;
    spectrometer_getStatus(&status);
    EXPECT_EQ(status, ZVK_STATUS_READY);
    EXPECT_EQ(driver().progress().filesComplete(), GetParam().files);
    EXPECT_TRUE(capture.contains(GetParam().line)) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbRunFault,
    ::testing::Values(
        RunFault{"UnpluggedInAScan", [](EmulatedInstrument& d) { d.unplugAfterFrames(2); }, GetDataFailed, 0,
                 "GetData FAIL; error= 15 GET_DATA_FAILED; instrument= 34 USB_ERROR_4; count= 0\n"},
        RunFault{"NoDataReply", test::alterReply("C", test::firstBytes(0)), GetDataFailed, 0,
                 "GetData FAIL; error= 15 GET_DATA_FAILED; instrument= 34 USB_ERROR_4; count= 0\n"},
        RunFault{"FrameOf251Samples",
                 test::alterReply("C", test::replacedBy(test::replyFrame(1004, 'C', 'F', "", 251))), GetDataFailed, 0,
                 "GetData FAIL; error= 15 GET_DATA_FAILED; instrument= 25 INVALID_RESPONSE; count= 0\n"},
        RunFault{"ServoLock", [](EmulatedInstrument& d) { d.setServoLock(true); }, ServoLockError, 0,
                 "GetDataStatus FAIL; error= 30 SERVO_LOCK; flags= "},
        RunFault{"GcStop", [](EmulatedInstrument& d) { d.latchTrigger(GcStop); }, Stopped, 1,
                 "run FAIL; error= 16 STOPPED; cause= GC stop; flags= 2\n"}),
    [](const ::testing::TestParamInfo<RunFault>& info) { return std::string(info.param.name); });

TEST_F(UsbRun, AnInstrumentThatNeverHasAScanEndsTheRunAfterThirtySecondsOfItsClock) {
    ASSERT_EQ(run(1, 1), End::Error);
    EXPECT_EQ(test::driverLastError(), ScanTimeout);
    EXPECT_GT(FakeTime::now.load(), 30000.0);
}

} // namespace
} // namespace zvk
