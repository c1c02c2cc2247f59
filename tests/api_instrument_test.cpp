/*
 * Tests the instrument-facing exports (ready lines, status bits, trigger queries, execute,
 * diagnostics, temperature exchange and the audit trail) in three setups: a FakeInstrument whose
 * answers each test sets, the built-in simulator, or no instrument at all. The fixture closes any
 * instrument and rebuilds the driver state before and after each test, so a last error, an
 * installed fake or the fast clock does not carry over to the next test. installFake gives the
 * driver a shared fake and returns a reference that the test uses to set answers and read call
 * counters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "driver/driver_state.h"
#include "instrument/zvk.h"
#include "platform/clock.h"
#include "support/api_support.h"
#include "support/test_support.h"
#include "support/worker_support.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

// An instrument whose answers the test sets.
class FakeInstrument : public ZVK {
public:
    // The FTD writes to the current driver's shared log, so a test that calls recreateDriver must
    // create the fake afterwards.
    FakeInstrument() : ZVK(std::make_unique<FTD>(driver().sharedLog())) {}
    // Return code of GetDiagnostics; zero also makes it fill the three outputs, and any other
    // value leaves them as they were.
    int diagnosticsResult = 0;
    // Flag word reported by GetDataStatus; the tests put combinations of Injection, PrepTrigger
    // and GcStop here.
    int dataStatusFlags = 0;
    // Call counters that show how often the exports actually reached the instrument.
    int kickStarts = 0;
    int diagnosticsCalls = 0;

    int KickStart() override {
        ++kickStarts;
        return 0;
    }
    int GetDiagnostics(int* laser, int* ir, int* servo) override {
        ++diagnosticsCalls;
        if (diagnosticsResult == 0) {
            *laser = 1;
            *ir = 1;
            *servo = 0;
        }
        return diagnosticsResult;
    }
    int GetDataStatus(int* flags) override {
        // A null pointer still returns 0 here, so the ZVK_ERROR_INVALID_ARGUMENT the tests see for
        // a null output comes from the export layer.
        if (flags) *flags = dataStatusFlags;
        return 0;
    }
};



// A clock that moves 1 s on every reading, so time limits pass in a few calls.
std::atomic<int> fakeSeconds{0};
// fetch_add returns the value before the increment, so readings run 0, 1000, 2000, and so on; with
// the driver counting in thousandths, each reading is one second later.
double fastClock() { return 1000.0 * fakeSeconds.fetch_add(1); }

class InstrumentExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Closing first drops any instrument or simulator that an earlier failed test left open.
        spectrometer_close();
        recreateDriver(); // no last error left by an earlier test
    }
    void TearDown() override {
        spectrometer_close();
        recreateDriver(); // on the wall clock again
    }
    FakeInstrument& installFake() {
        auto fake = std::make_shared<FakeInstrument>();
        // The driver holds the shared pointer, so the returned reference stays valid until the
        // driver is recreated.
        driver().setInstrument(fake);
        return *fake;
    }
};

// With no instrument open, each instrument call returns ZVK_ERROR_NOT_OPEN and leaves the last
// error at zero; a command other than kickstart and audit-trail text still return 0.
TEST_F(InstrumentExportsTest, EveryInstrumentFunctionNeedsAnOpenInstrument) {
    int a = 0, b = 0, c = 0;
    char text[64];
    EXPECT_EQ(spectrometer_sendReady(), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(spectrometer_sendNotReady(), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(spectrometer_setOutputBits(1, 1), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(spectrometer_readStatusBits(&a, &b, &c), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(spectrometer_getInjectionStatus(&a), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(spectrometer_getPrepStatus(&a), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(spectrometer_execute("kickstart"), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(spectrometer_diagnostics(&a, &b, &c), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(temperature_sendCommand("T"), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(temperature_readResponse(text, sizeof text), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(temperature_readAllResponse(text, sizeof text, &a), ZVK_ERROR_NOT_OPEN);
    EXPECT_EQ(spectrometer_execute("reboot"), 0);
    EXPECT_EQ(spectrometer_addTextToAuditTrail("x"), 0);
    EXPECT_EQ(test::driverLastError(), 0); // none of these is recorded
}

// Only a case-insensitive exact match of kickstart calls KickStart, while a space or a longer word
// is ignored but still returns 0; a null command is the one case that returns and records
// ZVK_ERROR_INVALID_ARGUMENT.
TEST_F(InstrumentExportsTest, ExecuteRunsOnlyTheKickStartInAnyLetterCase) {
    FakeInstrument& fake = installFake();
    test::DebugCapture capture;
    EXPECT_EQ(spectrometer_execute("kick start"), 0);
    EXPECT_EQ(spectrometer_execute("kickstarter"), 0);
    EXPECT_EQ(fake.kickStarts, 0);
    EXPECT_EQ(spectrometer_execute("KICKSTART"), 0);
    EXPECT_EQ(spectrometer_execute("KickStart"), 0);
    // Two matching calls give two KickStart calls: the non-matching ones never reached the fake.
    EXPECT_EQ(fake.kickStarts, 2);
    EXPECT_TRUE(capture.contains("zvk spectrometer_execute KICKSTART\n"));
    EXPECT_EQ(spectrometer_execute(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
}

// Each query masks only its own bit: injection reports 1 when Injection is set, prep reports its
// masked value 4 when PrepTrigger is set, and GcStop changes neither, alone or combined.
TEST_F(InstrumentExportsTest, TriggerQueriesMaskTheirOwnBit) {
    FakeInstrument& fake = installFake();
    const struct {
        int flags, injection, prep;
    } cases[] = {{Injection, 1, 0}, {PrepTrigger, 0, 4}, {Injection | PrepTrigger | GcStop, 1, 4}, {GcStop, 0, 0}};
    for (const auto& c : cases) {
        fake.dataStatusFlags = c.flags;
        // Starting at -1 makes an unwritten output show up as a mismatch.
        int injected = -1, prep = -1;
        EXPECT_EQ(spectrometer_getInjectionStatus(&injected), 0);
        EXPECT_EQ(spectrometer_getPrepStatus(&prep), 0);
        EXPECT_EQ(injected, c.injection) << c.flags;
        EXPECT_EQ(prep, c.prep) << c.flags;
    }
    EXPECT_EQ(spectrometer_getPrepStatus(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_INVALID_ARGUMENT);
}

// Even though the fake succeeds at once, the export calls GetDiagnostics a second time and returns
// that answer's values.
TEST_F(InstrumentExportsTest, DiagnosticsAsksTwiceWhenTheFirstAnswerIsReady) {
    FakeInstrument& fake = installFake();
    int laser = -1, ir = -1, servo = -1;
    EXPECT_EQ(spectrometer_diagnostics(&laser, &ir, &servo), 0);
    EXPECT_EQ(fake.diagnosticsCalls, 2);
    EXPECT_EQ(laser, 1);
    EXPECT_EQ(ir, 1);
    EXPECT_EQ(servo, 0);
}

TEST_F(InstrumentExportsTest, DiagnosticsGivesUpAfterTenSecondsAndRecordsTheLastCode) {
    // On fastClock each time reading advances one second, so the ten-second limit passes after a
    // few calls instead of a real wait.
    recreateDriver(Services{&fastClock});
    FakeInstrument& fake = installFake();
    // Every answer is ZVK_ERROR_NOT_READY, so the retry loop can end only on time.
    fake.diagnosticsResult = ZVK_ERROR_NOT_READY;
    // fakeSeconds is global to the process, so it is reset before the readings that count.
    fakeSeconds = 0;
    int laser = -1, ir = -1, servo = -1;
    EXPECT_EQ(spectrometer_diagnostics(&laser, &ir, &servo), ZVK_ERROR_NOT_READY);
    EXPECT_EQ(test::driverLastError(), ZVK_ERROR_NOT_READY);
    // Giving up also puts the driver status into ZVK_STATUS_ERROR, not only the last error.
    EXPECT_EQ(test::driverStatus(), ZVK_STATUS_ERROR);
    // Readings at 0 s (start), then 1 s, 2 s, ... : 10 s is still within the limit,
    // the call that reads 11 s is the last.
    EXPECT_EQ(fake.diagnosticsCalls, 11);
    // A failing answer never writes the outputs, so they keep their starting -1.
    EXPECT_EQ(laser, -1);
}

// Opened with 1, the simulator answers the calls.
TEST_F(InstrumentExportsTest, SimulatorAnswers) {
    ASSERT_EQ(spectrometer_open(1), 0);
    ASSERT_EQ(spectrometer_setSimulatorSampleTime(0), 0);
    int injected = -1, prep = -1;
    EXPECT_EQ(spectrometer_getInjectionStatus(&injected), 0);
    EXPECT_EQ(injected, 1);
    EXPECT_EQ(spectrometer_getPrepStatus(&prep), 0);
    EXPECT_EQ(prep, 0);
    int a = 5, b = 6, c = 7;
    EXPECT_EQ(spectrometer_readStatusBits(&a, &b, &c), 0);
    // 5+6+7 = 18, which shows the simulator wrote none of the three outputs yet returned 0.
    EXPECT_EQ(a + b + c, 18); // untouched
    EXPECT_EQ(spectrometer_sendReady(), 0);
    EXPECT_EQ(spectrometer_sendNotReady(), 0);
    EXPECT_EQ(spectrometer_execute("kickstart"), 0);
    char text[64];
    // The simulator handles neither a temperature send nor a single read.
    EXPECT_EQ(temperature_sendCommand("T?"), ZVK_ERROR_NOT_SUPPORTED);
    EXPECT_EQ(temperature_readResponse(text, sizeof text), ZVK_ERROR_NOT_SUPPORTED);
    // Not simulated: the real exchange runs and finds no USB device.
    int datalen = -1;
    const int rc = temperature_readAllResponse(text, sizeof text, &datalen);
    // Only the USB error range is fixed, not which code in it.
    EXPECT_GE(rc, ZVK_ERROR_USB_FIRST);
    EXPECT_LE(rc, ZVK_ERROR_USB_OTHER);
}

// The audit trail where it stands now (null: none); nothing appends meanwhile here.
const char* auditTrailNow() {
    const char* now = nullptr;
    // The pointer leaves the use callback, so it is meaningful only until the next append or
    // close.
    driver().auditTrail().use([&](const char* trail) { now = trail; });
    return now;
}

// Null text is refused, while empty text is accepted and adds nothing; so "A", "" and "B\r\n" give
// exactly "AB\r\n" with no separators. Closing discards the trail.
TEST_F(InstrumentExportsTest, AuditTrailGrowsUntilClose) {
    EXPECT_EQ(spectrometer_addTextToAuditTrail(nullptr), ZVK_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(spectrometer_addTextToAuditTrail("A"), 0);
    EXPECT_EQ(spectrometer_addTextToAuditTrail(""), 0);
    EXPECT_EQ(spectrometer_addTextToAuditTrail("B\r\n"), 0);
    EXPECT_STREQ(auditTrailNow(), "AB\r\n");
    spectrometer_close();
    EXPECT_EQ(auditTrailNow(), nullptr);
}

// Each append copied the whole trail (10,000 appends of 100 bytes took most of a
// minute): the trail now moves only as its room grows, a few times in all.
TEST_F(InstrumentExportsTest, AuditTrailAppendsRarelyMoveTheTrail) {
    // Each piece is 100 bytes: 99 x's and a newline.
    const std::string piece = std::string(99, 'x') + "\n";
    int moves = 0;
    const char* last = nullptr;
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(spectrometer_addTextToAuditTrail(piece.c_str()), 0);
        // A changed pointer means the trail moved to new storage; the first append counts once
        // because last starts null.
        if (auditTrailNow() != last) ++moves;
        last = auditTrailNow();
    }
    // Fewer than 40 moves in 2000 appends rules out a move on each append.
    EXPECT_LT(moves, 40);
    const std::string trail = auditTrailNow();
    EXPECT_EQ(trail.size(), 2000 * piece.size());
    // The trail is 2000 × 100 = 200,000 bytes, and its last two pieces are intact after the moves.
    EXPECT_EQ(trail.substr(trail.size() - 2 * piece.size()), piece + piece);
}

} // namespace
} // namespace zvk
