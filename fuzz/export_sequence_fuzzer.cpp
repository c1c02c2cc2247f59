// The exports in any order with hostile arguments: nulls, the integer and double
// extremes, NaN and the infinities, long, empty and invalid wide strings, narrow
// texts of any bytes, data files of any content, and runs started and stopped from
// two threads at once. Every call ends with a code, never a crash or a hang.
//
// Arguments stay within what a host can get wrong by value; what no library can
// check is kept valid: buffers are as long as the count passed, event handles are
// null or real events, and paths stay inside the scratch folder, so that a run
// never writes anywhere else.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

#include "driver/driver_state.h"
#include "fuzz_support.h"
#include "instrument/usb_driver.h"
#include "zvkInstrument.h"

using namespace zvk;

namespace {

// No USB device: the real instrument is never found.
class NoDevice : public UsbDriver {
public:
    int open(int, void**) override { return FT_DEVICE_NOT_FOUND; }
    int setTimeouts(void*, uint32_t, uint32_t) override { return FT_INVALID_HANDLE; }
    int write(void*, const void*, uint32_t, uint32_t* written) override {
        *written = 0;
        return FT_INVALID_HANDLE;
    }
    int read(void*, void*, uint32_t, uint32_t* received) override {
        *received = 0;
        return FT_INVALID_HANDLE;
    }
    int close(void*) override { return FT_OK; }
    void sleep(uint32_t) override {}
};

constexpr int BufferPoints = 32768;

struct Buffers {
    double data[BufferPoints];
    double other[BufferPoints];
    char text[4096];
};

// Wide strings: null, empty, the scratch folder, a missing folder in it, one too
// long for any buffer, or the folder with a name of input characters (no separators
// or dots, so the path stays inside), invalid UTF-16 included.
std::wstring widePath(fuzz::Input& in, bool& null) {
    null = false;
    const std::wstring folder = fuzz::widen(fuzz::scratchFolder());
    switch (in.byte() % 7) {
    case 0: null = true; return L"";
    case 1: return L"";
    case 2: return folder;
    case 3: return folder + L"/missing";
    case 4: return folder + L"/" + std::wstring(700, L'x');
    case 5: return folder + L"/data.spc";
    default: {
        std::wstring name = folder + L"/";
        const std::string raw = in.bytes(40);
        for (size_t i = 0; i + 1 < raw.size(); i += 2) {
            wchar_t c = static_cast<wchar_t>(static_cast<uint8_t>(raw[i]) | static_cast<uint8_t>(raw[i + 1]) << 8);
            if (c == 0 || c == L'/' || c == L'.' || c == L'\\') c = L'_';
            name.push_back(c); // lone surrogates included
        }
        return name;
    }
    }
}

// Narrow texts: null, or any bytes (NUL-terminated).
const char* narrow(fuzz::Input& in, std::string& keep) {
    if (in.byte() % 5 == 0) return nullptr;
    keep = in.bytes(in.byte() % 4 == 0 ? 3000 : 40);
    return keep.c_str();
}

void* eventHandle(fuzz::Input& in) {
    static const int events[2] = {eventfd(0, EFD_NONBLOCK), eventfd(0, EFD_NONBLOCK)};
    const int pick = in.byte() % 3;
    return pick == 0 ? nullptr : reinterpret_cast<void*>(static_cast<intptr_t>(events[pick - 1]));
}

template <class T>
T* maybe(fuzz::Input& in, T* p) {
    return in.byte() % 8 == 0 ? nullptr : p;
}

// One export call chosen by the input.
void call(fuzz::Input& in, Buffers& b) {
    int i1 = 0, i2 = 0, i3 = 0;
    double d1 = 0, d2 = 0, d3 = 0, d4 = 0;
    std::string s1, s2, s3;
    bool null = false;
    switch (in.byte() % 59) {
    case 0: spectrometer_open(in.byte() % 4 == 0 ? in.integer() : 1); break;
    case 1: spectrometer_close(); break;
    case 2: spectrometer_initialize(); break;
    case 3: spectrometer_getStatus(maybe(in, &i1)); break;
    case 4: spectrometer_getLastError(maybe(in, &i1)); break;
    case 5: spectrometer_getDLLVersion(maybe(in, &i1)); break;
    case 6: spectrometer_getFirmwareVersion(maybe(in, &i1)); break;
    case 7: spectrometer_setScans(in.byte() % 2 ? in.integer() : in.byte() % 4); break;
    case 8: spectrometer_getScans(maybe(in, &i1)); break;
    case 9: spectrometer_setFiles(in.byte() % 2 ? in.integer() : in.byte() % 4); break;
    case 10: spectrometer_getFiles(maybe(in, &i1)); break;
    case 11: spectrometer_setGain(in.integer()); break;
    case 12: spectrometer_getGain(maybe(in, &i1)); break;
    case 13: spectrometer_setResolution(in.integer()); break;
    case 14: spectrometer_getScanLength(maybe(in, &i1)); break;
    case 15: spectrometer_setWavelengthLimits(in.real(), in.real()); break;
    case 16: spectrometer_getWavelengthLimits(maybe(in, &d1), maybe(in, &d2)); break;
    case 17: spectrometer_setApodization(in.integer()); break;
    case 18: spectrometer_getApodization(maybe(in, &i1)); break;
    case 19: spectrometer_setPhaseCorrection(in.integer()); break;
    case 20: spectrometer_getPhaseCorrection(maybe(in, &i1)); break;
    case 21: spectrometer_setZeroFill(in.integer()); break;
    case 22: spectrometer_getZeroFill(maybe(in, &i1)); break;
    case 23: spectrometer_setLaserWavelength(in.real()); break;
    case 24: spectrometer_getLaserWavelength(maybe(in, &d1)); break;
    case 25: spectrometer_setSourcePower(in.real()); break;
    case 26: spectrometer_getSourcePower(maybe(in, &d1)); break;
    case 27: {
        const std::wstring folder = widePath(in, null);
        spectrometer_setStorageFolder(null ? nullptr : folder.c_str());
        break;
    }
    case 28: {
        // Sometimes a data file of input bytes first.
        if (in.byte() % 2) {
            const std::string bytes = in.bytes(4096);
            fuzz::writeBytes(fuzz::scratchFolder() + "/data.spc", reinterpret_cast<const uint8_t*>(bytes.data()),
                             bytes.size());
        }
        const std::wstring path = widePath(in, null);
        spectrometer_setSimulatorDataFile(null ? nullptr : path.c_str());
        break;
    }
    case 29: // every poll takes the period set: a long one only waits that long
        spectrometer_setSimulatorSampleTime(in.byte() % 2 ? -in.byte() : in.byte() % 21);
        break;
    case 30: spectrometer_setTitle(narrow(in, s1), narrow(in, s2), narrow(in, s3)); break;
    case 31: spectrometer_setScanCompleteEventHandle(eventHandle(in)); break;
    case 32: spectrometer_setCoaddCompleteEventHandle(eventHandle(in)); break;
    case 33: spectrometer_setFilesCompleteEventHandle(eventHandle(in)); break;
    case 34: spectrometer_setErrorEventHandle(eventHandle(in)); break;
    case 35: spectrometer_setGrammSchmidtOffsetAndLength(in.integer(), in.integer(), in.integer(), in.integer()); break;
    case 36: spectrometer_startCoadd(); break;
    case 37: spectrometer_startCollection(); break;
    case 38: spectrometer_collectBasisSet(); break;
    case 39: spectrometer_stop(); break;
    case 40: spectrometer_getScanProgress(maybe(in, &i1)); break;
    case 41: spectrometer_getFileProgress(maybe(in, &i1)); break;
    case 42: i1 = in.integer(), spectrometer_getIFG(maybe(in, b.data), maybe(in, &i1), maybe(in, &d1)); break;
    case 43:
        i1 = in.integer();
        spectrometer_getABS(maybe(in, b.data), maybe(in, &d1), maybe(in, &d2), maybe(in, &i1), maybe(in, &d3),
                            maybe(in, &d4));
        break;
    case 44: spectrometer_getGrammSchmidtValue(maybe(in, &d1)); break;
    case 45: spectrometer_getVoltage(maybe(in, &d1)); break;
    case 46: spectrometer_sendReady(); break;
    case 47: spectrometer_sendNotReady(); break;
    case 48: spectrometer_setOutputBits(in.integer(), in.integer()); break;
    case 49: spectrometer_readStatusBits(maybe(in, &i1), maybe(in, &i2), maybe(in, &i3)); break;
    case 50: spectrometer_getInjectionStatus(maybe(in, &i1)); break;
    case 51: spectrometer_getPrepStatus(maybe(in, &i1)); break;
    case 52: spectrometer_execute(in.byte() % 2 ? "kickstart" : narrow(in, s1)); break;
    case 53: // retries for 10 s on an instrument that does not answer: only without one
        if (in.byte() % 16 == 0) spectrometer_close(), spectrometer_diagnostics(maybe(in, &i1), &i2, &i3);
        break;
    case 54: temperature_sendCommand(narrow(in, s1)); break;
    case 55: {
        const int length = in.integer();
        temperature_readResponse(maybe(in, b.text), length > 0 && length > 4096 ? 4096 : length);
        break;
    }
    case 56: {
        const int length = in.integer();
        temperature_readAllResponse(maybe(in, b.text), length > 4096 ? 4096 : length, maybe(in, &i1));
        break;
    }
    case 57: spectrometer_addTextToAuditTrail(narrow(in, s1)); break;
    case 58: {
        // Counts up to the buffers' length, or any count with no buffer.
        int count = in.integer();
        const bool buffers = in.byte() % 4 != 0;
        if (buffers) count = static_cast<int>(static_cast<unsigned>(count) % (BufferPoints + 1));
        for (int i = 0; buffers && i < count && i < 64; ++i) b.data[i] = in.real(), b.other[i] = in.real();
        spectrometer_wavelengthCalibration(buffers ? b.data : nullptr, buffers ? b.other : nullptr, count, in.real(),
                                           maybe(in, &d1));
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static NoDevice noDevice;
    static const bool made = (recreateDriver(Services{nullptr, &noDevice}), true);
    (void)made;
    // The second thread takes the last quarter of the input: starts, stops and
    // getters while the first goes on.
    const size_t split = size - size / 4;
    std::thread second([data, split, size] {
        fuzz::Input in(data + split, size - split);
        static Buffers b;
        while (!in.empty()) {
            switch (in.byte() % 4) {
            case 0: spectrometer_startCoadd(); break;
            case 1: spectrometer_stop(); break;
            case 2: {
                double d = 0;
                int points = 508;
                spectrometer_getIFG(b.data, &points, &d);
                break;
            }
            default: call(in, b);
            }
        }
    });
    fuzz::Input in(data, split);
    static Buffers b;
    for (int calls = 0; !in.empty() && calls < 200; ++calls) call(in, b);
    second.join();
    // Each input starts afresh.
    spectrometer_stop();
    spectrometer_close();
    spectrometer_initialize();
    return 0;
}
