#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/driver_codes.h"
#include "instrument/zvk_simulator.h"
#include "platform/platform.h"
#include "support/test_support.h"

namespace zvk {
namespace {

using test::TempDir;

struct Fetch {
    int rc;
    int count;
    std::vector<int> samples;
};

Fetch fetch(ZVKSimulator& sim) {
    static int samples[MaxScanSamples];
    Fetch f{0, -1, {}};
    double timestamp = 0;
    f.rc = sim.GetData(samples, &f.count, &timestamp);
    f.samples.assign(samples, samples + (f.count > 0 ? f.count : 0));
    return f;
}

class SimulatorTest : public ::testing::Test {
protected:
    // Selects a data file made of `bytes`.
    void select(const std::string& bytes) {
        test::writeFile(dir.file("scans.spc"), bytes);
        path = dir.wpath() + L"/scans.spc";
        EXPECT_EQ(sim.SetSimulatorDataFile(path.c_str()), 0);
    }
    TempDir dir;
    std::wstring path;
    ZVKSimulator sim;
};

TEST_F(SimulatorTest, PlaysBackScansInOrderAndWraps) {
    select(test::spcBytes({{0.0f, 1.5f}, {-0.25f, 3.0f}, {0.75f, -1.5f}}));
    const std::vector<int> first{0, 8388608}; // 1.5 * 2^24 / 3 = 2^23
    const std::vector<int> second{-1398101, 16777216}; // -(2^24 / 12) truncated toward zero
    const std::vector<int> third{4194304, -8388608};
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
    EXPECT_EQ(f.samples[2], 2147483477); // in range: truncated, not held
}

// Files the simulator cannot play back yield empty fetches (the scan loop counts
// them and ends the run after four in a row), never a crash or stale data.
TEST_F(SimulatorTest, UnusableFilesYieldEmptyFetches) {
    std::string tooManyPoints = test::spcBytes({{1.0f}});
    tooManyPoints[4] = 0x01; // fnpts = 32769
    tooManyPoints[5] = static_cast<char>(0x80);
    std::string zeroPoints = test::spcBytes({{1.0f}});
    zeroPoints[4] = 0;
    std::string truncatedRecord = test::spcBytes({{1.0f, 2.0f}, {3.0f, 4.0f}});
    truncatedRecord.resize(truncatedRecord.size() - 2);
    std::string countsMoreRecordsThanItHolds = test::spcBytes({{1.0f, 2.0f}});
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.bytes);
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
    EXPECT_TRUE(capture.contains("ZVKSimulator::GetData no scan from data file ; scan= 0; no data file selected FAILED"));
    std::wstring missing = dir.wpath() + L"/missing.spc";
    EXPECT_EQ(sim.SetSimulatorDataFile(missing.c_str()), 0);
    EXPECT_EQ(fetch(sim).count, 0);
    EXPECT_TRUE(capture.contains("ZVKSimulator::GetData no scan from data file " + dir.path() +
                                 "/missing.spc; scan= 0; cannot be opened FAILED"));
    std::wstring tooLong(400, L'x');
    EXPECT_EQ(sim.SetSimulatorDataFile(tooLong.c_str()), 0);
    EXPECT_EQ(fetch(sim).count, 0);
}

// The scan period is a wait that a stop request ends. Polled on a thread whose stop
// request is already pending, a paced poll is cut short (not ready) and an unpaced
// one, which never waits, reports its scan; without a stop request a paced poll
// reports its scan once the period has passed.
TEST_F(SimulatorTest, DataStatusWaitsTheSampleTimeUnlessStopped) {
    const struct {
        int period;
        bool stopPending;
        int result;
    } cases[] = {
        {0, true, 0},   {-5, true, 0}, // a negative period paces like 0
        {1, false, 0},  {1, true, NotReady}, {30, true, NotReady}, {60000, true, NotReady},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.period << (c.stopPending ? " ms, stop pending" : " ms"));
        EXPECT_EQ(sim.SetSimulatorSampleTime(c.period), 0);
        struct Poll {
            ZVKSimulator* sim;
            int flags, result;
        } poll{&sim, 0, -1};
        platform::Event stop;
        if (c.stopPending) stop.set();
        platform::Thread* thread = platform::threadCreate(
            [](void* p) {
                Poll* poll = static_cast<Poll*>(p);
                poll->result = poll->sim->GetDataStatus(&poll->flags);
            },
            &poll, &stop);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(platform::threadWait(thread, 60000));
        platform::threadClose(thread);
        EXPECT_EQ(poll.result, c.result);
        EXPECT_EQ(poll.flags, Injection);
    }
}

TEST_F(SimulatorTest, AnswersTheOtherOperationsWithoutEffect) {
    int version = 0;
    EXPECT_EQ(sim.Version(&version), 0);
    EXPECT_EQ(version, 0x310);
    int a = 11, b = 12, c = 13;
    EXPECT_EQ(sim.ReadStatusBits(&a, &b, &c), 0);
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({11, 12, 13}));
    EXPECT_EQ(sim.Open(0), 0);
    EXPECT_EQ(sim.Close(), 0);
    EXPECT_EQ(sim.KickStart(), 0);
    EXPECT_EQ(sim.SetResolution(16), 0);
    EXPECT_EQ(sim.SetGain(2), 0);
    EXPECT_EQ(sim.SendReady(), 0);
    EXPECT_EQ(sim.SendNotReady(), 0);
    EXPECT_EQ(sim.SendMessage("V"), 0);
    char text[16] = {};
    EXPECT_EQ(sim.sendTemperatureCommand("T?"), NotSupported);
    EXPECT_EQ(sim.readTemperatureResponse(text, sizeof text), NotSupported);
}

TEST(RealInstrument, SimulatorOnlyOperationsAreNotImplemented) {
    ZVK real;
    EXPECT_EQ(real.SetSimulatorDataFile(L"x.spc"), NotImplemented);
    EXPECT_EQ(real.SetSimulatorSampleTime(10), NotImplemented);
}

} // namespace
} // namespace zvk
