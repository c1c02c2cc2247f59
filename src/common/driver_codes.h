// What every subsystem shares: status values, result codes with their names and
// how each reaches the host, and the sizes and scales of a scan. The exported
// header repeats the codes for hosts; the export edge checks that both agree.
#pragma once

#include <cstdint>

namespace zvk {

enum DriverStatus : int { Closed = 1, Ready = 4, Acquiring = 8, Error = 32 };

enum DriverError : int {
    NoError = 0,
    NotReady = 1,
    NotRunning = 2,
    TooFewFiles = 3,
    PathNotAccessible = 7,
    InvalidArgument = 8,
    OutputOpenFailed = 9,
    StartFailed = 10,
    FileWriteFailed = 11,
    TransformFailed = 12,
    InstrumentError = 13,
    DataMismatch = 14,
    GetDataFailed = 15,
    Stopped = 16,
    InvalidResolution = 17,
    NoData = 18,
    NotSupported = 19,
    NotOpen = 20,
    FirmwareTooOld = 21,
    OutOfMemory = 23,
    NoDataRepeated = 24,
    InvalidResponse = 25,
    BasisFailed = 26,
    ScanTimeout = 29,
    ServoLockError = 30,
    UsbErrorFirst = 31, // UsbErrorBase + the USB driver's status 1..17
    UsbErrorOther = 48, // any other USB driver failure
};

constexpr int UsbErrorBase = UsbErrorFirst - 1;
constexpr int UsbStatusLast = 17;

// How a failure with a code reaches the host.
enum class Recording {
    Recorded, // returned and kept as the last error (the status becomes Error)
    Returned, // only returned: the last error and the status stay
    Both,     // recorded where one of the callers named in the table records it
};

struct ErrorCodeInfo {
    int code;
    const char* name; // as in the log's lines and the Python package's errors
    Recording recording;
};

// Every code the driver returns, in ascending order.
extern const ErrorCodeInfo ErrorCodes[];
extern const int ErrorCodeCount;

// The code's name ("TRANSFORM_FAILED", "USB_ERROR_4"); "UNKNOWN" for a code the
// driver never returns.
const char* errorName(int code);

// Wide characters of a path held by the driver, and bytes of the title.
constexpr int PathBufferUnits = 520;
constexpr int TitleBytes = 128;

// A scan never holds more samples than this.
constexpr int MaxScanSamples = 32768;

// Volts per converter count (24 bits over a 3 V span), and its inverse: each is
// the other's exact reciprocal.
constexpr double scaleFactor = 3.0 / 16777216.0;
constexpr double CountsPerVolt = 16777216.0 / 3.0;
// Turns a sum of `scans` scans, in converter counts, into their mean in volts.
constexpr double perScanScale(int64_t scans) { return scaleFactor / static_cast<double>(scans); }

// Samples dropped at each end of a coadded interferogram: the host, the files and
// the transform see the points from EdgeSamples to points - EdgeSamples - 1.
constexpr int EdgeSamples = 2;
// The points of a coadded interferogram of `points` samples that reach the host.
constexpr int trimmedPoints(int points) { return points - 2 * EdgeSamples; }

} // namespace zvk
