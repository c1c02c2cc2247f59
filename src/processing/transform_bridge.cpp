/*
 * Loads the transform library on first use and forwards each interferogram transform to its entry
 * function. The free function keeps one link for the whole process, which searches the driver's
 * own folder. On each call the link's resolve takes the lock, loads the library and looks up the
 * entry if nothing is cached yet, and then hands back the cached entry. A failed load caches
 * nothing, so the next call tries the whole search again.
 */
#include "processing/transform_bridge.h"

#include "log/log.h"

namespace zvk {

namespace {
#if defined(_WIN32)
// On Windows only the folder itself is searched; there is no private subfolder to fall back to.
constexpr const char* PrivateFolder = nullptr; // beside the DLL only
#else
constexpr const char* PrivateFolder = "zvkinstrument";
#endif
} // namespace

TransformLibraryLink::TransformLibraryLink(const char* folder, const char* fileName)
    : ownFolder_(folder == nullptr), folder_(folder ? folder : ""), fileName_(fileName) {}

int TransformLibraryLink::resolve(Log& log, nuvra::Entry* entry) {
    platform::Lock hold(lock_);
    if (!library_) {
        std::string folder = folder_;
        char own[1024];
        // If the own directory cannot be found, folder stays empty and only the bare-name search
        // below is tried.
        if (ownFolder_ && platform::ownModuleDirectory(own, sizeof own)) folder = own;
        if (!folder.empty()) {
            library_ = platform::libraryLoad((folder + platform::PathSeparator + fileName_).c_str());
            // Installed, the library is the driver's private plugin in a folder of
            // its own below the driver's (<libdir>/zvkinstrument/).
            if (!library_ && PrivateFolder)
                library_ = platform::libraryLoad(
                    (folder + platform::PathSeparator + PrivateFolder + platform::PathSeparator + fileName_).c_str());
        }
        if (!library_) library_ = platform::libraryLoad(fileName_.c_str());
        if (!library_) {
            const int code = platform::libraryError();
            debugPrintA(log, "transformInterferogram: LoadLibrary %s FAILED; error= %d", fileName_.c_str(), code);
            return code;
        }
        entry_ = reinterpret_cast<nuvra::Entry>(
            platform::librarySymbol(library_, nuvra::EntryOrdinal, nuvra::EntryName));
        // A failed lookup still leaves library_ loaded, so later calls skip loading and resolve
        // returns 0 with a null entry.
        if (!entry_) {
            const int code = platform::libraryError();
            debugPrintA(log, "transformInterferogram: entry lookup in %s FAILED; error= %d", fileName_.c_str(), code);
            return code;
        }
    }
    *entry = entry_;
    return 0;
}

int TransformLibraryLink::transformInterferogram(Log& log, double* buffer, int* count, int zeroFill,
                                                 double laserWavelength, double* firstX, double* lastX,
                                                 int phaseCorrection, int apodization) {
    nuvra::Entry entry = nullptr;
    if (const int code = resolve(log, &entry)) return code;
    // This path is only reached on calls after an entry lookup that failed.
    if (!entry) return -1;
    if (!buffer) return PointerError;
    const int oneInterferogram = 1;
    const int doubleSided = 2;
    // The wavelength in micrometres becomes the laser wavenumber: 0.632991 um gives 10000 /
    // 0.632991 ≈ 15798 cm-1.
    return entry(buffer, count, zeroFill, phaseCorrection, apodization, 10000.0 / laserWavelength, 1.0, firstX,
                 lastX, &oneInterferogram, &doubleSided, 0, 0);
}

int transformInterferogram(Log& log, double* buffer, int* count, int zeroFill, double laserWavelength, double* firstX,
                           double* lastX, int phaseCorrection, int apodization) {
    // A function-local static is constructed once, on first call, and C++ makes that
    // initialisation thread-safe.
    static TransformLibraryLink link(nullptr, nuvra::LibraryFileName);
    return link.transformInterferogram(log, buffer, count, zeroFill, laserWavelength, firstX, lastX, phaseCorrection,
                                       apodization);
}

} // namespace zvk
