// Orientation vector pyramid: how well the pixel gradients of each block
// agree with the orientation given to it, as a doubled-angle vector per
// block, carried down to the finer levels with binomial smoothing.
#include <cstdlib>
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

constexpr int kVectorX = plane::kScratchFirst;          // 240
constexpr int kVectorY = plane::kScratchFirst + 1;      // 241
constexpr int kMagnitude = plane::kScratchFirst + 2;    // 242
constexpr int kGradientAngle = plane::kScratchFirst + 3; // 243

struct PyramidState {
    const std::uint8_t* magnitude;  // 242 at level 0
    const std::uint8_t* angle;      // 243 at level 0
    // Level-3 inputs and outputs.
    const std::uint8_t* type;       // 129
    const std::uint8_t* direction;  // 37
    const std::uint8_t* best;       // 32
    const std::uint8_t* fitted;     // 33
    const std::uint8_t* strength;   // 114
    std::uint8_t* agreement;        // 115
    std::uint8_t* vx;               // 240 at level 3
    std::uint8_t* vy;               // 241 at level 3
    int topLevel;                   // L
    int blockX, blockY;
    int expected;  // normalised to 0..359
    GradientAgreement gradients;
    // Gradient weight per magnitude byte: the gain of the top level times the
    // weight curve at the magnitude scaled to the top level, formed once.
    int weight[256];
};

PyramidState& ctx(Codex& e) { return *static_cast<PyramidState*>(e.stageContext); }

int agreementConstant(int type) {
    switch (type) {
    case kCore: return 75;
    case kDelta: return 80;
    default: return 85;
    }
}

bool startBlockGradients(Codex& e) {
    PyramidState& p = ctx(e);
    p.gradients.reset();
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(e.y) * e.level[3].width + e.x;
    const int type = p.type[i];
    p.expected = normaliseAngle((type == kWhorl || type == kCore) ? 2 * p.direction[i]
                                : type == kDelta                  ? p.best[i] + 90
                                                                  : p.fitted[i] + 90);
    return true;
}

void accumulateGradientAgreement(Codex& e) {
    PyramidState& p = ctx(e);
    const int x = e.fineX, y = e.fineY;
    const Level& L0 = e.level[0];
    if (x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1) return;
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L0.width + x;
    // orientationDistance(2 angle, expected): 2 angle is 0..510, one turn at most.
    int a = 2 * p.angle[i];
    if (a >= 360) a -= 360;
    p.gradients.add(foldedOrientationDistance(std::abs(a - p.expected)), p.weight[p.magnitude[i]]);
}

void finishBlockVector(Codex& e) {
    PyramidState& p = ctx(e);
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(e.y) * e.level[3].width + e.x;
    const int type = p.type[i];
    const int t = (type == kWhorl || type == kCore) ? 2 * p.direction[i] + 90
                  : type == kDelta                  ? p.best[i]
                                                    : p.fitted[i];
    const int K = agreementConstant(type);
    const GradientAgreement& g = p.gradients;
    const std::int64_t total = g.along + g.across == 0 ? 1 : g.along + g.across;
    const int r = static_cast<int>(g.across * K / total);
    const int q = scaleSignedCos2(r, g.largest[3]) + 7;
    p.vx[i] = static_cast<std::uint8_t>(clampInt(scaledCos(2 * t, q) / 2 + 127, 0, 255));
    p.vy[i] = static_cast<std::uint8_t>(clampInt(scaledSin(2 * t, q) / 2 + 127, 0, 255));
    const int s = scaleSignedCos2(r, p.strength[i]);
    p.agreement[i] = static_cast<std::uint8_t>(clampInt(s, 0, 255));
}

struct Vector {
    int x;
    int y;
    int orientation;
    int magnitude;
};

Vector finish(int x, int y) {
    return Vector{x, y, vectorAngle(x, y) / 2, roundedSqrt(static_cast<std::int64_t>(x) * x + std::int64_t(y) * y)};
}

// 3 x 3 binomial average of the vector planes around an interior pixel.
Vector smoothedBlockVector(const std::uint8_t* vx, const std::uint8_t* vy, int w, int x, int y) {
    static const int kWeight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    int sx = 0, sy = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(y + dy) * w + x + dx;
            sx += kWeight[dy + 1][dx + 1] * vx[j];
            sy += kWeight[dy + 1][dx + 1] * vy[j];
        }
    return finish(((sx + 8) >> 4) - 127, ((sy + 8) >> 4) - 127);
}

// Border pixels keep half their own vector, so orientations stay defined.
Vector halvedBlockVector(const std::uint8_t* vx, const std::uint8_t* vy, int w, int x, int y) {
    const std::ptrdiff_t j = static_cast<std::ptrdiff_t>(y) * w + x;
    return finish((vx[j] - 127) / 2, (vy[j] - 127) / 2);
}

Vector levelVector(Codex& e, int level, int x, int y, const std::uint8_t* vx, const std::uint8_t* vy) {
    const Level& L = e.level[level];
    const bool border = x == 0 || y == 0 || x == L.width - 1 || y == L.height - 1;
    return border ? halvedBlockVector(vx, vy, L.width, x, y) : smoothedBlockVector(vx, vy, L.width, x, y);
}

std::uint8_t* requirePlane(Codex& e, int key, int level) {
    std::uint8_t* p = e.getOrCreatePlane(key, level);
    if (!p) throw -1;
    return p;
}

// Level A into level A - 1: every pixel of the finer level takes the vector
// of its parent (x >> 1, y >> 1), which is a block copy clipped to the level.
void propagateBlockVector(Codex& e, int A) {
    const Level& C = e.level[A];
    const Level& F = e.level[A - 1];
    const std::uint8_t* vx = e.planeIfExists(kVectorX, A);
    const std::uint8_t* vy = e.planeIfExists(kVectorY, A);
    std::uint8_t* orientation = requirePlane(e, spplane::kPyramidOrientation, A);
    std::uint8_t* magnitude = requirePlane(e, spplane::kVectorMagnitude, A);
    std::uint8_t* fineOrientation = requirePlane(e, spplane::kPyramidOrientation, A - 1);
    std::uint8_t* fineMagnitude = requirePlane(e, spplane::kVectorMagnitude, A - 1);
    std::uint8_t* fineX = requirePlane(e, kVectorX, A - 1);
    std::uint8_t* fineY = requirePlane(e, kVectorY, A - 1);
    for (int y = 0; y < C.height; ++y)
        for (int x = 0; x < C.width; ++x) {
            const Vector v = levelVector(e, A, x, y, vx, vy);
            const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y) * C.width + x;
            orientation[c] = static_cast<std::uint8_t>(v.orientation);
            magnitude[c] = static_cast<std::uint8_t>(clampInt(v.magnitude, 0, 255));
            for (int fy = 2 * y; fy < 2 * y + 2 && fy < F.height; ++fy)
                for (int fx = 2 * x; fx < 2 * x + 2 && fx < F.width; ++fx) {
                    const std::ptrdiff_t f = static_cast<std::ptrdiff_t>(fy) * F.width + fx;
                    fineOrientation[f] = orientation[c];
                    fineMagnitude[f] = magnitude[c];
                    fineX[f] = static_cast<std::uint8_t>(clampInt(v.x + 127, 0, 255));
                    fineY[f] = static_cast<std::uint8_t>(clampInt(v.y + 127, 0, 255));
                }
        }
}

}  // namespace

void pyramidStageBody(Codex& e, int finestLevel) {
    finestLevel = clampInt(finestLevel, 0, 3);
    const Level& L0 = e.level[0];
    const int w = L0.width, h = L0.height;
    e.Fill(0);
    std::uint8_t* angle = requirePlane(e, kGradientAngle, 0);
    std::uint8_t* magnitude = requirePlane(e, kMagnitude, 0);
    const std::int16_t* G0 = e.derivative[0];
    const std::int16_t* G2 = e.derivative[2];
    if (!G0 || !G2) throw -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * w + x;
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
                angle[i] = magnitude[i] = 0;
                continue;
            }
            const int hx = G0[i], vy = G2[i];
            angle[i] = static_cast<std::uint8_t>(vectorAngle(-hx, vy) / 2);
            // Magnitudes of 1024 and more wrap around: they count as weak.
            const int m = roundedSqrt(static_cast<std::int64_t>(hx) * hx + std::int64_t(vy) * vy);
            magnitude[i] = static_cast<std::uint8_t>((m >> 2) & 0xFF);
            ++e.curve[magnitude[i]];
        }
    std::memcpy(requirePlane(e, plane::kSavedGradientAngle, 0), angle, static_cast<std::size_t>(L0.size));
    std::memcpy(requirePlane(e, plane::kSavedGradientMagnitude, 0), magnitude, static_cast<std::size_t>(L0.size));

    PyramidState p{};
    p.magnitude = magnitude;
    p.angle = angle;
    // One above the magnitude level of the top 3 percent; 256 is possible, so
    // the gain table is read clamped while the division keeps the value.
    p.topLevel = e.TopPercentBin(3) + 1;
    e.highMagnitudeLevel = p.topLevel;  // the feature chain weighs the saved gradients by it
    static const CurvePoint kWeight[3] = {{15, 0}, {64, 90}, {255, 255}};
    e.CurveThrough(kWeight, 3);
    e.SmoothCurve(7);
    e.LogGain(255);

    p.type = e.planeIfExists(plane::kSingularMark, 3);
    p.direction = e.planeIfExists(plane::kSingularDirection, 3);
    p.best = e.planeIfExists(plane::kBlockOrientation, 3);
    p.fitted = e.planeIfExists(spplane::kFittedOrientation, 3);
    p.strength = e.planeIfExists(spplane::kClippedStrength, 3);
    p.agreement = requirePlane(e, spplane::kAgreementStrength, 3);
    p.vx = requirePlane(e, kVectorX, 3);
    p.vy = requirePlane(e, kVectorY, 3);
    if (!p.type || !p.direction || !p.best || !p.fitted || !p.strength) throw -1;

    for (int m = 0; m < 256; ++m)
        p.weight[m] = asr32(e.gainAt(p.topLevel) * e.curve[clampInt(m * 256 / p.topLevel, 0, 255)], 8);

    void* const savedContext = e.stageContext;
    e.stageContext = &p;
    visitBlockPixelsWith(
        e, [](Codex& en) { return startBlockGradients(en); }, [](Codex& en) { accumulateGradientAgreement(en); },
        [](Codex& en) { finishBlockVector(en); });
    e.stageContext = savedContext;

    for (int A = 3; A > finestLevel; --A) propagateBlockVector(e, A);

    const Level& F = e.level[finestLevel];
    const std::uint8_t* vx = e.planeIfExists(kVectorX, finestLevel);
    const std::uint8_t* vy = e.planeIfExists(kVectorY, finestLevel);
    std::uint8_t* orientation = requirePlane(e, spplane::kPyramidOrientation, finestLevel);
    std::uint8_t* mag = requirePlane(e, spplane::kVectorMagnitude, finestLevel);
    if (!vx || !vy) throw -1;
    for (int y = 0; y < F.height; ++y)
        for (int x = 0; x < F.width; ++x) {
            const Vector v = levelVector(e, finestLevel, x, y, vx, vy);
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * F.width + x;
            orientation[i] = static_cast<std::uint8_t>(v.orientation);
            mag[i] = static_cast<std::uint8_t>(clampInt(v.magnitude, 0, 255));
        }

    for (int level = 3; level >= 0; --level)
        for (int key = kVectorX; key <= kGradientAngle; ++key) e.releasePlane(key, level);
}

}  // namespace dy6t
