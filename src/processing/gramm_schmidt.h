// The Gram-Schmidt chromatogram: how far each file's interferogram departs from the
// span of a set of background interferograms, measured on a short segment next to
// the ZPD peak. Whatever the backgrounds share cancels; what a sample adds remains.
#pragma once

#include <stdexcept>

#include <Eigen/Core>

#include "common/driver_codes.h"

namespace zvk {

// A basis interferogram that adds nothing to the span of the earlier ones.
class SingularException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr int ChromatogramCapacity = 32768;

// Segments are in converter counts per scan.
constexpr double segmentScale = countsPerVolt;

class GrammSchmidt {
public:
    GrammSchmidt();

    // Discards the basis and the chromatogram; the settings and basisSize stay.
    void reset();
    // Adds the segment of one background interferogram as the next basis column,
    // until basisSize are stored. An interferogram whose segment would not lie
    // inside it is skipped.
    void addBasisInterferogram(const double* values, int count);
    // Orthonormalises the collected columns in order (fewer than basisSize is
    // fine). Throws SingularException when a column is dependent on the earlier
    // ones, std::runtime_error when none was collected; the basis is then unusable
    // until the next reset.
    void calculateBasis();
    // Norm of the segment's part orthogonal to the basis, with the peak at
    // zpdIndex (0: the largest magnitude). 0 when there is no calculated basis or
    // the segment would not lie inside the interferogram.
    double residualNorm(const double* values, int count, int zpdIndex) const;
    // residualNorm, stored with its time stamp while there is room for it.
    double addChromatogramPoint(const double* values, int count, double timestamp, int zpdIndex);
    // Milliseconds from the first entry to entry `index` (-1: the last one); 0 for
    // an index without an entry.
    double elapsedTime(int index) const;

    // Settings (written by the host between basis-set runs).
    int offset = 60;
    int length = 100;
    int symmetry = 2;
    int numToCoadd = 5;
    int basisSize = 6;

    int vectorsCollected = 0;
    int basisPoints = 0;
    // Collected segments as columns (length x vectorsCollected) until calculated,
    // then the orthonormal basis vectors as rows.
    Eigen::MatrixXd basis;
    bool basisCalculated = false;

    double chromatogram[ChromatogramCapacity] = {};
    double times[ChromatogramCapacity] = {};
    int capacity = ChromatogramCapacity;
    int entries = 0;

private:
    // Where segments are cut: the settings of the basis's first column, so that
    // every segment compared with the basis is cut the same way even when the host
    // changes the settings after the basis-set run.
    struct Geometry {
        int offset;
        int length;
        int symmetry;
    };
    Geometry current() const { return {offset, length, symmetry}; }
    // Fills `out` with the segment around `peak`; false when it would reach outside
    // the `count` values.
    static bool cutSegment(const double* values, int count, int peak, const Geometry& g, Eigen::VectorXd& out);

    Geometry basisGeometry_{};
};

} // namespace zvk
