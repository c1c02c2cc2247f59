/*
 * Writes a file holding one spectrum. checkArguments first refuses bad or oversized input, then
 * writeSpc encodes the main header in memory and hands writeFileAtomically a callback. The
 * callback writes the header, the subheader, the values and the optional log block, in that order.
 * It returns 0 or an error code, which writeSpc logs and passes back unchanged. The named variants
 * only fix the unit codes, the x range or the defaults of writeSpc.
 */
#include "files/spc_writer.h"

#include <cstring>

#include "files/atomic_write.h"
#include "files/spc_format.h"
#include "log/log.h"
#include "platform/platform.h"

namespace zvk {

namespace {

// Values are converted slice by slice: no buffer for the whole spectrum is needed,
// so a write never fails for want of memory.
constexpr size_t ConversionSlice = 1024;

// Arguments that would write past a buffer or a 32-bit field are refused before the
// file is opened, so an existing file stays as it was.
int checkArguments(const wchar_t* path, const double* values, int count, const char* logText) {
    // A count of 0 needs no values, so a null pointer is accepted then.
    if (!path || count < 0 || (count > 0 && !values)) return platform::ErrorInvalidArgument;
    const uint64_t logBytes = logText ? spc::logBlockBytes(strlen(logText)) : 0;
    // A log text whose block cannot be described by 32-bit fields is refused outright rather than
    // dropped.
    if (logText && logBytes == 0) return platform::ErrorFileTooLarge;
    const uint64_t fileBytes =
        spc::HeaderBytes + spc::SubheaderBytes + sizeof(float) * static_cast<uint64_t>(count) + logBytes;
    return fileBytes > spc::MaxFileBytes ? platform::ErrorFileTooLarge : 0;
}

} // namespace

int writeSpc(Log& log, const wchar_t* path, const char* comment, const double* values, int count, double timestamp,
             int xUnits, int yUnits, double firstX, double lastX, const char* logText, int gasChromatogram,
             Durability durability, ReplaceHook beforeReplace) {
    debugPrint(log, L"writeSpc filename= %ls; comment= %ls; points= %d; timestamp= %f; firstX= %f; lastX= %f",
               path ? path : L"", TraceText(comment).c_str(), count, timestamp, firstX, lastX);
    if (const int refused = checkArguments(path, values, count, logText)) {
        debugPrint(log, L"writeSpc refusing to write FAILED %d", refused);
        return refused;
    }

    // The flags stay zero, so the file is a single spectrum with subfiles fixed at 1; a nonzero
    // gasChromatogram sets experiment type 1.
    spc::MainHeader header;
    header.experimentType = gasChromatogram ? 1 : 0;
    header.points = static_cast<uint32_t>(count);
    header.firstX = firstX;
    header.lastX = lastX;
    header.subfiles = 1;
    header.xUnits = xUnits;
    header.yUnits = yUnits;
    header.comment = comment;
    header.timeStamp.timestamp = timestamp;
    unsigned char headerBytes[spc::HeaderBytes];
    spc::encodeHeader(header, headerBytes);

    debugPrint(log, L"writeSpc opening %ls", path);
    // The file is replaced whole: until the new content is complete on the device,
    // the previous file stays as it was.
    const int result = writeFileAtomically(
        path,
        [&](FILE* file) {
            debugPrint(log, L"writeSpc writing header");
            if (fwrite(headerBytes, sizeof headerBytes, 1, file) != 1) return platform::lastErrorCode();
            debugPrint(log, L"writeSpc writing sub-header");
            const unsigned char subheader[spc::SubheaderBytes] = {};
            if (fwrite(subheader, sizeof subheader, 1, file) != 1) return platform::lastErrorCode();
            debugPrint(log, L"writeSpc writing data");
            // A fixed 4 KiB slice on the stack, reused for every slice of the values.
            float slice[ConversionSlice];
            // checkArguments has already refused a negative count, so the cast to size_t is exact.
            if (!spc::writeValues(file, values, static_cast<size_t>(count), slice, ConversionSlice))
                return platform::lastErrorCode();
            // The log block, when there is one, goes last, because it patches its offset back into
            // the main header.
            return logText ? spc::writeLogBlock(file, logText) : 0;
        },
        durability, beforeReplace);
    if (result != 0) debugPrint(log, L"writeSpc %ls FAILED %d", path, result);
    return result;
}

int writeSpcInterferogram(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                          double timestamp) {
    // x runs over the sample indices: 2048 values give lastX 2047.0, and 0 values give -1.0.
    return writeSpc(log, path, comment, values, count, timestamp, SpcXArbitrary, SpcYInterferogram, 0.0, count - 1.0,
                    nullptr, 0);
}

int writeSpcSinglebeam(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                       double timestamp, double firstX, double lastX, const char* logText, ReplaceHook beforeReplace) {
    // Durability::Device is the default; it is spelled out here only to reach beforeReplace.
    return writeSpc(log, path, comment, values, count, timestamp, SpcXWavenumber, SpcYArbitrary, firstX, lastX, logText,
                    0, Durability::Device, beforeReplace);
}

int writeSpcTransmittance(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                          double timestamp, double firstX, double lastX, const char* logText) {
    // No hook is passed, so beforeReplace is null for these files.
    return writeSpc(log, path, comment, values, count, timestamp, SpcXWavenumber, SpcYTransmission, firstX, lastX,
                    logText, 0);
}

int writeSpcAbsorbance(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                       double timestamp, double firstX, double lastX, const char* logText, ReplaceHook beforeReplace) {
    return writeSpc(log, path, comment, values, count, timestamp, SpcXWavenumber, SpcYAbsorbance, firstX, lastX,
                    logText, 0, Durability::Device, beforeReplace);
}

int writeSpcChromatogram(Log& log, const wchar_t* path, const char* comment, const double* values, int count,
                         double timestamp, double firstX, double lastX, const char* logText, int gasChromatogram,
                         Durability durability, ReplaceHook beforeReplace) {
    // Unlike the other variants, this one leaves the durability and the gas chromatogram mark to
    // the caller.
    return writeSpc(log, path, comment, values, count, timestamp, SpcXMinutes, SpcYAbsorbance, firstX, lastX, logText,
                    gasChromatogram, durability, beforeReplace);
}

} // namespace zvk
