// Acquisition settings: stored in the driver state, gain and resolution also sent
// to the instrument at once.
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>

#include "driver/driver_state.h"
#include "files/scan_file_reader.h"
#include "instrument/instrument.h"
#include "log/log.h"
#include "processing/gramm_schmidt.h"

namespace zvk {

namespace {

// Applies a setting to an open simulator, under the exchange lock: the worker may
// be reading its data file. The real instrument has no such settings.
template <class Setting>
void configureSimulator(const std::shared_ptr<Instrument>& instrument, Setting setting) {
    auto* simulator = dynamic_cast<SimulatorConfiguration*>(instrument.get());
    if (!simulator) return;
    exchange(*instrument, [&](Instrument&) {
        setting(*simulator);
        return NoError;
    });
}

} // namespace

int DriverState::setScans(int scans) {
    debugPrint(*log_, L"zvkInstrument setScans %d", scans);
    settings_.setScans(scans);
    return NoError;
}

int DriverState::getScans(int* scans) { return getValue(settings_.scans(), scans); }

int DriverState::setFiles(int files) {
    debugPrint(*log_, L"zvkInstrument setFiles %d", files);
    settings_.setFiles(files);
    return files;
}

int DriverState::getFiles(int* files) { return getValue(settings_.files(), files); }

int DriverState::setGain(int gain) {
    debugPrint(*log_, L"zvkInstrument setGain %d", gain);
    std::shared_ptr<Instrument> instrument = this->instrument();
    if (!instrument) return NotOpen;
    int rc = exchange(*instrument, [gain](Instrument& device) { return device.SetGain(gain); });
    settings_.setGain(gain);
    return rc;
}

int DriverState::getGain(int* gain) { return getValue(settings_.gain(), gain); }

int DriverState::setResolution(int resolution) {
    debugPrint(*log_, L"zvkInstrument setResolution %d", resolution);
    if (resolution != 4 && resolution != 8 && resolution != 16) return setLastError(InvalidResolution);
    std::shared_ptr<Instrument> instrument = this->instrument();
    if (!instrument) return NotOpen;
    int rc = exchange(*instrument, [resolution](Instrument& device) { return device.SetResolution(resolution); });
    settings_.setResolution(resolution);
    workspace_->progress.forgetScanLength();
    return rc;
}

int DriverState::getScanLength(int* length) {
    const int points = trimmedPoints(progress().scanPoints());
    debugPrint(*log_, L"zvkInstrument getPoints %d", points);
    if (!length) return setLastError(InvalidArgument);
    *length = points;
    return NoError;
}

int DriverState::setWavelengthLimits(double low, double high) {
    settings_.setWavelengthLimits(low, high);
    return NoError;
}

int DriverState::getWavelengthLimits(double* low, double* high) {
    if (!low || !high) return setLastError(InvalidArgument);
    settings_.wavelengthLimits(low, high);
    return NoError;
}

int DriverState::setApodization(int code) {
    settings_.setApodization(code);
    return NoError;
}

int DriverState::getApodization(int* code) { return getValue(settings_.apodization(), code); }

int DriverState::setPhaseCorrection(int code) {
    settings_.setPhaseCorrection(code);
    return NoError;
}

int DriverState::getPhaseCorrection(int* code) { return getValue(settings_.phaseCorrection(), code); }

int DriverState::setZeroFill(int factor) {
    settings_.setZeroFill(factor);
    return NoError;
}

int DriverState::getZeroFill(int* factor) { return getValue(settings_.zeroFill(), factor); }

int DriverState::setLaserWavelength(double micrometres) {
    settings_.setLaserWavelength(micrometres);
    return NoError;
}

int DriverState::getLaserWavelength(double* micrometres) { return getValue(settings_.laserWavelength(), micrometres); }

int DriverState::setSourcePower(double power) {
    settings_.setSourcePower(power);
    return NoError;
}

int DriverState::getSourcePower(double* power) { return getValue(settings_.sourcePower(), power); }

int DriverState::setStorageFolder(const wchar_t* folder) {
    if (!folder) return setLastError(InvalidArgument);
    // A folder whose output paths would not fit is refused whole: cutting it would
    // put every file in a different folder.
    if (wcslen(folder) > MaxStorageFolderChars) return setLastError(InvalidArgument);
    // Checked before it is kept: a refused folder (a file, a missing or empty path,
    // one without read and write access) changes nothing, and the output and log
    // files stay where they were.
    if (!platform::isDirectory(folder) || !platform::accessible(folder, 6)) return setLastError(PathNotAccessible);
    settings_.setStorageFolder(folder);
    log_->open(folder);
    return NoError;
}

int DriverState::setSimulatorDataFile(const wchar_t* path) {
    // A folder passes the access test but holds no scans.
    if (!path || platform::isDirectory(path) || !platform::accessible(path, 4))
        return setLastError(PathNotAccessible);
    // The simulator keeps paths of up to 259 characters; a longer one is refused
    // rather than cut into the name of another file.
    if (wcslen(path) >= SimulatorPathChars) return setLastError(InvalidArgument);
    // A file that cannot play back its first scan is refused now, not found out by
    // a run that fails later without saying why.
    {
        std::unique_ptr<ScanFileReader> reader(new ScanFileReader(path));
        if (reader->ReadScan(0) != 0) {
            debugPrint(*log_, L"zvkInstrument setSimulatorDataFile %ls: %hs FAILED", path, reader->fault());
            return setLastError(PathNotAccessible);
        }
    }
    configureSimulator(instrument(), [path](SimulatorConfiguration& simulator) {
        simulator.SetSimulatorDataFile(path);
    });
    return NoError;
}

int DriverState::setSimulatorSampleTime(int milliseconds) {
    configureSimulator(instrument(), [milliseconds](SimulatorConfiguration& simulator) {
        simulator.SetSimulatorSampleTime(milliseconds);
    });
    return NoError;
}

int DriverState::setTitle(const char* part1, const char* part2, const char* part3) {
    if (!part1 || !part2 || !part3) return InvalidArgument;
    const size_t n1 = strlen(part1), n2 = strlen(part2), n3 = strlen(part3);
    if (n1 + n2 + n3 >= 124) return InvalidArgument;
    char title[TitleBytes];
    memcpy(title, part2, n2);
    memcpy(title + n2, "\r\n", 2);
    memcpy(title + n2 + 2, part1, n1);
    memcpy(title + n2 + 2 + n1, "\r\n", 2);
    memcpy(title + n2 + 4 + n1, part3, n3);
    title[n1 + n2 + n3 + 4] = '\0';
    settings_.setTitle(title);
    return NoError;
}

int DriverState::storeHandle(HostEvents::Event event, void* handle, const wchar_t* logLine) {
    // Handles are traced by number: a Win32 handle, or the eventfd on Linux.
    debugPrint(*log_, logLine, static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
    events_.setHandle(event, handle);
    return NoError;
}

int DriverState::setScanCompleteEventHandle(void* handle) {
    return storeHandle(HostEvents::ScanComplete, handle, L"zvkInstrument setScanCompleteEventHandle %u");
}

int DriverState::setCoaddCompleteEventHandle(void* handle) {
    return storeHandle(HostEvents::CoaddComplete, handle, L"zvkInstrument setCoaddCompleteEventHandle %u");
}

int DriverState::setFilesCompleteEventHandle(void* handle) {
    return storeHandle(HostEvents::FilesComplete, handle, L"zvkInstrument setFilesCompleteEventHandle %u");
}

int DriverState::setErrorEventHandle(void* handle) {
    return storeHandle(HostEvents::ErrorEvent, handle, L"zvkInstrument setErrorEventHandle %u");
}

int DriverState::setGrammSchmidtOffsetAndLength(int offset, int length, int symmetry, int numToCoadd) {
    debugPrint(*log_,
               L"zvkInstrument spectrometer_setGrammSchmidtOffsetAndLength offset= %d; length= %d; symmetry= %d; "
               L"numToCoadd= %d",
               offset, length, symmetry, numToCoadd);
    // The basis being collected is cut with the settings it started with. The test
    // and the writes are one step against a start, which sets the mode under the
    // same lock: a background run starting meanwhile never reads them half written.
    platform::Lock start(startLock_);
    if (basisSetMode_) return -1;
    GrammSchmidt& grammSchmidt = workspace_->grammSchmidt;
    grammSchmidt.offset = offset;
    grammSchmidt.length = length;
    grammSchmidt.symmetry = 2; // both sides of the peak, whatever the host asks
    if (numToCoadd == 1 || numToCoadd == 3 || numToCoadd == 5 || numToCoadd == 7) grammSchmidt.numToCoadd = numToCoadd;
    return NoError;
}

} // namespace zvk
