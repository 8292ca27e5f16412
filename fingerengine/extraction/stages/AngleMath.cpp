#include "fingerengine/extraction/stages/AngleMath.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>

namespace dy6t {

namespace {

const double kPi = 3.14159265358979323846;

int nearest(double v) { return static_cast<int>(std::floor(v + 0.5)); }

struct SupportTables {
    std::int32_t sine[91];
    std::int32_t squaredSine[91];
    std::int32_t arctangent[129];

    SupportTables() {
        for (int d = 0; d <= 90; ++d) {
            const double s = std::sin(d * kPi / 180.0);
            sine[d] = nearest(8192.0 * s);
            squaredSine[d] = nearest(8192.0 * s * s);
        }
        squaredSine[0] = 0;
        squaredSine[90] = 8192;
        // The table the engine was tuned with differs from plain rounding here.
        for (int d : {4, 6, 7, 8, 13, 22, 23, 28, 34}) squaredSine[d] -= 1;
        for (int d : {56, 62, 67, 68, 77, 82, 83, 84, 86}) squaredSine[d] += 1;

        for (int i = 0; i <= 128; ++i) arctangent[i] = nearest(std::atan(i / 128.0) * 180.0 / kPi);
        arctangent[1] += 1;
        for (int i : {6, 8, 15, 17, 24, 31, 38, 43, 48, 56, 64, 67, 76, 85, 88, 95, 102, 106, 126}) arctangent[i] -= 1;

    }
};

const SupportTables& support() {
    static const SupportTables tables;
    return tables;
}


// The rounded square roots below 65025: nearest(sqrt(n)) is r exactly for
// r^2 - r < n <= r^2 + r (no root of an integer lies halfway), built at
// compile time so that the inline lookup needs no start-up work.
struct RootTable {
    std::uint8_t root[kRoundedSqrtTableSize] = {};
    constexpr RootTable() {
        int r = 0;
        for (int n = 0; n < kRoundedSqrtTableSize; ++n) {
            while (n > r * r + r) ++r;
            root[n] = static_cast<std::uint8_t>(r);
        }
    }
};
constexpr RootTable kRoots{};

struct WeightTable {
    OrientedWeights weights[360] = {};
    constexpr WeightTable() {
        for (int a = 0; a < 360; ++a) weights[a] = computeOrientedWeights(a);
    }
};
constexpr WeightTable kWeights{};

}  // namespace

const std::uint8_t* const kRoundedSqrtTable = kRoots.root;
const OrientedWeights* const kOrientedWeightTable = kWeights.weights;

int roundedSqrtLarge(std::int64_t n) {
    return static_cast<int>(((static_cast<std::int64_t>(roundedSqrt(n / 5)) + roundedSqrt(n / 3) + roundedSqrt(n / 2)) * 6 +
                             static_cast<std::int64_t>(roundedSqrt(n / 4)) * 8 + static_cast<std::int64_t>(roundedSqrt(n / 6)) * 4) /
                            16);
}

const std::int32_t* sineTable() { return support().sine; }
const std::int32_t* squaredSineTable() { return support().squaredSine; }
const std::int32_t* arctangentTable() { return support().arctangent; }
const std::uint8_t* vectorAngleTable() { return kVectorAngleTable; }

int sidePerpendicular(int forward, int backward, int c) {
    const int turn = orientationDifference(forward, c) - orientationDifference(backward, c);
    return turn <= 0 ? normaliseAngle(c - 90) / 2 : normaliseAngle(c + 90) / 2;
}

int scaleTan(int a, int b) {
    const std::int64_t bs = static_cast<std::int64_t>(b) * q13Sin(a);
    const std::int64_t c = q13Cos(a);
    if (c == 0) return static_cast<int>(bs);
    return static_cast<int>(bs > 0 ? (bs + c / 2) / c : (bs - c / 2) / c);
}

}  // namespace dy6t
