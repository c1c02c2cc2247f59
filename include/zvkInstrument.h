/* zvkInstrument: driver library of the GC-IR FTIR spectrometer.
 *
 * Every function returns a ZVK_ERROR_* code (0 on success) unless its comment
 * says otherwise. Wide strings are wchar_t (UTF-16 on Windows, UTF-32 on Linux).
 * An event handle is a Win32 event on Windows; on Linux it is an eventfd
 * descriptor passed as the handle value, and the library "sets" it by writing 1.
 */
#ifndef ZVK_INSTRUMENT_H
#define ZVK_INSTRUMENT_H

#include <wchar.h>

#ifdef _WIN32
#  define ZVKAPI __stdcall
#  ifdef ZVK_BUILDING_DLL
#    define ZVK_EXPORT /* the module definition file exports the decorated names */
#  else
#    define ZVK_EXPORT __declspec(dllimport)
#  endif
#else
#  define ZVKAPI
#  define ZVK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* ZvkEventHandle;

/* DriverStatus */
enum {
    ZVK_STATUS_CLOSED = 1,
    ZVK_STATUS_READY = 4,
    ZVK_STATUS_ACQUIRING = 8,
    ZVK_STATUS_ERROR = 32
};

/* DriverError */
enum {
    ZVK_ERROR_NO_ERROR = 0,
    ZVK_ERROR_NOT_READY = 1,
    ZVK_ERROR_NOT_RUNNING = 2,
    ZVK_ERROR_TOO_FEW_FILES = 3,
    ZVK_ERROR_PATH_NOT_ACCESSIBLE = 7,
    ZVK_ERROR_INVALID_ARGUMENT = 8,
    ZVK_ERROR_OUTPUT_OPEN_FAILED = 9,
    ZVK_ERROR_START_FAILED = 10,
    ZVK_ERROR_FILE_WRITE_FAILED = 11,
    ZVK_ERROR_TRANSFORM_FAILED = 12,
    ZVK_ERROR_INSTRUMENT_ERROR = 13,
    ZVK_ERROR_DATA_MISMATCH = 14,
    ZVK_ERROR_GET_DATA_FAILED = 15,
    ZVK_ERROR_STOPPED = 16,
    ZVK_ERROR_INVALID_RESOLUTION = 17,
    ZVK_ERROR_NO_DATA = 18,
    ZVK_ERROR_NOT_SUPPORTED = 19,
    ZVK_ERROR_NOT_OPEN = 20,
    ZVK_ERROR_FIRMWARE_TOO_OLD = 21,
    ZVK_ERROR_OUT_OF_MEMORY = 23,
    ZVK_ERROR_NO_DATA_REPEATED = 24,
    ZVK_ERROR_INVALID_RESPONSE = 25,
    ZVK_ERROR_BASIS_FAILED = 26,
    ZVK_ERROR_SCAN_TIMEOUT = 29,
    ZVK_ERROR_SERVO_LOCK = 30,
    ZVK_ERROR_USB_FIRST = 31, /* 30 + the USB driver's status 1..17 */
    ZVK_ERROR_USB_OTHER = 48  /* any other USB driver failure */
};

/* Instrument and driver state */
ZVK_EXPORT int ZVKAPI spectrometer_open(int id); /* 0 = USB instrument, 1 = simulator */
ZVK_EXPORT int ZVKAPI spectrometer_close(void);  /* returns 1 */
ZVK_EXPORT int ZVKAPI spectrometer_initialize(void);
ZVK_EXPORT int ZVKAPI spectrometer_getStatus(int* status);
ZVK_EXPORT int ZVKAPI spectrometer_getLastError(int* error);
ZVK_EXPORT int ZVKAPI spectrometer_getDLLVersion(int* version);
ZVK_EXPORT int ZVKAPI spectrometer_getFirmwareVersion(int* version);

#ifdef __cplusplus
}
#endif

#endif
