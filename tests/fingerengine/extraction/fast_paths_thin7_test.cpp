// Seventh round of the skeleton fast paths, each against the plain form it
// stands for: the thinning lists made from a bitmap of the cells next to a
// change and the cells' first pixels from a table kept between runs, the
// change and end-count marks eight cells at a time, and the minutia scan
// that passes over cells without ridge ends or junctions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Skeleton.h"

#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

using thintest::kCoarseKeys;
using thintest::setThinningPlanes;
using thintest::thinningPlanes;
using thintest::ThinOutcome;
using thintest::thinFrom;

namespace {

// Frame (255) around background (128), with thick blobs of ridge that take
// several passes to thin, an odd code inside now and then. Some blobs lie
// across the level-1 columns 63 and 64, where the bitmap rows change words;
// with `overFrame` blobs also cover the level's edge pixels.
void drawBlobs(Codex& e, std::mt19937& random, bool overFrame) {
    const Level& L0 = e.level[0];
    std::uint8_t* fine = e.getOrCreatePlane(plane::kRidgeMap, 0);
    for (int y = 0; y < L0.height; ++y)
        for (int x = 0; x < L0.width; ++x) {
            const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
            fine[y * L0.width + x] = frame ? 255 : 128;
        }
    const int blobs = 3 + static_cast<int>(random() % 6);
    for (int b = 0; b < blobs; ++b) {
        const int bw = 3 + static_cast<int>(random() % 12), bh = 3 + static_cast<int>(random() % 12);
        int bx = static_cast<int>(random() % (L0.width - bw));
        if (b == 0 && L0.width >= 130) bx = 120 + static_cast<int>(random() % 6);
        const int by = b == 1 ? L0.height - bh : static_cast<int>(random() % (L0.height - bh));
        for (int y = by; y < by + bh; ++y)
            for (int x = bx; x < bx + bw; ++x) {
                if (!overFrame && (x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1)) continue;
                static const std::uint8_t kInside[] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 0, 1, 3, 4};
                fine[y * L0.width + x] = kInside[random() % sizeof kInside];
            }
    }
    std::copy(fine, fine + L0.size, e.getOrCreatePlane(plane::kRidgeMap2, 0));
}

}  // namespace

// Listed thinning against full passes on levels whose level-1 width is 4 more
// than a multiple of 8, just over one bitmap word, exactly one word, or odd
// with the last cells moved back, and heights odd and even. One skeleton
// state serves the levels in turn, so its cell table and bitmap were last
// made for another size: the same cells over a level 0 one pixel wider, the
// same count of cells in another shape.
TEST(FastPathsThin7, ListedThinningWithTablesKeptAcrossSizesAsFullPasses) {
    std::mt19937 random(7101);
    const std::pair<int, int> sizes[] = {{137, 75}, {136, 74}, {130, 121}, {121, 130},
                                         {128, 64}, {45, 97},  {137, 75},  {39, 96}};
    std::vector<std::int32_t> keptTable;
    int keptSizes[4] = {};
    std::vector<std::uint64_t> keptBitmap;
    int thinnedLong = 0;
    for (const auto& size : sizes) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L1 = e->level[1];
        SkeletonState& s = e->skeleton;
        s.cellFirst = keptTable;
        std::copy(keptSizes, keptSizes + 4, s.cellFirstSizes);
        s.nearChanges = keptBitmap;
        for (int round = 0; round < 10; ++round) {
            drawBlobs(*e, random, round % 3 == 1);
            std::uint8_t* classes = e->getOrCreatePlane(plane::kPixelClass, 1);
            for (int i = 0; i < L1.size; ++i) {
                // Mostly open ridge-class cells, some held or finished.
                static const std::uint8_t kClasses[] = {2, 2, 2, 8, 8, 8, 3, 9, 0, 0x12, 0x18, 0x0A};
                classes[i] = kClasses[random() % sizeof kClasses];
            }
            const std::vector<std::uint8_t> before = thinningPlanes(*e);
            const bool three = round % 2 == 0;
            const ThinOutcome listed = thinFrom(*e, before, true, three);
            const ThinOutcome full = thinFrom(*e, before, false, three);
            EXPECT_EQ(listed.passes, full.passes) << size.first << "x" << size.second << " round " << round;
            EXPECT_EQ(listed.three, full.three);
            EXPECT_EQ(listed.blockChanged, full.blockChanged);
            EXPECT_TRUE(listed.planes == full.planes) << size.first << "x" << size.second << " round " << round;
            thinnedLong += full.passes > 3;
        }
        // Between passes the bitmap is left clear.
        EXPECT_TRUE(std::all_of(s.nearChanges.begin(), s.nearChanges.end(), [](std::uint64_t v) { return v == 0; }));
        keptTable = s.cellFirst;
        std::copy(s.cellFirstSizes, s.cellFirstSizes + 4, keptSizes);
        keptBitmap = s.nearChanges;
    }
    EXPECT_GT(thinnedLong, 20);  // the blobs thin over several passes
}

// The change marks and the end-count marks, which take eight whole cells at
// once, against the frame's cell visit with the same operations: dense and
// sparse skeletons, the two planes equal but for scattered differences,
// random coarse planes, level-1 widths 4 more than a multiple of 8 and odd
// level-0 sides with the last cells moved back.
TEST(FastPathsThin7, MarkPassesOverEightCellsAsTheFramesCellVisit) {
    const thintest::CellPass passes[] = {
        {SkeletonPass::kMarkChanges, blockHasFlag20, markChange, nullptr},
        {SkeletonPass::kMarkEndsNearFrame, startEndCount, classifyEndNearFrame, storeEndCount},
    };
    std::mt19937 random(7102);
    for (const auto& size : {std::pair<int, int>{56, 27}, std::pair<int, int>{105, 40}, std::pair<int, int>{88, 19}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L0 = e->level[0];
        const Level& L1 = e->level[1];
        int acted[2] = {};
        for (int round = 0; round < 24; ++round) {
            // Every few rounds a skeleton without ends or junctions, so that
            // runs of eight cells with skeleton pixels are marked at once.
            const int sparse = 1 + round % 6;
            const bool noEnds = round % 3 == 0;
            static const std::uint8_t kCodes[] = {0, 1, 7, 7, 7, 3, 4, 2, 5, 6, 112, 127, 128, 255};
            std::uint8_t* worked = e->getOrCreatePlane(plane::kRidgeMap, 0);
            std::uint8_t* other = e->getOrCreatePlane(plane::kRidgeMap2, 0);
            for (int i = 0; i < L0.size; ++i) {
                const int x = i % L0.width, y = i / L0.width;
                const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
                int code = frame ? 255 : random() % sparse ? 128 : kCodes[random() % sizeof kCodes];
                if (noEnds && code <= 1) code = 7;
                worked[i] = static_cast<std::uint8_t>(code);
                other[i] = random() % 9 == 0 ? kCodes[random() % sizeof kCodes] : worked[i];
            }
            for (int key : kCoarseKeys) {
                std::uint8_t* c = e->getOrCreatePlane(key, 1);
                for (int i = 0; i < L1.size; ++i) c[i] = static_cast<std::uint8_t>(random() % 256);
            }
            std::uint8_t* periods = e->getOrCreatePlane(plane::kPeriodClass, 1);
            for (int i = 0; i < L1.size; ++i) periods[i] = static_cast<std::uint8_t>(3 + random() % 8);
            const std::vector<std::uint8_t> before = thinningPlanes(*e);
            for (int p = 0; p < 2; ++p) {
                for (bool three : {false, true}) {
                    std::vector<std::uint8_t> after[2];
                    int pixels[2];
                    for (int form = 0; form < 2; ++form) {
                        setThinningPlanes(*e, before);
                        SkeletonState& s = e->skeleton;
                        s.workOnThree = three;
                        s.blockPixels = 5;
                        if (form == 0)
                            runSkeletonPass(*e, passes[p].pass);
                        else
                            thintest::visitCellsAsCallbacks(*e, passes[p]);
                        after[form] = thinningPlanes(*e);
                        pixels[form] = s.blockPixels;
                    }
                    EXPECT_TRUE(after[0] == after[1]) << "pass " << int(passes[p].pass) << " round " << round
                                                      << " size " << size.first << "x" << size.second;
                    EXPECT_EQ(pixels[0], pixels[1]);
                    acted[p] += after[0] != before;
                }
            }
        }
        EXPECT_GT(acted[0], 20);
        EXPECT_GT(acted[1], 20);
    }
}

namespace {

// The minutia stage's scan and head values as a plain loop over every
// level-1 cell, with the direction rules as the stage has them.
constexpr int kSingularBits = 0x0b;

int wrapSigned(int d) {
    d = normaliseAngle(d);
    return d > 180 ? d - 360 : d;
}

int plainEndDirection(Codex& e, int period, int orientation, int singular) {
    int d = 0;
    for (int R = period;;) {
        branchDirections16(e, R);
        d = e.skeleton.record[0].chordDirection;
        --R;
        if (R <= 2 || orientationDistance(d, orientation) <= 45) break;
    }
    if (singular & kSingularBits) return normaliseAngle(d);
    return sameHalfPlane(d, orientation) ? orientation : normaliseAngle(orientation + 180);
}

int plainJunctionDirection(Codex& e, int period, int orientation, int singular) {
    int m = 0;
    for (int R = period;;) {
        branchDirections16(e, R);
        const int n = e.skeleton.recordCount < 4 ? e.skeleton.recordCount : 4;
        int best = 1000;
        for (int i = 0; i < n; ++i) {
            const int a = e.skeleton.record[i].chordDirection;
            const int b = e.skeleton.record[(i + 1) % n].chordDirection;
            const int diff = wrapSigned(a - b);
            if (std::abs(diff) <= best) {
                best = std::abs(diff);
                m = normaliseAngle(a - diff / 2);
            }
        }
        --R;
        if (R < 3 || orientationDistance(m, orientation) <= 45) break;
    }
    const int c = (singular & kSingularBits) ? m + 180 : sameHalfPlane(m, orientation) ? orientation + 180 : orientation;
    return normaliseAngle(c + 180);
}

void plainMinutiae(Codex& e) {
    const Level& L0 = e.level[0];
    const Level& L1 = e.level[1];
    std::uint8_t* ridge = inputPlane(e, plane::kRidgeMap, 0);
    std::uint8_t* skeleton = inputPlane(e, plane::kRidgeMap2, 0);
    const std::uint8_t* ends = inputPlane(e, plane::kEndNearFrame, 1);
    const std::uint8_t* filter = inputPlane(e, plane::kPeriodFilterMean, 1);
    const std::uint8_t* singular = inputPlane(e, plane::kSingularMark, 1);
    const std::uint8_t* orientation = inputPlane(e, plane::kRefinedOrientation, 1);
    const std::uint8_t* quality = inputPlane(e, plane::kRidgeQuality, 1);
    const std::uint8_t* period = inputPlane(e, plane::kPeriodClass, 1);
    const std::uint8_t* flags = inputPlane(e, plane::kBlockFlags, 1);
    auto* list = reinterpret_cast<EngineRecord*>(outputPlane(e, plane::kMinutiaList, 1));
    e.minutiae = list;
    e.minutiaCount = 0;
    const int capacity = minutiaCapacity(L1.size, e.scanLetter);
    std::int64_t s57 = 0, s147 = 0, n = 0;
    for (int y1 = 0; y1 < L1.height; ++y1) {
        for (int x1 = 0; x1 < L1.width; ++x1) {
            const std::ptrdiff_t i1 = std::ptrdiff_t(y1) * L1.width + x1;
            const bool excluded = (flags[i1] & (blockflag::kBackground | blockflag::kUnreliable)) != 0;
            const int weight = excluded ? 1 : 16;
            s57 += weight * filter[i1];
            s147 += weight * quality[i1];
            n += weight;
            if (excluded || ends[i1] == 0) continue;
            for (int y = 2 * y1; y < 2 * y1 + 2 && y < L0.height; ++y) {
                for (int x = 2 * x1; x < 2 * x1 + 2 && x < L0.width; ++x) {
                    const std::ptrdiff_t i0 = std::ptrdiff_t(y) * L0.width + x;
                    const int v = skeleton[i0];
                    if (v >= 3) continue;
                    if (ends[i1] == 8) {
                        ridge[i0] = skeleton[i0] = 3;
                        continue;
                    }
                    if (e.minutiaCount >= capacity) continue;
                    const int P = period[i1], o = orientation[i1], s = singular[i1];
                    e.P = skeleton + i0;
                    e.px = x;
                    e.py = y;
                    for (auto& q : e.Q) q = nullptr;
                    e.walk.level = 0;
                    e.skeleton.level = 0;
                    const int b = v == kRidgeEnd ? plainEndDirection(e, P, o, s) : plainJunctionDirection(e, P, o, s);
                    EngineRecord& r = list[e.minutiaCount++];
                    r = EngineRecord{};
                    r.x = x;
                    r.y = y;
                    r.kind = static_cast<std::uint8_t>(v);
                    r.value = filter[i1];
                    r.quality = static_cast<std::uint8_t>(quality[i1] | (ends[i1] == 4 ? 0x80 : 0));
                    r.direction = static_cast<std::uint8_t>(b / 2);
                }
            }
        }
    }
    if (!e.writeSwitch) return;
    for (int i = 0; i < e.minutiaCount; ++i) {
        EngineRecord& a = list[i];
        const std::int64_t k = a.value / 8 + 4;
        for (int j = 0; j < e.minutiaCount; ++j) {
            if (j == i) continue;
            EngineRecord& b = list[j];
            const int turn = normaliseAngle(2 * b.direction - 2 * a.direction);
            const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
            if (turn >= 90 && turn <= 269 && dx * dx + dy * dy < 3 * k * k) {
                b.quality |= 0x80;
                a.quality |= 0x80;
                break;
            }
        }
        for (int j = 0; j < e.singularCount; ++j) {
            const EngineRecord& sp = e.singularPoints[j];
            const std::int64_t dx = sp.x - a.x, dy = sp.y - a.y;
            if ((sp.kind & kSingularBits) && dx * dx + dy * dy < 5 * k * k) {
                a.quality |= 0x40;
                break;
            }
        }
    }
    const std::int64_t q = n > 0 ? (s147 / 43) * 100 / n : 0;
    e.imageQuality = static_cast<std::uint8_t>(q < 0 ? 0 : (q > 100 ? 100 : q));
    const auto m = static_cast<std::uint8_t>(n > 0 ? (2 * s57 + n) / (2 * n) : 0);
    e.ridgeSpacing = static_cast<std::uint8_t>(static_cast<int>(m * 50.0 / 35.0 + 0.5));
}

struct MinutiaOutcome {
    std::vector<std::uint8_t> records, ridge, skeleton;
    int count = 0, quality = 0, spacing = 0;
    bool operator==(const MinutiaOutcome& o) const {
        return records == o.records && ridge == o.ridge && skeleton == o.skeleton && count == o.count &&
               quality == o.quality && spacing == o.spacing;
    }
};

// An engine with random skeleton paths (ends and junctions among them) and
// random level-1 planes, the same for the same seed.
std::unique_ptr<Codex> minutiaEngine(int w, int h, unsigned seed, int endsOneIn, int scanLetter) {
    auto e = sptest::blankEngine(w, h);
    e->scanLetter = scanLetter;
    e->writeSwitch = true;
    std::mt19937 random(seed);
    const Level& L0 = e->level[0];
    const Level& L1 = e->level[1];
    std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
    for (int i = 0; i < L0.size; ++i) {
        const int x = i % L0.width, y = i / L0.width;
        const bool frame = x == 0 || y == 0 || x == L0.width - 1 || y == L0.height - 1;
        skeleton[i] = frame ? 255 : 128;
    }
    for (int path = 0; path < L0.size / 25; ++path) {
        int x = 1 + static_cast<int>(random() % (L0.width - 2)), y = 1 + static_cast<int>(random() % (L0.height - 2));
        const int dx = static_cast<int>(random() % 3) - 1, dy = dx == 0 ? 1 : static_cast<int>(random() % 3) - 1;
        const int length = 3 + static_cast<int>(random() % 20);
        for (int n = 0; n < length && x > 0 && y > 0 && x < L0.width - 1 && y < L0.height - 1; ++n) {
            skeleton[y * L0.width + x] = n == 0 || n == length - 1 ? 1 : random() % 15 == 0 ? 0 : 7;
            x += dx;
            y += dy;
        }
    }
    std::copy(skeleton, skeleton + L0.size, e->getOrCreatePlane(plane::kRidgeMap, 0));
    static const std::uint8_t kEnds[] = {2, 4, 8, 2, 4, 2};
    std::uint8_t* ends = e->getOrCreatePlane(plane::kEndNearFrame, 1);
    for (int i = 0; i < L1.size; ++i)
        ends[i] = random() % endsOneIn == 0 ? kEnds[random() % sizeof kEnds] : 0;
    static const std::uint8_t kFlags[] = {blockflag::kUsable, blockflag::kUsable, blockflag::kUsable,
                                          blockflag::kBackground, blockflag::kUnreliable};
    std::uint8_t* flags = e->getOrCreatePlane(plane::kBlockFlags, 1);
    for (int i = 0; i < L1.size; ++i) flags[i] = kFlags[random() % sizeof kFlags];
    const std::pair<int, int> ranges[] = {{plane::kPeriodFilterMean, 256}, {plane::kSingularMark, 32},
                                          {plane::kRefinedOrientation, 180}, {plane::kRidgeQuality, 128}};
    for (const auto& [key, range] : ranges) {
        std::uint8_t* p = e->getOrCreatePlane(key, 1);
        for (int i = 0; i < L1.size; ++i) p[i] = static_cast<std::uint8_t>(random() % range);
    }
    std::uint8_t* periods = e->getOrCreatePlane(plane::kPeriodClass, 1);
    for (int i = 0; i < L1.size; ++i) periods[i] = static_cast<std::uint8_t>(3 + random() % 9);
    // Ends in the last cells, past the last whole run of eight: a ridge end,
    // and one that is only re-coded.
    for (int k = 1; k <= 2; ++k) {
        const int i1 = L1.size - k, x = 2 * (i1 % L1.width), y = 2 * (i1 / L1.width);
        skeleton[y * L0.width + x] = 1;
        ends[i1] = k == 1 ? 8 : 2;
        flags[i1] = blockflag::kUsable;
    }
    std::copy(skeleton, skeleton + L0.size, e->getOrCreatePlane(plane::kRidgeMap, 0));
    e->singularCount = 2;
    e->singularPoints[0] = EngineRecord{L0.width / 3, L0.height / 2, 1, 0, 0, 0, {0, 0}};
    e->singularPoints[1] = EngineRecord{L0.width / 2, L0.height / 3, 16, 0, 0, 0, {0, 0}};
    return e;
}

MinutiaOutcome minutiaOutcome(Codex& e) {
    MinutiaOutcome out;
    const auto* list = reinterpret_cast<const std::uint8_t*>(e.minutiae);
    out.records.assign(list, list + sizeof(EngineRecord) * e.minutiaCount);
    const std::uint8_t* ridge = e.planeIfExists(plane::kRidgeMap, 0);
    const std::uint8_t* skeleton = e.planeIfExists(plane::kRidgeMap2, 0);
    out.ridge.assign(ridge, ridge + e.level[0].size);
    out.skeleton.assign(skeleton, skeleton + e.level[0].size);
    out.count = e.minutiaCount;
    out.quality = e.imageQuality;
    out.spacing = e.ridgeSpacing;
    return out;
}

}  // namespace

// The minutia stage against the plain scan: level-1 widths 4 more than a
// multiple of 8 and odd, odd level-0 sides (the last cells reach past the
// level), ends marked in every cell down to one cell in fifty, and enough
// ends to reach the list's capacity.
TEST(FastPathsThin7, MinutiaScanAsThePlainScan) {
    struct Case {
        int w, h, endsOneIn, letter;
    };
    const Case cases[] = {{56, 41, 1, 'F'}, {57, 33, 3, 'F'}, {88, 60, 50, 'F'}, {75, 49, 7, 'P'},
                          {41, 90, 2, 'P'}, {41, 90, 60, 'P'}, {120, 23, 13, 'F'}};
    int found = 0, full = 0;
    for (const Case& c : cases) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            auto stage = minutiaEngine(c.w, c.h, seed * 7103, c.endsOneIn, c.letter);
            auto plain = minutiaEngine(c.w, c.h, seed * 7103, c.endsOneIn, c.letter);
            minutiaStageBody(*stage, 1);
            plainMinutiae(*plain);
            const MinutiaOutcome a = minutiaOutcome(*stage), b = minutiaOutcome(*plain);
            EXPECT_TRUE(a == b) << c.w << "x" << c.h << " seed " << seed << ": " << a.count << " against " << b.count;
            found += a.count;
            full += a.count == minutiaCapacity(stage->level[1].size, c.letter);
        }
    }
    EXPECT_GT(found, 100);
    EXPECT_GT(full, 2) << found;  // the capacity cut is reached
}
