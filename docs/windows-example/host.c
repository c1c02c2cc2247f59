/* A first Windows host of the zvkInstrument driver: on the simulator it runs a
 * background, then a GC-IR collection, and prints each file's Gram-Schmidt value
 * as the driver's events arrive.
 * Usage: host BACKGROUND.spc RUN.spc FOLDER  (FOLDER: where the driver writes) */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "zvkInstrument.h"

static wchar_t* widen(const char* text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    wchar_t* wide = (wchar_t*)malloc(sizeof(wchar_t) * (n > 0 ? n : 1));
    if (wide && MultiByteToWideChar(CP_ACP, 0, text, -1, wide, n) <= 0) wide[0] = L'\0';
    return wide;
}

static int fail(const char* what, int code) {
    fprintf(stderr, "%s: error %d\n", what, code);
    spectrometer_close();
    return 1;
}

/* Runs until the files-complete or the error event; on each coadd event prints the
 * file's values (absorbance only in a collection run). */
static int run(HANDLE coadd, HANDLE done, HANDLE failed, int collection) {
    HANDLE events[3] = {coadd, done, failed};
    static double spectrum[32768];
    for (;;) {
        DWORD which = WaitForMultipleObjects(3, events, FALSE, 120000);
        if (which == WAIT_OBJECT_0) {
            int files = 0, points = 0;
            double firstX, lastX, timestamp, gs = 0;
            spectrometer_getFileProgress(&files);
            if (collection && spectrometer_getABS(NULL, NULL, NULL, &points, NULL, NULL) == 0 && points > 0 &&
                points <= 32768 &&
                spectrometer_getABS(spectrum, &firstX, &lastX, &points, &timestamp, &gs) == 0)
                printf("file %3d: Gram-Schmidt %8.4f, %d points from %.0f to %.0f cm-1\n", files, gs, points,
                       firstX, lastX);
            else
                printf("file %3d done\n", files);
        } else if (which == WAIT_OBJECT_0 + 1) {
            return 0;
        } else {
            int error = 0;
            spectrometer_getLastError(&error);
            return error ? error : -1;
        }
    }
}

int main(int argc, char** argv) {
    HANDLE coadd, done, failed;
    int rc;
    if (argc != 4) {
        fprintf(stderr, "usage: host BACKGROUND.spc RUN.spc FOLDER\n");
        return 2;
    }
    coadd = CreateEventW(NULL, FALSE, FALSE, NULL);
    done = CreateEventW(NULL, FALSE, FALSE, NULL);
    failed = CreateEventW(NULL, FALSE, FALSE, NULL);

    if ((rc = spectrometer_open(1)) != ZVK_ERROR_NO_ERROR) return fail("spectrometer_open", rc);
    if ((rc = spectrometer_setStorageFolder(widen(argv[3]))) != ZVK_ERROR_NO_ERROR)
        return fail("spectrometer_setStorageFolder", rc);
    spectrometer_setCoaddCompleteEventHandle(coadd);
    spectrometer_setFilesCompleteEventHandle(done);
    spectrometer_setErrorEventHandle(failed);
    spectrometer_setSimulatorSampleTime(50);

    /* The background: 4 files of 8 scans. */
    if ((rc = spectrometer_setSimulatorDataFile(widen(argv[1]))) != ZVK_ERROR_NO_ERROR)
        return fail("spectrometer_setSimulatorDataFile", rc);
    spectrometer_setScans(8);
    spectrometer_setFiles(4);
    if ((rc = spectrometer_collectBasisSet()) != ZVK_ERROR_NO_ERROR) return fail("spectrometer_collectBasisSet", rc);
    if ((rc = run(coadd, done, failed, 0)) != 0) return fail("background run", rc);

    /* The collection: 30 files of 4 scans. */
    if ((rc = spectrometer_setSimulatorDataFile(widen(argv[2]))) != ZVK_ERROR_NO_ERROR)
        return fail("spectrometer_setSimulatorDataFile", rc);
    spectrometer_setScans(4);
    spectrometer_setFiles(30);
    if ((rc = spectrometer_startCollection()) != ZVK_ERROR_NO_ERROR) return fail("spectrometer_startCollection", rc);
    if ((rc = run(coadd, done, failed, 1)) != 0) return fail("collection run", rc);

    spectrometer_close();
    printf("done: the run's files are in %s\n", argv[3]);
    return 0;
}
