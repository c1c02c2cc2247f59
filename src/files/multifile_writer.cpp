#include "files/multifile_writer.h"

#include <cwchar>

#include "files/atomic_write.h"
#include "files/spc_format.h"
#include "log/log.h"
#include "platform/platform.h"

namespace zvk {

DatafileWriter::DatafileWriter(Log& log, const wchar_t* filePath, ReplaceHook beforeReplace)
    : log_(log), beforeReplace_(beforeReplace) {
    path[0] = L'\0';
    if (!filePath) {
        pathError_ = platform::ErrorInvalidArgument;
        return;
    }
    // A longer path is refused rather than cut: a cut path names another file.
    const size_t length = wcslen(filePath);
    if (length > MaxPathChars) {
        pathError_ = platform::ErrorPathTooLong;
        return;
    }
    wmemcpy(path, filePath, length + 1);
}

DatafileWriter::~DatafileWriter() {
    if (file) fclose(file);
}

int DatafileWriter::open() {
    if (file) return 0;
    if (pathError_) {
        debugPrint(log_, L"DataFileWriter::open invalid path FAILED %d", pathError_);
        return pathError_;
    }
    // Created whole, with its empty content, before it is opened for the records: a
    // reader, or a run cut short, never finds a file cut off before its first record.
    int code = writeFileAtomically(
        path, [this](FILE* created) { return writeEmptyFile(created); }, Durability::Device, beforeReplace_);
    if (code == 0 && !(file = platform::openFile(path, "r+b"))) code = platform::lastErrorCode();
    if (code != 0) {
        debugPrint(log_, L"DataFileWriter::open %ls FAILED", path);
        return code;
    }
    return 0;
}

void DatafileWriter::close(const char*) {
    if (file) fclose(file);
    file = nullptr;
}

MultifileWriter::MultifileWriter(Log& log, const wchar_t* filePath, int xUnitsCode, int yUnitsCode,
                                 ReplaceHook beforeReplace)
    : DatafileWriter(log, filePath, beforeReplace), xUnits(xUnitsCode), yUnits(yUnitsCode) {}

bool MultifileWriter::writeHeader(FILE* to, int points, double firstX, double lastX) const {
    spc::MainHeader header;
    header.flags = spc::MultifileFlag;
    header.points = static_cast<uint32_t>(points);
    header.firstX = firstX;
    header.lastX = lastX;
    header.xUnits = xUnits;
    header.yUnits = yUnits;
    unsigned char bytes[spc::HeaderBytes];
    spc::encodeHeader(header, bytes);
    return fwrite(bytes, sizeof bytes, 1, to) == 1;
}

// Until its first subfile the file is a valid one without subfiles: a run that ends
// before its first file leaves a header with a count of 0 (and the log block after it).
int MultifileWriter::writeEmptyFile(FILE* to) {
    return writeHeader(to, 0, 0.0, 0.0) ? 0 : platform::lastErrorCode();
}

int MultifileWriter::open() {
    if (!file) {
        if (const int code = DatafileWriter::open()) return code;
    }
    headerWritten = 0;
    subfileCount = 0;
    debugPrint(log_, L"MultifileWriter::open %ls OK", path);
    return 0;
}

int MultifileWriter::AddData(const double* values, int points, double timestamp, double firstX, double lastX) {
    debugPrint(log_, L"MultifileWriter::AddData: points= %d; timestamp= %f", points, timestamp);
    if (!file || points < 0 || points > MaxPoints || (points > 0 && !values)) {
        debugPrint(log_, L"MultifileWriter::AddData: not open or points out of range FAILED %d",
                   platform::ErrorInvalidArgument);
        return platform::ErrorInvalidArgument;
    }
    if (!headerWritten) {
        debugPrint(log_, L"MultifileWriter::AddData: initializing header");
        // Flushed at once and marked written only then: a header that did not reach
        // the file is written again by the next call, before any subfile.
        if (!platform::seekFile(file, 0) || !writeHeader(file, points, firstX, lastX) || fflush(file) != 0)
            return platform::lastErrorCode();
        headerWritten = 1;
        nextSubfilePos = spc::HeaderBytes;
        firstTimestamp = timestamp;
    }

    const uint64_t end = nextSubfilePos + spc::SubheaderBytes + sizeof(float) * static_cast<uint64_t>(points);
    if (end > spc::MaxFileBytes) {
        debugPrint(log_, L"MultifileWriter::AddData: file full FAILED %d", platform::ErrorFileTooLarge);
        return platform::ErrorFileTooLarge;
    }
    unsigned char subheader[spc::SubheaderBytes];
    spc::encodeSubheader(static_cast<uint16_t>(subfileCount),
                         spc::nearestFloat((timestamp - firstTimestamp) / 1000.0), static_cast<uint32_t>(points),
                         subheader);
    // A subfile that fails part-way is not counted; the next call writes over it.
    if (!platform::seekFile(file, nextSubfilePos) || fwrite(subheader, sizeof subheader, 1, file) != 1 ||
        !spc::writeValues(file, values, static_cast<size_t>(points), floatBuffer, MaxPoints) || fflush(file) != 0)
        return platform::lastErrorCode();
    nextSubfilePos = static_cast<uint32_t>(end);
    ++subfileCount;
    // The count follows the subfile it counts, so that a run cut short by a crash
    // leaves a file that readers open with every completed subfile in it.
    if (!spc::writeU32At(file, spc::SubfileCountOffset, static_cast<uint32_t>(subfileCount)) || fflush(file) != 0)
        return platform::lastErrorCode();
    return 0;
}

void MultifileWriter::close(const char* logText) {
    debugPrint(log_, L"MultifileWriter::close");
    if (!file) return;
    int result = spc::writeU32At(file, spc::SubfileCountOffset, static_cast<uint32_t>(subfileCount))
                     ? 0
                     : platform::lastErrorCode();
    if (result == 0 && logText)
        result = platform::seekFileEnd(file) ? spc::writeLogBlock(file, logText) : platform::lastErrorCode();
    // A run's finished files are on the device when it ends; its subfiles reach only
    // the operating system while it goes on.
    if (result == 0 && !platform::flushToDevice(file)) result = platform::lastErrorCode();
    if (result != 0) debugPrint(log_, L"MultifileWriter::close FAILED %d", result);
    DatafileWriter::close(logText);
}

} // namespace zvk
