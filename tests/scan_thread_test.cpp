/*
 * Tests the scan worker: the ZPD search, the aligned coadd into the workspace sums, the ScanBuffer
 * handoff record, and each way a run ends. Runs are scripted as ScriptedZVK steps built by
 * notReady and fetch and played through WorkerTest's run, start and waitForEnd, with the fake
 * clock standing in for the 30 ms poll pauses. Each test reads its results back from the shared
 * driver(): progress, lastError, status, the workspace sums and handoff records, and the counted
 * completion events. Because that driver outlives each test, tests that change its settings or
 * Gram-Schmidt state put them back before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <Eigen/QR>

#include "acquisition/scan_thread.h"
#include "gcir_synthesis.h"
#include "processing/gramm_schmidt.h"
#include "processing/transform_bridge.h"
#include "driver/driver_state.h"
#include "log/log.h"
#include "support/spectra.h"
#include "support/test_support.h"
#include "acquisition/coadd.h"
#include "support/worker_support.h"

namespace zvk {
namespace {

using test::DebugCapture;
using test::ScriptedZVK;
using test::WorkerTest;
using End = WorkerTest::End;
using Samples = std::vector<int32_t>;

// An interferogram of n samples whose ZPD peak at `zpd` dominates its neighbours.
Samples burst(int n, int zpd) {
    // One int32 per sample; n must not be negative.
    Samples s(n);
    for (int i = 0; i < n; ++i) {
        const int d = std::abs(i - zpd);
        // The peak is 10000, its neighbours 3000 and then -1500, and every other sample falls in
        // -5..5 because (i * 37) % 11 lies in 0..10 for i >= 0, so the peak is the largest
        // magnitude by far.
        s[i] = d == 0 ? 10000 : d == 1 ? 3000 : d == 2 ? -1500 : (i * 37) % 11 - 5;
    }
    return s;
}

// The same scan moved by `by` samples (later for by > 0), `fill` where nothing moved in.
Samples moved(const Samples& s, int by, int32_t fill = 7) {
    // For example moved({a, b, c}, 1) gives {fill, a, b}, and moved({a, b, c}, -1) gives {b, c,
    // fill}.
    const int n = static_cast<int>(s.size());
    Samples out(n, fill);
    for (int i = 0; i < n; ++i)
        if (i - by >= 0 && i - by < n) out[i] = s[i - by];
    return out;
}

// A step whose status poll answers `result` with `flags`; leaving result at NotReady gives a poll
// that says no scan is ready yet.
ScriptedZVK::Step notReady(int flags = 0, int result = NotReady) {
    ScriptedZVK::Step step;
    step.pollResult = result;
    step.flags = flags;
    return step;
}

// A step that fetches `samples` with result `result`; count stays -1 unless a case gives its own,
// as the one reporting more samples than fit does.
ScriptedZVK::Step fetch(Samples samples, int result = 0, int count = -1) {
    ScriptedZVK::Step step;
    step.samples = std::move(samples);
    step.fetchResult = result;
    step.count = count;
    return step;
}

// A successful fetch of no samples; the run cases below count these in a row.
const ScriptedZVK::Step emptyFetch = fetch({});

// ---- ZPD search and the aligned coadd ----

TEST(FindZpd, TakesTheLargestMagnitudeAndTheEarliestOnTies) {
    struct Case {
        Samples samples;
        int zpd;
    };
    // {3, -5, 5} ties -5 and 5 in magnitude, so the earlier index 1 wins; an empty scan, a lone
    // sample and all zeros give 0.
    const Case cases[] = {
        {{3, -5, 5}, 1},          {{}, 0}, {{7}, 0}, {{0, 0, 0}, 0}, {{1, -1, 1}, 0},
        {{INT_MAX, INT_MIN}, 1}, // the most negative sample is the largest magnitude
    };
    for (const Case& c : cases)
        EXPECT_EQ(findZpd(c.samples.data(), static_cast<int>(c.samples.size())), c.zpd)
            << ::testing::PrintToString(c.samples);

    // Long scans, with ties between distant samples and extremes at either end.
    std::mt19937 random(7);
    // 2000 random scans of 0..299 samples with values in -4..4, so ties are frequent and far
    // apart.
    for (int round = 0; round < 2000; ++round) {
        Samples s(random() % 300);
        for (int32_t& v : s) v = static_cast<int32_t>(random() % 9) - 4;
        // Every third non-empty scan also gets one INT_MAX or INT_MIN at a random place, which
        // then has to win.
        if (!s.empty() && round % 3 == 0) s[random() % s.size()] = round % 2 ? INT_MIN : INT_MAX;
        // Magnitudes are taken in 64 bits because std::abs of INT_MIN does not fit an int32; the
        // strict > keeps the earliest sample on a tie.
        int zpd = 0; // the rule, sample by sample
        for (size_t i = 1; i < s.size(); ++i)
            if (std::abs(static_cast<int64_t>(s[i])) > std::abs(static_cast<int64_t>(s[zpd]))) zpd = static_cast<int>(i);
        ASSERT_EQ(findZpd(s.data(), static_cast<int>(s.size())), zpd) << ::testing::PrintToString(s);
    }
}

// Each case makes the reference its worker's first scan and then adds one scan to it; the expected
// sums are the reference plus that scan, aligned by the shift, in fileSum.
TEST(AddScan, AlignsOnTheReferenceAndAddsExactlyTheStatedRanges) {
    // The reference: ZPD at 5.
    const Samples r = {1, 2, 3, 5, 20, 100, 20, 5, 3, 2};
    struct Case {
        const char* name;
        Samples reference;
        Samples scan;
        int shift;
        std::vector<double> sums;
    };
    const Case cases[] = {
        {"identical", r, r, 0, {2, 4, 6, 10, 40, 200, 40, 10, 6, 4}},
        // late by one: coaddSum[i] += scan[i + 1] for i from 1 to m - 2
        {"late by one", r, moved(r, 1), -1, {1, 4, 6, 10, 40, 200, 40, 10, 6, 2}},
        {"late by two", r, moved(r, 2), -2, {1, 2, 6, 10, 40, 200, 40, 10, 3, 2}},
        // early by one: coaddSum[i + 1] += scan[i] for i from 0 to m - 2
        {"early by one", r, moved(r, -1), 1, {1, 4, 6, 10, 40, 200, 40, 10, 6, 4}},
        // equal scores at every position: the lowest k, that is shift +2, wins
        {"all scores equal", r, Samples(10, 5), 2, {1, 2, 8, 10, 25, 105, 25, 10, 8, 7}},
        {"shorter and late", r, Samples{7, 1, 2, 3, 5, 20, 100, 20}, -1, {1, 4, 6, 10, 40, 200, 40, 5, 3, 2}},
        // unshifted, a shorter scan adds only its own samples, not what an earlier
        // scan left behind in the buffer
        {"shorter, unshifted", r, Samples{1, 2, 3, 5, 20, 100, 20}, 0, {2, 4, 6, 10, 40, 200, 40, 5, 3, 2}},
        // windows reaching past either end read zeros there
        {"reference ZPD at 1", {5, 100, 20, 3, 2, 1, 1, 1, 1, 1}, {7, 5, 100, 20, 3, 2, 1, 1, 1, 1}, -1,
         {5, 200, 40, 6, 4, 2, 2, 2, 2, 1}},
        {"reference ZPD at count - 2", {1, 1, 1, 1, 1, 2, 3, 20, 100, 5}, {1, 1, 1, 1, 2, 3, 20, 100, 5, 7}, 1,
         {1, 2, 2, 2, 2, 4, 6, 40, 200, 10}},
    };
    // Collects log lines, so each case can check that it logged its offset line and nothing else.
    DebugCapture capture;
    // Fresh driver state, so no earlier test's workspace or progress reaches these cases.
    recreateDriver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new worker takes its next scan as the reference, so each case starts again from its
        // own reference.
        auto worker = driver().makeWorker(); // the next scan is a first one again
        // The sums start at zero, so each expected value is the reference plus the aligned scan
        // and nothing older.
        std::fill(driver().workspace().coaddSum, driver().workspace().coaddSum + MaxScanSamples, 0.0);
        std::copy(c.reference.begin(), c.reference.end(), driver().workspace().rawScan);
        worker->addScan(driver().workspace().rawScan, static_cast<int>(c.reference.size()));
        // Filling the rest of rawScan with 1000 makes any read past the scan's count show up in
        // the sums as an extra 1000.
        std::fill(driver().workspace().rawScan, driver().workspace().rawScan + MaxScanSamples,
                  1000); // what an earlier scan left
        std::copy(c.scan.begin(), c.scan.end(), driver().workspace().rawScan);
        // Counts the lines before the second addScan, so only what that call logs is checked.
        const size_t linesBefore = capture.lines().size();
        worker->addScan(driver().workspace().rawScan, static_cast<int>(c.scan.size()));

        const double* sum = worker->fileSum();
        EXPECT_EQ(std::vector<double>(sum, sum + c.sums.size()), c.sums);
        // The sum just past the case's length is still 0: nothing was written beyond it.
        EXPECT_EQ(sum[c.sums.size()], 0.0);
        const std::vector<std::string> lines = capture.lines();
        const std::string offset = "centerburst is offset by " + std::to_string(c.shift) + " points\n";
        // A zero shift logs nothing; any other shift logs exactly one line that names it.
        if (c.shift == 0)
            EXPECT_EQ(lines.size(), linesBefore);
        else
            EXPECT_TRUE(lines.size() == linesBefore + 1 && lines.back().find(offset) != std::string::npos)
                << (lines.empty() ? "" : lines.back());
    }
    // The last case's scans both have 10 samples, and progress reports 10 scan points.
    EXPECT_EQ(driver().progress().scanPoints(), 10);
}

// ---- handoff records ----

TEST(ScanBuffer, StoresOnlyCountsItCanHoldAndHandsOutOnlyTheCountItHolds) {
    DebugCapture capture;
    Log log; // no log file: the lines reach the capture
    // A new record holds no data, so the first getData below finds 0 points.
    auto record = std::make_unique<ScanBuffer>();
    std::vector<double> big(MaxScanSamples, 1.0);
    // The log shows MaxScanSamples as 32768 here.
    record->setData(log, big.data(), MaxScanSamples, 0, 1, 2, 3); // one too many
    record->setData(log, big.data(), -1, 0, 1, 2, 3);
    // Both refused counts are logged and nothing is stored.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"zvkInstrument setData() points= 32768\n",
                                                         "zvkInstrument setData() points= -1\n"}));

    // Outputs start at values the call never produces, so any write or clearing shows.
    double values[3] = {9, 9, 9}, firstX = -1, lastX = -1, timestamp = -1, gs = -1;
    int n = 3;
    // Asking for 3 points from a record that holds 0 fails with DataMismatch and clears the 3
    // requested values.
    EXPECT_EQ(record->getData(log, values, &n, &firstX, &lastX, &timestamp, &gs), DataMismatch);
    EXPECT_TRUE(capture.contains("zvkInstrument getData()::FAILED: state= 1; points= 0; requested points= 3\n"));
    EXPECT_EQ(std::vector<double>(values, values + 3), std::vector<double>(3, 0.0));

    const double stored[3] = {1.5, 2.5, 3.5};
    // Stores 3 values with an x range of 10..12, timestamp 99 and Gram-Schmidt value 0.25.
    record->setData(log, stored, 3, 10.0, 12.0, 99.0, 0.25);
    n = 2;
    values[0] = values[1] = 9;
    // A request for fewer points than are stored is a mismatch too, and clears only the 2 values
    // asked for.
    EXPECT_EQ(record->getData(log, values, &n, &firstX, &lastX, &timestamp, &gs), DataMismatch);
    EXPECT_EQ(std::vector<double>(values, values + 2), std::vector<double>(2, 0.0));
    n = 3;
    // Only the exact stored count hands out the values and their x range, timestamp and gs.
    EXPECT_EQ(record->getData(log, values, &n, &firstX, &lastX, &timestamp, &gs), NoError);
    EXPECT_EQ(std::vector<double>(values, values + 3), std::vector<double>(stored, stored + 3));
    EXPECT_EQ(firstX, 10.0);
    EXPECT_EQ(lastX, 12.0);
    EXPECT_EQ(timestamp, 99.0);
    EXPECT_EQ(gs, 0.25);
}

// ---- how a run ends ----

struct RunCase {
    // A name for the test, and the run's files and scans per file.
    const char* name;
    int files, scans;
    // The script the fake instrument plays, one step per poll or fetch.
    std::vector<ScriptedZVK::Step> steps;
    // Files expected complete at the end, and the lastError code.
    int filesDone, error;
    End end;
    // How many scan-complete and coadd-complete events the run is expected to signal.
    uint64_t scanEvents, coaddEvents;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunEnd : public WorkerTest, public ::testing::WithParamInterface<RunCase> {};

// Steps are queued before initialize and the run; whatever the cause, the driver must return to
// Ready and signal exactly one end event.
TEST_P(RunEnd, ByCause) {
    const RunCase& c = GetParam();
    for (const ScriptedZVK::Step& step : c.steps) fake->add(step);
    driver().initialize();
    ASSERT_EQ(run(c.files, c.scans), c.end);
    EXPECT_EQ(driver().progress().filesComplete(), c.filesDone);
    EXPECT_EQ(driver().lastError(), c.error);
    EXPECT_EQ(driver().status(), Ready);
    EXPECT_EQ(scanComplete.take(), c.scanEvents);
    EXPECT_EQ(coaddComplete.take(), c.coaddEvents);
    EXPECT_EQ(filesComplete.take() + errorEvent.take(), 1u); // exactly one end event
}

// The 16-sample burst with its ZPD at 8 that most run cases fetch.
const Samples s16 = burst(16, 8);

// For example, two files of two scans give 4 scan events and 2 coadd events. GcStop keeps the file
// it cuts short among the complete files but signals no coadd event for it, with or without
// ServoLock, while ServoLock alone drops the file. A failed status poll counts as not ready. Three
// empty fetches in a row are tolerated and a fourth ends the run with NoDataRepeated. A fetch that
// fails, or that reports more samples than fit, ends it with GetDataFailed.
INSTANTIATE_TEST_SUITE_P(
    Worker, RunEnd,
    ::testing::Values(
        RunCase{"all_files_done", 2, 2, {fetch(s16), fetch(s16), fetch(s16), fetch(s16)}, 2, 0, End::FilesComplete, 4, 2},
        RunCase{"no_scans_per_file", 3, 0, {}, 0, 0, End::Error, 0, 0},
        RunCase{"gc_stop_completes_the_partial_file", 3, 3, {fetch(s16), [] { auto s = fetch(s16); s.flags = GcStop; return s; }()},
                1, Stopped, End::Error, 2, 0},
        RunCase{"gc_stop_with_servo_lock_is_no_fault", 3, 3,
                {fetch(s16), [] { auto s = fetch(s16); s.flags = GcStop | ServoLock; return s; }()}, 1, Stopped,
                End::Error, 2, 0},
        RunCase{"servo_lock_with_a_scan_drops_the_file", 3, 3,
                {fetch(s16), [] { auto s = fetch(s16); s.flags = ServoLock; return s; }()}, 0, ServoLockError,
                End::Error, 2, 0},
        RunCase{"servo_lock_while_waiting", 1, 1, {notReady(ServoLock)}, 0, ServoLockError, End::Error, 0, 0},
        RunCase{"failed_status_polls_are_not_ready", 1, 1, {notReady(0, InstrumentError), notReady(), fetch(s16)}, 1, 0,
                End::FilesComplete, 1, 1},
        RunCase{"three_empty_fetches_in_a_row_are_tolerated", 1, 2,
                {emptyFetch, emptyFetch, emptyFetch, fetch(s16), emptyFetch, emptyFetch, emptyFetch, fetch(s16)}, 1, 0,
                End::FilesComplete, 2, 1},
        RunCase{"four_empty_fetches_in_a_row", 1, 2, {emptyFetch, emptyFetch, emptyFetch, emptyFetch}, 0,
                NoDataRepeated, End::Error, 0, 0},
        RunCase{"failed_fetch", 2, 2, {fetch(s16), fetch(s16, InstrumentError)}, 0, GetDataFailed, End::Error, 1, 0},
        RunCase{"fetch_reporting_more_samples_than_fit", 1, 1, {fetch(s16, 0, MaxScanSamples + 1)}, 0,
                GetDataFailed, End::Error, 0, 0}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST_F(WorkerTest, HostStopOfAnEndlessRunCompletesThePartialFile) {
    // With the script done, the instrument answers not ready, so the worker keeps polling until
    // the stop.
    fake->addScans(s16, 5); // two files and one scan, then the instrument waits
    // A run of zero files has no file limit, so only the host's Stop below ends it.
    ASSERT_TRUE(start(0, 2));
    // Waits until the worker has used every scripted step and is polling.
    ASSERT_TRUE(fake->waitReached());
    worker->Stop();
    EXPECT_FALSE(worker->isRunning());
    // Two full files plus the partial third count as complete, but only the two full files signal
    // a coadd event.
    EXPECT_EQ(driver().progress().filesComplete(), 3);
    EXPECT_EQ(driver().lastError(), Stopped);
    EXPECT_EQ(driver().status(), Ready);
    EXPECT_EQ(coaddComplete.take(), 2u);
    EXPECT_EQ(errorEvent.take(), 1u);
    EXPECT_EQ(filesComplete.take(), 0u);
    EXPECT_TRUE(capture.contains("zvkInstrument scanThread: kill event received\n"));
}

TEST_F(WorkerTest, NoScanForMoreThan30SecondsEndsWith29AfterTheLastPoll) {
    // Each pause moves the clock by its 30 ms: the poll at exactly 30000 ms is still
    // within the limit, the one at 30030 ms ends the run, and no pause follows it.
    fake->whenDone = ScriptedZVK::WhenDone::NotReady;
    // Once the script is spent, every poll answers not ready, so no scan ever arrives.
    ASSERT_EQ(run(1, 1), End::Error);
    EXPECT_EQ(driver().lastError(), ScanTimeout);
    // Polls at 0, 30, ..., 30030 ms make 1002, with 1001 pauses between them.
    EXPECT_EQ(fake->polls(), 1002);
    EXPECT_EQ(test::FakeTime::pauses, 1001);
    EXPECT_TRUE(capture.contains("zvkInstrument scanThread: Scan took too long\n"));
    // What the last poll answered stays in the log.
    EXPECT_TRUE(
        capture.contains("zvkInstrument scanThread: GetDataStatus FAIL; error= 29 SCAN_TIMEOUT; instrument= 1 NOT_READY\n"));
}

TEST_F(WorkerTest, TimeLimitRunsFromTheLastReadyScan) {
    // 500 not-ready polls, with a 30 ms pause after each, move the clock to 15000 ms before the
    // scan.
    for (int i = 0; i < 500; ++i) fake->add(notReady()); // 15 s without a scan
    fake->addScan(s16);
    fake->whenDone = ScriptedZVK::WhenDone::NotReady;
    ASSERT_EQ(run(1, 2), End::Error);
    EXPECT_EQ(driver().lastError(), ScanTimeout);
    EXPECT_EQ(fake->polls(), 500 + 1 + 1002);
    // The 30030 ms limit is counted again from the ready scan, so the run ends at 15000 + 30030
    // ms.
    EXPECT_EQ(test::FakeTime::now, 15000.0 + 30030.0);
}

TEST_F(WorkerTest, TracesEveryStepOfARun) {
    fake->addScan(s16, 0, 1000.0);
    fake->addScan(moved(s16, 1), 0, 1250.0);
    // The fetch timestamps 1000 and 1250 are the ones in the log; the line checks below show the
    // run logging its clock time as 0.
    test::FakeTime::now = 5.0;
    ASSERT_EQ(run(1, 2), End::FilesComplete);
    // The second scan is s16 moved one later, so its ZPD is at 9 and its offset is -1; the
    // 16-sample file is handed out as 12 points.
    const std::vector<std::string> expected = {
        "zvkInstrument scanThread:entering ThreadProc\n",
        "zvkInstrument scanThread:files= 1; scans= 2\n",
        "zvkInstrument scanThread:GetData OK 16 points; clock time= 0; timestamp= 1000.000000\n",
        "zvkInstrument scanThread:_scansComplete= 1\n",
        "zvkInstrument scanThread: setting scanCompleteEvent\n",
        "zvkInstrument scanThread:GetData OK 16 points; clock time= 0; timestamp= 1250.000000\n",
        "zvkInstrument scanThread: interferogram 0 scan 1 zpd is at 9; centerburst is offset by -1 points\n",
        "zvkInstrument scanThread:_scansComplete= 2\n",
        "zvkInstrument scanThread: setting scanCompleteEvent\n",
        "zvkInstrument scanThread: out of scan loop.\n",
        "zvkInstrument scanThread:PrepareData\n",
        "zvkInstrument scanThread p2p= 0.002056; max@ 8\n",
        "zvkInstrument setData() points= 12\n",
        "zvkInstrument scanThread: filesComplete= 1\n",
        "zvkInstrument scanThread: setting coaddCompleteEvent\n",
        "zvkInstrument scanThread: out of file loop.\n",
        "zvkInstrument scanThread:CleanUp\n",
        "zvkInstrument leaving scanThread:CleanUp\n",
        "zvkInstrument scanThread: setting filesCompleteEvent\n",
        "zvkInstrument scanThread:DONE\n",
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST_F(WorkerTest, FileIsTheScaledMeanScanHandedOutOnlyAtItsLength) {
    const int n = 64;
    double values[n];
    int points = n - 4;
    double timestamp = -1;
    // The host calls below read from the driver's worker, so the test's worker is made the
    // driver's one.
    driver().setWorker(worker); // the host fetches from the driver's worker
    std::fill(values, values + n, 9.0);
    // No file has completed since the start, so there is nothing to hand out and values stays as
    // it was.
    EXPECT_EQ(driver().getIFG(values, &points, &timestamp), NoData); // nothing since the start
    EXPECT_EQ(values[0], 9.0);

    // Sixteen scans of 2^24 counts each; only the first carries timestamp 777.
    fake->addScan(Samples(n, 1 << 24), 0, 777.0);
    fake->addScans(Samples(n, 1 << 24), 15);
    ASSERT_EQ(run(1, 16), End::FilesComplete);
    EXPECT_EQ(driver().progress().voltage(), 0.0);
    EXPECT_EQ(driver().progress().scanPoints(), n);
    ASSERT_EQ(driver().getIFG(values, &points, &timestamp), NoError);
    // The mean is 2^24 counts, and after scaling every one of the n - 4 = 60 points reads 3.0.
    EXPECT_EQ(std::vector<double>(values, values + points), std::vector<double>(points, 3.0));
    EXPECT_EQ(timestamp, 777.0); // the file's first scan
    EXPECT_TRUE(capture.contains(
        "zvkInstrument ScanThread::getData: readyScanBufferIndex= 0; filesComplete= 1; filesRetrieved= 0\n"));

    // One point more than the file holds is a mismatch, and the values asked for are cleared.
    points = n - 3;
    EXPECT_EQ(driver().getIFG(values, &points, &timestamp), DataMismatch);
    EXPECT_EQ(std::vector<double>(values, values + points), std::vector<double>(points, 0.0));
}

TEST_F(WorkerTest, EveryFileOfARunIsAlignedOnTheRunsFirstScan) {
    // s16 moved one later, with its ZPD at 9 rather than 8.
    const Samples late = moved(s16, 1);
    fake->addScans(s16, 2);
    fake->addScans(late, 2);
    ASSERT_EQ(run(2, 2), End::FilesComplete);
    const std::string offset = " zpd is at 9; centerburst is offset by -1 points\n";
    // Both scans of file 1 are aligned on the first scan of the run, not on the first scan of
    // their own file.
    EXPECT_TRUE(capture.contains("interferogram 1 scan 0" + offset));
    EXPECT_TRUE(capture.contains("interferogram 1 scan 1" + offset));
    // The scans of file 0 match the reference, so no offset line names it.
    EXPECT_FALSE(capture.contains("interferogram 0 scan"));
    // The two files were published into records 0 and 1, so record 1 is the ready one.
    EXPECT_EQ(driver().workspace().handoff.readyScanBufferIndex(), 1);

    // A new run takes its own first scan as the reference, and publishes into the
    // record after the last one published.
    fake->addScan(late);
    fake->addScan(s16);
    ASSERT_EQ(run(1, 2), End::FilesComplete);
    // The new reference is the late scan (ZPD 9), so s16 is now offset by +1.
    EXPECT_TRUE(capture.contains("interferogram 0 scan 1 zpd is at 8; centerburst is offset by 1 points\n"));
    // After record 1, the run publishes into record 0.
    EXPECT_EQ(driver().workspace().handoff.readyScanBufferIndex(), 0);
}

TEST_F(WorkerTest, ScanLengthResetByTheHostDuringARunDoesNotChangeTheRun) {
    fake->addScan(s16);
    // A held step stops the script at the second scan until resume, so the host can act between
    // the run's two files.
    ScriptedZVK::Step held = fetch(s16);
    held.hold = true;
    fake->add(held);
    ASSERT_TRUE(start(2, 1));
    ASSERT_TRUE(fake->waitReached());
    driver().workspace().progress.forgetScanLength(); // as spectrometer_setResolution does
    fake->resume();
    ASSERT_EQ(waitForEnd(), End::FilesComplete);
    // Both one-scan files are still handed out at 12 points (x up to 11), with value 6 equal to
    // sample 8 of the scan: handed-out point i is sample i + 2.
    for (int index : {0, 1}) {
        ScanBuffer& record = driver().workspace().handoff.ifgBuffer(index);
        double values[12], firstX, lastX, timestamp, gs;
        int points = 12;
        EXPECT_EQ(record.getData(driver().log(), values, &points, &firstX, &lastX, &timestamp, &gs), NoError);
        EXPECT_EQ(lastX, 11.0);
        EXPECT_DOUBLE_EQ(values[6], s16[8] * scaleFactor);
    }
}

TEST_F(WorkerTest, BasisSetRunAddsEveryFileToTheBackgroundEvenAFailedOne) {
    // The end of the run turns the background into the reference spectrum: the
    // transform of the mean of all four scans, the one of the failed file included,
    // over the settings' files x scans. The scans are the interferogram of a spectrum
    // of 1 across the band, at `volts` per unit: in the band the reference reads
    // `volts`, whatever the transform call.
    const int n = 2051; // the transform sees n - 4
    const std::vector<double> ifg =
        gcir::interferogram(gcir::FineSpectrum(1 << 16, gcir::LaserWavenumber, test::flatBand), n - 4, (n - 5) / 2.0);
    const double peak = std::fabs(*std::max_element(ifg.begin(), ifg.end(), [](double a, double b) {
        return std::fabs(a) < std::fabs(b);
    }));
    // Scales the largest magnitude to 1e8 counts; volts is one unit of the spectrum after scaling
    // to volts.
    const double countsPerUnit = 1e8 / peak, volts = countsPerUnit * scaleFactor;
    Samples scan(n, 0);
    // The two samples at each end stay 0, the ones the handed-out file leaves out.
    for (int i = 0; i < n - 4; ++i) scan[i + 2] = static_cast<int32_t>(std::lround(ifg[i] * countsPerUnit));
    driver().setMode(RunMode::BasisSet);
    driver().editSettings().setFiles(2);
    driver().editSettings().setScans(2);
    // The background sum starts at zero, so it holds only this run's scans.
    std::fill(driver().workspace().backgroundSum, driver().workspace().backgroundSum + MaxScanSamples, 0.0);
    fake->addScans(scan, 3);
    // The fourth scan arrives with ServoLock, so the second file fails, yet its scans still count
    // toward the background.
    fake->addScan(scan, ServoLock);
    ASSERT_EQ(run(2, 2), End::Error);
    EXPECT_EQ(driver().progress().filesComplete(), 1);
    // The run ends with the driver out of basis-set mode.
    EXPECT_EQ(driver().inBasisSetMode(), 0);

    std::vector<double> expected(MaxScanSamples, 0.0);
    // Four equal scans summed and divided by files x scans = 4 give back the scan in volts.
    for (int i = 0; i < n; ++i) expected[i] = 4.0 * scan[i] * scaleFactor / 4.0;
    int count = n - 4;
    double firstX, lastX;
    driver().settings().wavelengthLimits(&firstX, &lastX);
    // Transforms the expected mean in place from sample 2 with the driver's own settings, just as
    // the run's end does, and updates count and the x range.
    ASSERT_EQ(transformInterferogram(driver().log(), expected.data() + 2, &count, driver().settings().zeroFill(),
                                     driver().settings().laserWavelength(), &firstX, &lastX,
                                     driver().settings().phaseCorrection(), driver().settings().apodization()),
              0);
    // Over the whole transformed length the background matches the transform of the mean.
    for (int i = 0; i < count; ++i) ASSERT_DOUBLE_EQ(driver().workspace().backgroundSum[2 + i], expected[2 + i]) << i;
    for (double wavenumber : {1000.0, 2000.0, 3500.0}) {
        // The index of a wavenumber on the evenly spaced axis from firstX to lastX over count
        // points.
        const long at = std::lround((wavenumber - firstX) / (lastX - firstX) * (count - 1));
        // Inside the band each point reads `volts` to within 0.1%.
        EXPECT_NEAR(driver().workspace().backgroundSum[2 + at], volts, 1e-3 * volts) << wavenumber;
    }
    EXPECT_TRUE(capture.contains("zvkInstrument coadding backgrounds; scans= 4;"));
}

TEST_F(WorkerTest, ChromatogramValueIsTheSamplesDistanceFromTheBackgroundsSpan) {
    // Three background files, then a sample file of two scans, on the default
    // segment: 100 points from 60 after the peak, mirrored. The value is checked
    // against the residual of a least-squares fit of the sample's segment by the
    // backgrounds' segments, in counts.
    const int n = 512, zpd = 256;
    // A burst at 256 with noise of -100..100 on every sample more than 2 from the peak, repeatable
    // by its seed.
    auto scan = [&](unsigned seed) {
        std::mt19937 random(seed);
        Samples s = burst(n, zpd);
        for (int i = 0; i < n; ++i)
            if (std::abs(i - zpd) > 2) s[i] += static_cast<int32_t>(random() % 201) - 100;
        return s;
    };
    // The segment settings live in the shared driver, so they are set here and reset at the end.
    driver().workspace().grammSchmidt.reset();
    driver().workspace().grammSchmidt.offset = 60;
    driver().workspace().grammSchmidt.length = 100;
    driver().workspace().grammSchmidt.symmetry = 2;
    driver().workspace().grammSchmidt.basisSize = 6;
    driver().setMode(RunMode::BasisSet);
    // Three one-scan background files of different noise give three basis vectors.
    for (unsigned k = 0; k < 3; ++k) fake->addScan(scan(k));
    ASSERT_EQ(run(3, 1), End::FilesComplete);
    ASSERT_EQ(driver().workspace().grammSchmidt.vectorsCollected, 3);
    driver().setMode(RunMode::Collection);
    const Samples sample = scan(7);
    // Two equal scans, so the file's mean is the sample scan itself.
    fake->addScans(sample, 2);
    ASSERT_EQ(run(1, 2), End::FilesComplete);

    auto segment = [&](const Samples& s) {
        Eigen::VectorXd v(100);
        // Averages the samples 60 + i after and 60 + i before the ZPD, i from 0 to 99.
        for (int i = 0; i < 100; ++i) v[i] = (s[zpd + 60 + i] + s[zpd - 60 - i]) / 2.0;
        return v;
    };
    Eigen::MatrixXd backgrounds(100, 3);
    for (unsigned k = 0; k < 3; ++k) backgrounds.col(k) = segment(scan(k));
    const Eigen::VectorXd x = segment(sample);
    // The residual after the least-squares fit of the sample's segment by the three background
    // segments.
    const double expected = (x - backgrounds * backgrounds.colPivHouseholderQr().solve(x)).norm();
    // Makes sure the value checked below is large enough to tell a real residual from none.
    ASSERT_GT(expected, 100.0);
    EXPECT_NEAR(driver().workspace().handoff.grammSchmidtValue(), expected, 1e-6 * expected);
    EXPECT_EQ(driver().workspace().grammSchmidt.entries, 1);
    // Leaves no Gram-Schmidt state to any later test.
    driver().workspace().grammSchmidt.reset();
}

// Files x scans beyond the int range: the mean is taken over the true product, not
// over a wrapped one (65536 x 65537 wraps to 65536).
TEST_F(WorkerTest, BasisSetScalingCountsFilesTimesScansIn64Bits) {
    driver().setMode(RunMode::BasisSet);
    // The settings belong to the shared driver, so their values are kept and put back at the end.
    const int files = driver().settings().files(), scans = driver().settings().scans();
    driver().editSettings().setFiles(65536);
    driver().editSettings().setScans(65537);
    fake->addScans(s16, 1);
    test::DebugCapture capture;
    ASSERT_NE(run(1, 1), End::None); // the basis of one short file fails: no matter here
    // 65536 x 65537 = 4295032832 = 2^32 + 65536, which a 32-bit product would wrap to 65536.
    EXPECT_TRUE(capture.contains("zvkInstrument coadding backgrounds; scans= 4295032832;"));
    driver().editSettings().setFiles(files);
    driver().editSettings().setScans(scans);
}

TEST_F(WorkerTest, WorkerRefusesARunWithoutAnInstrument) {
    // With no instrument, start must fail before the worker starts or logs anything.
    driver().setInstrument(nullptr);
    EXPECT_FALSE(start(1, 1));
    EXPECT_FALSE(worker->IsStarted());
    EXPECT_FALSE(worker->isRunning());
    EXPECT_TRUE(capture.lines().empty());
}

} // namespace
} // namespace zvk
