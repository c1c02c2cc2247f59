/* A stand-in for the D2XX driver library with its five calls: one device (index
 * 0) whose reads return 0, 1, 2, ... and which records every call in a text that
 * fake_calls() returns. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
/* The exports are in the module definition file; the calls are stdcall, as D2XX's. */
#define EXPORT
#define D2XX_CALL __stdcall
#else
#define EXPORT __attribute__((visibility("default")))
#define D2XX_CALL
#endif

static char calls[1024];
static int device;

static void note(const char* text) { strncat(calls, text, sizeof calls - strlen(calls) - 1); }

EXPORT const char* fake_calls(void) { return calls; }

EXPORT uint32_t D2XX_CALL FT_Open(int devNum, void** handle) {
    char line[64];
    snprintf(line, sizeof line, "open %d;", devNum);
    note(line);
    if (devNum != 0) return 2;
    *handle = &device;
    return 0;
}

EXPORT uint32_t D2XX_CALL FT_SetTimeouts(void* handle, uint32_t readMs, uint32_t writeMs) {
    char line[64];
    snprintf(line, sizeof line, "timeouts %u %u;", readMs, writeMs);
    note(line);
    return handle == &device ? 0 : 1;
}

EXPORT uint32_t D2XX_CALL FT_Write(void* handle, void* data, uint32_t count, uint32_t* written) {
    char line[64];
    snprintf(line, sizeof line, "write %.*s;", (int)(count > 32 ? 32 : count), (const char*)data);
    note(line);
    *written = count;
    return handle == &device ? 0 : 1;
}

EXPORT uint32_t D2XX_CALL FT_Read(void* handle, void* buffer, uint32_t size, uint32_t* received) {
    char line[64];
    snprintf(line, sizeof line, "read %u;", size);
    note(line);
    for (uint32_t i = 0; i < size; ++i) ((unsigned char*)buffer)[i] = (unsigned char)i;
    *received = size;
    return handle == &device ? 0 : 1;
}

EXPORT uint32_t D2XX_CALL FT_Close(void* handle) {
    note("close;");
    return handle == &device ? 0 : 1;
}
