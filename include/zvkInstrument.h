/**
 * @file zvkInstrument.h
 * @brief The flat C interface of the zvkInstrument driver: 59 exported functions.
 *
 * Every function returns a ::ZVK_ERROR_NO_ERROR (0) or another `ZVK_ERROR_*`
 * code unless its description says otherwise (see @ref errors). Wide strings
 * are `wchar_t` (UTF-16 on Windows, UTF-32 on Linux, stored as UTF-8 on disk).
 * An event handle is a Win32 event on Windows; on Linux it is an `eventfd`
 * descriptor passed as the handle value, and the library "sets" it by writing 1.
 *
 * Threads: any export may be called from any host thread, also while a run goes
 * on, except where its description says otherwise. spectrometer_open() and
 * spectrometer_close() are the exception for all of them: the host serializes
 * open and close with every other call.
 */
#ifndef ZVK_INSTRUMENT_H
#define ZVK_INSTRUMENT_H

#include <wchar.h>

/** @cond INTERNAL */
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
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup codes Status values and error codes
 * @brief What spectrometer_getStatus() reports and what every export returns.
 * @{
 */

/**
 * @brief A host-owned event: a Win32 event handle, or on Linux an `eventfd`
 * descriptor cast to a pointer (`(void*)(intptr_t)fd`). Null means no event.
 *
 * The library only ever sets an event (on Linux it writes 1 to the descriptor);
 * it never creates, resets, duplicates or closes one.
 */
typedef void* ZvkEventHandle;

/** @brief Driver status, as spectrometer_getStatus() writes it. No other value occurs. */
enum {
    ZVK_STATUS_CLOSED = 1,    /**< No instrument open: at load, after close, and during an open. */
    ZVK_STATUS_READY = 4,     /**< Open, no run going on; also after every run, whatever its outcome. */
    ZVK_STATUS_ACQUIRING = 8, /**< A run is going on. */
    ZVK_STATUS_ERROR = 32     /**< An error was recorded (see spectrometer_getLastError()); also
                                   after a clearing call that recorded 0. */
};

/**
 * @brief Result codes. 0 is success; the full table with where each code comes
 * from and whether it is recorded as the last error is on the page @ref errors.
 * Codes 4, 5, 6, 22, 27 and 28 are not used.
 */
enum {
    ZVK_ERROR_NO_ERROR = 0,              /**< Success. */
    ZVK_ERROR_NOT_READY = 1,             /**< The instrument answered "not ready". */
    ZVK_ERROR_NOT_RUNNING = 2,           /**< No run to stop, or no instrument open to fetch from. */
    ZVK_ERROR_TOO_FEW_FILES = 3,         /**< A background run needs at least 2 files. */
    ZVK_ERROR_PATH_NOT_ACCESSIBLE = 7,   /**< Folder or file missing or without the needed access. */
    ZVK_ERROR_INVALID_ARGUMENT = 8,      /**< A null pointer, a bad id or a text too long. */
    ZVK_ERROR_OUTPUT_OPEN_FAILED = 9,    /**< An output file of the run could not be opened. */
    ZVK_ERROR_START_FAILED = 10,         /**< The run could not start. */
    ZVK_ERROR_FILE_WRITE_FAILED = 11,    /**< Writing an output file failed during a run. */
    ZVK_ERROR_TRANSFORM_FAILED = 12,     /**< The transform library failed or could not be loaded. */
    ZVK_ERROR_INSTRUMENT_ERROR = 13,     /**< The instrument answered with an error. */
    ZVK_ERROR_DATA_MISMATCH = 14,        /**< The host's point count differs from the file's. */
    ZVK_ERROR_GET_DATA_FAILED = 15,      /**< Fetching a scan from the instrument failed. */
    ZVK_ERROR_STOPPED = 16,              /**< The run was stopped (by the host or the GC stop line). */
    ZVK_ERROR_INVALID_RESOLUTION = 17,   /**< A resolution other than 4, 8 or 16. */
    ZVK_ERROR_NO_DATA = 18,              /**< No file has completed yet in this run. */
    ZVK_ERROR_NOT_SUPPORTED = 19,        /**< Not available on the simulator. */
    ZVK_ERROR_NOT_OPEN = 20,             /**< No instrument is open. */
    ZVK_ERROR_FIRMWARE_TOO_OLD = 21,     /**< Instrument firmware below 3.01 (0x301). */
    ZVK_ERROR_OUT_OF_MEMORY = 23,        /**< Memory could not be allocated. */
    ZVK_ERROR_NO_DATA_REPEATED = 24,     /**< Four fetches in a row brought no data. */
    ZVK_ERROR_INVALID_RESPONSE = 25,     /**< The instrument's answer was not one expected. */
    ZVK_ERROR_BASIS_FAILED = 26,         /**< The Gram-Schmidt basis or chromatogram failed. */
    ZVK_ERROR_SCAN_TIMEOUT = 29,         /**< No scan for more than 30 s. */
    ZVK_ERROR_SERVO_LOCK = 30,           /**< The instrument reported a servo lock fault. */
    ZVK_ERROR_USB_FIRST = 31,            /**< 31 to 47: 30 + the USB driver's status 1..17
                                              (32: no device found). */
    ZVK_ERROR_USB_OTHER = 48             /**< Any other USB driver failure. */
};

/** @} */

/**
 * @defgroup lifecycle Opening, closing, status and versions
 * @brief The instrument's lifetime and the driver's state.
 *
 * Settings, the storage folder, the title and the event handles are kept by the
 * library across close and open; only the audit trail is cleared by a close.
 * @{
 */

/**
 * @brief Opens the real instrument over USB or the simulator.
 *
 * Clears the last error, closes an instrument that is open (stopping its run),
 * asks the new instrument for its firmware version and, for the real instrument,
 * checks it and kick-starts the instrument. On success the status is
 * ::ZVK_STATUS_READY.
 *
 * Not to be called concurrently with any other export: the host serializes
 * open and close with every other call.
 *
 * @param id 0 for the USB instrument, 1 for the simulator (which plays back
 *           the file of spectrometer_setSimulatorDataFile()).
 * @retval ZVK_ERROR_NO_ERROR the instrument is open.
 * @retval ZVK_ERROR_INVALID_ARGUMENT another id; recorded.
 * @retval ZVK_ERROR_FIRMWARE_TOO_OLD firmware below 0x301; not recorded, the status stays
 *         ::ZVK_STATUS_CLOSED.
 * @retval 31..48 the version query failed over USB (32: no device); recorded. Other
 *         codes of the version query (1, 13, 25) are recorded alike.
 */
ZVK_EXPORT int ZVKAPI spectrometer_open(int id);
/**
 * @brief Stops a run, closes the instrument and clears the audit trail.
 *
 * A run going on is stopped as by spectrometer_stop() (close returns within about
 * 5 s even when the instrument hangs in a call). The status becomes
 * ::ZVK_STATUS_CLOSED. Not to be called concurrently with any other export: the
 * host serializes open and close with every other call. Call it before unloading
 * the library.
 *
 * @return 1, always (not an error code).
 */
ZVK_EXPORT int ZVKAPI spectrometer_close(void);
/**
 * @brief Clears the last error.
 *
 * Records 0 as the last error; like every recording call it leaves the status at
 * ::ZVK_STATUS_ERROR. Nothing else happens.
 *
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_initialize(void);
/**
 * @brief Reads the driver status.
 * @param[out] status one of the `ZVK_STATUS_*` values.
 * @retval ZVK_ERROR_NO_ERROR written.
 * @retval ZVK_ERROR_INVALID_ARGUMENT null pointer; recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getStatus(int* status);
/**
 * @brief Reads the last recorded error without clearing it.
 *
 * The last error changes only when a call records another code (see @ref errors);
 * spectrometer_open(), spectrometer_initialize() and every start record 0 first.
 *
 * @param[out] error the last recorded `ZVK_ERROR_*` code.
 * @retval ZVK_ERROR_NO_ERROR written.
 * @retval ZVK_ERROR_INVALID_ARGUMENT null pointer; not recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getLastError(int* error);
/**
 * @brief Reads the library's version as a number: 90314 for 9.3.14.
 * @param[out] version major * 10000 + minor * 100 + patch.
 * @retval ZVK_ERROR_NO_ERROR written.
 * @retval ZVK_ERROR_INVALID_ARGUMENT null pointer; recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getDLLVersion(int* version);
/**
 * @brief Asks the open instrument for its firmware version (the simulator
 * reports 0x310).
 *
 * Call it between runs: it uses the instrument link the run uses.
 *
 * @param[out] version the version, for example 0x301 for 3.01; written on success only.
 * @retval ZVK_ERROR_NO_ERROR written.
 * @retval ZVK_ERROR_NOT_OPEN no instrument open; not recorded.
 * @retval ZVK_ERROR_INVALID_ARGUMENT null pointer; recorded.
 * @retval other the instrument's code (1, 13, 25, 31..48); not recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getFirmwareVersion(int* version);

/** @} */

/**
 * @defgroup settings Acquisition settings
 * @brief Values the runs use.
 *
 * They start at the values given below when the library loads and keep what the
 * host last set, across runs and across close and open. Setters store any value
 * unless their description says otherwise; nothing here is recorded except where
 * said. Getters given a null pointer record and return
 * ::ZVK_ERROR_INVALID_ARGUMENT. Setters of values the run reads may be called
 * during a run: scans and files count from the next run, the transform settings
 * (zero fill, apodization, phase correction, laser wavelength, limits) from the
 * next completed file, the folder, title and events at once.
 * @{
 */

/**
 * @brief Sets the number of scans coadded into one file (initially 16); from the next run.
 * @param scans scans per file.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setScans(int scans);
/**
 * @brief Reads the scans per file.
 * @param[out] scans the value last set.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getScans(int* scans);
/**
 * @brief Sets the number of files per run (initially 1); from the next run.
 * @param files files per run; 0 or less: the run goes on until spectrometer_stop().
 *              A background run needs at least 2.
 * @return `files`, the value given (not an error code).
 */
ZVK_EXPORT int ZVKAPI spectrometer_setFiles(int files);
/**
 * @brief Reads the files per run.
 * @param[out] files the value last set.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getFiles(int* files);
/**
 * @brief Sends the detector gain to the instrument (initially 4).
 *
 * The value goes to the instrument as given (the simulator accepts any) and is
 * stored whatever the instrument answers. Call it between runs.
 *
 * @param gain the instrument's gain step.
 * @retval ZVK_ERROR_NO_ERROR sent and stored.
 * @retval ZVK_ERROR_NOT_OPEN no instrument open; nothing stored; not recorded.
 * @retval other the instrument's code (13, 25, 31..48), the value stored all the same; not recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setGain(int gain);
/**
 * @brief Reads the gain last stored by spectrometer_setGain().
 * @param[out] gain the gain.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getGain(int* gain);
/**
 * @brief Sends the spectral resolution to the instrument (initially 8).
 *
 * The value is stored whatever the instrument answers, and the scan length reads
 * -4 until the next run has fetched its first scan. There is no getter. Call it
 * between runs.
 *
 * @param resolution 4, 8 or 16 (cm-1): 16 gives the shortest interferograms.
 * @retval ZVK_ERROR_NO_ERROR sent and stored.
 * @retval ZVK_ERROR_INVALID_RESOLUTION another value; nothing changes; recorded.
 * @retval ZVK_ERROR_NOT_OPEN no instrument open; nothing changes; not recorded.
 * @retval other the instrument's code (13, 25, 31..48), the value stored all the same; not recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setResolution(int resolution);
/**
 * @brief Reads the number of interferogram points of the current resolution.
 *
 * It is known once a run has fetched its first scan; before that (after load and
 * after spectrometer_setResolution()) it reads -4. This is the `points` value that
 * spectrometer_getIFG() expects.
 *
 * @param[out] length interferogram points.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getScanLength(int* length);
/**
 * @brief Sets the spectral range of the absorbance spectra (initially 500 to 4000 cm-1).
 *
 * Stored unchecked; the transform is asked for this range from the next completed
 * file on, and reports the range it delivers through spectrometer_getABS().
 *
 * @param low low end, cm-1 (below `high`).
 * @param high high end, cm-1.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setWavelengthLimits(double low, double high); /* cm-1 */
/**
 * @brief Reads the spectral range last set.
 * @param[out] low low end, cm-1.
 * @param[out] high high end, cm-1.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) when either is null.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getWavelengthLimits(double* low, double* high);
/**
 * @brief Sets the apodization (window) of the transform (initially 0).
 *
 * Stored unchecked; a code the transform does not know makes each following file
 * fail with ::ZVK_ERROR_TRANSFORM_FAILED.
 *
 * @param code 0 Happ-Genzel, 1 boxcar (none), 2 triangular, 3 three-term
 *             Blackman-Harris, 4 four-term Blackman-Harris, 5 Norton-Beer weak,
 *             6 Norton-Beer medium, 7 Norton-Beer strong.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setApodization(int code);
/**
 * @brief Reads the apodization code.
 * @param[out] code the code last set (see spectrometer_setApodization()).
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getApodization(int* code);
/**
 * @brief Sets the phase correction of the transform (initially 0).
 *
 * Stored unchecked; a code the transform does not know makes each following file
 * fail with ::ZVK_ERROR_TRANSFORM_FAILED.
 *
 * @param code 0 Mertz, 1 magnitude (power) spectrum, 2 real part without correction
 *             (for diagnostics).
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setPhaseCorrection(int code);
/**
 * @brief Reads the phase-correction code.
 * @param[out] code the code last set (see spectrometer_setPhaseCorrection()).
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getPhaseCorrection(int* code);
/**
 * @brief Sets the zero-fill factor of the transform (initially 1).
 *
 * The transform's size is the factor times the next power of two of the point
 * count, so each factor of 2 doubles the points of the spectrum. Stored unchecked;
 * a factor the transform does not take makes each following file fail with
 * ::ZVK_ERROR_TRANSFORM_FAILED.
 *
 * @param factor 0 or 1 (no zero fill), 2, 4, 8 or 16.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setZeroFill(int factor);
/**
 * @brief Reads the zero-fill factor.
 * @param[out] factor the factor last set.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getZeroFill(int* factor);
/**
 * @brief Sets the reference laser's wavelength, on which the wavenumber axis rests
 * (initially 0.63299 um, a helium-neon laser).
 *
 * Stored unchecked; spectrometer_wavelengthCalibration() measures it.
 *
 * @param micrometres the laser wavelength, um.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setLaserWavelength(double micrometres);
/**
 * @brief Reads the reference laser's wavelength.
 * @param[out] micrometres the wavelength last set, um.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getLaserWavelength(double* micrometres);
/**
 * @brief Stores the IR source power (initially 0). Only reported back; the driver
 * does not use it.
 * @param power any value.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setSourcePower(double power);
/**
 * @brief Reads the source power last stored.
 * @param[out] power the value.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getSourcePower(double* power);
/**
 * @brief Sets the folder of the log file "zvkDLL.log" and of every output file.
 *
 * The folder must exist with read and write access. On success the log file is
 * started empty there at once; the run's files go there from the next start on
 * (see @ref run). A refused folder changes nothing. Background and collection runs
 * are refused while no folder is set.
 *
 * @param folder the folder, without a trailing separator, at most 504 characters.
 * @retval ZVK_ERROR_NO_ERROR set.
 * @retval ZVK_ERROR_INVALID_ARGUMENT null or too long; recorded.
 * @retval ZVK_ERROR_PATH_NOT_ACCESSIBLE not a folder, missing, or without read and
 *         write access; recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setStorageFolder(const wchar_t* folder);
/**
 * @brief Sets the data file the simulator plays back.
 *
 * The file is a multi-spectrum interferogram SPC file as a run writes it
 * ("BasisSet.spc", "irdata_ifg.spc") or as `gcir_generate` makes one. It must
 * hold a scan the simulator can read. An open simulator switches to it and
 * restarts at its first scan; the path is not kept, so after the next
 * spectrometer_open() set it again. A real instrument ignores it.
 *
 * @param path the file, fewer than 260 characters.
 * @retval ZVK_ERROR_NO_ERROR accepted.
 * @retval ZVK_ERROR_PATH_NOT_ACCESSIBLE null, missing, a folder, not readable, or no
 *         readable first scan; recorded.
 * @retval ZVK_ERROR_INVALID_ARGUMENT 260 characters or more; recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setSimulatorDataFile(const wchar_t* path);
/**
 * @brief Sets the simulator's time per scan (initially 250 ms).
 *
 * Only an open simulator takes it (and the next spectrometer_open() starts again
 * at 250 ms); otherwise nothing happens.
 *
 * @param milliseconds time from one scan to the next.
 * @return ::ZVK_ERROR_NO_ERROR, always.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setSimulatorSampleTime(int milliseconds);
/**
 * @brief Sets the title of the final chromatogram files: part2, CRLF, part1, CRLF,
 * part3.
 *
 * Used at the end of the next collection run.
 *
 * @param part1 second line.
 * @param part2 first line.
 * @param part3 third line.
 * @retval ZVK_ERROR_NO_ERROR set.
 * @retval ZVK_ERROR_INVALID_ARGUMENT a null part, or 124 characters or more in all;
 *         the title is unchanged; not recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setTitle(const char* part1, const char* part2, const char* part3);

/** @} */

/**
 * @addtogroup runs
 * @{
 */

/**
 * @brief Registers the event set after every scan coadded (null: none).
 * @param handle a ::ZvkEventHandle, owned by the host.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setScanCompleteEventHandle(ZvkEventHandle handle);
/**
 * @brief Registers the event set after every completed file, once its results can
 * be fetched (null: none).
 * @param handle a ::ZvkEventHandle, owned by the host.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setCoaddCompleteEventHandle(ZvkEventHandle handle);
/**
 * @brief Registers the event set when a run has made all its files and written
 * its end-of-run files (null: none).
 * @param handle a ::ZvkEventHandle, owned by the host.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setFilesCompleteEventHandle(ZvkEventHandle handle);
/**
 * @brief Registers the event set when a run fails or is stopped, and when an
 * output file cannot be written (null: none).
 * @param handle a ::ZvkEventHandle, owned by the host.
 * @return ::ZVK_ERROR_NO_ERROR.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setErrorEventHandle(ZvkEventHandle handle);

/** @} */

/**
 * @addtogroup settings
 * @{
 */

/**
 * @brief Sets the interferogram segment of the Gram-Schmidt chromatogram
 * (initially offset 60, length 100, numToCoadd 5).
 *
 * The segment begins `offset` points after the interferogram's peak and is
 * `length` points long; it must lie inside the interferogram. Both sides of the
 * peak are always averaged (the stored symmetry is 2). Takes effect at the next
 * background run.
 *
 * @param offset points after the peak.
 * @param length points in the segment.
 * @param symmetry only traced: the symmetry used is always 2.
 * @param numToCoadd 1, 3, 5 or 7; another value keeps the previous one.
 * @retval ZVK_ERROR_NO_ERROR set.
 * @retval -1 refused while a background run goes on; nothing changes; not recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setGrammSchmidtOffsetAndLength(int offset, int length, int symmetry,
                                                                  int numToCoadd);

/** @} */

/**
 * @defgroup runs Runs
 * @brief Starting and stopping runs, their progress and events; see @ref run.
 *
 * A start while a run (or a worker that a stop gave up on) has not ended is
 * refused with ::ZVK_ERROR_START_FAILED, not recorded, and changes nothing.
 * Each start records 0 first, so spectrometer_getLastError() tells the run's own
 * errors.
 * @{
 */

/**
 * @brief Starts a run in the mode the last start function set: plain coadding
 * after open and after every run that reached its end.
 *
 * A plain coadding run writes no file; spectrometer_getIFG() fetches each file's
 * interferogram. The status is ::ZVK_STATUS_ACQUIRING once the worker has taken
 * the run.
 *
 * @retval ZVK_ERROR_NO_ERROR the run has started.
 * @retval ZVK_ERROR_START_FAILED no instrument open, or the worker could not start;
 *         recorded. A run still going on; not recorded.
 * @retval ZVK_ERROR_OUTPUT_OPEN_FAILED an output file of the run cannot be opened, or
 *         no storage folder is set for a background or collection run; recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_startCoadd(void);
/**
 * @brief Starts a GC-IR collection run.
 *
 * Each file gives an absorbance spectrum against the reference of the last
 * background run and a Gram-Schmidt value, and is written to "irdata_ifg.spc" and
 * "irdata.spc"; the chromatogram goes to "irdata.cgm" and "raw.cgm" (see @ref run).
 *
 * @return as spectrometer_startCoadd().
 */
ZVK_EXPORT int ZVKAPI spectrometer_startCollection(void);
/**
 * @brief Starts a background run: the reference spectrum and the Gram-Schmidt basis.
 *
 * Discards the previous basis and chromatogram and the background sum. Every
 * file's interferogram goes to "BasisSet.spc" and into the basis; the end of the
 * run writes the reference single beam "irref.spc". While it goes on,
 * spectrometer_setGrammSchmidtOffsetAndLength() is refused.
 *
 * @retval ZVK_ERROR_TOO_FEW_FILES files is 1 or less; nothing changes; recorded.
 * @retval other as spectrometer_startCoadd().
 */
ZVK_EXPORT int ZVKAPI spectrometer_collectBasisSet(void);
/**
 * @brief Stops the run and waits for its end (from any host thread).
 *
 * The worker ends the run at its next scan: the run records
 * ::ZVK_ERROR_STOPPED, writes its end-of-run files, closes its files and sets the
 * error event. Stop returns once that is done, or after about 5 s when the
 * instrument hangs in a call: the worker then leaves everything alone and ends
 * when the call returns, and starts are refused until then.
 *
 * @retval ZVK_ERROR_NO_ERROR stopped, or the run had already ended.
 * @retval ZVK_ERROR_NOT_RUNNING no run was started since the instrument was opened;
 *         recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_stop(void);
/**
 * @brief Reads the scans coadded so far in the current file.
 * @param[out] scans 0 to the scans per file.
 * @return the last recorded error (0 while none is), or ::ZVK_ERROR_INVALID_ARGUMENT
 *         (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getScanProgress(int* scans);
/**
 * @brief Reads the files completed so far in the current (or last) run.
 * @param[out] files completed files.
 * @return the last recorded error (0 while none is), or ::ZVK_ERROR_INVALID_ARGUMENT
 *         (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getFileProgress(int* files);

/** @} */

/**
 * @defgroup data Results of the latest file
 * @brief What the host fetches after the coadd event.
 *
 * The results stay until the next start or close. The copies are taken under a
 * lock, so a copy never holds half of one file and half of the next; call these
 * from any host thread, also during a run.
 * @{
 */

/**
 * @brief Copies the latest completed file's coadded interferogram.
 *
 * @param[out] data room for `*points` values.
 * @param[in] points the count the host expects: spectrometer_getScanLength(). Not
 *            written back.
 * @param[out] timestamp time of the file's first scan, local time in milliseconds.
 * @retval ZVK_ERROR_NO_ERROR copied.
 * @retval ZVK_ERROR_NO_DATA no file completed yet in this run; nothing written; not recorded.
 * @retval ZVK_ERROR_DATA_MISMATCH `*points` differs from the file's count; the first
 *         `*points` values of `data` are zeroed; not recorded.
 * @retval ZVK_ERROR_NOT_RUNNING nothing opened yet, or closed after a run; recorded.
 * @retval ZVK_ERROR_INVALID_ARGUMENT a null pointer; recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getIFG(double* data, int* points, double* timestamp);
/**
 * @brief Copies the latest completed file's absorbance spectrum, or with `data`
 * null asks for its point count.
 *
 * Only collection runs make absorbance spectra. Each data request counts as one
 * retrieval in the run's trace.
 *
 * Point-count query (`data` null): writes the count to `*points` (0 first) and
 * returns 0, or ::ZVK_ERROR_NOT_RUNNING (not recorded) while no file of the run
 * is ready; only `points` is used. A null `points` records
 * ::ZVK_ERROR_INVALID_ARGUMENT.
 *
 * @param[out] data room for `*points` values, or null for the point-count query.
 * @param[out] firstX wavenumber of the first value, cm-1.
 * @param[out] lastX wavenumber of the last value, cm-1 (evenly spaced in between).
 * @param[in,out] points the count the host expects (in); the count (out, query only).
 * @param[out] timestamp time of the file's first scan, local time in milliseconds.
 * @param[out] grammSchmidtValue the file's Gram-Schmidt value.
 * @retval ZVK_ERROR_NO_ERROR copied.
 * @retval ZVK_ERROR_NO_DATA no file completed yet in this run; not recorded.
 * @retval ZVK_ERROR_DATA_MISMATCH `*points` differs from the spectrum's count (also
 *         after a run that made no spectrum); `data` zeroed; not recorded.
 * @retval ZVK_ERROR_NOT_RUNNING nothing opened yet, or closed after a run; not recorded.
 * @retval ZVK_ERROR_INVALID_ARGUMENT a null pointer; recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getABS(double* data, double* firstX, double* lastX, int* points,
                                          double* timestamp, double* grammSchmidtValue);
/**
 * @brief Reads the Gram-Schmidt value of the latest completed file of a collection
 * run (kept across runs; 0 at load).
 * @param[out] value the value.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getGrammSchmidtValue(double* value);
/**
 * @brief Reads the peak-to-peak amplitude of the latest completed file's
 * interferogram, in volts (every kind of run; 0 at load).
 * @param[out] value volts.
 * @return ::ZVK_ERROR_NO_ERROR, or ::ZVK_ERROR_INVALID_ARGUMENT (recorded) for a null pointer.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getVoltage(double* value);

/** @} */

/**
 * @defgroup passthrough Status lines, triggers, diagnostics and pass-through
 * @brief Thin calls to the instrument's other functions.
 *
 * Each returns the instrument's own result: 0, ::ZVK_ERROR_NOT_READY,
 * ::ZVK_ERROR_INSTRUMENT_ERROR, ::ZVK_ERROR_INVALID_RESPONSE or a USB code 31 to
 * 48, not recorded; ::ZVK_ERROR_NOT_OPEN (not recorded) without an instrument; a
 * null output pointer records ::ZVK_ERROR_INVALID_ARGUMENT. Call them between runs:
 * they use the link the run uses, and the trigger queries consume the triggers a
 * run waits for. On the simulator the status lines, triggers and kick-start
 * succeed without effect.
 * @{
 */

/**
 * @brief Tells the gas chromatograph that the spectrometer is ready.
 * @return the instrument's code.
 */
ZVK_EXPORT int ZVKAPI spectrometer_sendReady(void);
/**
 * @brief Tells the gas chromatograph that the spectrometer is not ready.
 * @return the instrument's code.
 */
ZVK_EXPORT int ZVKAPI spectrometer_sendNotReady(void);
/**
 * @brief Sets output lines: each line selected in `mask` takes the level of the
 * same bit of `bits`; the others keep theirs.
 *
 * The simulator does not answer this request: without a USB device it fails with
 * a USB code.
 *
 * @param bits levels, bits 0 to 2.
 * @param mask lines to set, bits 0 to 2.
 * @return the instrument's code.
 */
ZVK_EXPORT int ZVKAPI spectrometer_setOutputBits(int bits, int mask); /* lines 0..2 */
/**
 * @brief Reads the status lines as three 3-bit groups.
 * @param[out] first 0 to 7.
 * @param[out] second 0 to 7.
 * @param[out] third 0 to 7.
 * @return the instrument's code.
 */
ZVK_EXPORT int ZVKAPI spectrometer_readStatusBits(int* first, int* second, int* third);
/**
 * @brief Asks whether the chromatograph has signalled an injection since the last
 * query, and clears the trigger.
 *
 * Each trigger is reported once. The simulator always reports an injection,
 * after one scan period.
 *
 * @param[out] injected 1 injected, 0 not; written on success only.
 * @return the instrument's code.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getInjectionStatus(int* injected); /* 0 or 1 */
/**
 * @brief Asks whether the chromatograph's prep trigger has fired since the last
 * query, and clears it (the simulator never reports one).
 * @param[out] prep 4 fired, 0 not; written on success only.
 * @return the instrument's code.
 */
ZVK_EXPORT int ZVKAPI spectrometer_getPrepStatus(int* prep); /* 0 or 4 */
/**
 * @brief Runs an instrument command: only "kickstart" (any letter case) restarts
 * the instrument's scanning; it waits up to about 3 s for the acknowledgement.
 * @param command the command.
 * @retval ZVK_ERROR_NO_ERROR done, and for any other command (which does nothing,
 *         also without an instrument).
 * @retval ZVK_ERROR_INSTRUMENT_ERROR not acknowledged; not recorded.
 * @retval ZVK_ERROR_INVALID_ARGUMENT null; recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_execute(const char* command); /* "kickstart"; others return 0 */
/**
 * @brief Runs the instrument's self-test, retrying until it has a result.
 *
 * The instrument answers "not ready" until its self-test is done; the call retries
 * every 30 ms for up to 10 s. The simulator does not answer this request: without
 * a USB device it fails with a USB code after 10 s.
 *
 * @param[out] laser 1 laser signal present, 0 not.
 * @param[out] ir 1 IR signal present, 0 not.
 * @param[out] servo 1 servo locked, 0 not.
 * @retval ZVK_ERROR_NO_ERROR written.
 * @retval other the last failure after 10 s (1, 13, 25, 31..48); recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_diagnostics(int* laser, int* ir, int* servo); /* retries up to 10 s */
/**
 * @brief Sends a command to the temperature controller attached to the instrument.
 * @param command the controller's command text.
 * @return the instrument's code; ::ZVK_ERROR_NOT_SUPPORTED on the simulator.
 */
ZVK_EXPORT int ZVKAPI temperature_sendCommand(const char* command);
/**
 * @brief Reads the temperature controller's short reply.
 * @param[out] text the reply, always terminated within `length` bytes.
 * @param length bytes at `text`, at least 1.
 * @return the instrument's code; ::ZVK_ERROR_NOT_SUPPORTED on the simulator;
 *         ::ZVK_ERROR_INVALID_ARGUMENT (not recorded) for a `length` below 1.
 */
ZVK_EXPORT int ZVKAPI temperature_readResponse(char* text, int length);
/**
 * @brief Reads all the temperature controller's pending output.
 *
 * The simulator does not answer this request: without a USB device it fails with
 * a USB code.
 *
 * @param[out] text the output, always terminated within `maxlen` bytes (a longer
 *             output is cut).
 * @param maxlen bytes at `text`, at least 1.
 * @param[out] datalen characters written, without the terminator.
 * @return the instrument's code; ::ZVK_ERROR_NO_DATA when there is no output;
 *         ::ZVK_ERROR_NOT_RUNNING when the reply is not the controller's;
 *         ::ZVK_ERROR_INVALID_ARGUMENT (not recorded) for a `maxlen` below 1.
 */
ZVK_EXPORT int ZVKAPI temperature_readAllResponse(char* text, int maxlen, int* datalen);

/** @} */

/**
 * @addtogroup runs
 * @{
 */

/**
 * @brief Appends text to the audit trail that the run's files carry.
 *
 * Pieces are joined as given (the host adds its own line breaks). The trail goes
 * into the chromatogram and multi-spectrum files of every run until
 * spectrometer_close() clears it. Needs no instrument; may be called from any
 * host thread during a run.
 *
 * @param text the text to append.
 * @retval ZVK_ERROR_NO_ERROR appended.
 * @retval ZVK_ERROR_INVALID_ARGUMENT null; not recorded.
 * @retval ZVK_ERROR_OUT_OF_MEMORY the longer trail cannot be allocated; the trail is
 *         unchanged; not recorded.
 */
ZVK_EXPORT int ZVKAPI spectrometer_addTextToAuditTrail(const char* text);

/** @} */

/**
 * @defgroup calibration Laser calibration
 * @brief Measuring the reference laser's wavelength.
 * @{
 */

/**
 * @brief Measures the reference laser's wavelength from a reference and a sample
 * interferogram and the true position of one absorption band of the sample.
 *
 * Changes no setting and needs no instrument; may be called during a run. Pass
 * the result to spectrometer_setLaserWavelength(). Choose a band where the single
 * beam is smooth (about 1200 to 3500 cm-1) and use coadded scans: near the
 * detector's cut-off and with noisy single scans the band's observed position
 * moves by tens of ppm. A copy of the absorbance goes to
 * "c:/junk/wavelength_cal_abs_06329.spc" on Windows and to
 * `~/junk/wavelength_cal_abs_06329.spc` on Linux, only where that folder exists.
 * Nothing is recorded.
 *
 * @param reference the reference interferogram, `count` values.
 * @param sample the sample interferogram, `count` values.
 * @param count points of each, at most 32768.
 * @param peakWavenumber the band's true position, cm-1.
 * @param[out] laserWavelengthOut the measured wavelength, um; written on success only.
 * @retval ZVK_ERROR_NO_ERROR measured.
 * @retval ZVK_ERROR_INVALID_ARGUMENT a null pointer, another count, or a band too
 *         close to 100 or 4000 cm-1.
 * @retval ZVK_ERROR_OUT_OF_MEMORY a work buffer cannot be allocated.
 * @retval ZVK_ERROR_TRANSFORM_FAILED a transform failed.
 */
ZVK_EXPORT int ZVKAPI spectrometer_wavelengthCalibration(const double* reference, const double* sample, int count,
                                                         double peakWavenumber, double* laserWavelengthOut);

/** @} */

#ifdef __cplusplus
}
#endif

#endif
