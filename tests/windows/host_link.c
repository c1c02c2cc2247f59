/* A C host that links the driver through an import library and the public header
 * alone, the way Windows host applications do. It calls exports of several argument
 * sizes (doubles make the decorations differ from 4 bytes per argument), so a wrong
 * import name fails to link or to load. Built without the C run-time library for
 * Microsoft's linker, which has none of MinGW's, by clang for the Microsoft target:
 * its objects carry the safe exception handler table that Microsoft's linker
 * requires of every object of a 32-bit program by default (/SAFESEH). */
#ifdef HOST_WITHOUT_CRT
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);
int _fltused; /* the marker the compiler asks of programs using floating point */
#else
#include <windows.h>
#endif
#include <zvkInstrument.h>

static int check(void) {
    int version = 0, status = 0;
    double low = 0, high = 0;
    if (spectrometer_getDLLVersion(&version) != 0 || version <= 0) return 1;
    if (spectrometer_open(1) != 0) return 2;
    if (spectrometer_setWavelengthLimits(700.0, 3900.0) != 0 ||
        spectrometer_getWavelengthLimits(&low, &high) != 0 || low != 700.0 || high != 3900.0)
        return 3;
    if (spectrometer_getStatus(&status) != 0 || status != ZVK_STATUS_READY) return 4;
    spectrometer_close();
    return 0;
}

#ifdef HOST_WITHOUT_CRT
void __stdcall start(void) { ExitProcess(check()); }
#else
int main(void) { return check(); }
#endif
