// The USB link through the whole real stack: our libftdi driver, the system's
// libftdi and libusb's interface, over emulated FTDI chips whose channels carry
// the emulated instrument's firmware.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "acquisition/scan_thread.h"
#include "driver/driver_state.h"
#include "gcir_synthesis.h"
#include "instrument/ftd.h"
#include "instrument/zvk.h"
#include "log/log.h"
#include "support/api_support.h"
#include "support/test_support.h"
#include "support/worker_support.h"
#include "usb_stack/usb_chip.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

// Where the links made here trace: no log file, only the debugger output.
const std::shared_ptr<Log> traceLog = std::make_shared<Log>();

using fake_usb::Chip;
using test::EmulatedInstrument;

// The Stall, UsbTimeout and ShortFrame faults and the unplugged instrument all expect this one
// code, so these tests cannot tell a stall from a time-out.
constexpr int ReadTimeoutCode = 34; // FT_IO_ERROR: an incomplete read, whatever its cause
// Open returns this when the index is past the last instrument on the bus, as with index 3 below
// or index 0 once both chips are unplugged.
constexpr int NotFoundCode = 32;
// Open returns this when the chip is listed on the bus but access to it is denied, which keeps it
// distinct from NotFoundCode.
constexpr int NotOpenedCode = 33;

// Every sample differs from its neighbours by 977: sample 0 is -16000000 and sample 1 is
// -15999023. A dropped, duplicated or reordered sample therefore fails the equality checks.
std::vector<int32_t> ramp(size_t n) {
    std::vector<int32_t> samples(n);
    for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int32_t>(i * 977) - 16000000;
    return samples;
}

// An FT2232H (instruments 0 and 1) and an FT232R (instrument 2) on the bus.
class LibftdiStack : public ::testing::Test {
protected:
    // The three instruments get distinct versions, so a Version reply shows which channel a link
    // actually reached.
    LibftdiStack() {
        bus.instrument(dual, 0).setVersion(0x0301);
        bus.instrument(dual, 1).setVersion(0x0302);
        bus.instrument(single).setVersion(0x0303);
    }

    // Order matters here. bus is built first and resets the emulated bus before the member
    // initialisers below plug into it. dual is plugged before single, so its two channels become
    // instruments 0 and 1 and the FT232R becomes 2. On destruction the bus resets last.
    test::EmulatedBus bus;
    const int dual = bus.plug(Chip::FT2232H, "FT2232H-0001");
    const int single = bus.plug(Chip::FT232R, "FT232R-0002");
    // A single driver is shared by every FTD the tests make. Its sleep returns at once.
    test::LibftdiUnderTest driver;
};

TEST_F(LibftdiStack, InstrumentsAreNumberedByChannelAcrossChips) {
    const struct {
        int chip, channel, version;
    } expected[] = {{dual, 0, 0x0301}, {dual, 1, 0x0302}, {single, 0, 0x0303}};
    // All three open at once, each on its own channel.
    ZVK zvk[3] = {ZVK(std::make_unique<FTD>(traceLog, driver)), ZVK(std::make_unique<FTD>(traceLog, driver)),
                  ZVK(std::make_unique<FTD>(traceLog, driver))};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zvk[i].Open(i), 0) << i;
        // These are the settings seen from the chip's side for the channel that instrument i is
        // expected to sit on.
        const fake_usb::ChannelSettings settings = fake_usb_channel(expected[i].chip, expected[i].channel);
        EXPECT_TRUE(settings.claimed) << i;
        EXPECT_EQ(settings.latencyMs, 1) << i; // not the chip's 16 ms
        // These are lower bounds: the checks need at least one reset and one purge in each
        // direction, not an exact count.
        EXPECT_GE(settings.resets, 1) << i;
        EXPECT_GE(settings.purgesToHost, 1) << i;
        EXPECT_GE(settings.purgesFromHost, 1) << i;
    }
    for (int i = 0; i < 3; ++i) {
        int version = 0;
        EXPECT_EQ(zvk[i].Version(&version), 0) << i;
        EXPECT_EQ(version, expected[i].version) << i;
    }
    // There are only three channels, so index 3 finds nothing even with the other three links
    // still open.
    ZVK fourth(std::make_unique<FTD>(traceLog, driver));
    EXPECT_EQ(fourth.Open(3), NotFoundCode);
    EXPECT_EQ(zvk[1].Close(), 0);
    // Closing one link releases only the claim on its own channel.
    EXPECT_FALSE(fake_usb_channel(dual, 1).claimed);
}

TEST_F(LibftdiStack, AChannelHeldByTheKernelsSerialDriverIsTakenAndGivenBack) {
    // Marks channel 1 of the FT2232H as held by the kernel's serial driver before the open.
    fake_usb_set_kernel_driver(dual, 1, true);
    ZVK zvk(std::make_unique<FTD>(traceLog, driver));
    ASSERT_EQ(zvk.Open(1), 0);
    // The open has detached the kernel driver, and the close further down attaches it again.
    EXPECT_FALSE(fake_usb_channel(dual, 1).kernelDriverActive);
    int version = 0;
    EXPECT_EQ(zvk.Version(&version), 0);
    EXPECT_EQ(zvk.Close(), 0);
    EXPECT_TRUE(fake_usb_channel(dual, 1).kernelDriverActive);
}

TEST_F(LibftdiStack, AChipTheUserMayNotOpenIsFoundButNotOpened) {
    // Denies access to the whole dual chip, so instrument 0 is listed but cannot be opened.
    fake_usb_deny_access(dual, true);
    ZVK zvk(std::make_unique<FTD>(traceLog, driver));
    EXPECT_EQ(zvk.Open(0), NotOpenedCode);
}

// Every operation of the protocol, on the high-speed chip's packets of 512 bytes
// and on the full-speed chip's of 64: each packet's two status bytes are gone and
// short replies arrive with the latency timer.
class LibftdiWire : public LibftdiStack, public ::testing::WithParamInterface<int> {};

// The parameter is the instrument index: 0 is channel 0 of the FT2232H and 2 is the FT232R.
TEST_P(LibftdiWire, EveryOperationGoesOverTheChip) {
    const int index = GetParam();
    EmulatedInstrument& instrument = index == 0 ? bus.instrument(dual, 0) : bus.instrument(single);
    // ReadStatusBits should return these three values, as the check below confirms.
    instrument.setStatusGroups(1, 2, 3);
    instrument.setTemperatureReply("T1=25.0");
    instrument.setTemperatureOutput("line one\r\nline two\r\n");
    // A scan of the largest size spans many packets on either chip, so every packet's two status
    // bytes must be stripped to get the samples back intact.
    const std::vector<int32_t> scan = ramp(MaxScanSamples);
    instrument.queueScan(scan, 0x1234);

    ZVK zvk(std::make_unique<FTD>(traceLog, driver));
    ASSERT_EQ(zvk.Open(index), 0);
    // a, b and c are reused by every call; only the ReadStatusBits results are compared.
    int a = 0, b = 0, c = 0;
    char text[64] = {};
    EXPECT_EQ(zvk.KickStart(), 0);
    EXPECT_EQ(zvk.GetDiagnostics(&a, &b, &c), 0);
    EXPECT_EQ(zvk.SetGain(3), 0);
    EXPECT_EQ(zvk.SetResolution(8), 0);
    EXPECT_EQ(zvk.SendReady(), 0);
    EXPECT_EQ(zvk.SendStatusBits(5, 7), 0);
    EXPECT_EQ(zvk.ReadStatusBits(&a, &b, &c), 0);
    EXPECT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(zvk.sendTemperatureCommand("T1=25"), 0);
    EXPECT_EQ(zvk.readTemperatureResponse(text, sizeof text), 0);
    EXPECT_STREQ(text, "T1=25.0");
    // The 64-byte buffer holds the whole 20-character output set above, so this read returns all
    // of it.
    EXPECT_EQ(zvk.readTemperatureToEOF(text, sizeof text, &a), 0);
    EXPECT_STREQ(text, "line one\r\nline two\r\n");
    EXPECT_EQ(zvk.GetDataStatus(&a), 0);

    std::vector<int> samples(MaxScanSamples);
    int count = 0;
    double timestamp = 0;
    ASSERT_EQ(zvk.GetData(samples.data(), &count, &timestamp), 0);
    ASSERT_EQ(count, MaxScanSamples);
    EXPECT_EQ(timestamp, 0x1234);
    // Compares the instrument's int32_t samples with the int values returned by the fetch, one by
    // one.
    EXPECT_TRUE(std::equal(scan.begin(), scan.end(), samples.begin()));
    EXPECT_EQ(zvk.SendNotReady(), 0);
    // These checks look at the instrument's side, to confirm the commands arrived with their
    // arguments.
    EXPECT_EQ(instrument.gain(), 3);
    EXPECT_EQ(instrument.resolution(), 8);
    EXPECT_EQ(instrument.outputs(), "0000");
    EXPECT_EQ(instrument.temperatureCommands(), std::vector<std::string>{"T1=25"});
}

INSTANTIATE_TEST_SUITE_P(Chips, LibftdiWire, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 0 ? "FT2232H" : "FT232R");
                         });

// Faults on the bus and in the instrument's replies: the transport's code, and a
// link that works again afterwards.
struct LinkFault {
    const char* name;
    // Receives the bus and the dual chip's number and arms the fault just before the next Version.
    std::function<void(test::EmulatedBus&, int chip)> inject;
    // This is the result expected from the first Version after the fault; the next Version must
    // return 0.
    int code;
};

// Makes gtest print the fault's name instead of the bytes of the struct.
void PrintTo(const LinkFault& fault, std::ostream* out) { *out << fault.name; }

class LibftdiFault : public LibftdiStack, public ::testing::WithParamInterface<LinkFault> {};

TEST_P(LibftdiFault, FailsTheOperationAndTheLinkRecovers) {
    ZVK zvk(std::make_unique<FTD>(traceLog, driver));
    ASSERT_EQ(zvk.Open(0), 0);
    GetParam().inject(bus, dual);
    int version = 0;
    // The first Version meets the fault. The second must get channel 0's own version, so the fault
    // leaves no stray bytes to be read as that reply.
    EXPECT_EQ(zvk.Version(&version), GetParam().code);
    EXPECT_EQ(zvk.Version(&version), 0);
    EXPECT_EQ(version, 0x0301);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LibftdiFault,
    ::testing::Values(
        // The reply's transfer fails and no reply is left behind.
        LinkFault{"Stall",
                  [](test::EmulatedBus& bus, int chip) {
                      // Cuts the V reply to zero bytes, so nothing is left over for the retry to
                      // pick up, then fails the next USB transfer with a stall.
                      bus.instrument(chip, 0).alterNextReply("V", test::firstBytes(0));
                      fake_usb_fail_next_transfer(chip, fake_usb::Fault::Stall);
                  },
                  ReadTimeoutCode},
        // A USB time-out ends the read at once: its wait was the read's time-out.
        LinkFault{"UsbTimeout",
                  [](test::EmulatedBus& bus, int chip) {
                      // Same setup as Stall, but the transfer fails with a USB time-out instead.
                      bus.instrument(chip, 0).alterNextReply("V", test::firstBytes(0));
                      fake_usb_fail_next_transfer(chip, fake_usb::Fault::Timeout);
                  },
                  ReadTimeoutCode},
        // The chip keeps answering with status bytes only: the read time-out (5 s) ends it.
        LinkFault{"ShortFrame",
                  [](test::EmulatedBus& bus, int chip) { bus.instrument(chip, 0).alterNextReply("V", test::firstBytes(10)); },
                  ReadTimeoutCode}),
    [](const ::testing::TestParamInfo<LinkFault>& info) { return std::string(info.param.name); });

TEST_F(LibftdiStack, AGarbledDataFrameFailsTheFetchOnly) {
    EmulatedInstrument& instrument = bus.instrument(dual, 0);
    instrument.queueScan(ramp(1000), 1);
    // The next C reply is replaced by a frame that the fetch rejects as InvalidResponse. The
    // instrument is left working, as the Version call afterwards shows.
    instrument.alterNextReply("C", test::replacedBy(test::replyFrame(1004, 'C', 'F', "", 251)));
    ZVK zvk(std::make_unique<FTD>(traceLog, driver));
    std::vector<int> samples(MaxScanSamples);
    int count = 0;
    double timestamp = 0;
    EXPECT_EQ(zvk.GetData(samples.data(), &count, &timestamp), InvalidResponse);
    int version = 0;
    EXPECT_EQ(zvk.Version(&version), 0);
    EXPECT_EQ(version, 0x0301);
}

TEST_F(LibftdiStack, AnUnpluggedInstrumentFailsUntilItIsReplugged) {
    ZVK zvk(std::make_unique<FTD>(traceLog, driver));
    ASSERT_EQ(zvk.Open(0), 0);
    fake_usb_unplug(dual);
    int version = 0;
    // A second call fails the same way: an unplugged chip does not come back by itself.
    EXPECT_EQ(zvk.Version(&version), ReadTimeoutCode);
    EXPECT_EQ(zvk.Version(&version), ReadTimeoutCode);
    zvk.Close();
    ZVK again(std::make_unique<FTD>(traceLog, driver));
    // Numbering follows the chips present now, so with the FT2232H gone index 0 reaches the FT232R
    // and reads 0x0303.
    EXPECT_EQ(again.Open(0), 0); // the FT232R is instrument 0 now
    EXPECT_EQ(again.Version(&version), 0);
    EXPECT_EQ(version, 0x0303);
    again.Close();

    bus.replug(dual); // a fresh instrument on each channel
    // This must come after replug, since replug replaces the instrument objects and the earlier
    // 0x0301 was set on the old one.
    bus.instrument(dual, 0).setVersion(0x0401);
    ZVK replugged(std::make_unique<FTD>(traceLog, driver));
    ASSERT_EQ(replugged.Open(0), 0);
    EXPECT_EQ(replugged.Version(&version), 0);
    EXPECT_EQ(version, 0x0401);
}

// Whole runs through the exported functions, as a host runs them, on instrument 0
// behind the FT2232H.
class LibftdiRun : public LibftdiStack {
protected:
    LibftdiRun() {
        // Rebuilds the driver state on this test's libftdi driver, so spectrometer_open goes
        // through the full USB stack.
        recreateDriver(Services{nullptr, &driver});
        gcir::RunSettings settings;
        settings.points = Points;
        settings.scanPeriod = 0.05;
        // A single acetone elution, so background and run scans differ.
        settings.elutions = {{gcir::findCompound("acetone"), 1.0, 0.2, 0.5}};
        generator = std::make_unique<gcir::Generator>(settings);
        EXPECT_EQ(spectrometer_setStorageFolder(dir.wpath().c_str()), 0);
        spectrometer_setScanCompleteEventHandle(scanEvent.handle());
        spectrometer_setCoaddCompleteEventHandle(coaddEvent.handle());
        spectrometer_setFilesCompleteEventHandle(filesEvent.handle());
        spectrometer_setErrorEventHandle(errorEvent.handle());
    }
    ~LibftdiRun() override {
        // The driver and storage folder are reset in the destructor body, so this runs before the
        // base class's bus resets.
        spectrometer_close(); // the worker and the link go before the bus
        zvk::driver().log().open(nullptr);
        recreateDriver();
        spectrometer_setStorageFolder(L"");
    }

    // Converts volts to counts by dividing by scaleFactor and rounding to the nearest integer.
    // This undoes the scaling that getIFG applies, which is why the comparisons below hold to
    // 1e-9.
    static std::vector<int32_t> counts(const std::vector<double>& volts) {
        std::vector<int32_t> samples(volts.size());
        for (size_t i = 0; i < volts.size(); ++i) samples[i] = static_cast<int32_t>(std::lround(volts[i] / scaleFactor));
        return samples;
    }
    // Background scans are stamped 100+i and run scans 1000+i, so a time stamp shows which scan a
    // file came from.
    void queueBackground(int scans) {
        for (int i = 0; i < scans; ++i) instrument().queueScan(counts(generator->backgroundScan(i)), 100 + i);
    }
    void queueRun(int from, int to) {
        for (int i = from; i < to; ++i) instrument().queueScan(counts(generator->runScan(i)), 1000 + i);
    }
    EmulatedInstrument& instrument() { return bus.instrument(dual, 0); }

    // Waits for the end event of the run; true for filesComplete, false for error.
    bool waitForEnd() {
        // Waits up to 60000 for whichever of the two end events comes first.
        EXPECT_TRUE(test::waitUntil([this] { return filesEvent.wait(0) || errorEvent.wait(0); }, 60000));
        EXPECT_TRUE(test::waitUntil([] { return !zvk::driver().workerAlive(); }));
        // Takes both events, so the next run's wait does not see this run's leftovers. scanEvent
        // is deliberately left untaken.
        const bool complete = filesEvent.take() > 0;
        errorEvent.take();
        return complete;
    }
    void backgroundRun() {
        // Eight scans is exactly four files of two scans each.
        queueBackground(8);
        spectrometer_setFiles(4);
        spectrometer_setScans(2);
        ASSERT_EQ(spectrometer_collectBasisSet(), 0);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(test::driverLastError(), 0);
    }
    // Traces in a multi-spectrum file.
    int traces(const char* name) const { return static_cast<unsigned char>(test::readFile(dir.file(name)).at(24)); }

    static constexpr int Points = 512;
    test::TempDir dir;
    std::unique_ptr<gcir::Generator> generator;
    test::HostEvent scanEvent, coaddEvent, filesEvent, errorEvent;
};

TEST_F(LibftdiRun, BackgroundAndCollectionRunsWriteEveryFile) {
    ASSERT_EQ(spectrometer_open(0), 0);
    backgroundRun();
    EXPECT_EQ(traces("BasisSet.spc"), 4);
    EXPECT_FALSE(test::readFile(dir.file("irref.spc")).empty());

    queueRun(0, 12);
    spectrometer_setFiles(12);
    spectrometer_setScans(1);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(zvk::driver().progress().filesComplete(), 12);
    EXPECT_EQ(test::driverLastError(), 0);
    // Includes the 8 background scans, because waitForEnd never takes scanEvent.
    EXPECT_EQ(scanEvent.take(), 8u + 12u);
    EXPECT_EQ(traces("irdata.spc"), 12);
    EXPECT_EQ(traces("irdata_ifg.spc"), 12);
    const std::string raw = test::readFile(dir.file("raw.cgm"));
    EXPECT_FALSE(raw.empty());
    // The raw.cgm and irdata.cgm files must be byte-for-byte identical.
    EXPECT_EQ(raw, test::readFile(dir.file("irdata.cgm")));

    // The last file's interferogram is its scan, scaled, less two samples each end.
    const std::vector<int32_t> last = counts(generator->runScan(11));
    // 508 points, since the scan loses two samples at each end. That is why the comparison below
    // uses last[i + 2].
    int points = Points - 4;
    double timestamp = 0;
    std::vector<double> ifg(static_cast<size_t>(points));
    ASSERT_EQ(spectrometer_getIFG(ifg.data(), &points, &timestamp), 0);
    // 1011 is 1000 + 11, the time stamp of run scan 11.
    EXPECT_EQ(timestamp, 1011);
    for (size_t i = 0; i < ifg.size(); ++i) ASSERT_NEAR(ifg[i], last[i + 2] * scaleFactor, 1e-9) << i;
}

TEST_F(LibftdiRun, UnpluggedMidScanTheRunEndsWithItsFilesIntactAndAReplugOpensAgain) {
    ASSERT_EQ(spectrometer_open(0), 0);
    backgroundRun();
    queueRun(0, 3);
    spectrometer_setFiles(10);
    spectrometer_setScans(1);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    // Waits for the three queued scans to become files before arming the unplug, so the fault hits
    // the fourth scan.
    ASSERT_TRUE(test::waitUntil([this] { return zvk::driver().progress().filesComplete() == 3; }));
    instrument().unplugAfterFrames(1); // the next scan's first frame, then the plug is pulled
    queueRun(3, 4);
    ASSERT_FALSE(waitForEnd());
    EXPECT_EQ(test::driverLastError(), GetDataFailed);
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_READY);
    // Only the three finished files remain, and each output file holds exactly that many traces.
    EXPECT_EQ(zvk::driver().progress().filesComplete(), 3);
    EXPECT_EQ(traces("irdata.spc"), 3);
    EXPECT_EQ(traces("irdata_ifg.spc"), 3);
    const std::string raw = test::readFile(dir.file("raw.cgm"));
    EXPECT_FALSE(raw.empty());
    EXPECT_EQ(raw, test::readFile(dir.file("irdata.cgm")));

    // Gone until it is back: the host closes and opens again.
    spectrometer_close();
    // With both chips gone, index 0 matches nothing.
    fake_usb_unplug(single);
    EXPECT_EQ(spectrometer_open(0), NotFoundCode);
    bus.replug(dual);
    ASSERT_EQ(spectrometer_open(0), 0);
    // instrument() now returns the replugged chip's fresh instrument, so these scans go to the new
    // one.
    queueRun(0, 2);
    spectrometer_setFiles(2);
    spectrometer_setScans(1);
    ASSERT_EQ(spectrometer_startCollection(), 0);
    ASSERT_TRUE(waitForEnd());
    // The new run writes irdata.spc afresh, with only its own two traces.
    EXPECT_EQ(traces("irdata.spc"), 2);
}

} // namespace
} // namespace zvk
