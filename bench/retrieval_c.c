/* The export calls a host makes for each file of a collection run, timed from C: the
 * file count before and after, the interferogram, and the absorbance spectrum with its
 * range, time stamp and Gram-Schmidt value. bench/python_retrieval.py loads this
 * library into its own process and calls it on the driver the Python package drives,
 * in turn with the package's own retrieval, so that both meet the same driver, log
 * file and caches. */
#include <time.h>

#include "zvkInstrument.h"

/* The calling thread's CPU time: on a loaded machine the wall clock would also count
 * the time others had the processor. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

/* Nanoseconds per file over `batch` retrievals of the latest file into the given
 * arrays; -1 when an export fails or the file count moves. */
__attribute__((visibility("default"))) double zvk_retrieval_ns(double* interferogram, int points, double* absorbance,
                                                                int count, int batch) {
    int before = 0, after = 0;
    double firstX, lastX, stamp, gs;
    const double start = now();
    for (int b = 0; b < batch; ++b) {
        int requested = points;
        spectrometer_getFileProgress(&before);
        if (spectrometer_getIFG(interferogram, &requested, &stamp) != 0) return -1;
        requested = count;
        if (spectrometer_getABS(absorbance, &firstX, &lastX, &requested, &stamp, &gs) != 0) return -1;
        spectrometer_getFileProgress(&after);
    }
    const double ns = (now() - start) / batch;
    return before == after ? ns : -1;
}
