/* The export calls a host makes for each file of a collection run, timed from C: the
 * file count before and after, the interferogram, and the absorbance spectrum with its
 * range, time stamp and Gram-Schmidt value. They run on the last file of a finished
 * simulator run, which stays retrievable. bench/python_retrieval.py compares the
 * Python package's cost per file with this one's.
 *
 *   zvk_retrieval_c BACKGROUND.spc RUN.spc FOLDER REPETITIONS BATCH
 *
 * prints one line per repetition: nanoseconds of the thread's CPU time per file,
 * averaged over BATCH files. */
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include "zvkInstrument.h"

static int fail(const char* what, int code) {
    fprintf(stderr, "zvk_retrieval_c: %s failed with %d\n", what, code);
    return 1;
}

static int wide(const char* text, wchar_t* out, size_t size) {
    return mbstowcs(out, text, size) < size;
}

/* Until the run's end event (files complete or error). */
static void waitEnd(int files, int error) {
    struct pollfd fds[2] = {{files, POLLIN, 0}, {error, POLLIN, 0}};
    poll(fds, 2, 60000);
    uint64_t value;
    if (read(files, &value, sizeof value) < 0) { /* nothing was pending */ }
    if (read(error, &value, sizeof value) < 0) { /* nothing was pending */ }
}

/* The calling thread's CPU time: the exports run on it, and on a loaded machine the
 * wall clock would also count the time others had the processor. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: zvk_retrieval_c BACKGROUND.spc RUN.spc FOLDER REPETITIONS BATCH\n");
        return 2;
    }
    wchar_t background[1024], run[1024], folder[1024];
    if (!wide(argv[1], background, 1024) || !wide(argv[2], run, 1024) || !wide(argv[3], folder, 1024))
        return fail("a path", 0);
    const int repetitions = atoi(argv[4]), batch = atoi(argv[5]);
    const int files = eventfd(0, EFD_NONBLOCK), error = eventfd(0, EFD_NONBLOCK);
    int code;
    if ((code = spectrometer_open(1)) != 0) return fail("open", code);
    spectrometer_setFilesCompleteEventHandle((void*)(intptr_t)files);
    spectrometer_setErrorEventHandle((void*)(intptr_t)error);
    if ((code = spectrometer_setStorageFolder(folder)) != 0) return fail("storage folder", code);
    spectrometer_setSimulatorSampleTime(0);
    spectrometer_setScans(4);
    spectrometer_setFiles(4);
    spectrometer_setWavelengthLimits(700.0, 4000.0);
    if ((code = spectrometer_setSimulatorDataFile(background)) != 0) return fail("background data", code);
    if ((code = spectrometer_collectBasisSet()) != 0) return fail("background run", code);
    waitEnd(files, error);
    if ((code = spectrometer_setSimulatorDataFile(run)) != 0) return fail("run data", code);
    if ((code = spectrometer_startCollection()) != 0) return fail("collection run", code);
    waitEnd(files, error);

    int points = 0, count = 0, before = 0, after = 0;
    double firstX, lastX, stamp, gs;
    spectrometer_getScanLength(&points);
    if ((code = spectrometer_getABS(NULL, &firstX, &lastX, &count, &stamp, &gs)) != 0) return fail("count", code);
    double* interferogram = calloc((size_t)points, sizeof(double));
    double* absorbance = calloc((size_t)count, sizeof(double));
    for (int r = 0; r < repetitions; ++r) {
        const double start = now();
        for (int b = 0; b < batch; ++b) {
            int requested = points;
            spectrometer_getFileProgress(&before);
            if ((code = spectrometer_getIFG(interferogram, &requested, &stamp)) != 0) return fail("getIFG", code);
            requested = count;
            if ((code = spectrometer_getABS(absorbance, &firstX, &lastX, &requested, &stamp, &gs)) != 0)
                return fail("getABS", code);
            spectrometer_getFileProgress(&after);
        }
        printf("%.0f\n", (now() - start) / batch);
    }
    free(interferogram);
    free(absorbance);
    spectrometer_close();
    return before == after ? 0 : fail("a stable count", after);
}
