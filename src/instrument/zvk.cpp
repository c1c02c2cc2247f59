/*
 * Drives the spectrometer's command protocol over the FTD transport as a strict send-then-read
 * exchange. Each operation sends a NUL-terminated ASCII command and reads one fixed-size reply
 * frame into the shared inbuf. Byte 1 of each frame is a status character that the operations map
 * to return codes: 'G' for success, 'W' for NotReady, 'E' for InstrumentError. Most operations
 * first call Open(0), which opens the link only once. Each reply overwrites inbuf, so anything
 * needed after a later exchange is copied out first. GetDataStatus stores the instrument's hex
 * timestamp, which GetData then reports with the scan it collects.
 */
#include "instrument/zvk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <utility>

#include "common/driver_codes.h"
#include "log/log.h"
#include "platform/clock.h"

namespace zvk {

namespace {

// Reply frames: echo, status character, count, count's high byte, payload.
constexpr int ShortFrame = 16;
constexpr int LongFrame = 1004;
constexpr int PayloadOffset = 4;
constexpr int ShortPayload = ShortFrame - PayloadOffset;
constexpr int LongPayload = LongFrame - PayloadOffset;
// LongPayload is 1000 bytes, so a data frame carries at most 250 four-byte samples; the count byte
// inbuf[2] can claim up to 255, which GetData refuses.
constexpr int MaxFrameSamples = LongPayload / 4;
// A scan cannot need more frames than this even if every frame but the final one
// carried a single sample; a longer stream is not a scan.
constexpr int MaxScanFrames = MaxScanSamples + 1;
// ">" and the command must fit a request of 63 characters.
constexpr size_t MaxTemperatureCommand = 62;
// The time KickStart waits between sending "K" and reading its reply.
constexpr int KickStartMs = 3000;

// A reply byte for a wide trace's %lc.
wint_t ch(unsigned char byte) { return static_cast<wint_t>(byte); }

// Used only for trace values; the cast sign-extends, so bytes 0xFF 0xFF give -1.
int16_t le16(const unsigned char* bytes) { return static_cast<int16_t>(bytes[0] | bytes[1] << 8); }

// The frames' little-endian 32-bit samples are the host's own ints on every
// platform the driver is built for, so a scan's samples are copied, not decoded
// one by one (that was a sizeable share of a scan's fetch).
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "data frames are copied as the host's integers: little-endian hosts only"
#endif
static_assert(sizeof(int) == 4, "a sample is a 32-bit int");
// n samples are 4n bytes copied as they stand; the caller bounds n so that out has room.
void copySamples(int* out, const unsigned char* payload, int n) { memcpy(out, payload, 4 * static_cast<size_t>(n)); }

// The -1 for any other character is what ends parseHex's run of digits.
int hexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The hexadecimal number at the start of `text` (leading blanks skipped, ending at
// the first other character) into `value`; without any digit `value` is kept.
void parseHex(const unsigned char* text, int length, uint32_t& value) {
    int i = 0;
    while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    // Text that is all blanks, or that starts with a non-digit, leaves value untouched, so the
    // stored timestamp keeps its last value.
    if (i == length || hexDigit(text[i]) < 0) return;
    uint32_t parsed = 0;
    // Each digit shifts in four bits: "00001A3F" gives 0x1A3F, 6719; the caller's length of 8
    // limits the number to 32 bits.
    for (; i < length && hexDigit(text[i]) >= 0; ++i) parsed = parsed << 4 | static_cast<uint32_t>(hexDigit(text[i]));
    value = parsed;
}

// Shared by the 'G' and 'W' branches of GetDataStatus.
void traceServoLock(Log& log) { debugPrint(log, L"ZVK::GetDataStatus; servo lock detected!"); }

} // namespace

// log_ reads transport_, which is valid only because transport_ is declared before log_ in the
// class.
ZVK::ZVK(std::unique_ptr<FTD> link, ClockSource clock)
    : transport_(std::move(link)), log_(transport_->log()), clock_(clock) {}

ZVK::~ZVK() = default; // the transport closes the link

// Once an open succeeds, later calls return 0 without touching the transport; a failed open leaves
// isOpen at 0, so the next call tries again.
int ZVK::Open(int deviceNumber) {
    if (isOpen) return 0;
    int rc = transport_->Open(deviceNumber);
    if (rc == 0) isOpen = 1;
    return rc;
}

// Only a link opened through Open is closed here; otherwise it returns 0.
int ZVK::Close() { return isOpen ? transport_->Close() : 0; }

int ZVK::SendMessage(const char* message) {
    debugPrintA(*log_, "ZVK::SendMessage %s", message);
    int written = 0;
    // The length includes the terminating NUL, so the instrument receives it too.
    return transport_->Write(message, static_cast<int>(strlen(message)) + 1, &written);
}

int ZVK::readReply(int frameSize, const char* op, int* numRead) {
    int received = 0;
    // inbuf is never cleared, so after a short read the bytes past `received` still hold an
    // earlier reply.
    const int rc = transport_->Read(inbuf, frameSize, &received);
    if (op) debugPrintA(*log_, "%s response= %c%c", op, inbuf[0], inbuf[1]);
    if (numRead) *numRead = received;
    return rc;
}

int ZVK::request(const char* message, int frameSize, const char* op) {
    const int rc = SendMessage(message);
    // A failed send skips the read, and inbuf keeps the previous reply.
    return rc ? rc : readReply(frameSize, op);
}

int ZVK::Version(int* version) {
    if (!version) return InvalidArgument;
    int rc = Open(0);
    if (rc) return rc;
    if ((rc = request("V", ShortFrame, "ZVK::Version")) != 0) return rc;
    // Big-endian in payload bytes 2 and 3, each only if the count covers it.
    const int count = inbuf[2];
    const unsigned char* payload = inbuf + PayloadOffset;
    // With a count of 4 and payload bytes 0x03 and 0x10, the version is 0x310; a count of 2 gives
    // 0.
    const int high = count > 2 ? payload[2] : 0;
    const int low = count > 3 ? payload[3] : 0;
    *version = high * 256 + low;
    return 0;
}

int ZVK::KickStart() {
    debugPrint(*log_, L"ZVK::KickStart");
    int rc = Open(0);
    if (rc) return rc;
    if ((rc = SendMessage("K")) != 0) return rc;
    // The sleep goes through the transport so the reply is read only after the instrument has had
    // its time.
    transport_->Sleep(KickStartMs);
    if ((rc = readReply(ShortFrame, "ZVK::Kickstart")) != 0) return rc;
    // Only a 'G' status counts as success; any other character is InstrumentError.
    return inbuf[1] == 'G' ? 0 : InstrumentError;
}

int ZVK::GetDiagnostics(int* laser, int* ir, int* servo) {
    if (!laser || !ir || !servo) return InvalidArgument;
    int rc = Open(0);
    if (rc) return rc;
    if ((rc = SendMessage("D")) != 0) return rc;
    int numRead = 0;
    rc = readReply(ShortFrame, "ZVK::GetDiagnostics", &numRead);
    // Traced before rc is checked, so the bytes of a failed read still show.
    debugPrint(*log_, L"ZVK::GetDiagnostics; status= %d; numRead= %d, response= %lc", rc, numRead, ch(inbuf[1]));
    if (rc) return rc;
    const unsigned char* payload = inbuf + PayloadOffset;
    switch (inbuf[1]) {
    // laser is 1 when payload[0] is 'L', ir is 1 when payload[1] is 'P', and servo is inverted:
    // '1' at payload[8] gives 0, anything else gives 1.
    case 'G':
        debugPrint(*log_,
                   L"ZVK::GetDiagnostics raw values; laser= %lc; ir= %lc; servo= %lc;dataCount= %d; zeroCrossing= %d; "
                   L"peakLocation= %d",
                   ch(payload[0]), ch(payload[1]), ch(payload[8]), le16(payload + 2), le16(payload + 4),
                   le16(payload + 6));
        *laser = payload[0] == 'L' ? 1 : 0;
        *ir = payload[1] == 'P' ? 1 : 0;
        *servo = payload[8] == '1' ? 0 : 1;
        return 0;
    case 'W':
        // The instrument has no diagnostics yet; the caller may poll again.
        return NotReady;
    case 'E':
        debugPrint(*log_, L"ZVK::GetDiagnostics ERROR");
        return InstrumentError;
    default:
        debugPrint(*log_, L"ZVK::GetDiagnostics invalid response %lc", ch(inbuf[1]));
        return InvalidResponse;
    }
}

// Sends "C", then reads long frames until one carries the 'F' status, appending each frame's
// samples to `samples`. The buffer must hold MaxScanSamples ints. The reported timestamp is the
// one the last 'G' reply to GetDataStatus parsed, or 0 before any.
int ZVK::GetData(int* samples, int* count, double* timestampOut) {
    debugPrint(*log_, L"ZVK::GetData");
    if (!samples || !count || !timestampOut) return InvalidArgument;
    int rc = Open(0);
    if (rc) return rc;
    debugPrint(*log_, L"ZVK::GetData Sending C");
    if ((rc = SendMessage("C")) != 0) {
        debugPrint(*log_, L"ZVK::GetData SendMessage 'C' failed");
        return rc;
    }
    // Taken only for the elapsed time in the closing trace.
    const double start = currentTimeMs(clock_);
    debugPrint(*log_, L"ZVK::GetData entering loop");
    int received = 0;
    // frames counts the frames read so far, this one included; the loop ends only on an 'F' frame
    // or an error return.
    for (int frames = 1;; ++frames) {
        debugPrint(*log_, L"ZVK::GetData reading");
        int numRead = 0;
        rc = readReply(LongFrame, "ZVK::GetData", &numRead);
        debugPrint(*log_, L"ZVK::GetData read status= %d; numRead= %d", rc, numRead);
        if (rc) return rc;
        debugPrint(*log_, L"ZVK::GetData return= %lc%lc", ch(inbuf[0]), ch(inbuf[1]));
        bool final = false;
        switch (inbuf[1]) {
        case 'W':
            debugPrint(*log_, L"ZVK::GetData data not ready");
            return NotReady;
        case 'E':
            debugPrint(*log_, L"ZVK::GetData ERROR");
            return InstrumentError;
        case 'F':
            debugPrint(*log_, L"ZVK::GetData Final Packet");
            final = true;
            break;
        default: // 'L', or anything else: more to follow
            break;
        }
        // A sample count, not a byte count: 0 to 255.
        const int n = inbuf[2];
        debugPrint(*log_, L"ZVK::GetData datalen= %d", n);
        // A frame beyond what a frame or a scan can hold is refused before any of
        // it is stored, as is a stream that never ends.
        if (n > MaxFrameSamples || n > MaxScanSamples - received || (!final && frames == MaxScanFrames)) {
            debugPrint(*log_, L"ZVK::GetData ERROR invalid frame; datalen= %d; received= %d; frames= %d", n, received,
                       frames);
            return InvalidResponse;
        }
        // The subtraction in the check never goes negative, because received never exceeds
        // MaxScanSamples; for example, with 200 samples left, a frame of 201 is refused.
        const unsigned char* payload = inbuf + PayloadOffset;
        // Samples land right after those of earlier frames.
        copySamples(samples + received, payload, n);
        received += n;
        if (final) break;
    }
    *count = received;
    *timestampOut = static_cast<double>(timestamp);
    debugPrint(*log_, L"ZVK::GetData read %d points; timestamp= %u; returns OK; elapsed= %.0f ms", received,
               static_cast<unsigned>(timestamp), currentTimeMs(clock_) - start);
    return 0;
}

int ZVK::GetDataStatus(int* flags) {
    debugPrint(*log_, L"ZVK::GetDataStatus");
    // Cleared first, so every return leaves defined flags; a null flags is allowed here, unlike in
    // the other getters.
    if (flags) *flags = 0;
    int rc = Open(0);
    if (rc) return rc;
    if ((rc = SendMessage("P")) != 0) return rc;
    int numRead = 0;
    rc = readReply(ShortFrame, nullptr, &numRead);
    debugPrint(*log_, L"ZVK::GetDataStatus; status= %d; numRead= %d, response= %lc%lc", rc, numRead, ch(inbuf[0]),
               ch(inbuf[1]));
    if (rc) return rc;
    const unsigned char* payload = inbuf + PayloadOffset;
    switch (inbuf[1]) {
    case 'G': {
        // The first eight payload bytes are a hex timestamp: "0001E240" stores 123456.
        parseHex(payload, 8, timestamp);
        // Without flags, no trigger bit is reported and no clearing command is sent by this call.
        if (!flags) return 0;
        // Kept apart: the replies to the clearing commands overwrite inbuf.
        const char bits[5] = {static_cast<char>(payload[8]), static_cast<char>(payload[9]),
                              static_cast<char>(payload[10]), static_cast<char>(payload[11]), '\0'};
        debugPrintA(*log_, "ZVK::GetDataStatus: status bits= %s", bits);
        struct Trigger {
            int position; // index into bits
            DataStatusFlag flag;
            const wchar_t* detected;
            const wchar_t* clearing;
            const char* clearCommand;
        };
        // Checked in the order injection, stop, prep; bits "0101" set Injection and PrepTrigger
        // and send "AXXXC" then "AXCXX", each followed by reading its reply.
        static const Trigger triggers[] = {
            {3, Injection, L"ZVK::GetDataStatus; injection detection!",
             L"ZVK::GetDataStatus; clearing the injection signal ", "AXXXC"},
            {2, GcStop, L"ZVK::GetDataStatus; gc stop detection!", L"ZVK::GetDataStatus; clearing the stop signal ",
             "AXXCX"},
            {1, PrepTrigger, L"ZVK::GetDataStatus; prep trigger detected!",
             L"ZVK::GetDataStatus; clearing the prep signal", "AXCXX"},
        };
        for (const Trigger& trigger : triggers) {
            if (bits[trigger.position] != '1') continue;
            debugPrint(*log_, L"%ls", trigger.detected);
            *flags |= trigger.flag;
            debugPrint(*log_, L"%ls", trigger.clearing);
            SendMessage(trigger.clearCommand); // a failed send shows in the read
            // A failed read returns at once: flags hold the triggers found so far, and later
            // triggers are neither flagged nor cleared.
            if ((rc = readReply(ShortFrame, nullptr)) != 0) return rc;
        }
        // The servo lock is only reported; nothing is sent for it.
        if (bits[0] == '1') {
            traceServoLock(*log_);
            *flags |= ServoLock;
        }
        return 0;
    }
    case 'W':
        debugPrint(*log_, L"ZVK::GetDataStatus 'W' data not ready");
        // In a 'W' reply the servo bit is payload[8], the same byte as bits[0] in a 'G' reply.
        if (payload[8] == '1') {
            traceServoLock(*log_);
            if (flags) *flags |= ServoLock;
        }
        return NotReady;
    case 'E':
        debugPrint(*log_, L"ZVK::GetDataStatus 'E' ERROR");
        return InstrumentError;
    default:
        debugPrint(*log_, L"ZVK::GetDataStatus invalid response %lc", ch(inbuf[1]));
        return InvalidResponse;
    }
}

int ZVK::sendSetting(char command, int value, const char* op) {
    char message[16]; // "#", the letter, at most 11 characters of an int, NUL
    // SetGain(8) sends "#G8".
    snprintf(message, sizeof message, "#%c%d", command, value);
    const int rc = request(message, ShortFrame, op);
    if (rc) return rc;
    // A reply echoing the command letter followed by 'V' is success; anything else is
    // InvalidResponse.
    return inbuf[0] == command && inbuf[1] == 'V' ? 0 : InvalidResponse;
}

int ZVK::SetResolution(int resolution) { return sendSetting('R', resolution, "ZVK::SetResolution"); }

int ZVK::SetGain(int gain) { return sendSetting('G', gain, "ZVK::SetGain"); }

int ZVK::SendReady() {
    debugPrint(*log_, L"ZVK::SendReady");
    const int rc = Open(0);
    // The reply is read but its status is not checked.
    return rc ? rc : request("A0001", ShortFrame);
}

int ZVK::SendNotReady() {
    Open(0); // a failure shows in the exchange that follows
    // The second command is sent only if the first exchange succeeded; neither reply's content is
    // checked.
    const int rc = request("AXCCC", ShortFrame);
    return rc ? rc : request("AX000", ShortFrame);
}

int ZVK::SendStatusBits(int bits, int mask) {
    debugPrint(*log_, L"ZVK::SendStatusBits %d %d", bits, mask);
    // Position 1 low; positions 4, 3 and 2 from bits 0, 1 and 2, where the mask selects them.
    char command[] = "A0XXX";
    // bits 5 with mask 3 gives "A0X01": bit 0 writes '1' at position 4, bit 1 writes '0' at
    // position 3, and unmasked bit 2 leaves its 'X'.
    for (int bit = 0; bit < 3; ++bit)
        if (mask & (1 << bit)) command[4 - bit] = bits & (1 << bit) ? '1' : '0';
    debugPrintA(*log_, "ZVK::SendStatusBits sending %s", command);
    return request(command, ShortFrame);
}

int ZVK::ReadStatusBits(int* first, int* second, int* third) {
    if (!first || !second || !third) return InvalidArgument;
    debugPrint(*log_, L"ZVK::ReadStatusBits");
    const char command[] = "AXXXX";
    debugPrintA(*log_, "ZVK::ReadStatusBits sending %s", command);
    const int rc = request(command, ShortFrame, "ZVK::ReadStatusBits");
    if (rc) return rc;
    // The low three bits of each of the first three payload bytes, so each value is 0 to 7.
    const unsigned char* payload = inbuf + PayloadOffset;
    *first = payload[0] & 7;
    *second = payload[1] & 7;
    *third = payload[2] & 7;
    debugPrint(*log_, L"ZVK::ReadStatusBits read %d %d %d", *first, *second, *third);
    return 0;
}

int ZVK::sendTemperatureCommand(const char* command) {
    if (!command) return InvalidArgument;
    const size_t length = strlen(command);
    // 62 characters plus '>' and the NUL fill the 64-byte message exactly.
    if (length > MaxTemperatureCommand) {
        debugPrint(*log_, L"ZVK::sendTemperatureCommand ERROR command too long; length= %d", static_cast<int>(length));
        return InvalidArgument;
    }
    int rc = Open(0);
    if (rc) return rc;
    char message[MaxTemperatureCommand + 2];
    snprintf(message, sizeof message, ">%s", command);
    if ((rc = request(message, ShortFrame, "ZVK::sendTemperatureCommand")) != 0) return rc;
    // Success needs the '>' echo and a 'G' status.
    return inbuf[0] == '>' && inbuf[1] == 'G' ? 0 : InvalidResponse;
}

int ZVK::readTemperatureResponse(char* text, int length) {
    // One byte is the least that holds the (empty) terminated text.
    if (!text || length < 1) return InvalidArgument;
    int rc = Open(0);
    if (rc) return rc;
    if ((rc = request("<", ShortFrame, "ZVK::readTemperatureCommand")) != 0) return rc;
    const unsigned char* payload = inbuf + PayloadOffset;
    // At most ShortPayload bytes, and two fewer than the buffer holds: a length of 20 gives 12; a
    // length of 1 gives -1, so nothing is copied and text[0] is terminated below.
    const int limit = std::min(length - 2, ShortPayload);
    int copied = 0;
    bool terminated = false;
    while (copied < limit && !terminated) {
        text[copied] = static_cast<char>(payload[copied]);
        // A copied NUL ends the text, and with it the loop.
        terminated = payload[copied] == '\0';
        ++copied;
    }
    if (!terminated) text[copied] = '\0';
    // The buffer's last byte is terminated in every case.
    text[length - 1] = '\0';
    debugPrintA(*log_, "ZVK::readTemperatureResponse returned %s", text);
    return 0;
}

int ZVK::readTemperatureToEOF(char* text, int maxlen, int* datalen) {
    debugPrintA(*log_, "ZVK::readTemperatureToEOF; maxlen= %d", maxlen);
    // `text` holds maxlen bytes: at least the terminator.
    if (!text || !datalen || maxlen < 1) return InvalidArgument;
    text[0] = '\0';
    *datalen = 0;
    // Reads a long frame.
    int rc = request("^Z", LongFrame);
    if (rc) return rc;
    // Any echo other than '^' is reported as NotRunning.
    if (inbuf[0] != '^') {
        debugPrintA(*log_, "ZVK::readTemperatureToEOF; unexpected response");
        return NotRunning;
    }
    debugPrintA(*log_, "ZVK::readTemperatureToEOF; inbuf[2]= %d; inbuf[3]= %d", inbuf[2], inbuf[3]);
    // A little-endian 16-bit length: bytes 0x2C and 0x01 give 300; anything above 1000 is refused
    // below.
    const int length = inbuf[2] | inbuf[3] << 8;
    debugPrintA(*log_, "ZVK::readTemperatureToEOF; datalen= %d", length);
    if (length > LongPayload) {
        debugPrintA(*log_, "ZVK::readTemperatureToEOF ERROR length beyond the frame; datalen= %d", length);
        return InvalidResponse;
    }
    // An empty reply leaves text empty and datalen 0, as set above.
    if (length == 0) return NoData;
    // Always terminated within the caller's maxlen bytes; a longer text is cut.
    const int copied = std::min(length, maxlen - 1);
    // With a length of 300 and a maxlen of 100, 99 bytes are copied and text[99] ends the text.
    memcpy(text, inbuf + PayloadOffset, static_cast<size_t>(copied));
    text[copied] = '\0';
    *datalen = copied;
    return 0;
}


} // namespace zvk
