// The USB byte link to the spectrometer.
#pragma once

namespace zvk {

class FTD {
public:
    FTD();
    virtual ~FTD();
    FTD(const FTD&) = delete;
    FTD& operator=(const FTD&) = delete;

    int Open(int devNum);
    int Close();
    int Write(const void* data, int count, int* numwritten);
    int Read(void* buffer, int bufsize, int* numread);
    static int TranslateErrorCode(int status);

private:
    void* handle = nullptr;
};

} // namespace zvk
