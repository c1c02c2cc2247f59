// The exported interface: each export finds the module's one driver and calls it.
#include "driver/driver_state.h"
#include "zvkInstrument.h"

using zvk::driver;

// The codes hosts see are the ones the driver uses.
#define ZVK_SAME_CODE(ours, exported)                                                                                  \
    static_assert(static_cast<int>(zvk::ours) == static_cast<int>(exported), #ours " differs from " #exported)
// Same checks as in driver_state.cpp. Each status and error value needs its own line here to be
// pinned, so a value added to the enums needs a new line.
ZVK_SAME_CODE(Closed, ZVK_STATUS_CLOSED);
ZVK_SAME_CODE(Ready, ZVK_STATUS_READY);
ZVK_SAME_CODE(Acquiring, ZVK_STATUS_ACQUIRING);
ZVK_SAME_CODE(Error, ZVK_STATUS_ERROR);
ZVK_SAME_CODE(NoError, ZVK_ERROR_NO_ERROR);
ZVK_SAME_CODE(NotReady, ZVK_ERROR_NOT_READY);
ZVK_SAME_CODE(NotRunning, ZVK_ERROR_NOT_RUNNING);
ZVK_SAME_CODE(TooFewFiles, ZVK_ERROR_TOO_FEW_FILES);
ZVK_SAME_CODE(PathNotAccessible, ZVK_ERROR_PATH_NOT_ACCESSIBLE);
ZVK_SAME_CODE(InvalidArgument, ZVK_ERROR_INVALID_ARGUMENT);
ZVK_SAME_CODE(OutputOpenFailed, ZVK_ERROR_OUTPUT_OPEN_FAILED);
ZVK_SAME_CODE(StartFailed, ZVK_ERROR_START_FAILED);
ZVK_SAME_CODE(FileWriteFailed, ZVK_ERROR_FILE_WRITE_FAILED);
ZVK_SAME_CODE(TransformFailed, ZVK_ERROR_TRANSFORM_FAILED);
ZVK_SAME_CODE(InstrumentError, ZVK_ERROR_INSTRUMENT_ERROR);
ZVK_SAME_CODE(DataMismatch, ZVK_ERROR_DATA_MISMATCH);
ZVK_SAME_CODE(GetDataFailed, ZVK_ERROR_GET_DATA_FAILED);
ZVK_SAME_CODE(Stopped, ZVK_ERROR_STOPPED);
ZVK_SAME_CODE(InvalidResolution, ZVK_ERROR_INVALID_RESOLUTION);
ZVK_SAME_CODE(NoData, ZVK_ERROR_NO_DATA);
ZVK_SAME_CODE(NotSupported, ZVK_ERROR_NOT_SUPPORTED);
ZVK_SAME_CODE(NotOpen, ZVK_ERROR_NOT_OPEN);
ZVK_SAME_CODE(FirmwareTooOld, ZVK_ERROR_FIRMWARE_TOO_OLD);
ZVK_SAME_CODE(OutOfMemory, ZVK_ERROR_OUT_OF_MEMORY);
ZVK_SAME_CODE(NoDataRepeated, ZVK_ERROR_NO_DATA_REPEATED);
ZVK_SAME_CODE(InvalidResponse, ZVK_ERROR_INVALID_RESPONSE);
ZVK_SAME_CODE(BasisFailed, ZVK_ERROR_BASIS_FAILED);
ZVK_SAME_CODE(ScanTimeout, ZVK_ERROR_SCAN_TIMEOUT);
ZVK_SAME_CODE(ServoLockError, ZVK_ERROR_SERVO_LOCK);
ZVK_SAME_CODE(UsbErrorFirst, ZVK_ERROR_USB_FIRST);
ZVK_SAME_CODE(UsbErrorOther, ZVK_ERROR_USB_OTHER);
#undef ZVK_SAME_CODE

extern "C" {

// Each export looks up driver() afresh, so a call made after recreateDriver reaches the new state.
// Arguments and the int result pass through unchanged.
ZVK_EXPORT int ZVKAPI spectrometer_open(int id) { return driver().open(id); }

ZVK_EXPORT int ZVKAPI spectrometer_close(void) { return driver().close(); }

ZVK_EXPORT int ZVKAPI spectrometer_initialize(void) { return driver().initialize(); }

// Getters pass the host's output pointer on as given; the export itself checks nothing.
ZVK_EXPORT int ZVKAPI spectrometer_getStatus(int* status) { return driver().getStatus(status); }

ZVK_EXPORT int ZVKAPI spectrometer_getLastError(int* error) { return driver().getLastError(error); }

ZVK_EXPORT int ZVKAPI spectrometer_getDLLVersion(int* version) { return driver().getDLLVersion(version); }

ZVK_EXPORT int ZVKAPI spectrometer_getFirmwareVersion(int* version) { return driver().getFirmwareVersion(version); }

// Setters pass the raw value on; whatever range checks there are happen inside the driver method.
ZVK_EXPORT int ZVKAPI spectrometer_setScans(int scans) { return driver().setScans(scans); }

ZVK_EXPORT int ZVKAPI spectrometer_getScans(int* scans) { return driver().getScans(scans); }

ZVK_EXPORT int ZVKAPI spectrometer_setFiles(int files) { return driver().setFiles(files); }

ZVK_EXPORT int ZVKAPI spectrometer_getFiles(int* files) { return driver().getFiles(files); }

ZVK_EXPORT int ZVKAPI spectrometer_setGain(int gain) { return driver().setGain(gain); }

ZVK_EXPORT int ZVKAPI spectrometer_getGain(int* gain) { return driver().getGain(gain); }

ZVK_EXPORT int ZVKAPI spectrometer_setResolution(int resolution) { return driver().setResolution(resolution); }

ZVK_EXPORT int ZVKAPI spectrometer_getScanLength(int* length) { return driver().getScanLength(length); }

// The limits go in as low, then high; the state starts them at 500 and 4000.
ZVK_EXPORT int ZVKAPI spectrometer_setWavelengthLimits(double low, double high) {
    return driver().setWavelengthLimits(low, high);
}

ZVK_EXPORT int ZVKAPI spectrometer_getWavelengthLimits(double* low, double* high) {
    return driver().getWavelengthLimits(low, high);
}

ZVK_EXPORT int ZVKAPI spectrometer_setApodization(int code) { return driver().setApodization(code); }

ZVK_EXPORT int ZVKAPI spectrometer_getApodization(int* code) { return driver().getApodization(code); }

ZVK_EXPORT int ZVKAPI spectrometer_setPhaseCorrection(int code) { return driver().setPhaseCorrection(code); }

ZVK_EXPORT int ZVKAPI spectrometer_getPhaseCorrection(int* code) { return driver().getPhaseCorrection(code); }

ZVK_EXPORT int ZVKAPI spectrometer_setZeroFill(int factor) { return driver().setZeroFill(factor); }

ZVK_EXPORT int ZVKAPI spectrometer_getZeroFill(int* factor) { return driver().getZeroFill(factor); }

// The value is in micrometres, and the state's default is 0.63299.
ZVK_EXPORT int ZVKAPI spectrometer_setLaserWavelength(double micrometres) {
    return driver().setLaserWavelength(micrometres);
}

ZVK_EXPORT int ZVKAPI spectrometer_getLaserWavelength(double* micrometres) {
    return driver().getLaserWavelength(micrometres);
}

ZVK_EXPORT int ZVKAPI spectrometer_setSourcePower(double power) { return driver().setSourcePower(power); }

ZVK_EXPORT int ZVKAPI spectrometer_getSourcePower(double* power) { return driver().getSourcePower(power); }

// The folder is joined to output names in buffers of PathBufferUnits (520) wide units.
ZVK_EXPORT int ZVKAPI spectrometer_setStorageFolder(const wchar_t* folder) { return driver().setStorageFolder(folder); }

ZVK_EXPORT int ZVKAPI spectrometer_setSimulatorDataFile(const wchar_t* path) {
    return driver().setSimulatorDataFile(path);
}

ZVK_EXPORT int ZVKAPI spectrometer_setSimulatorSampleTime(int milliseconds) {
    return driver().setSimulatorSampleTime(milliseconds);
}

// The three parts travel separately; the stored title is bounded by TitleBytes (128).
ZVK_EXPORT int ZVKAPI spectrometer_setTitle(const char* part1, const char* part2, const char* part3) {
    return driver().setTitle(part1, part2, part3);
}

// A stored handle is raised by signal only when it is non-null, so passing null silences that
// event.
ZVK_EXPORT int ZVKAPI spectrometer_setScanCompleteEventHandle(ZvkEventHandle handle) {
    return driver().setScanCompleteEventHandle(handle);
}

ZVK_EXPORT int ZVKAPI spectrometer_setCoaddCompleteEventHandle(ZvkEventHandle handle) {
    return driver().setCoaddCompleteEventHandle(handle);
}

ZVK_EXPORT int ZVKAPI spectrometer_setFilesCompleteEventHandle(ZvkEventHandle handle) {
    return driver().setFilesCompleteEventHandle(handle);
}

ZVK_EXPORT int ZVKAPI spectrometer_setErrorEventHandle(ZvkEventHandle handle) {
    return driver().setErrorEventHandle(handle);
}

ZVK_EXPORT int ZVKAPI spectrometer_setGrammSchmidtOffsetAndLength(int offset, int length, int symmetry,
                                                                  int numToCoadd) {
    return driver().setGrammSchmidtOffsetAndLength(offset, length, symmetry, numToCoadd);
}

ZVK_EXPORT int ZVKAPI spectrometer_sendReady(void) { return driver().sendReady(); }

ZVK_EXPORT int ZVKAPI spectrometer_sendNotReady(void) { return driver().sendNotReady(); }

ZVK_EXPORT int ZVKAPI spectrometer_setOutputBits(int bits, int mask) { return driver().setOutputBits(bits, mask); }

ZVK_EXPORT int ZVKAPI spectrometer_readStatusBits(int* first, int* second, int* third) {
    return driver().readStatusBits(first, second, third);
}

ZVK_EXPORT int ZVKAPI spectrometer_getInjectionStatus(int* injected) { return driver().getInjectionStatus(injected); }

ZVK_EXPORT int ZVKAPI spectrometer_getPrepStatus(int* prep) { return driver().getPrepStatus(prep); }

ZVK_EXPORT int ZVKAPI spectrometer_execute(const char* command) { return driver().execute(command); }

ZVK_EXPORT int ZVKAPI spectrometer_diagnostics(int* laser, int* ir, int* servo) {
    return driver().diagnostics(laser, ir, servo);
}

ZVK_EXPORT int ZVKAPI temperature_sendCommand(const char* command) { return driver().temperatureSendCommand(command); }

ZVK_EXPORT int ZVKAPI temperature_readResponse(char* text, int length) {
    return driver().temperatureReadResponse(text, length);
}

ZVK_EXPORT int ZVKAPI temperature_readAllResponse(char* text, int maxlen, int* datalen) {
    return driver().temperatureReadAllResponse(text, maxlen, datalen);
}

ZVK_EXPORT int ZVKAPI spectrometer_addTextToAuditTrail(const char* text) { return driver().addTextToAuditTrail(text); }

// Which kind of run the worker does comes from runConfig, which reads the mode flags with BasisSet
// taking precedence over Collection over Coadd.
ZVK_EXPORT int ZVKAPI spectrometer_startCoadd(void) { return driver().startCoadd(); }

ZVK_EXPORT int ZVKAPI spectrometer_startCollection(void) { return driver().startCollection(); }

ZVK_EXPORT int ZVKAPI spectrometer_collectBasisSet(void) { return driver().collectBasisSet(); }

ZVK_EXPORT int ZVKAPI spectrometer_stop(void) { return driver().stop(); }

ZVK_EXPORT int ZVKAPI spectrometer_getScanProgress(int* scans) { return driver().getScanProgress(scans); }

ZVK_EXPORT int ZVKAPI spectrometer_getFileProgress(int* files) { return driver().getFileProgress(files); }

ZVK_EXPORT int ZVKAPI spectrometer_getIFG(double* data, int* points, double* timestamp) {
    return driver().getIFG(data, points, timestamp);
}

ZVK_EXPORT int ZVKAPI spectrometer_getABS(double* data, double* firstX, double* lastX, int* points, double* timestamp,
                                          double* grammSchmidtValue) {
    return driver().getABS(data, firstX, lastX, points, timestamp, grammSchmidtValue);
}

ZVK_EXPORT int ZVKAPI spectrometer_getGrammSchmidtValue(double* value) { return driver().getGrammSchmidtValue(value); }

ZVK_EXPORT int ZVKAPI spectrometer_getVoltage(double* value) { return driver().getVoltage(value); }

// reference and sample are read with the same count, so both arrays must hold count values.
ZVK_EXPORT int ZVKAPI spectrometer_wavelengthCalibration(const double* reference, const double* sample, int count,
                                                         double peakWavenumber, double* laserWavelengthOut) {
    return driver().wavelengthCalibration(reference, sample, count, peakWavenumber, laserWavelengthOut);
}

} // extern "C"
