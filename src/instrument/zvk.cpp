#include "instrument/zvk.h"

#include <cstring>

#include "log/log.h"

namespace zvk {

namespace {
constexpr int ShortFrame = 16;
}

ZVK::ZVK() = default;

ZVK::~ZVK() = default; // the transport closes the link

int ZVK::Open(int deviceNumber) {
    if (isOpen) return 0;
    int rc = transport.Open(deviceNumber);
    if (rc == 0) isOpen = 1;
    return rc;
}

int ZVK::Close() { return isOpen ? transport.Close() : 0; }

int ZVK::SendMessage(const char* message) {
    debugPrintA("ZVK::SendMessage %s", message);
    int written = 0;
    return transport.Write(message, static_cast<int>(strlen(message)) + 1, &written);
}

int ZVK::Version(int* version) {
    int rc = Open(0);
    if (rc) return rc;
    if ((rc = SendMessage("V")) != 0) return rc;
    int numRead = 0;
    rc = transport.Read(inbuf, ShortFrame, &numRead);
    debugPrintA("ZVK::Version response= %c%c", inbuf[0], inbuf[1]);
    if (rc) return rc;
    const int count = inbuf[2];
    const int high = count > 2 ? inbuf[4 + 2] : 0;
    const int low = count > 3 ? inbuf[4 + 3] : 0;
    *version = high * 256 + low;
    return 0;
}

// The remaining wire operations come with the command protocol; until then they
// report the link's failure.
int ZVK::KickStart() { return Open(0); }
int ZVK::GetDiagnostics(int*, int*, int*) {
    int numRead = 0;
    return transport.Read(inbuf, ShortFrame, &numRead);
}
int ZVK::GetData(int*, int*, double*) { return Open(0); }
int ZVK::GetDataStatus(int* flags) {
    if (flags) *flags = 0;
    return Open(0);
}
int ZVK::SetResolution(int) { return Open(0); }
int ZVK::SetGain(int) { return Open(0); }
int ZVK::SendReady() { return Open(0); }
int ZVK::SendNotReady() { return Open(0); }
int ZVK::SendStatusBits(int, int) {
    int numRead = 0;
    return transport.Read(inbuf, ShortFrame, &numRead);
}
int ZVK::ReadStatusBits(int*, int*, int*) { return Open(0); }
int ZVK::sendTemperatureCommand(const char*) { return Open(0); }
int ZVK::readTemperatureResponse(char*, int) { return Open(0); }
int ZVK::readTemperatureToEOF(char* text, int, int* datalen) {
    if (text) text[0] = '\0';
    if (datalen) *datalen = 0;
    int numRead = 0;
    return transport.Read(inbuf, ShortFrame, &numRead);
}

int ZVK::SetSimulatorDataFile(const wchar_t*) { return NotImplemented; }
int ZVK::SetSimulatorSampleTime(int) { return NotImplemented; }

} // namespace zvk
