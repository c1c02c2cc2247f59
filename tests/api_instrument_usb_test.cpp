// The status-line, trigger, diagnostics and temperature exports on the real
// instrument's protocol, over the emulated instrument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "instrument/instrument.h"
#include "support/emulated_instrument.h"
#include "zvkInstrument.h"

namespace zvk {
namespace {

using test::EmulatedInstrument;

// Each test opens with 0, the real protocol, which the EmulatedInstrument member answers. The
// member is built before SetUp and destroyed only after the destructor body has closed the
// instrument.
class HostOnRealInstrument : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(spectrometer_open(0), 0); }
    ~HostOnRealInstrument() override { spectrometer_close(); } // before the device goes

    // The last request written, without its NUL.
    std::string lastRequest() const {
        // Requests are written with a trailing NUL; if there is none, find returns npos and substr
        // keeps the whole write.
        std::string w = device.writes().back();
        return w.substr(0, w.find('\0'));
    }

    EmulatedInstrument device;
};

// A latched trigger is reported only with a ready scan. The first successful query reads 4 and
// clears the trigger at the instrument, so the next query reads 0; Injection does the same with 1.
TEST_F(HostOnRealInstrument, EachTriggerIsReportedOnceAndWithItsOwnBit) {
    int prep = -1, injected = -1;
    // Triggers come with a ready scan; "not ready" reports none.
    device.latchTrigger(PrepTrigger);
    // Without a ready scan the query fails and leaves prep untouched.
    EXPECT_EQ(spectrometer_getPrepStatus(&prep), ZVK_ERROR_NOT_READY);
    EXPECT_EQ(prep, -1);
    device.queueScan(std::vector<int32_t>(16, 1), 0x1234);
    EXPECT_EQ(spectrometer_getPrepStatus(&prep), 0);
    EXPECT_EQ(prep, 4);
    EXPECT_EQ(spectrometer_getPrepStatus(&prep), 0);
    EXPECT_EQ(prep, 0); // cleared at the instrument by the first query

    device.latchTrigger(Injection);
    EXPECT_EQ(spectrometer_getInjectionStatus(&injected), 0);
    EXPECT_EQ(injected, 1);
    EXPECT_EQ(spectrometer_getInjectionStatus(&injected), 0);
    EXPECT_EQ(injected, 0);
}

// Pins the exact request strings written by setOutputBits, sendReady and sendNotReady, and checks
// that readStatusBits returns the three status groups in the order they were set.
TEST_F(HostOnRealInstrument, StatusLines) {
    EXPECT_EQ(spectrometer_setOutputBits(5, 7), 0);
    EXPECT_EQ(lastRequest(), "A0101");
    EXPECT_EQ(spectrometer_setOutputBits(1, 1), 0);
    EXPECT_EQ(lastRequest(), "A0XX1");
    EXPECT_EQ(spectrometer_sendReady(), 0);
    EXPECT_EQ(lastRequest(), "A0001");
    EXPECT_EQ(spectrometer_sendNotReady(), 0);
    EXPECT_EQ(lastRequest(), "AX000");
    device.setStatusGroups(3, 5, 7);
    int a = 0, b = 0, c = 0;
    EXPECT_EQ(spectrometer_readStatusBits(&a, &b, &c), 0);
    EXPECT_EQ(std::vector<int>({a, b, c}), std::vector<int>({3, 5, 7}));
}

// The export waits for the emulated self-test and then reports laser, ir and servo from its
// answers.
TEST_F(HostOnRealInstrument, DiagnosticsWaitForTheSelfTest) {
    device.setDiagnostics('l', 'P', '1', 3);
    int laser = -1, ir = -1, servo = -1;
    EXPECT_EQ(spectrometer_diagnostics(&laser, &ir, &servo), 0);
    EXPECT_EQ(std::vector<int>({laser, ir, servo}), std::vector<int>({0, 1, 0}));
}

// Execute sends K for kickstart in any case, and a kick-start status of 'E' becomes
// ZVK_ERROR_INSTRUMENT_ERROR. Temperature commands go out with a leading '>'. A single read
// returns the reply as a C string, and read-all returns the raw output with its length.
TEST_F(HostOnRealInstrument, KickStartAndTemperatureController) {
    EXPECT_EQ(spectrometer_execute("KICKSTART"), 0);
    EXPECT_EQ(lastRequest(), "K");
    device.setKickStartStatus('E');
    EXPECT_EQ(spectrometer_execute("kickstart"), ZVK_ERROR_INSTRUMENT_ERROR);

    EXPECT_EQ(temperature_sendCommand("SP 35.0"), 0);
    EXPECT_EQ(lastRequest(), ">SP 35.0");
    device.setTemperatureReply("35.0");
    char text[32];
    EXPECT_EQ(temperature_readResponse(text, sizeof text), 0);
    EXPECT_STREQ(text, "35.0");
    device.setTemperatureOutput("T=34.9\r\nOK");
    int length = 0;
    EXPECT_EQ(temperature_readAllResponse(text, sizeof text, &length), 0);
    // 'T=34.9' is 6 bytes, CR LF 2 and 'OK' 2, giving 10; only those bytes are compared, so no
    // terminator is assumed.
    EXPECT_EQ(length, 10);
    EXPECT_EQ(std::string(text, 10), "T=34.9\r\nOK");
}

} // namespace
} // namespace zvk
