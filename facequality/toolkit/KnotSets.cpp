/*
 * Holds a fixed registry of calibration curves, each naming a metric curve, its shape and its knot
 * arrays, and checks whether a set of knots gives a usable mapping. CalibrationKnotSets hands out
 * the registry as a pointer and a count. KnotSetIsSound checks the arrays, the knot count and the
 * strictly rising abscissae. It then builds the mapper for the shape and requires finite fitted
 * parameters, a curve through its checked knots and finite output around the knots. Any failure
 * returns false, with a reason written to the optional string.
 */
#include "facequality/toolkit/KnotSets.h"

#include <cmath>
#include <initializer_list>
#include <vector>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/quality/PoseKnots.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

namespace {

// Add one line per curve: {"metric.curve", CurveShape::..., kX, kY, n}.
const std::vector<KnotSet>& Registered() {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe. Each count must fit its shape's rule in KnotSetIsSound and must not exceed the
    // length of its arrays.
    static const std::vector<KnotSet> sets = {
        {"compression.blockiness", CurveShape::QuadSigmoid, kCompressionBlockinessX, kCompressionBlockinessY, 5},
        {"exposure.midTone", CurveShape::DualSigmoid, kExposureMidToneX, kExposureMidToneY, 5},
        {"exposure.balance", CurveShape::QuadSigmoid, kExposureBalanceX, kExposureBalanceY, 5},
        {"exposure.brightBins", CurveShape::Sigmoid, kExposureBrightBinsX, kExposureBrightBinsY, 4},
        {"aliasing.peaks", CurveShape::QuadSigmoid, kAliasingPeaksX, kAliasingPeaksY, 5},
        {"motionBlur.score", CurveShape::QuadSigmoid, kMotionBlurScoreX, kMotionBlurScoreY, 5},
        {"motionBlur.confidence", CurveShape::PiecewiseLinear, kMotionBlurConfidenceX, kMotionBlurConfidenceY, 4},
        {"sharpness.spectral", CurveShape::PiecewiseLinear, kSharpnessSpectralX, kSharpnessSpectralY, 4},
        {"sharpness.edge", CurveShape::PiecewiseLinear, kSharpnessEdgeX, kSharpnessEdgeY, 4},
        {"sharpness2.edge", CurveShape::PiecewiseLinear, kSharpness2EdgeX, kSharpness2EdgeY, 4},
        {"sharpness.tensor", CurveShape::QuadSigmoid, kSharpnessTensorX, kSharpnessTensorY, 5},
        {"sharpness.blurSize", CurveShape::QuadSigmoid, kSharpnessBlurSizeX, kSharpnessBlurSizeY, 5},
        {"sharpness.blurExtent", CurveShape::QuadSigmoid, kSharpnessBlurExtentX, kSharpnessBlurExtentY, 5},
        {"sharpness.edgeEnergy", CurveShape::QuadSigmoid, kSharpnessEdgeEnergyX, kSharpnessEdgeEnergyY, 5},
        {"pose.subspace", CurveShape::QuadSigmoid, kPoseSubspaceX, kPoseSubspaceY, 5},
        {"pose.yawPitch", CurveShape::QuadSigmoid, kPoseStepX, kPoseStepY, 5},
        {"pose.roll", CurveShape::QuadSigmoid, kPoseRollX, kPoseRollY, 5},
        {"illumination.balance", CurveShape::Sigmoid, kIlluminationBalanceX, kIlluminationBalanceY, 4},
        {"illumination.balanceNoForehead", CurveShape::QuadSigmoid, kIlluminationBalanceNoForeheadX,
         kIlluminationBalanceNoForeheadY, 5},
        {"illumination.background", CurveShape::QuadSigmoid, kIlluminationBackgroundX, kIlluminationBackgroundY, 5},
    };
    return sets;
}

// Writes the reason only when the caller asked for one, and returns false so that each check can
// end in a single return.
bool Fail(std::string* why, const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
}

// An empty list counts as finite; a single NaN or infinity among the fitted parameters rejects the
// fit.
bool AllFinite(std::initializer_list<float> values) {
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// The tolerance is absolute, 0.001, whatever the knot's size: for y 0.5, a value of 0.5009 passes
// but 0.502 fails.
bool Near(float a, float b) { return std::fabs(a - b) <= 1e-3f; }

// The curve must be finite everywhere: probe every knot, every midpoint and
// both sides of the ends.
template <class Mapper>
bool MapsFinite(const Mapper& m, const KnotSet& s) {
    // For n knots this probes n knots and n-1 midpoints; for example, knots 0, 2, 4 are probed at
    // 0, 1, 2, 3 and 4.
    for (int i = 0; i < s.count; ++i) {
        if (!std::isfinite(m.Map(s.x[i]))) return false;
        if (i + 1 < s.count && !std::isfinite(m.Map(0.5f * (s.x[i] + s.x[i + 1])))) return false;
    }
    // Probes one unit beyond each end, so a curve that blows up just outside the knots fails.
    // Callers have already ensured at least two knots, so x[count-1] is valid.
    return std::isfinite(m.Map(s.x[0] - 1.0f)) && std::isfinite(m.Map(s.x[s.count - 1] + 1.0f));
}

}  // namespace

// The pointer refers to the static registry, which is never changed, so it stays valid for the
// program's lifetime.
const KnotSet* CalibrationKnotSets(int& n) {
    n = static_cast<int>(Registered().size());
    return Registered().data();
}

bool KnotSetIsSound(const KnotSet& s, std::string* why) {
    // A piecewise-linear curve takes at least 2 knots, a Sigmoid exactly 4, and a DualSigmoid or
    // QuadSigmoid exactly 5.
    const int need = s.shape == CurveShape::PiecewiseLinear ? 2 : s.shape == CurveShape::Sigmoid ? 4 : 5;
    if (s.x == nullptr || s.y == nullptr) return Fail(why, "no knot arrays");
    if (s.shape == CurveShape::PiecewiseLinear ? s.count < need : s.count != need)
        return Fail(why, "wrong number of knots for the shape");
    for (int i = 0; i < s.count; ++i) {
        if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) return Fail(why, "a knot is not finite");
        // The negated comparison also rejects equal neighbours: for x 1, 2, 2 the third knot
        // fails.
        if (i > 0 && !(s.x[i] > s.x[i - 1])) return Fail(why, "abscissae are not strictly increasing");
    }
    switch (s.shape) {
        case CurveShape::PiecewiseLinear: {
            ScalarMapperPL<float> m;
            m.SetKnots(s.x, s.y, s.count);
            // A piecewise-linear curve must pass through every one of its knots.
            for (int i = 0; i < s.count; ++i) {
                if (!Near(m.Map(s.x[i]), s.y[i])) return Fail(why, "curve misses a knot");
            }
            return MapsFinite(m, s) ? true : Fail(why, "curve is not finite");
        }
        case CurveShape::Sigmoid: {
            ScalarMapperSigmoid<float> m;
            m.SetKnots(s.x, s.y);
            if (!AllFinite({m.ratio, m.centre, m.slope})) return Fail(why, "fit is not finite");
            // Only knots 1 and 2 are checked against the curve; knots 0 and 3 are not required to
            // lie on it.
            if (!Near(m.Map(s.x[1]), s.y[1]) || !Near(m.Map(s.x[2]), s.y[2]))
                return Fail(why, "curve misses a fitted knot");
            return MapsFinite(m, s) ? true : Fail(why, "curve is not finite");
        }
        case CurveShape::DualSigmoid: {
            ScalarMapperDualSigmoid<float> m;
            m.SetKnots(s.x, s.y);
            if (!AllFinite({m.centre, m.innerSlopeLow, m.innerSlopeHigh})) return Fail(why, "fit is not finite");
            // For the five-knot shapes only knots 1 and 3 are required to lie on the fitted curve.
            if (!Near(m.Map(s.x[1]), s.y[1]) || !Near(m.Map(s.x[3]), s.y[3]))
                return Fail(why, "curve misses a fitted knot");
            return MapsFinite(m, s) ? true : Fail(why, "curve is not finite");
        }
        case CurveShape::QuadSigmoid: {
            ScalarMapperQuadSigmoid<float> m;
            m.SetKnots(s.x, s.y, s.count);
            if (!AllFinite({m.centre, m.innerSlopeLow, m.innerSlopeHigh, m.outerCentreLow, m.outerRatioLow,
                            m.outerSlopeLow, m.outerCentreHigh, m.outerRatioHigh, m.outerSlopeHigh}))
                return Fail(why, "fit is not finite");
            if (!Near(m.Map(s.x[1]), s.y[1]) || !Near(m.Map(s.x[3]), s.y[3]))
                return Fail(why, "curve misses a fitted knot");
            return MapsFinite(m, s) ? true : Fail(why, "curve is not finite");
        }
    }
    // Reached only for a shape value outside the four handled enumerators, since every case
    // returns.
    return Fail(why, "unknown shape");
}

}  // namespace OMRA
