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

/* Acquisition settings. They keep their values across runs and across close and
 * open. Getters given a null pointer record and return ZVK_ERROR_INVALID_ARGUMENT. */
ZVK_EXPORT int ZVKAPI spectrometer_setScans(int scans); /* scans coadded per file */
ZVK_EXPORT int ZVKAPI spectrometer_getScans(int* scans);
ZVK_EXPORT int ZVKAPI spectrometer_setFiles(int files); /* returns `files`; 0 or less: until stopped */
ZVK_EXPORT int ZVKAPI spectrometer_getFiles(int* files);
ZVK_EXPORT int ZVKAPI spectrometer_setGain(int gain);
ZVK_EXPORT int ZVKAPI spectrometer_getGain(int* gain);
ZVK_EXPORT int ZVKAPI spectrometer_setResolution(int resolution); /* 4, 8 or 16 */
ZVK_EXPORT int ZVKAPI spectrometer_getScanLength(int* length);    /* interferogram points */
ZVK_EXPORT int ZVKAPI spectrometer_setWavelengthLimits(double low, double high); /* cm-1 */
ZVK_EXPORT int ZVKAPI spectrometer_getWavelengthLimits(double* low, double* high);
ZVK_EXPORT int ZVKAPI spectrometer_setApodization(int code);
ZVK_EXPORT int ZVKAPI spectrometer_getApodization(int* code);
ZVK_EXPORT int ZVKAPI spectrometer_setPhaseCorrection(int code);
ZVK_EXPORT int ZVKAPI spectrometer_getPhaseCorrection(int* code);
ZVK_EXPORT int ZVKAPI spectrometer_setZeroFill(int factor);
ZVK_EXPORT int ZVKAPI spectrometer_getZeroFill(int* factor);
ZVK_EXPORT int ZVKAPI spectrometer_setLaserWavelength(double micrometres);
ZVK_EXPORT int ZVKAPI spectrometer_getLaserWavelength(double* micrometres);
ZVK_EXPORT int ZVKAPI spectrometer_setSourcePower(double power);
ZVK_EXPORT int ZVKAPI spectrometer_getSourcePower(double* power);
/* Folder of the log file and of every output file, without a trailing separator. */
ZVK_EXPORT int ZVKAPI spectrometer_setStorageFolder(const wchar_t* folder);
ZVK_EXPORT int ZVKAPI spectrometer_setSimulatorDataFile(const wchar_t* path);
ZVK_EXPORT int ZVKAPI spectrometer_setSimulatorSampleTime(int milliseconds);
/* Title of the chromatogram files: part2, CRLF, part1, CRLF, part3 (123 characters
 * of parts at most). */
ZVK_EXPORT int ZVKAPI spectrometer_setTitle(const char* part1, const char* part2, const char* part3);
ZVK_EXPORT int ZVKAPI spectrometer_setScanCompleteEventHandle(ZvkEventHandle handle);
ZVK_EXPORT int ZVKAPI spectrometer_setCoaddCompleteEventHandle(ZvkEventHandle handle);
ZVK_EXPORT int ZVKAPI spectrometer_setFilesCompleteEventHandle(ZvkEventHandle handle);
ZVK_EXPORT int ZVKAPI spectrometer_setErrorEventHandle(ZvkEventHandle handle);

/* Gram-Schmidt segment: `offset` points after the interferogram's peak, `length`
 * points long. The symmetry stored is always 2 (both sides of the peak averaged);
 * numToCoadd takes 1, 3, 5 or 7. Returns -1 (refused) during a background run. */
ZVK_EXPORT int ZVKAPI spectrometer_setGrammSchmidtOffsetAndLength(int offset, int length, int symmetry,
                                                                  int numToCoadd);

/* Runs. A start while a run is in progress is refused with ZVK_ERROR_START_FAILED.
 * startCoadd runs in the mode the last start function set (both clear after a run
 * that reached its end: plain coadding, no files). */
ZVK_EXPORT int ZVKAPI spectrometer_startCoadd(void);
ZVK_EXPORT int ZVKAPI spectrometer_startCollection(void); /* GC-IR collection */
ZVK_EXPORT int ZVKAPI spectrometer_collectBasisSet(void); /* background: reference and basis */
ZVK_EXPORT int ZVKAPI spectrometer_stop(void);
/* Progress in the current file / run; both return the last recorded error. */
ZVK_EXPORT int ZVKAPI spectrometer_getScanProgress(int* scans);
ZVK_EXPORT int ZVKAPI spectrometer_getFileProgress(int* files);
/* Latest completed file. `points` is the count the host expects (the scan length);
 * ZVK_ERROR_NO_DATA before the run's first file, ZVK_ERROR_DATA_MISMATCH (data
 * zeroed) for another count. getABS with data null returns the point count. */
ZVK_EXPORT int ZVKAPI spectrometer_getIFG(double* data, int* points, double* timestamp);
ZVK_EXPORT int ZVKAPI spectrometer_getABS(double* data, double* firstX, double* lastX, int* points,
                                          double* timestamp, double* grammSchmidtValue);
ZVK_EXPORT int ZVKAPI spectrometer_getGrammSchmidtValue(double* value);
ZVK_EXPORT int ZVKAPI spectrometer_getVoltage(double* value); /* peak-to-peak, volts */

/* Status lines, triggers, diagnostics and pass-through commands. Each returns the
 * instrument's own result code, or ZVK_ERROR_NOT_OPEN without an instrument. Call
 * them between runs: the trigger queries consume the triggers a run waits for. */
ZVK_EXPORT int ZVKAPI spectrometer_sendReady(void);
ZVK_EXPORT int ZVKAPI spectrometer_sendNotReady(void);
ZVK_EXPORT int ZVKAPI spectrometer_setOutputBits(int bits, int mask); /* lines 0..2 */
ZVK_EXPORT int ZVKAPI spectrometer_readStatusBits(int* first, int* second, int* third);
ZVK_EXPORT int ZVKAPI spectrometer_getInjectionStatus(int* injected); /* 0 or 1 */
ZVK_EXPORT int ZVKAPI spectrometer_getPrepStatus(int* prep);          /* 0 or 4 */
ZVK_EXPORT int ZVKAPI spectrometer_execute(const char* command);      /* "kickstart"; others return 0 */
ZVK_EXPORT int ZVKAPI spectrometer_diagnostics(int* laser, int* ir, int* servo); /* retries up to 10 s */
ZVK_EXPORT int ZVKAPI temperature_sendCommand(const char* command);
ZVK_EXPORT int ZVKAPI temperature_readResponse(char* text, int length);
ZVK_EXPORT int ZVKAPI temperature_readAllResponse(char* text, int maxlen, int* datalen);
/* Appends text to the audit trail that the output files carry (until close). */
ZVK_EXPORT int ZVKAPI spectrometer_addTextToAuditTrail(const char* text);

/* Measures the reference laser's wavelength (um) from a reference and a sample
 * interferogram of `count` points (at most 32768) and the true position (cm-1) of
 * an absorption band of the sample. Changes no setting and needs no instrument;
 * the result may be passed to spectrometer_setLaserWavelength. Returns
 * ZVK_ERROR_INVALID_ARGUMENT for a null pointer, another count or a band too close
 * to 100 or 4000 cm-1, ZVK_ERROR_OUT_OF_MEMORY or ZVK_ERROR_TRANSFORM_FAILED,
 * leaving the output as it was. */
ZVK_EXPORT int ZVKAPI spectrometer_wavelengthCalibration(const double* reference, const double* sample, int count,
                                                         double peakWavenumber, double* laserWavelengthOut);

#ifdef __cplusplus
}
#endif

#endif
