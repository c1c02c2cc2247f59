// The real instrument's operations over the emulated instrument: bytes on the
// wire, replies, result codes and trace lines.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "instrument/zvk.h"
#include "log/log.h"
#include "support/emulated_instrument.h"
#include "support/test_support.h"

namespace zvk {
namespace {

// Where the links made here trace: no log file, only the debugger output.
const std::shared_ptr<Log> traceLog = std::make_shared<Log>();

using test::DebugCapture;
using test::EmulatedInstrument;
using test::replyFrame;

// A request as it goes over the wire: the text and its NUL.
std::string wire(const char* text) { return std::string(text, strlen(text) + 1); }

// Replaces the next reply to `request` with `frame`.
void replyWith(EmulatedInstrument& device, const std::string& request, const std::string& frame) {
    device.alterNextReply(request, test::replacedBy(frame));
}

// Each test gets a fresh emulated instrument, a capture of debug output and a ZVK whose FTD link
// talks to that instrument, so no state carries from one test to the next.
class ZvkProtocolTest : public ::testing::Test {
protected:
    // Keeps only the captured lines that begin with "ZVK::" and drops the "ZVK::SendMessage" ones,
    // so expected traces list an operation's own lines and not the lower-level sends beneath it.
    std::vector<std::string> zvkLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : capture.lines())
            if (line.compare(0, 5, "ZVK::") == 0 && line.compare(0, 16, "ZVK::SendMessage") != 0) lines.push_back(line);
        return lines;
    }

    EmulatedInstrument device;
    DebugCapture capture;
    // Declared after device, so the FTD link is built over an emulator that is already
    // constructed; members are initialised in declaration order, not in the order the initialisers
    // appear.
    ZVK zvk{std::make_unique<FTD>(traceLog, device)};
};

// All cases run in order on one device, and each must return 0 and add exactly its listed writes.
// SetGain -5 is the last gain call, so the device ends at gain -5.
TEST_F(ZvkProtocolTest, EveryOperationSendsItsRequests) {
    // Output slots shared by every case; their values are not checked here, only the result codes
    // and the bytes written.
    int a = 0, b = 0, c = 0;
    char text[64];
    const struct {
        const char* name;
        std::function<int(ZVK&)> call;
        std::vector<std::string> requests;
    } cases[] = {
        {"Version", [&](ZVK& z) { return z.Version(&a); }, {wire("V")}},
        {"KickStart", [](ZVK& z) { return z.KickStart(); }, {wire("K")}},
        {"GetDiagnostics", [&](ZVK& z) { return z.GetDiagnostics(&a, &b, &c); }, {wire("D")}},
        {"SetGain 2", [](ZVK& z) { return z.SetGain(2); }, {wire("#G2")}},
        {"SetGain -5", [](ZVK& z) { return z.SetGain(-5); }, {wire("#G-5")}},
        {"SetResolution", [](ZVK& z) { return z.SetResolution(16); }, {wire("#R16")}},
        {"SendReady", [](ZVK& z) { return z.SendReady(); }, {wire("A0001")}},
        {"SendNotReady", [](ZVK& z) { return z.SendNotReady(); }, {wire("AXCCC"), wire("AX000")}},
        {"SendStatusBits 5 7", [](ZVK& z) { return z.SendStatusBits(5, 7); }, {wire("A0101")}},
        {"SendStatusBits 1 1", [](ZVK& z) { return z.SendStatusBits(1, 1); }, {wire("A0XX1")}},
        {"SendStatusBits 0 0", [](ZVK& z) { return z.SendStatusBits(0, 0); }, {wire("A0XXX")}},
        {"SendStatusBits 6 4", [](ZVK& z) { return z.SendStatusBits(6, 4); }, {wire("A01XX")}},
        {"ReadStatusBits", [&](ZVK& z) { return z.ReadStatusBits(&a, &b, &c); }, {wire("AXXXX")}},
        {"GetDataStatus", [&](ZVK& z) { return z.GetDataStatus(&a) == 1 ? 0 : -1; }, {wire("P")}},
        {"sendTemperatureCommand", [](ZVK& z) { return z.sendTemperatureCommand("T1=25"); }, {wire(">T1=25")}},
        {"readTemperatureResponse", [&](ZVK& z) { return z.readTemperatureResponse(text, 64); }, {wire("<")}},
        {"readTemperatureToEOF", [&](ZVK& z) { return z.readTemperatureToEOF(text, 64, &a) == 18 ? 0 : -1; },
         {wire("^Z")}},
    };
    // Count of writes before the current case, so each case is compared only against the writes it
    // added.
    size_t seen = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(zvk), 0) << c.name;
        const std::vector<std::string> writes = device.writes();
        // The cast gives the iterator offset a signed type.
        EXPECT_EQ(std::vector<std::string>(writes.begin() + static_cast<long>(seen), writes.end()), c.requests)
            << c.name;
        seen = writes.size();
    }
    // Shows the settings reached the device and were not only written.
    EXPECT_EQ(device.gain(), -5);
    EXPECT_EQ(device.resolution(), 16);
}

// The protocol runs over the link it is given, not over the USB driver the module's
// driver was made with.
TEST(ZvkLink, SpeaksOverTheLinkItIsGiven) {
    // Never linked to the ZVK; its zero open count shows the protocol did not fall back to it.
    EmulatedInstrument installed;
    EmulatedInstrument given(false);
    // A version different from the one expected by default, so a reply from the wrong device would
    // show.
    given.setVersion(0x0312);
    ZVK zvk(std::make_unique<FTD>(traceLog, given));
    int version = 0;
    EXPECT_EQ(zvk.Version(&version), 0);
    EXPECT_EQ(version, 0x0312);
    EXPECT_EQ(given.writes(), std::vector<std::string>{wire("V")});
    EXPECT_EQ(installed.opens(), 0);
}

// A setting succeeds only when the reply echoes the command's letter and carries 'V'. A wrong
// status or a wrong echo gives 25, and a 10-byte frame where 16 bytes are expected gives 34.
TEST_F(ZvkProtocolTest, SettingsNeedTheirEchoAndV) {
    const struct {
        const char* request;
        std::string reply;
        bool gain;
        int code;
    } cases[] = {
        {"#G2", replyFrame(16, 'G', 'V'), true, 0},
        {"#G2", replyFrame(16, 'G', 'E'), true, 25},
        {"#G2", replyFrame(16, 'R', 'V'), true, 25},
        {"#R8", replyFrame(16, 'R', 'V'), false, 0},
        {"#R8", replyFrame(16, 'G', 'V'), false, 25},
        {"#R8", replyFrame(10, 'R', 'V'), false, 34},
    };
    for (const auto& c : cases) {
        replyWith(device, c.request, c.reply);
        // The message prints the reply's first two bytes, its echo and its status.
        EXPECT_EQ(c.gain ? zvk.SetGain(2) : zvk.SetResolution(8), c.code) << c.request << " " << c.reply.substr(0, 2);
    }
    EXPECT_TRUE(capture.contains("ZVK::SetGain response= GE"));
    EXPECT_TRUE(capture.contains("ZVK::SetResolution response= RV")); // traced after a failed read too
}

// The version is read big-endian from four payload bytes, and bytes past the reply's count count
// as zero. With the payload 00 00 03 01: count 4 gives 0x0301; count 3 drops the 01 and gives
// 0x0300; count 2 leaves only zeros.
TEST_F(ZvkProtocolTest, VersionIsBigEndianWithinTheCount) {
    const struct {
        unsigned count;
        int version;
    } cases[] = {{4, 0x0301}, {3, 0x0300}, {2, 0}};
    for (const auto& c : cases) {
        replyWith(device, "V", replyFrame(16, 'V', 'G', std::string("\0\0\x03\x01", 4), c.count));
        int version = -1;
        EXPECT_EQ(zvk.Version(&version), 0);
        EXPECT_EQ(version, c.version) << "count " << c.count;
    }
    EXPECT_TRUE(capture.contains("ZVK::Version response= VG"));
}

// With status 'G' the operation returns 0 and moves the emulator's virtual clock by 3000 ms, so no
// real time passes. Status 'E' gives 13.
TEST_F(ZvkProtocolTest, KickStartWaitsThreeSecondsAndNeedsG) {
    EXPECT_EQ(zvk.KickStart(), 0);
    EXPECT_EQ(device.virtualMs(), 3000u);
    device.setKickStartStatus('E');
    EXPECT_EQ(zvk.KickStart(), 13);
    // The first trace line uses "KickStart" while the response line uses "Kickstart"; each is
    // matched as traced.
    EXPECT_EQ(zvkLines().front(), "ZVK::KickStart\n");
    EXPECT_TRUE(capture.contains("ZVK::Kickstart response= KE"));
}

// Each diagnostic comes from one status character: laser 'L' is 1 and 'l' is 0, ir 'P' is 1 and
// 'x' is 0, servo '0' is 1 and '1' is 0.
TEST_F(ZvkProtocolTest, DiagnosticsByStatusCharacter) {
    int laser = -1, ir = -1, servo = -1;
    // With 1 as the last argument, the first call returns 1 and the next one returns 0.
    device.setDiagnostics('L', 'P', '0', 1);
    EXPECT_EQ(zvk.GetDiagnostics(&laser, &ir, &servo), 1);
    EXPECT_EQ(laser, -1); // outputs only on success
    EXPECT_EQ(zvk.GetDiagnostics(&laser, &ir, &servo), 0);
    EXPECT_EQ(std::vector<int>({laser, ir, servo}), std::vector<int>({1, 1, 1}));
    EXPECT_TRUE(capture.contains("ZVK::GetDiagnostics; status= 0; numRead= 16, response= G"));
    EXPECT_TRUE(capture.contains("ZVK::GetDiagnostics raw values; laser= L; ir= P; servo= 0;dataCount= 512; "
                                 "zeroCrossing= -3; peakLocation= 260"));
    // Each field with a value of its own, so that a swapped or misread byte shows.
    const struct {
        char laser, ir, servo;
        std::vector<int> read;
    } cases[] = {{'L', 'x', '1', {1, 0, 0}}, {'l', 'P', '1', {0, 1, 0}}, {'l', 'x', '0', {0, 0, 1}},
                 {'l', 'x', '1', {0, 0, 0}}};
    // Each case sets exactly one output to 1, so a field read from the wrong byte shows as a wrong
    // vector.
    for (const auto& c : cases) {
        device.setDiagnostics(c.laser, c.ir, c.servo, 0);
        EXPECT_EQ(zvk.GetDiagnostics(&laser, &ir, &servo), 0);
        EXPECT_EQ(std::vector<int>({laser, ir, servo}), c.read) << c.laser << c.ir << c.servo;
    }
    // 'E' gives 13 and an unknown status character gives 25, each with its own trace line.
    replyWith(device, "D", replyFrame(16, 'D', 'E'));
    EXPECT_EQ(zvk.GetDiagnostics(&laser, &ir, &servo), 13);
    EXPECT_TRUE(capture.contains("ZVK::GetDiagnostics ERROR"));
    replyWith(device, "D", replyFrame(16, 'D', 'Q'));
    EXPECT_EQ(zvk.GetDiagnostics(&laser, &ir, &servo), 25);
    EXPECT_TRUE(capture.contains("ZVK::GetDiagnostics invalid response Q"));
}

TEST_F(ZvkProtocolTest, StatusBitsAreTheLowThreeBitsOfTheFirstPayloadBytes) {
    // 0x0D is binary 1101, and its low three bits are 101, which is 5. The other two values
    // already fit in three bits.
    device.setStatusGroups(0x0D, 2, 7);
    int first = -1, second = -1, third = -1;
    EXPECT_EQ(zvk.ReadStatusBits(&first, &second, &third), 0);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(third, 7);
    // Exact list: the call, the request sent, the echo and status, and the three values read.
    EXPECT_EQ(zvkLines(), (std::vector<std::string>{"ZVK::ReadStatusBits\n", "ZVK::ReadStatusBits sending AXXXX\n",
                                                    "ZVK::ReadStatusBits response= AG\n",
                                                    "ZVK::ReadStatusBits read 5 2 7\n"}));
}

// The instrument's outputs are the four characters after 'A' in the last request that set them.
// SendReady gives "0001", and SendStatusBits(6, 7) sends A0 followed by 110.
TEST_F(ZvkProtocolTest, ReadyPatternsSetTheOutputLines) {
    EXPECT_EQ(zvk.SendReady(), 0);
    EXPECT_EQ(device.outputs(), "0001");
    EXPECT_EQ(zvk.SendStatusBits(6, 7), 0);
    EXPECT_EQ(device.outputs(), "0110");
    EXPECT_TRUE(capture.contains("ZVK::SendStatusBits 6 7"));
    EXPECT_TRUE(capture.contains("ZVK::SendStatusBits sending A0110"));
    // All three triggers are latched before SendNotReady, so the poll that follows shows whether
    // SendNotReady cleared them.
    device.latchTrigger(Injection | GcStop | PrepTrigger);
    EXPECT_EQ(zvk.SendNotReady(), 0);
    EXPECT_EQ(device.outputs(), "0000");
    // A queued scan makes the poll report ready, so the flags are read and not skipped.
    device.queueScan({1}, 1);
    int flags = -1;
    EXPECT_EQ(zvk.GetDataStatus(&flags), 0);
    EXPECT_EQ(flags, 0); // the triggers were cleared
}

// A ready poll reports each latched trigger and clears it with its own write: the injection
// trigger with AXXXC, then the prep trigger with AXCXX. The second poll reads 0, which shows that
// the clears reached the device.
TEST_F(ZvkProtocolTest, ReadyPollReportsAndClearsTriggersInOrder) {
    device.queueScan({1, 2, 3}, 0x12ABCD);
    device.latchTrigger(Injection | PrepTrigger);
    int flags = -1;
    EXPECT_EQ(zvk.GetDataStatus(&flags), 0);
    EXPECT_EQ(flags, Injection | PrepTrigger);
    EXPECT_EQ(device.writes(), (std::vector<std::string>{wire("P"), wire("AXXXC"), wire("AXCXX")}));
    EXPECT_EQ(zvkLines(), (std::vector<std::string>{
                              "ZVK::GetDataStatus\n",
                              "ZVK::GetDataStatus; status= 0; numRead= 16, response= PG\n",
                              "ZVK::GetDataStatus: status bits= 0101\n",
                              "ZVK::GetDataStatus; injection detection!\n",
                              "ZVK::GetDataStatus; clearing the injection signal \n",
                              "ZVK::GetDataStatus; prep trigger detected!\n",
                              "ZVK::GetDataStatus; clearing the prep signal\n",
                          }));
    EXPECT_EQ(zvk.GetDataStatus(&flags), 0);
    EXPECT_EQ(flags, 0);

    // GC stop is cleared with AXXCX. Servo lock is reported in the flags, but no write clears it.
    device.latchTrigger(GcStop);
    device.setServoLock(true);
    EXPECT_EQ(zvk.GetDataStatus(&flags), 0);
    EXPECT_EQ(flags, GcStop | ServoLock);
    EXPECT_EQ(device.writes().back(), wire("AXXCX")); // servo lock is not cleared
    EXPECT_TRUE(capture.contains("ZVK::GetDataStatus; gc stop detection!"));
    EXPECT_TRUE(capture.contains("ZVK::GetDataStatus; clearing the stop signal \n"));
    EXPECT_TRUE(capture.contains("ZVK::GetDataStatus; servo lock detected!"));
}

// With no scan queued the poll returns 1, writes nothing but P, and reports servo lock only.
TEST_F(ZvkProtocolTest, NotReadyPollReportsOnlyServoLock) {
    // Servo lock alone, then every trigger without it: each status byte differs from
    // the others, so reading the lock from a trigger's byte shows.
    int flags = -1;
    device.setServoLock(true);
    EXPECT_EQ(zvk.GetDataStatus(&flags), 1);
    EXPECT_EQ(flags, ServoLock);
    EXPECT_EQ(device.writes(), std::vector<std::string>{wire("P")});
    EXPECT_TRUE(capture.contains("ZVK::GetDataStatus 'W' data not ready"));
    // A null flags pointer is accepted when not ready.
    EXPECT_EQ(zvk.GetDataStatus(nullptr), 1);

    device.setServoLock(false);
    device.latchTrigger(Injection | GcStop | PrepTrigger);
    flags = -1;
    EXPECT_EQ(zvk.GetDataStatus(&flags), 1);
    EXPECT_EQ(flags, 0);
    // Three polls, three P writes: the triggers were neither reported nor cleared.
    EXPECT_EQ(device.writes().size(), 3u); // no trigger cleared
}

// A poll with null flags writes only P and leaves the triggers latched, yet the timestamp from its
// reply is kept and later returned by GetData.
TEST_F(ZvkProtocolTest, PollWithoutFlagsKeepsTheTriggersButTakesTheTimestamp) {
    device.queueScan({7}, 0xBEEF);
    device.latchTrigger(Injection);
    EXPECT_EQ(zvk.GetDataStatus(nullptr), 0);
    EXPECT_EQ(device.writes(), std::vector<std::string>{wire("P")});
    int samples[4], count = 0;
    double timestamp = 0;
    ASSERT_EQ(zvk.GetData(samples, &count, &timestamp), 0);
    EXPECT_EQ(timestamp, 0xBEEF);
    // A second scan lets the next poll report ready, and its flags show the injection trigger is
    // still latched.
    device.queueScan({7}, 1);
    int flags = 0;
    EXPECT_EQ(zvk.GetDataStatus(&flags), 0);
    EXPECT_EQ(flags, Injection);
}

// Poll status 'E' gives 13, and an unknown status gives 25.
TEST_F(ZvkProtocolTest, PollFailures) {
    int flags = -1;
    replyWith(device, "P", replyFrame(16, 'P', 'E'));
    EXPECT_EQ(zvk.GetDataStatus(&flags), 13);
    EXPECT_TRUE(capture.contains("ZVK::GetDataStatus 'E' ERROR"));
    replyWith(device, "P", replyFrame(16, 'P', '?'));
    EXPECT_EQ(zvk.GetDataStatus(&flags), 25);
    EXPECT_TRUE(capture.contains("ZVK::GetDataStatus invalid response ?"));
    // A clearing exchange that fails ends the poll with the flags seen so far.
    device.queueScan({1}, 1);
    device.latchTrigger(Injection | PrepTrigger);
    // The reply to the injection clear is cut to zero bytes, so the poll returns 34. It reports
    // the injection flag already seen, and the prep trigger is never reached.
    device.alterNextReply("AXXXC", test::firstBytes(0));
    EXPECT_EQ(zvk.GetDataStatus(&flags), 34);
    EXPECT_EQ(flags, Injection);
}

// The first eight payload bytes are read as hex text. Leading blanks are skipped and reading stops
// at the first non-hex character, so "  1f zzz" gives 0x1F and "0x12ABCD" gives 0. "FFFFFFFF"
// gives 4294967295, not a negative value. Text with no leading digit keeps the earlier value.
TEST_F(ZvkProtocolTest, TimestampIsTheHexTextOfTheFirstEightPayloadBytes) {
    const double previous = 0x42; // kept when the text holds no digit
    const struct {
        const char* text;
        double timestamp;
    } cases[] = {
        {"0012ABCD", 0x12ABCD}, {"  1f zzz", 0x1F}, {"FFFFFFFF", 4294967295.0},
        {"0x12ABCD", 0},        {"zz000001", previous}, {"\t\t\t\t    ", previous},
    };
    for (const auto& c : cases) {
        // A first poll stores 0x42, so the cases with no digit have a known earlier value to keep.
        replyWith(device, "P", replyFrame(16, 'P', 'G', "00000042" "0000", 12));
        ASSERT_EQ(zvk.GetDataStatus(nullptr), 0);
        replyWith(device, "P", replyFrame(16, 'P', 'G', std::string(c.text) + "0000", 12));
        ASSERT_EQ(zvk.GetDataStatus(nullptr), 0);
        // GetData returns the timestamp taken at the last poll, not the 0 given with this queued
        // scan.
        device.queueScan({1}, 0);
        int samples[1], count = 0;
        double timestamp = -1;
        ASSERT_EQ(zvk.GetData(samples, &count, &timestamp), 0);
        EXPECT_EQ(timestamp, c.timestamp) << c.text;
    }
}

// 512 samples arrive as frames of 250, 250 and 12, marked CL, CL and CF. Every frame is read as
// 1004 bytes, even the last one.
TEST_F(ZvkProtocolTest, ScanArrivesInFramesOfUpTo250Samples) {
    std::vector<int32_t> scan(512);
    // Signs alternate and values span several bytes: the largest, at i = 510, is 33554437, which
    // still fits in int32.
    for (int i = 0; i < 512; ++i) scan[i] = (i % 2 ? -1 : 1) * (i * 65793 + 7);
    // The most negative int32 checks that sign and all 32 bits survive decoding.
    scan[511] = INT32_MIN;
    device.queueScan(scan, 0x12ABCD);
    ASSERT_EQ(zvk.GetDataStatus(nullptr), 0);
    // Lines traced before GetData are left out, so only its own lines are compared.
    const size_t before = zvkLines().size();
    std::vector<int> samples(MaxScanSamples);
    int count = -1;
    double timestamp = 0;
    EXPECT_EQ(zvk.GetData(samples.data(), &count, &timestamp), 0);
    EXPECT_EQ(count, 512);
    EXPECT_EQ(std::vector<int>(samples.begin(), samples.begin() + 512), scan);
    EXPECT_EQ(timestamp, 0x12ABCD);

    std::vector<std::string> expected = {"ZVK::GetData\n", "ZVK::GetData Sending C\n", "ZVK::GetData entering loop\n"};
    for (int n : {250, 250, 12}) {
        const std::string mark = n == 12 ? "CF" : "CL";
        expected.insert(expected.end(), {"ZVK::GetData reading\n", "ZVK::GetData response= " + mark + "\n",
                                         "ZVK::GetData read status= 0; numRead= 1004\n",
                                         "ZVK::GetData return= " + mark + "\n"});
        if (n == 12) expected.push_back("ZVK::GetData Final Packet\n");
        expected.push_back("ZVK::GetData datalen= " + std::to_string(n) + "\n");
    }
    std::vector<std::string> lines = zvkLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    // One more line than expected: the final summary, compared by prefix only.
    ASSERT_EQ(lines.size(), expected.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 1), expected);
    // 0x12ABCD is 1223629. The elapsed time varies, so only the text before it is checked.
    EXPECT_EQ(lines.back().rfind("ZVK::GetData read 512 points; timestamp= 1223629; returns OK; elapsed= ", 0), 0u);
}

// 'W' gives 1 and 'E' gives 13, and in both cases count and timestamp are left untouched.
TEST_F(ZvkProtocolTest, ScanFramesNotReadyOrInError) {
    const struct {
        char status;
        int code;
        const char* trace;
    } cases[] = {{'W', 1, "ZVK::GetData data not ready"}, {'E', 13, "ZVK::GetData ERROR"}};
    for (const auto& c : cases) {
        replyWith(device, "C", replyFrame(1004, 'C', c.status));
        int samples[1], count = -1;
        double timestamp = -1;
        EXPECT_EQ(zvk.GetData(samples, &count, &timestamp), c.code);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(timestamp, -1);
        EXPECT_TRUE(capture.contains(c.trace));
    }
    // Any other status character is a data frame with more to follow; a count of
    // 0 adds nothing.
    std::string frames = replyFrame(1004, 'C', '?', std::string("\x05\0\0\0", 4), 1) + replyFrame(1004, 'C', 'L') +
                         replyFrame(1004, 'C', 'F', std::string("\x06\0\0\0", 4), 1);
    // Samples are little-endian, unlike the version: the bytes 05 00 00 00 read as 5.
    replyWith(device, "C", frames);
    int samples[4], count = 0;
    double timestamp = 0;
    EXPECT_EQ(zvk.GetData(samples, &count, &timestamp), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(samples[0], 5);
    EXPECT_EQ(samples[1], 6);
}

// The command goes out as '>' followed by its text. A reply with '>' and 'G' is success, and 'E'
// gives 25, not the 13 that other operations return for 'E'.
TEST_F(ZvkProtocolTest, TemperatureCommandNeedsEchoAndG) {
    EXPECT_EQ(zvk.sendTemperatureCommand("SP 25.0"), 0);
    EXPECT_EQ(device.temperatureCommands(), std::vector<std::string>{"SP 25.0"});
    EXPECT_TRUE(capture.contains("ZVK::sendTemperatureCommand response= >G"));
    replyWith(device, ">X", replyFrame(16, '>', 'E'));
    EXPECT_EQ(zvk.sendTemperatureCommand("X"), 25);
}

// The text is copied up to the reply's first NUL and is always NUL-terminated. At most length
// minus 2 characters are kept, so 4 gives "25" and 2 or 1 gives an empty string.
TEST_F(ZvkProtocolTest, TemperatureResponseFitsTheCallersBuffer) {
    const struct {
        std::string reply;
        int length;
        std::string text;
    } cases[] = {
        {std::string("25.0C\0xyz", 9), 64, "25.0C"},
        {"ABCDEFGHIJKL", 64, "ABCDEFGHIJKL"}, // 12 bytes without NUL
        {"25.0C", 4, "25"},
        {"25.0C", 2, ""},
        {"25.0C", 1, ""},
    };
    for (const auto& c : cases) {
        device.setTemperatureReply(c.reply);
        std::vector<char> text(static_cast<size_t>(c.length), '#'); // exact size: ASan sees any overrun
        EXPECT_EQ(zvk.readTemperatureResponse(text.data(), c.length), 0);
        // The message shows the reply and the buffer size of the case that failed.
        EXPECT_EQ(std::string(text.data()), c.text) << c.reply << " into " << c.length;
        EXPECT_EQ(text.back(), '\0');
    }
    // Matched as traced, under the name readTemperatureCommand.
    EXPECT_TRUE(capture.contains("ZVK::readTemperatureCommand response= <G"));
    EXPECT_TRUE(capture.contains("ZVK::readTemperatureResponse returned 25.0C"));
}

// The length is taken from reply bytes 2 and 3, as the trace shows, and that many bytes are
// copied, embedded NUL included.
TEST_F(ZvkProtocolTest, ReadToEndCopiesTheLengthTheReplyGives) {
    device.setTemperatureOutput(std::string("12.5\0", 5));
    char text[64];
    int datalen = -1;
    EXPECT_EQ(zvk.readTemperatureToEOF(text, 64, &datalen), 0);
    EXPECT_EQ(datalen, 5);
    EXPECT_EQ(std::string(text, 5), std::string("12.5\0", 5));
    EXPECT_TRUE(capture.contains("ZVK::readTemperatureToEOF; maxlen= 64"));
    EXPECT_TRUE(capture.contains("ZVK::readTemperatureToEOF; inbuf[2]= 5; inbuf[3]= 0"));
    EXPECT_TRUE(capture.contains("ZVK::readTemperatureToEOF; datalen= 5"));

    // Nothing pending: 18, text empty.
    EXPECT_EQ(zvk.readTemperatureToEOF(text, 64, &datalen), 18);
    EXPECT_EQ(datalen, 0);
    EXPECT_EQ(text[0], '\0');
    // A reply that does not begin with '^': 2.
    replyWith(device, "^Z", replyFrame(1004, 'X', 'G', "abc", 3));
    // A reply that does not start with '^' is refused with 2 and its own trace line.
    EXPECT_EQ(zvk.readTemperatureToEOF(text, 64, &datalen), 2);
    EXPECT_TRUE(capture.contains("ZVK::readTemperatureToEOF; unexpected response"));
}

// With the instrument absent, each operation returns the link's 32, and so does Open. Close
// without an earlier Open returns 0.
TEST_F(ZvkProtocolTest, TransportFailuresPassThroughEveryOperation) {
    device.setPresent(false);
    int a = 0, b = 0, c = 0;
    char text[16];
    double t = 0;
    std::vector<int> samples(MaxScanSamples);
    const std::function<int()> calls[] = {
        [&] { return zvk.Version(&a); },
        [&] { return zvk.KickStart(); },
        [&] { return zvk.GetDiagnostics(&a, &b, &c); },
        [&] { return zvk.GetData(samples.data(), &a, &t); },
        [&] { return zvk.GetDataStatus(&a); },
        [&] { return zvk.SetResolution(8); },
        [&] { return zvk.SetGain(4); },
        [&] { return zvk.SendReady(); },
        [&] { return zvk.SendNotReady(); },
        [&] { return zvk.SendStatusBits(1, 1); },
        [&] { return zvk.ReadStatusBits(&a, &b, &c); },
        [&] { return zvk.sendTemperatureCommand("T"); },
        [&] { return zvk.readTemperatureResponse(text, 16); },
        [&] { return zvk.readTemperatureToEOF(text, 16, &a); },
        [&] { return zvk.SendMessage("V"); },
    };
    // The index in the message names which call failed.
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) EXPECT_EQ(calls[i](), 32) << "operation " << i;
    EXPECT_EQ(zvk.Open(0), 32);
    EXPECT_EQ(zvk.Close(), 0); // never opened
}

// Bad host arguments return 8 before any byte is written. A null pointer or a zero length is
// refused, and the limit for a temperature command is 62 characters.
TEST_F(ZvkProtocolTest, HostArgumentsThatCannotBeServedAreRefusedBeforeAnyExchange) {
    int a = 0;
    double t = 0;
    char text[8];
    const std::string longest(62, 'c');
    EXPECT_EQ(zvk.sendTemperatureCommand(std::string(63, 'c').c_str()), 8);
    EXPECT_TRUE(capture.contains("ZVK::sendTemperatureCommand ERROR command too long; length= 63"));
    EXPECT_EQ(zvk.sendTemperatureCommand(nullptr), 8);
    EXPECT_EQ(zvk.readTemperatureResponse(text, 0), 8);
    EXPECT_EQ(zvk.readTemperatureResponse(nullptr, 8), 8);
    EXPECT_EQ(zvk.readTemperatureToEOF(text, 0, &a), 8);
    EXPECT_EQ(zvk.readTemperatureToEOF(nullptr, 8, &a), 8);
    EXPECT_EQ(zvk.GetData(nullptr, &a, &t), 8);
    EXPECT_EQ(zvk.Version(nullptr), 8);
    EXPECT_EQ(zvk.GetDiagnostics(&a, nullptr, &a), 8);
    EXPECT_EQ(zvk.ReadStatusBits(&a, &a, nullptr), 8);
    // No request was written by any of the refused calls above.
    EXPECT_TRUE(device.writes().empty());
    EXPECT_EQ(zvk.sendTemperatureCommand(longest.c_str()), 0);
    // The 62-character command goes out as '>' plus 62 characters plus NUL, 64 bytes in all.
    EXPECT_EQ(device.writes().back(), wire((">" + longest).c_str()));
}

} // namespace
} // namespace zvk
