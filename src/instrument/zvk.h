// The spectrometer over USB: the command protocol over the link it is given.
#pragma once

#include <cstdint>
#include <cwchar>
#include <memory>

#include "instrument/ftd.h"
#include "instrument/instrument.h"
#include "platform/clock.h"

namespace zvk {

class ZVK : public Instrument {
public:
    // Traces to the link's log. `clock` times the scan fetches in the trace (null:
    // the wall clock).
    explicit ZVK(std::unique_ptr<FTD> link, ClockSource clock = nullptr);
    ~ZVK() override;

    int Version(int* version) override;
    int KickStart() override;
    int GetDiagnostics(int* laser, int* ir, int* servo) override;
    int GetData(int* samples, int* count, double* timestamp) override;
    int GetDataStatus(int* flags) override;
    int SetResolution(int resolution) override;
    int SetGain(int gain) override;
    int SendReady() override;
    int SendNotReady() override;
    int SendStatusBits(int bits, int mask) override;
    int ReadStatusBits(int* first, int* second, int* third) override;
    int sendTemperatureCommand(const char* command) override;
    int readTemperatureResponse(char* text, int length) override;
    int readTemperatureToEOF(char* text, int maxlen, int* datalen) override;

    // The link and the requests on it, which the operations above use.
    int Open(int deviceNumber);
    int Close();
    int SendMessage(const char* message);

private:
    // Reads one reply frame into inbuf; with `op`, traces "<op> response= " and
    // its first two bytes.
    int readReply(int frameSize, const char* op, int* numRead = nullptr);
    // Sends `message`, then reads its reply frame as readReply does.
    int request(const char* message, int frameSize, const char* op = nullptr);
    // "#G" and "#R": sends the value and expects the command's letter and 'V'.
    int sendSetting(char command, int value, const char* op);

    std::unique_ptr<FTD> transport_;
    const std::shared_ptr<Log> log_;
    const ClockSource clock_;
    int isOpen = 0;
    uint32_t timestamp = 0;
    unsigned char inbuf[1004] = {};
};

} // namespace zvk
