#include "fingerengine/extraction/stages/AngleMath.h"

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <queue>
#include <vector>

#include "fingerengine/extraction/EngineTables.h"

namespace dy6t {

namespace {

const double kPi = 3.14159265358979323846;

int nearest(double v) { return static_cast<int>(std::floor(v + 0.5)); }

struct SupportTables {
    std::int32_t squaredSine[91];
    std::int32_t arctangent[129];

    SupportTables() {
        for (int d = 0; d <= 90; ++d) {
            const double s = std::sin(d * kPi / 180.0);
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

namespace {

// The blend of the roots of n / 2 .. n / 6, each taken by `root`.
template <class Root>
int blendedRoot(std::int64_t n, Root root) {
    return static_cast<int>(((static_cast<std::int64_t>(root(n / 5)) + root(n / 3) + root(n / 2)) * 6 +
                             static_cast<std::int64_t>(root(n / 4)) * 8 + static_cast<std::int64_t>(root(n / 6)) * 4) /
                            16);
}

// Above the table the rounded root is a step function of n: the blend only
// changes where one of its five terms does, that is at n = k m for a point m
// where the root changes and k = 2..6. Below LargeRoots::kLimit its steps
// are kept with an index per 512 values of n.
class RootSteps {
public:
    RootSteps() {
        constexpr std::int64_t kLimit = LargeRoots::kLimit;
        std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<std::int64_t>> candidates;
        const auto follow = [&candidates](std::int64_t m) {
            for (int k = 2; k <= 6; ++k)
                if (k * m >= kRoundedSqrtTableSize && k * m < kLimit) candidates.push(k * m);
        };
        candidates.push(kRoundedSqrtTableSize);
        // Below the table's end the root becomes r at r^2 - r + 1.
        for (std::int64_t r = 1; r * r - r + 1 < kRoundedSqrtTableSize; ++r) follow(r * r - r + 1);
        std::int64_t last = -1;
        while (!candidates.empty()) {
            const std::int64_t n = candidates.top();
            candidates.pop();
            if (n == last) continue;
            last = n;
            // The terms reach at most n / 2, whose steps are all known by now.
            const int v = blendedRoot(n, [this](std::int64_t m) { return m < kRoundedSqrtTableSize ? kRoundedSqrtTable[m] : search(m); });
            if (!value_.empty() && v == value_.back()) continue;
            start_.push_back(static_cast<std::int32_t>(n));
            value_.push_back(static_cast<std::uint16_t>(v));
            follow(n);
        }
        bucket_.resize(static_cast<std::size_t>(kLimit >> LargeRoots::kBucketShift));
        for (std::size_t b = 0; b < bucket_.size(); ++b)
            bucket_[b] = static_cast<std::uint16_t>(search(static_cast<std::int64_t>(b) << LargeRoots::kBucketShift, true));
        start_.push_back(static_cast<std::int32_t>(kLimit));
        view_ = {start_.data(), value_.data(), bucket_.data()};
    }

    const LargeRoots& view() const { return view_; }

private:
    // The step holding n (its index when `index`, else its value); index 0
    // for n before the first step.
    int search(std::int64_t n, bool index = false) const {
        const auto after = std::upper_bound(start_.begin(), start_.end(), n);
        const std::size_t j = after == start_.begin() ? 0 : static_cast<std::size_t>(after - start_.begin()) - 1;
        return index ? static_cast<int>(j) : value_[j];
    }

    std::vector<std::int32_t> start_;
    std::vector<std::uint16_t> value_;
    std::vector<std::uint16_t> bucket_;
    LargeRoots view_{};
};

}  // namespace

const LargeRoots& largeRoots() {
    static const RootSteps steps;
    return steps.view();
}

int roundedSqrtLarge(std::int64_t n) {
    if (n < LargeRoots::kLimit) return largeRoot(largeRoots(), static_cast<int>(n));
    return blendedRoot(n, [](std::int64_t m) { return roundedSqrt(m); });
}

const std::int32_t* sineTable() { return kSineQuarter; }
const std::int32_t* squaredSineTable() { return support().squaredSine; }
const std::int32_t* arctangentTable() { return support().arctangent; }
const std::uint8_t* vectorAngleTable() { return kVectorAngleTable; }

int scaleTan(int a, int b) {
    const std::int64_t bs = static_cast<std::int64_t>(b) * q13Sin(a);
    const std::int64_t c = q13Cos(a);
    if (c == 0) return static_cast<int>(bs);
    return static_cast<int>(bs > 0 ? (bs + c / 2) / c : (bs - c / 2) / c);
}

}  // namespace dy6t
