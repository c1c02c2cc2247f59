#include "processing/gramm_schmidt.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "processing/spectral_math.h"

namespace zvk {

namespace {

// A column whose part outside the span of the earlier ones is this small against
// its own norm is dependent on them: rounding leaves about 1e-16 of it, real
// backgrounds differ from each other by noise, many orders of magnitude more.
constexpr double DependentColumn = 1e-10;

} // namespace

GrammSchmidt::GrammSchmidt() = default;

void GrammSchmidt::reset() {
    basis.resize(0, 0);
    basisCalculated = false;
    vectorsCollected = 0;
    basisPoints = 0;
    entries = 0;
    std::fill(std::begin(chromatogram), std::end(chromatogram), 0.0);
    std::fill(std::begin(times), std::end(times), 0.0);
    capacity = ChromatogramCapacity;
}

bool GrammSchmidt::cutSegment(const double* values, int count, int peak, const Geometry& g, Eigen::VectorXd& out) {
    if (g.length < 1 || peak < 0 || peak >= count) return false;
    // 64-bit: the host stores offset and length unchecked.
    const int64_t after = int64_t{peak} + g.offset;
    if (after < 0 || after + g.length > count) return false;
    const bool mirrored = g.symmetry == 2;
    const int64_t before = int64_t{peak} - g.offset; // first sample of the mirror, read backwards
    if (mirrored && (before >= count || before - g.length + 1 < 0)) return false;

    out.resize(g.length);
    for (int i = 0; i < g.length; ++i) {
        const double a = segmentScale * values[after + i];
        out[i] = mirrored ? (a + segmentScale * values[before - i]) / 2 : a;
    }
    return true;
}

void GrammSchmidt::addBasisInterferogram(const double* values, int count) {
    if (!values || count < 1 || basisCalculated || vectorsCollected >= basisSize) return;
    if (basisPoints == 0) {
        basisPoints = count;
        basisGeometry_ = current();
    }
    // The first interferogram bounds every peak search of the run, but never beyond
    // the values at hand.
    const int peak = findMaxAbsIndex(values, std::min(basisPoints, count));
    Eigen::VectorXd segment;
    if (!cutSegment(values, count, peak, basisGeometry_, segment)) return;
    basis.conservativeResize(segment.size(), vectorsCollected + 1);
    basis.col(vectorsCollected) = segment;
    ++vectorsCollected;
}

void GrammSchmidt::calculateBasis() {
    if (basisCalculated) return;
    if (vectorsCollected == 0) throw std::runtime_error("GrammSchmidt: no basis interferogram collected");
    // Modified Gram-Schmidt, column by column, on a copy: a failure leaves no half
    // basis that could pass for a calculated one.
    Eigen::MatrixXd q = basis;
    for (Eigen::Index j = 0; j < q.cols(); ++j) {
        const double original = q.col(j).norm();
        for (Eigen::Index i = 0; i < j; ++i) q.col(j) -= q.col(i).dot(q.col(j)) * q.col(i);
        const double remaining = q.col(j).norm();
        if (!(remaining > DependentColumn * original)) // also catches NaN
            throw SingularException("GrammSchmidt: basis interferogram " + std::to_string(j + 1) +
                                    " is dependent on the earlier ones");
        q.col(j) /= remaining;
    }
    basis = q.transpose();
    basisCalculated = true;
}

double GrammSchmidt::residualNorm(const double* values, int count, int zpdIndex) const {
    if (!basisCalculated || !values) return 0.0;
    const int peak = zpdIndex == 0 ? findMaxAbsIndex(values, count) : zpdIndex;
    Eigen::VectorXd x;
    if (!cutSegment(values, count, peak, basisGeometry_, x)) return 0.0;
    return (x - basis.transpose() * (basis * x)).norm();
}

double GrammSchmidt::addChromatogramPoint(const double* values, int count, double timestamp, int zpdIndex) {
    const double value = residualNorm(values, count, zpdIndex);
    if (entries >= capacity - 1) return value;
    times[entries] = timestamp;
    chromatogram[entries] = value;
    ++entries;
    return value;
}

double GrammSchmidt::elapsedTime(int index) const {
    if (index == -1) return entries > 0 ? times[entries - 1] - times[0] : 0.0;
    if (index >= 0 && index < entries) return times[index] - times[0];
    return 0.0;
}

} // namespace zvk
