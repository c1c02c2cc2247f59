#include "common/driver_codes.h"

namespace zvk {

// Where a code is recorded by some callers and only returned by others:
// - NotReady, InstrumentError, InvalidResponse and the USB codes: the pass-through
//   functions return them; open's version query and the final answer of
//   spectrometer_diagnostics record them.
// - NotRunning: stop and getIFG record it; getABS and the temperature read only
//   return it.
// - InvalidArgument: recorded, except by getLastError, addTextToAuditTrail,
//   setTitle, the wavelength calibration and a temperature read into a buffer of
//   less than one byte, which only return it.
// - StartFailed: recorded, except when a run (or a worker a stop gave up on) still
//   holds the worker: that run's error stays.
// - TransformFailed: recorded during a run; the wavelength calibration only returns it.
const ErrorCodeInfo ErrorCodes[] = {
    {-1, "REFUSED", Recording::Returned}, // the Gram-Schmidt segment setter during a background run
    {NoError, "NO_ERROR", Recording::Recorded}, // the clearing calls of open, initialize and a start
    {NotReady, "NOT_READY", Recording::Both},
    {NotRunning, "NOT_RUNNING", Recording::Both},
    {TooFewFiles, "TOO_FEW_FILES", Recording::Recorded},
    {PathNotAccessible, "PATH_NOT_ACCESSIBLE", Recording::Recorded},
    {InvalidArgument, "INVALID_ARGUMENT", Recording::Both},
    {OutputOpenFailed, "OUTPUT_OPEN_FAILED", Recording::Recorded},
    {StartFailed, "START_FAILED", Recording::Both},
    {FileWriteFailed, "FILE_WRITE_FAILED", Recording::Recorded},
    {TransformFailed, "TRANSFORM_FAILED", Recording::Both},
    {InstrumentError, "INSTRUMENT_ERROR", Recording::Both},
    {DataMismatch, "DATA_MISMATCH", Recording::Returned},
    {GetDataFailed, "GET_DATA_FAILED", Recording::Recorded},
    {Stopped, "STOPPED", Recording::Recorded},
    {InvalidResolution, "INVALID_RESOLUTION", Recording::Recorded},
    {NoData, "NO_DATA", Recording::Returned},
    {NotSupported, "NOT_SUPPORTED", Recording::Returned},
    {NotOpen, "NOT_OPEN", Recording::Returned},
    {FirmwareTooOld, "FIRMWARE_TOO_OLD", Recording::Returned},
    {OutOfMemory, "OUT_OF_MEMORY", Recording::Returned},
    {NoDataRepeated, "NO_DATA_REPEATED", Recording::Recorded},
    {InvalidResponse, "INVALID_RESPONSE", Recording::Both},
    {BasisFailed, "BASIS_FAILED", Recording::Recorded},
    {ScanTimeout, "SCAN_TIMEOUT", Recording::Recorded},
    {ServoLockError, "SERVO_LOCK", Recording::Recorded},
    // UsbErrorBase + the USB driver's status.
    {31, "USB_ERROR_1", Recording::Both},
    {32, "USB_ERROR_2", Recording::Both}, // no device found
    {33, "USB_ERROR_3", Recording::Both},
    {34, "USB_ERROR_4", Recording::Both},
    {35, "USB_ERROR_5", Recording::Both},
    {36, "USB_ERROR_6", Recording::Both},
    {37, "USB_ERROR_7", Recording::Both},
    {38, "USB_ERROR_8", Recording::Both},
    {39, "USB_ERROR_9", Recording::Both},
    {40, "USB_ERROR_10", Recording::Both},
    {41, "USB_ERROR_11", Recording::Both},
    {42, "USB_ERROR_12", Recording::Both},
    {43, "USB_ERROR_13", Recording::Both},
    {44, "USB_ERROR_14", Recording::Both},
    {45, "USB_ERROR_15", Recording::Both},
    {46, "USB_ERROR_16", Recording::Both},
    {47, "USB_ERROR_17", Recording::Both},
    {UsbErrorOther, "USB_OTHER", Recording::Both},
};

const int ErrorCodeCount = sizeof ErrorCodes / sizeof ErrorCodes[0];

static_assert(UsbErrorBase + UsbStatusLast + 1 == UsbErrorOther, "the USB rows end just before USB_OTHER");

const char* errorName(int code) {
    for (const ErrorCodeInfo& info : ErrorCodes)
        if (info.code == code) return info.name;
    return "UNKNOWN";
}

} // namespace zvk
