/*
 * Tests the simulated instrument ZVKSimulator: it plays SPC data files back as scans, converts
 * each value to counts as value x 2^24 / 3, held at the int32 ends, and stamps each scan with the
 * local clock. Unusable or missing files give empty fetches, and GetDataStatus reports a scan once
 * its sample time passes or the polling thread's stop event is set. The fixture writes a file into
 * a temporary directory and selects it before fetching. Every other operation is checked for its
 * result code and what it leaves in its outputs, with no USB device ever opened.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/driver_codes.h"
#include "instrument/zvk_simulator.h"
#include "log/log.h"
#include "platform/platform.h"
#include "support/emulated_instrument.h"
#include "support/test_support.h"

namespace zvk {
namespace {

using test::TempDir;

// One GetData call: its result code, the count it reported and that many samples.
struct Fetch {
    int rc;
    int count;
    std::vector<int> samples;
};

Fetch fetch(ZVKSimulator& sim) {
    // Static, so the MaxScanSamples ints are not on the stack; each fetch copies out only what it
    // needs.
    static int samples[MaxScanSamples];
    // Count starts at -1, so a call that never sets it shows.
    Fetch f{0, -1, {}};
    double timestamp = 0;
    f.rc = sim.GetData(samples, &f.count, &timestamp);
    // Copies only the first count samples, and none when count is 0 or below.
    f.samples.assign(samples, samples + (f.count > 0 ? f.count : 0));
    return f;
}

class SimulatorTest : public ::testing::Test {
protected:
    // Selects a data file made of `bytes`.
    void select(const std::string& bytes) {
        // Each call overwrites the same file name, so a test can select new bytes on the same
        // simulator.
        test::writeFile(dir.file("scans.spc"), bytes);
        path = dir.wpath() + L"/scans.spc";
        EXPECT_EQ(sim.SetSimulatorDataFile(path.c_str()), 0);
    }
    TempDir dir;
    std::wstring path;
    // A simulator whose log has no file.
    ZVKSimulator sim{std::make_shared<Log>()};
};

TEST_F(SimulatorTest, PlaysBackScansInOrderAndWraps) {
    select(test::spcBytes({{0.0f, 1.5f}, {-0.25f, 3.0f}, {0.75f, -1.5f}}));
    // 1.5 x 2^24 / 3 = 8388608 and 3.0 gives 16777216; the third scan gives 0.75 x 2^24 / 3 =
    // 4194304 and -8388608.
    const std::vector<int> first{0, 8388608}; // 1.5 * 2^24 / 3 = 2^23
    const std::vector<int> second{-1398101, 16777216}; // -(2^24 / 12) truncated toward zero
    const std::vector<int> third{4194304, -8388608};
    // Five fetches from three records: after the third the playback wraps to the first.
    for (const std::vector<int>& expected : {first, second, third, first, second}) {
        Fetch f = fetch(sim);
        EXPECT_EQ(f.rc, 0);
        EXPECT_EQ(f.count, 2);
        EXPECT_EQ(f.samples, expected);
    }
    EXPECT_EQ(sim.SetSimulatorDataFile(path.c_str()), 0); // selecting again restarts
    EXPECT_EQ(fetch(sim).samples, first);
}

TEST_F(SimulatorTest, StampsEachScanWithTheLocalClock) {
    select(test::spcBytes({{1.0f}}));
    int samples[MaxScanSamples];
    int count = 0;
    double before = 0, stamp = 0;
    // The current UTC time in Unix milliseconds, read just before the fetch.
    before = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
    ASSERT_EQ(sim.GetData(samples, &count, &stamp), 0);
    // Local milliseconds since 1601: at least the UTC Unix time plus the 1601 offset
    // minus a day of time-zone difference.
    EXPECT_GT(stamp, before + 11644473600000.0 - 86400000.0);
}

TEST_F(SimulatorTest, ValuesBeyondThe32BitRangeAreHeldAtItsEnds) {
    select(test::spcBytes({{1e9f, -1e9f, 383.99997f}}));
    Fetch f = fetch(sim);
    ASSERT_EQ(f.count, 3);
    EXPECT_EQ(f.samples[0], INT32_MAX);
    EXPECT_EQ(f.samples[1], INT32_MIN);
    // The float just below 384 is 2^-15 short of it, giving 2^31 - 170.67, which is inside the
    // range and truncates to 2147483477.
    EXPECT_EQ(f.samples[2], 2147483477); // in range: truncated, not held
}

// Files the simulator cannot play back yield empty fetches (the scan loop counts
// them and ends the run after four in a row), never a crash or stale data.
TEST_F(SimulatorTest, UnusableFilesYieldEmptyFetches) {
    // The bytes at offsets 4 and 5, low byte first, give 32769 points, one more than a scan can
    // hold.
    std::string tooManyPoints = test::spcBytes({{1.0f}});
    tooManyPoints[4] = 0x01; // fnpts = 32769
    tooManyPoints[5] = static_cast<char>(0x80);
    std::string zeroPoints = test::spcBytes({{1.0f}});
    // Clearing the low byte of the one-point count leaves a count of zero.
    zeroPoints[4] = 0;
    std::string truncatedRecord = test::spcBytes({{1.0f, 2.0f}, {3.0f, 4.0f}});
    // Dropping two bytes leaves the second record incomplete.
    truncatedRecord.resize(truncatedRecord.size() - 2);
    std::string countsMoreRecordsThanItHolds = test::spcBytes({{1.0f, 2.0f}});
    // The header claims 5 records while the file holds 1.
    countsMoreRecordsThanItHolds[24] = 5;
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int> counts; // of successive fetches
    } cases[] = {
        {"header shorter than 512 bytes", std::string(100, '\0'), {0, 0}},
        {"points above 32768", tooManyPoints, {0, 0}},
        {"zero points", zeroPoints, {0, 0}},
        {"no records", test::spcBytes({}), {0}},
        {"last record cut short", truncatedRecord, {2, 0, 2}},
        {"records past the end of the file", countsMoreRecordsThanItHolds, {2, 0, 0, 0, 0, 2}},
    };
    // One simulator for all cases: each select replaces the previous file and restarts playback.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.bytes);
        // A cut record gives an empty fetch and playback then wraps to the first record; so do the
        // four claimed records the file does not hold.
        for (int expected : c.counts) {
            Fetch f = fetch(sim);
            EXPECT_EQ(f.rc, 0);
            EXPECT_EQ(f.count, expected);
        }
    }
}

// An empty fetch says in the log why there was no scan: a run that ends for want
// of data (24) can be traced to its data file.
TEST_F(SimulatorTest, MissingOrUnselectedFileYieldsEmptyFetches) {
    test::DebugCapture capture;
    EXPECT_EQ(fetch(sim).count, 0); // nothing selected yet
    // With no file selected the log line shows an empty path.
    EXPECT_TRUE(capture.contains("ZVKSimulator::GetData no scan from data file ; scan= 0; no data file selected FAILED"));
    std::wstring missing = dir.wpath() + L"/missing.spc";
    EXPECT_EQ(sim.SetSimulatorDataFile(missing.c_str()), 0);
    EXPECT_EQ(fetch(sim).count, 0);
    EXPECT_TRUE(capture.contains("ZVKSimulator::GetData no scan from data file " + dir.path() +
                                 "/missing.spc; scan= 0; cannot be opened FAILED"));
    std::wstring tooLong(400, L'x');
    // A 400-character path is still accepted (result 0), but it yields no scan.
    EXPECT_EQ(sim.SetSimulatorDataFile(tooLong.c_str()), 0);
    EXPECT_EQ(fetch(sim).count, 0);
}

// The scan period is a wait that a stop request ends, but the scan being polled is
// ready all the same: polled on a thread whose stop request is already pending,
// even a minute's period reports its scan at once; without a stop request a paced
// poll reports its scan once the period has passed.
TEST_F(SimulatorTest, DataStatusReportsTheScanAfterItsPeriodOrAStopRequest) {
    const struct {
        int period;
        bool stopPending;
    } cases[] = {
        {0, true}, {-5, true}, // a negative period paces like 0
        {1, false}, {1, true}, {30, true}, {60000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period << (c.stopPending ? " ms, stop pending" : " ms"));
        // A period of 0 or less makes the poll ready at once.
        EXPECT_EQ(sim.SetSimulatorSampleTime(c.period), 0);
        struct Poll {
            ZVKSimulator* sim;
            int flags, result;
        } poll{&sim, 0, -1};
        // The event passed to threadCreate is the thread's stop request; set beforehand, it is
        // already pending when the poll starts.
        platform::Event stop;
        if (c.stopPending) stop.set();
        platform::Thread* thread = platform::threadCreate(
            [](void* p) {
                Poll* poll = static_cast<Poll*>(p);
                poll->result = poll->sim->GetDataStatus(&poll->flags);
            },
            &poll, &stop);
        ASSERT_NE(thread, nullptr);
        // With the stop pending even the 60000 ms case must return well within the 60 s wait, and
        // the 1 ms case returns once its period has passed.
        ASSERT_TRUE(platform::threadWait(thread, 60000));
        platform::threadClose(thread);
        EXPECT_EQ(poll.result, 0);
        // Every ready poll reports the Injection flag.
        EXPECT_EQ(poll.flags, Injection);
    }
}

TEST_F(SimulatorTest, AnswersTheOtherOperationsWithoutEffect) {
    int version = 0;
    EXPECT_EQ(sim.Version(&version), 0);
    // 0x310 is the 784 the next test expects.
    EXPECT_EQ(version, 0x310);
    int a = 11, b = 12, c = 13;
    EXPECT_EQ(sim.ReadStatusBits(&a, &b, &c), 0);
    // ReadStatusBits succeeds but leaves all three outputs as they were.
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({11, 12, 13}));
    EXPECT_EQ(sim.KickStart(), 0);
    EXPECT_EQ(sim.SetResolution(16), 0);
    EXPECT_EQ(sim.SetGain(2), 0);
    EXPECT_EQ(sim.SendReady(), 0);
    EXPECT_EQ(sim.SendNotReady(), 0);
    char text[16] = {};
    // The temperature controller is not simulated: command and response both answer NotSupported.
    EXPECT_EQ(sim.sendTemperatureCommand("T?"), NotSupported);
    EXPECT_EQ(sim.readTemperatureResponse(text, sizeof text), NotSupported);
}

// Every operation on a simulator: a result code and the outputs after it. Diagnostics, output bits and the temperature
// controller's pending output are not simulated: past their argument checks they
// answer "device not found" (32), as the USB link they once ran over did where no
// device answered (the USB driver here is an instrument reported absent, which
// the simulator never reaches).
TEST(SimulatorOperations, AnswerEveryOperationAlike) {
    // An absent emulated device, opened by nothing here; its open count at the end shows the
    // simulator never reached USB.
    test::EmulatedInstrument absent;
    absent.setPresent(false);
    TempDir dir;
    test::writeFile(dir.file("scans.spc"), test::spcBytes({{1.5f, -1.5f}}));
    const std::wstring path = dir.wpath() + L"/scans.spc";
    // Formats a result as the code followed by each output, such as "0 784".
    auto results = [](int rc, std::vector<int> outputs) {
        std::string text = std::to_string(rc);
        for (int output : outputs) text += " " + std::to_string(output);
        return text;
    };
    // Shared by both GetData cases; samples 0 and 1 are read after the second one.
    static int samples[MaxScanSamples];
    const struct {
        const char* name;
        std::function<std::string(ZVKSimulator&)> call;
        std::string expected;
    } cases[] = {
        {"Version",
         [&](ZVKSimulator& s) {
             int version = -1;
             const int rc = s.Version(&version);
             return results(rc, {version});
         },
         "0 784"},
        {"KickStart", [&](ZVKSimulator& s) { return results(s.KickStart(), {}); }, "0"},
        {"GetDiagnostics",
         [&](ZVKSimulator& s) {
             int laser = -1, ir = -1, servo = -1;
             const int rc = s.GetDiagnostics(&laser, &ir, &servo);
             return results(rc, {laser, ir, servo});
         },
         "32 -1 -1 -1"},
        {"GetDiagnostics without outputs",
         [&](ZVKSimulator& s) {
             int laser = -1, ir = -1;
             const int rc = s.GetDiagnostics(&laser, &ir, nullptr);
             return results(rc, {laser, ir});
         },
         "8 -1 -1"},
        {"SetSimulatorSampleTime", [&](ZVKSimulator& s) { return results(s.SetSimulatorSampleTime(0), {}); }, "0"},
        {"GetDataStatus",
         [&](ZVKSimulator& s) {
             int flags = -1;
             const int rc = s.GetDataStatus(&flags);
             return results(rc, {flags});
         },
         "0 1"},
        {"GetDataStatus without flags", [&](ZVKSimulator& s) { return results(s.GetDataStatus(nullptr), {}); }, "0"},
        {"GetData without a data file",
         [&](ZVKSimulator& s) {
             int count = -1;
             double stamp = 0;
             const int rc = s.GetData(samples, &count, &stamp);
             // Even with no data file the fetch is stamped with a positive time and a count of 0.
             return results(rc, {count, stamp > 0});
         },
         "0 0 1"},
        {"SetSimulatorDataFile", [&](ZVKSimulator& s) { return results(s.SetSimulatorDataFile(path.c_str()), {}); },
         "0"},
        {"GetData",
         [&](ZVKSimulator& s) {
             int count = -1;
             double stamp = 0;
             const int rc = s.GetData(samples, &count, &stamp);
             // The cases run in order on one simulator, so this fetch plays the file the case
             // before selected: 1.5 and -1.5 give 8388608 and -8388608.
             return results(rc, {count, samples[0], samples[1]});
         },
         "0 2 8388608 -8388608"},
        {"SetResolution", [&](ZVKSimulator& s) { return results(s.SetResolution(16), {}); }, "0"},
        {"SetGain", [&](ZVKSimulator& s) { return results(s.SetGain(2), {}); }, "0"},
        {"SendReady", [&](ZVKSimulator& s) { return results(s.SendReady(), {}); }, "0"},
        {"SendNotReady", [&](ZVKSimulator& s) { return results(s.SendNotReady(), {}); }, "0"},
        {"SendStatusBits", [&](ZVKSimulator& s) { return results(s.SendStatusBits(5, 7), {}); }, "32"},
        {"SendStatusBits without a mask", [&](ZVKSimulator& s) { return results(s.SendStatusBits(0, 0), {}); },
         "32"},
        {"ReadStatusBits",
         [&](ZVKSimulator& s) {
             int a = 11, b = 12, c = 13;
             const int rc = s.ReadStatusBits(&a, &b, &c);
             return results(rc, {a, b, c});
         },
         "0 11 12 13"},
        {"ReadStatusBits without outputs",
         [&](ZVKSimulator& s) { return results(s.ReadStatusBits(nullptr, nullptr, nullptr), {}); }, "0"},
        {"sendTemperatureCommand", [&](ZVKSimulator& s) { return results(s.sendTemperatureCommand("T?"), {}); },
         "19"},
        {"readTemperatureResponse",
         [&](ZVKSimulator& s) {
             char text[8] = "x";
             const int rc = s.readTemperatureResponse(text, sizeof text);
             return results(rc, {text[0]});
         },
         "19 120"},
        {"readTemperatureToEOF",
         [&](ZVKSimulator& s) {
             char text[8] = "x";
             int length = 7;
             const int rc = s.readTemperatureToEOF(text, sizeof text, &length);
             return results(rc, {text[0], length});
         },
         "32 0 0"},
        {"readTemperatureToEOF into no room",
         [&](ZVKSimulator& s) {
             char text[8] = "x";
             int length = 7;
             const int rc = s.readTemperatureToEOF(text, 0, &length);
             return results(rc, {text[0], length});
         },
         "8 120 7"},
        {"readTemperatureToEOF without a length",
         [&](ZVKSimulator& s) {
             char text[8] = "x";
             const int rc = s.readTemperatureToEOF(text, sizeof text, nullptr);
             return results(rc, {text[0]});
         },
         "8 120"},
    };
    // One simulator for every case, in the listed order.
    ZVKSimulator sim{std::make_shared<Log>()};
    for (const auto& c : cases) EXPECT_EQ(c.call(sim), c.expected) << c.name;
    EXPECT_EQ(absent.opens(), 0);
}

} // namespace
} // namespace zvk
