// Coadding: finding a scan's zero path difference and adding it, aligned on the
// run's reference scan, into the file's sum. Functions over buffers only.
#pragma once

#include <cstdint>

namespace zvk {

// Index of the sample of largest magnitude, the earliest on ties; 0 for fewer than
// two samples.
int findZpd(const int32_t* samples, int count);

// The displacement of `scan` against `reference` around the reference's ZPD: five
// positions, -2 to +2 samples, scored against five reference samples; ties keep
// the lower. Positive: the scan is early.
int scanShift(const int32_t* reference, int referencePoints, int referenceZpd, const int32_t* scan, int count);

// Adds `scan`, displaced by `shift`, into the first `points` entries of `sum`: an
// early scan (shift > 0) from sum[shift] to sum[points - 1], sum[i] taking
// scan[i - shift]; a late one (shift = -s) from sum[s] to sum[points - s - 1],
// sum[i] taking scan[i + s].
void addShifted(double* sum, const int32_t* scan, int points, int shift);

} // namespace zvk
