#include "instrument/ftd.h"

#include "log/log.h"

namespace zvk {

namespace {
constexpr int FtOk = 0;
constexpr int FtDeviceNotFound = 2;
constexpr int FtIoError = 4;
} // namespace

FTD::FTD() { debugPrint(L"FTD::FTD"); }

FTD::~FTD() {
    debugPrint(L"FTD::~FTD");
    Close();
}

// No USB device layer is built in yet: every open finds no device.
int FTD::Open(int devNum) {
    if (handle) return 0;
    int status = FtDeviceNotFound;
    debugPrint(L"FTD::Open; devNum= %d; status= %d", devNum, status);
    return TranslateErrorCode(status);
}

int FTD::Close() {
    debugPrint(L"FTD::Close");
    handle = nullptr;
    return 0;
}

int FTD::Write(const void*, int count, int* numwritten) {
    int rc = Open(0);
    if (rc) return rc;
    *numwritten = 0;
    debugPrint(L"FTD::Write ERROR status= %d; count= %d; numwritten= %d", FtIoError, count, *numwritten);
    return TranslateErrorCode(FtIoError);
}

int FTD::Read(void*, int bufsize, int* numread) {
    int rc = Open(0);
    if (rc) return rc;
    *numread = 0;
    debugPrint(L"FTD::Read ERROR status= %d; bufsize= %d; numread= %d", FtIoError, bufsize, *numread);
    return TranslateErrorCode(FtIoError);
}

int FTD::TranslateErrorCode(int status) {
    if (status == FtOk) return 0;
    debugPrint(L"FTD::TranslateErrorCode %d", status);
    int translated = status >= 1 && status <= 17 ? 30 + status : 48;
    debugPrint(L"FTD::TranslateErrorCode translated= %d", translated);
    return translated;
}

} // namespace zvk
