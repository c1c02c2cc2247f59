// Status values and result codes shared by every subsystem.
#pragma once

namespace zvk {

// Status values are separate bits: 1, 4, 8 and 32.
enum DriverStatus : int { Closed = 1, Ready = 4, Acquiring = 8, Error = 32 };

// Numbers have gaps and are pinned to the exported header by static_asserts, so renumbering or
// adding a code needs a matching exported value or the build stops.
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
    UsbErrorFirst = 31,
    UsbErrorOther = 48,
};

} // namespace zvk
