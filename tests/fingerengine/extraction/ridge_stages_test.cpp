// Feature stages 7..9: segmentation, enhancement into a ridge map and
// thinning, on synthetic prints with a known area and period, on small
// fixtures, and on real FVC2002 images with their reference minutiae.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Segmentation.h"
#include "fingerengine/extraction/stages/Votes.h"
#include "imageio/imageio.h"
#include "planedump/referenceminutiae.h"
#include "singular_support.h"
#include "support/testdata.h"

using namespace dy6t;
using sptest::Grey;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kOutsideClass = 16;

// An engine whose feature chain has run up to the plane (key, level 1).
std::unique_ptr<Codex> chainUpTo(const Grey& g, int key, int poison = -1) {
    auto e = sptest::engineFor(g, poison);
    e->singularPointCore(1);
    EXPECT_NE(e->requireFeaturePlane(key, 1, 1), nullptr);
    return e;
}

std::unique_ptr<Codex> thinned(const Grey& g, int poison = -1) { return chainUpTo(g, plane::kEndNearFrame, poison); }

std::uint8_t* planeOf(const Codex& e, int key, int level) {
    std::uint8_t* p = e.planeIfExists(key, level);
    EXPECT_NE(p, nullptr) << "plane " << key << " at level " << level;
    return p;
}

bool isSkeleton(int code) { return code <= 7; }

// Skeleton pixels that form a 2 x 2 square (a skeleton is one pixel wide).
int skeletonSquares(const Codex& e) {
    const Level& L0 = e.level[0];
    const std::uint8_t* s = planeOf(e, plane::kRidgeMap2, 0);
    int squares = 0;
    for (int y = 0; y + 1 < L0.height; ++y)
        for (int x = 0; x + 1 < L0.width; ++x) {
            const int i = y * L0.width + x;
            squares += isSkeleton(s[i]) && isSkeleton(s[i + 1]) && isSkeleton(s[i + L0.width]) &&
                       isSkeleton(s[i + L0.width + 1]);
        }
    return squares;
}

// Sinusoidal ridges of `period` along rows (horizontal) or columns, a
// quarter of a pixel off the sampling grid so that no pixel sits on a zero
// crossing. Ridges are dark: the value is below 128 where the cosine is
// negative.
Grey sinusoid(int width, int height, int period, bool horizontal) {
    Grey g;
    g.width = width;
    g.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = (horizontal ? y : x) + 0.25;
            g.pixels.push_back(static_cast<std::uint8_t>(std::lround(128 + 100 * std::cos(2 * kPi * u / period))));
        }
    return g;
}

// ---- suite images with their reference minutiae --------------------------------------------

struct SuiteImage {
    std::string set;
    std::string name;
    Grey grey;  // at the working resolution
    std::vector<planedump::ReferenceMinutia> reference;  // in working pixels
};

std::vector<SuiteImage> loadSuite() {
    std::vector<SuiteImage> images;
    for (const std::string& name : sptest::fvcSuite()) {
        const std::string stem = name.substr(0, name.size() - 4);  // without ".tif"
        const std::string set = std::filesystem::path(name).parent_path().filename().string();
        const imageio::Image raw = imageio::read(testdata::path(name), 1);
        SuiteImage img{set, name, sptest::loadFvc(name), {}};
        EXPECT_TRUE(planedump::readReferenceMinutiae(testdata::path(stem + ".iso"), raw.width, raw.height, img.reference))
            << stem;
        const double scale = 0.7 * 500.0 / sptest::fvcDpi(name);
        for (auto& m : img.reference) {
            m.x = (m.x + 0.5) * scale - 0.5;
            m.y = (m.y + 0.5) * scale - 0.5;
        }
        images.push_back(std::move(img));
    }
    return images;
}

const std::vector<SuiteImage>& suite() {
    static const std::vector<SuiteImage> images = loadSuite();
    return images;
}

}  // namespace

// ---- segmentation ------------------------------------------------------------------------------

TEST(Segmentation, PixelValueAndThreshold) {
    using namespace segmentation;
    EXPECT_EQ(pixelValue(0, 100), 0);
    EXPECT_EQ(pixelValue(255, 100), 255);
    EXPECT_EQ(pixelValue(128, 127), 128);  // 255 sin^2 45
    EXPECT_EQ(pixelValue(255, 254), 0);
    EXPECT_EQ(pixelValue(255, 255), 0);
    for (int R = 128; R <= 255; ++R) ASSERT_LE(pixelValue(230, R), pixelValue(230, R - 1)) << R;

    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> bins;  // (bin, count)
        int peak, T;
    };
    std::vector<std::pair<int, int>> ramp, plateau;
    for (int i = 120; i <= 250; ++i) ramp.push_back({i, 1000 - 10 * std::abs(230 - i)});
    for (int i = 200; i <= 255; ++i) plateau.push_back({i, 150});
    const Case cases[] = {
        {"empty: no peak, n stays at 255", {}, 255, 255},
        {"nothing above 300: peak 255, n where the bins fall below 100", plateau, 255, 2 * 199 - 255},
        {"a peak at 230: the scan stops at 229, n at 180", ramp, 230, 2 * 180 - 230},
        {"a narrow peak: n where the bins fall below a third of it", {{240, 900}, {239, 800}, {238, 400}, {237, 200}}, 240,
         2 * 237 - 240},
        // A third of 900 is 300: the walk goes on at exactly a third and stops
        // below it, where a quarter (225) would still go on.
        {"a bin at a third of the peak keeps n moving", {{240, 900}, {239, 300}, {238, 299}}, 240, 2 * 238 - 240},
        {"a bin between a quarter and a third stops n", {{250, 1200}, {249, 1000}, {248, 350}}, 250, 2 * 248 - 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t curve[256] = {};
        for (auto [bin, count] : c.bins) curve[bin] = count;
        int peak = -1;
        EXPECT_EQ(threshold(curve, &peak), c.T);
        EXPECT_EQ(peak, c.peak);
    }
}

// The ring revision on hand-set flags: the centre pixel (20, 20) of level 1
// or 2, flagged with some of its neighbours; every other pixel's mean value
// (plane 241) is 50 against T = 100.
TEST(Segmentation, RingRevisionRules) {
    struct Case {
        const char* name;
        int level, bit;
        std::vector<std::pair<int, int>> flagged;  // offsets from the centre carrying `bit`
        int centreValue;
        int otherBit;  // also set on the centre
        bool keeps;
    };
    const std::vector<std::pair<int, int>> nine = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0},
                                                   {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    const std::vector<std::pair<int, int>> five = {{0, 0}, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    const std::vector<std::pair<int, int>> three = {{0, 0}, {-1, 0}, {1, 0}};
    const int bg = blockflag::kBackground, unreliable = blockflag::kUnreliable;
    const Case cases[] = {
        {"k = 9 keeps the bit", 1, bg, nine, 50, 0, true},
        {"k = 1 loses it", 1, bg, {{0, 0}}, 250, 0, false},
        {"level 1: the 8-point ring alone, 5 of 9 flagged is enough", 1, bg, five, 50, 0, true},
        {"level 2: the 24-point ring first, where 5 of 25 is undecided", 2, bg, five, 50, 0, false},
        {"undecided and brighter than the mix", 1, bg, three, 120, 0, true},
        {"undecided and darker than the mix", 1, bg, three, 80, 0, false},
        {"background pixels are left alone while 0x40 is decided", 1, unreliable, {{0, 0}}, 50, bg, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = sptest::engineFor(sptest::flatImage(96, 96, 128));
        const Level& L = e->level[c.level];
        std::uint8_t* flags = e->getOrCreatePlane(plane::kBlockFlags, c.level);
        std::uint8_t* reliability = e->getOrCreatePlane(plane::kRidgeReliability, c.level);
        std::uint8_t* mean = e->getOrCreatePlane(plane::kScratchFirst + 1, c.level);
        std::memset(flags, 0, L.size);
        std::memset(mean, 50, L.size);
        std::memset(reliability, 160, L.size);
        const int centre = 10 * L.width + 10;
        for (auto [dx, dy] : c.flagged) flags[centre + dy * L.width + dx] |= c.bit;
        flags[centre] |= c.otherBit;
        mean[centre] = static_cast<std::uint8_t>(c.centreValue);
        reliability[centre] = static_cast<std::uint8_t>(c.centreValue);
        segmentation::reviseByRings(*e, c.level, c.bit, c.bit == bg ? 100 : 132);
        EXPECT_EQ((flags[centre] & c.bit) != 0, c.keeps);
    }
}

namespace {

// A loop pasted into a finger-shaped ellipse on white paper.
struct MaskedPrint {
    Grey grey;
    double cx, cy, a, b;
    bool inside(double x, double y) const {
        const double u = (x - cx) / a, v = (y - cy) / b;
        return u * u + v * v < 1;
    }
};

MaskedPrint maskedPrint() {
    MaskedPrint m{sptest::zeroPoleRidges(240, 320, 7.0, {{120, 140, kCore}, {70, 250, kDelta}}, 90, true), 120, 190,
                  88, 150};
    for (int y = 0; y < m.grey.height; ++y)
        for (int x = 0; x < m.grey.width; ++x)
            if (!m.inside(x + 0.5, y + 0.5)) m.grey.pixels[y * m.grey.width + x] = 255;
    return m;
}

}  // namespace

// The usable area matches the finger's outline; outside it nothing is
// enhanced (plane 5 flat) and the ridge map and skeleton hold the outside
// code, so no later stage finds a ridge there.
TEST(Segmentation, SyntheticPrintInsideAFingerMask) {
    const MaskedPrint m = maskedPrint();
    auto e = thinned(m.grey);
    const Level& L1 = e->level[1];
    const std::uint8_t* flags = planeOf(*e, plane::kBlockFlags, 1);
    int both = 0, either = 0;
    for (int y = 0; y < L1.height; ++y)
        for (int x = 0; x < L1.width; ++x) {
            const bool mask = m.inside(2 * x + 1, 2 * y + 1);
            const bool usable = flags[y * L1.width + x] & blockflag::kUsable;
            both += mask && usable;
            either += mask || usable;
        }
    EXPECT_GE(double(both) / either, 0.9) << both << " of " << either;

    // Usable means neither background nor unreliable, on every level.
    for (int level = 1; level <= 3; ++level) {
        const std::uint8_t* f = planeOf(*e, plane::kBlockFlags, level);
        for (int i = 0; i < e->level[level].size; ++i)
            ASSERT_EQ((f[i] & blockflag::kUsable) != 0, (f[i] & (blockflag::kBackground | blockflag::kUnreliable)) == 0);
    }

    const Level& L0 = e->level[0];
    const std::uint8_t* cls = planeOf(*e, plane::kPixelClass, 1);
    const std::uint8_t* band = planeOf(*e, plane::kBandPass, 0);
    const std::uint8_t* p3 = planeOf(*e, plane::kRidgeMap, 0);
    const std::uint8_t* p4 = planeOf(*e, plane::kRidgeMap2, 0);
    int outside = 0;
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x) {
            const int i = y * L0.width + x;
            ASSERT_EQ(p3[i], p4[i]) << x << "," << y;
            if ((cls[(y / 2) * L1.width + x / 2] & kOutsideClass) == 0) continue;
            ++outside;
            ASSERT_EQ(band[i], 127) << x << "," << y;
            ASSERT_EQ(p3[i], 255) << x << "," << y;
        }
    EXPECT_GT(outside, L0.size / 4);
}

// The reference minutiae of the suite's images (made by an independent
// extractor) lie in the usable area.
TEST(SegmentationRealImages, ReferenceMinutiaeLieInTheUsableArea) {
    std::map<std::string, std::pair<int, int>> perSet;  // inside, all
    for (const SuiteImage& img : suite()) {
        SCOPED_TRACE(img.name);
        auto e = chainUpTo(img.grey, plane::kPixelClass);
        const Level& L1 = e->level[1];
        const std::uint8_t* flags = planeOf(*e, plane::kBlockFlags, 1);
        EXPECT_GE(img.reference.size(), 10u);
        for (const auto& m : img.reference) {
            const int x = static_cast<int>(std::floor(m.x)) >> 1, y = static_cast<int>(std::floor(m.y)) >> 1;
            const bool in = m.x >= 0 && m.y >= 0 && x < L1.width && y < L1.height &&
                            (flags[y * L1.width + x] & blockflag::kUsable);
            perSet[img.set].first += in;
            ++perSet[img.set].second;
        }
    }
    for (const auto& [set, counts] : perSet) EXPECT_GE(double(counts.first) / counts.second, 0.9) << set;
}

// ---- enhancement ----------------------------------------------------------------------------------

TEST(Enhancement, CrossRidgeWeightRows) {
    auto e = sptest::engineFor(sptest::flatImage(64, 64, 100));
    struct Case {
        const char* name;
        int orientation, period;
        int row;
        std::vector<int> tapDistances;  // rounded distances of the weighted steps
        std::vector<int> weights;
    };
    const Case cases[] = {
        {"class 3 across rows", 0, 3, 4, {1, 2, 3}, {1, 16, 1}},
        {"class 7", 0, 7, 8, {3, 4, 5}, {3, 16, 3}},
        {"class 11 takes the last row", 0, 11, 12, {5, 6, 7}, {5, 16, 5}},
        {"class 12 near an axis: row 13 does not exist, the last row serves", 0, 12, 12, {5, 6, 7}, {5, 16, 5}},
        {"class 12 a little off the axis", 10, 12, 12, {5, 6, 7}, {5, 16, 5}},
        {"class 8 on the diagonal: the walk's last step does not count", 45, 8, 6, {3, 4, 6}, {2, 16, 2}},
        {"no step within the period: no weights", 0, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const enhancement::CrossFilter f = enhancement::crossFilter(*e, c.orientation, 1, c.period);
        EXPECT_EQ(f.row, c.row);
        std::vector<int> distances, weights;
        for (int k = 0; k < f.taps; ++k) {
            distances.push_back(roundedSqrt(f.step[k].dx * f.step[k].dx + f.step[k].dy * f.step[k].dy));
            weights.push_back(f.weight[k]);
        }
        EXPECT_EQ(distances, c.tapDistances);
        EXPECT_EQ(weights, c.weights);
    }
    // Without weights the band-pass is the pixel itself.
    const enhancement::CrossFilter none = enhancement::crossFilter(*e, 30, 1, 0);
    std::vector<std::uint8_t> plane(64 * 64);
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<std::uint8_t>(i * 37 % 251);
    for (int i : {65, 1000, 2080}) {
        EXPECT_EQ(enhancement::crossRidgeMean(none, plane.data(), i), plane[i]);
        EXPECT_EQ(enhancement::crossRidgeMeanBounded(none, plane.data(), e->level[0], i % 64, i / 64), plane[i]);
    }
}

// Sinusoidal ridges of every period binarise to stripes of that period with
// the ridges on the dark phase. Period 12 across rows reaches the last weight
// row (the sanitizer build checks the table read).
TEST(Enhancement, SinusoidsBinariseToStripesOnTheDarkPhase) {
    for (int period : {4, 6, 8, 10, 12})
        for (bool horizontal : {true, false}) {
            SCOPED_TRACE("period " + std::to_string(period) + (horizontal ? " across rows" : " across columns"));
            const Grey g = sinusoid(128, 136, period, horizontal);
            auto e = chainUpTo(g, plane::kSmoothingBudget);
            const Level& L0 = e->level[0];
            const Level& L1 = e->level[1];
            const std::uint8_t* map = planeOf(*e, plane::kRidgeMap, 0);
            const std::uint8_t* cls = planeOf(*e, plane::kPixelClass, 1);
            const std::uint8_t* classes = planeOf(*e, plane::kPeriodClass, 1);
            int agree = 0, n = 0, exact = 0, m = 0;
            for (int y = 12; y < L0.height - 12; ++y)
                for (int x = 12; x < L0.width - 12; ++x) {
                    const int i1 = (y / 2) * L1.width + x / 2;
                    if (cls[i1] & kOutsideClass) continue;
                    const bool dark = g.pixels[y * g.width + x] < 128;
                    agree += (map[y * L0.width + x] == 3) == dark;
                    ++n;
                    exact += classes[i1] == period;
                    ++m;
                }
            EXPECT_GT(n, L0.size / 2);
            EXPECT_GE(double(agree) / n, 0.95) << agree << " of " << n;
            EXPECT_GE(double(exact) / m, 0.9);
        }
}

// Pixels whose budget is 0 finish after the first iteration: their smoothed
// image is the one a run with no budget anywhere leaves. Budget 4 is cut to
// the four iterations there are.
TEST(Enhancement, BudgetsGiveTheirIterations) {
    auto e = chainUpTo(sptest::parallelRidges(128, 128, 8.0, 30), plane::kPixelClass);
    const Level& L0 = e->level[0];
    const Level& L1 = e->level[1];
    std::uint8_t* reliability = planeOf(*e, plane::kRidgeReliability, 1);
    // The largest excess over 127 gives budget 0, none gives 4.
    std::memset(reliability, 254, L1.size);
    e->enhanceAndBinarise(1);
    EXPECT_EQ(e->enhancementIterations, 1);
    const std::vector<std::uint8_t> once(planeOf(*e, plane::kRankSmooth, 0), planeOf(*e, plane::kRankSmooth, 0) + L0.size);

    for (int y = 0; y < L1.height; ++y)
        for (int x = L1.width / 2; x < L1.width; ++x) reliability[y * L1.width + x] = 127;
    e->enhanceAndBinarise(1);
    EXPECT_EQ(e->enhancementIterations, 4);
    const std::uint8_t* budget = planeOf(*e, plane::kSmoothingBudget, 1);
    const std::uint8_t* cls = planeOf(*e, plane::kPixelClass, 1);
    const std::uint8_t* smooth = planeOf(*e, plane::kRankSmooth, 0);
    int zero = 0, four = 0, changed = 0;
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x) {
            const int i1 = (y / 2) * L1.width + x / 2, i = y * L0.width + x;
            if (cls[i1] & kOutsideClass) continue;
            if (budget[i1] == 0) {
                ++zero;
                ASSERT_EQ(smooth[i], once[i]) << x << "," << y;
            } else {
                ASSERT_EQ(budget[i1], 4);
                ++four;
                changed += smooth[i] != once[i];
            }
        }
    EXPECT_GT(zero, 1000);
    EXPECT_GT(four, 1000);
    EXPECT_GT(changed, four / 4);
}

// In the usable blocks of real images the ridge map's ridges are the dark
// side of the image. Blocks within two of the border keep the reliability
// they had (no block there is ever flagged unreliable), so flat strips along
// the image's edge stay usable; the rule holds most strictly inside.
TEST(EnhancementRealImages, RidgesAreDarkerThanValleys) {
    int blocks = 0, darker = 0, innerBlocks = 0, innerDarker = 0;
    for (const SuiteImage& img : suite()) {
        auto e = chainUpTo(img.grey, plane::kSmoothingBudget);
        const Level& L0 = e->level[0];
        const Level& L3 = e->level[3];
        const std::uint8_t* map = planeOf(*e, plane::kRidgeMap, 0);
        const std::uint8_t* grey = planeOf(*e, plane::kGrey, 0);
        const std::uint8_t* flags = planeOf(*e, plane::kBlockFlags, 3);
        for (int by = 0; by < L3.height; ++by)
            for (int bx = 0; bx < L3.width; ++bx) {
                if (!(flags[by * L3.width + bx] & blockflag::kUsable)) continue;
                long sum[2] = {}, count[2] = {};
                for (int y = 8 * by; y < std::min(8 * by + 8, L0.height); ++y)
                    for (int x = 8 * bx; x < std::min(8 * bx + 8, L0.width); ++x) {
                        const int v = map[y * L0.width + x];
                        if (v == 255) continue;
                        sum[v == 3] += grey[y * L0.width + x];
                        ++count[v == 3];
                    }
                if (!count[0] || !count[1]) continue;
                ++blocks;
                darker += sum[1] * count[0] < sum[0] * count[1];
                const bool inner = bx >= 2 && by >= 2 && bx < L3.width - 2 && by < L3.height - 2;
                innerBlocks += inner;
                innerDarker += inner && sum[1] * count[0] < sum[0] * count[1];
            }
    }
    EXPECT_GT(blocks, 1000);
    EXPECT_GE(double(darker) / blocks, 0.97) << darker << " of " << blocks;
    EXPECT_GE(double(innerDarker) / innerBlocks, 0.99) << innerDarker << " of " << innerBlocks;
}

// ---- thinning -------------------------------------------------------------------------------------

// Concentric rings thin to one-pixel rings, as many as there are dark rings:
// each ray from the centre crosses the skeleton once per ring.
TEST(Thinning, ConcentricRingsKeepTheirNumber) {
    const int period = 8;
    const double cx = 80.5, cy = 80.5;
    auto e = thinned(sptest::circleRidges(160, 160, period, cx, cy));
    EXPECT_EQ(skeletonSquares(*e), 0);
    const Level& L0 = e->level[0];
    const std::uint8_t* s = planeOf(*e, plane::kRidgeMap2, 0);
    // Dark rings at radius 4 + 8 k: those at 28, 36, 44, 52 and 60.
    for (int ray = 0; ray < 4; ++ray) {
        SCOPED_TRACE("ray " + std::to_string(ray));
        const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
        int runs = 0;
        bool on = false;
        for (int r = 24; r <= 64; ++r) {
            const int x = static_cast<int>(cx) + dx[ray] * r, y = static_cast<int>(cy) + dy[ray] * r;
            const bool here = isSkeleton(s[y * L0.width + x]);
            runs += here && !on;
            on = here;
        }
        EXPECT_EQ(runs, 5);
    }
}

// Thinning its own skeleton again changes nothing: the first pass is the
// last, and the clean-up, which finds nothing to mend, is followed by one
// pass.
TEST(Thinning, AThinSkeletonIsStable) {
    auto e = thinned(sptest::parallelRidges(128, 128, 8.0, 30));
    const Level& L0 = e->level[0];
    const Level& L1 = e->level[1];
    const std::vector<std::uint8_t> before(planeOf(*e, plane::kRidgeMap2, 0), planeOf(*e, plane::kRidgeMap2, 0) + L0.size);
    std::uint8_t* cls = planeOf(*e, plane::kPixelClass, 1);
    for (int i = 0; i < L1.size; ++i) cls[i] &= kOutsideClass | 0x0A;  // the classes as the enhancement leaves them
    e->thinRidges(1);
    EXPECT_EQ(e->skeleton.passes[0], 1);
    EXPECT_EQ(e->skeleton.passes[1], 1);
    for (int key : {plane::kRidgeMap, plane::kRidgeMap2})
        EXPECT_EQ(std::memcmp(planeOf(*e, key, 0), before.data(), L0.size), 0) << key;
}

// End-near-frame marks of ridge ends at known distances from the edge of the
// usable area: horizontal skeleton lines (period class 8) that end d pixels
// before a band of class-16 pixels. floor(0.7 * 8) = 5 and 11 * 8 / 7 = 12.
TEST(Thinning, EndsNearTheFrameAreMarked) {
    auto e = chainUpTo(sptest::parallelRidges(128, 160, 8.0, 0), plane::kSmoothingBudget);
    const Level& L0 = e->level[0];
    const Level& L1 = e->level[1];
    std::uint8_t* cls = planeOf(*e, plane::kPixelClass, 1);
    std::uint8_t* period = planeOf(*e, plane::kPeriodClass, 1);
    std::uint8_t* p3 = planeOf(*e, plane::kRidgeMap, 0);
    std::uint8_t* p4 = planeOf(*e, plane::kRidgeMap2, 0);
    const int frameX = 100;  // the band starts at working column 100 (level-1 column 50)
    for (int y = 0; y < L1.height; ++y)
        for (int x = 0; x < L1.width; ++x) {
            const int i = y * L1.width + x;
            period[i] = 8;
            cls[i] = (L1.strictlyInside(x, y) && 2 * x < frameX) ? 8 : kOutsideClass;
        }
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x) {
            const bool outside = cls[(y / 2) * L1.width + x / 2] & kOutsideClass;
            p3[y * L0.width + x] = p4[y * L0.width + x] = outside ? 255 : 128;
        }
    struct Case {
        int distance, mark;
    };
    const Case cases[] = {{2, 8}, {5, 8}, {6, 4}, {12, 4}, {13, 2}, {20, 2}};
    int row = 18;
    for (const Case& c : cases) {
        const int end = frameX - c.distance;
        for (int x = 20; x <= end; ++x) p3[row * L0.width + x] = p4[row * L0.width + x] = x == 20 || x == end ? 1 : 7;
        row += 20;
    }
    ASSERT_LT(row, L0.height);
    e->thinRidges(1);
    const std::uint8_t* marks = planeOf(*e, plane::kEndNearFrame, 1);
    const std::uint8_t* present = planeOf(*e, plane::kSkeletonPresent, 1);
    row = 18;
    for (const Case& c : cases) {
        SCOPED_TRACE("distance " + std::to_string(c.distance));
        const int end = frameX - c.distance;
        EXPECT_EQ(p4[row * L0.width + end], 1);
        EXPECT_EQ(marks[(row / 2) * L1.width + end / 2], c.mark);
        EXPECT_EQ(present[(row / 2) * L1.width + end / 2], 255);
        row += 20;
    }
    // The band is never thinned; level-1 pixels without skeleton hold 0.
    for (int y = 0; y < L0.height; ++y)
        for (int x = frameX; x < L0.width; ++x) ASSERT_EQ(p4[y * L0.width + x], 255);
    EXPECT_EQ(present[(row / 2 + 2) * L1.width + 30], 0);
}

// On real images thinning settles in a handful of passes (the bound that
// makes a run fail instead of hang is W0 + H0) and leaves a one-pixel
// skeleton in both planes.
TEST(ThinningRealImages, SettlesQuicklyIntoAOnePixelSkeleton) {
    for (const SuiteImage& img : suite()) {
        SCOPED_TRACE(img.name);
        auto e = thinned(img.grey);
        const Level& L0 = e->level[0];
        EXPECT_LE(e->skeleton.passes[0], 40);
        EXPECT_LE(e->skeleton.passes[1], 40);
        EXPECT_EQ(skeletonSquares(*e), 0);
        EXPECT_EQ(std::memcmp(planeOf(*e, plane::kRidgeMap, 0), planeOf(*e, plane::kRidgeMap2, 0), L0.size), 0);
        int skeleton = 0;
        for (int i = 0; i < L0.size; ++i) skeleton += isSkeleton(planeOf(*e, plane::kRidgeMap2, 0)[i]);
        EXPECT_GT(skeleton, 1000);
    }
}

// Planes are filled with a poison byte when they are created: the stages'
// planes must not depend on it.
TEST(RidgeStagesRealImages, PlanesDoNotDependOnUnwrittenBytes) {
    for (const SuiteImage& img : suite()) {
        SCOPED_TRACE(img.name);
        auto a = thinned(img.grey, 0x00);
        auto b = thinned(img.grey, 0xFF);
        for (int key : {plane::kRidgeMap, plane::kRidgeMap2})
            EXPECT_EQ(std::memcmp(planeOf(*a, key, 0), planeOf(*b, key, 0), a->level[0].size), 0) << key;
        for (int key : {plane::kBlockFlags, plane::kPixelClass, plane::kSkeletonPresent, plane::kSmoothingBudget,
                        plane::kEndNearFrame})
            for (int level = 1; level <= 3; ++level) {
                const std::uint8_t* pa = a->planeIfExists(key, level);
                const std::uint8_t* pb = b->planeIfExists(key, level);
                ASSERT_EQ(pa == nullptr, pb == nullptr) << key << " at " << level;
                if (pa) {
                    EXPECT_EQ(std::memcmp(pa, pb, a->level[level].size), 0) << key << " at " << level;
                }
            }
    }
}
