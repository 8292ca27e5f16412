// The visits and the ring walk with inlined callbacks present what the slot
// forms present: the same pixels in the same order with the same visit state,
// cursors that point at the presented pixel, and the same cursors at the end
// (the cursors they are not asked to move stay where they were).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// Works on the integer values of the two addresses, so it gives a number even when the cursor
// points into another buffer, such as the marker plane. A cursor left anywhere other than its
// plane then shows up as a wrong offset in the trace rather than failing the comparison in some
// other way.
std::ptrdiff_t offsetIn(const std::uint8_t* cursor, const std::uint8_t* plane) {
    return static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(cursor) -
                                       reinterpret_cast<std::uintptr_t>(plane));
}

// One presented event: kind (0 pixel, 1 outside pixel, 2 cell start, 3
// outside cell start, 4 cell end, 5 outside cell end), the visit state and
// the offsets of F0 and C0 in their planes.
using Event = std::array<std::ptrdiff_t, 7>;
using Trace = std::vector<Event>;

// The fields sit in a fixed order that the checks below index by number: 3 and 4 hold the fine
// position, 5 the F0 offset and 6 the C0 offset.
Event eventOf(const Codex& e, int kind, const std::uint8_t* finePlane, const std::uint8_t* coarsePlane) {
    return {kind, e.x, e.y, e.fineX, e.fineY, offsetIn(e.F[0], finePlane), offsetIn(e.C[0], coarsePlane)};
}

// Collects the trace of one visit. The slot visit reaches it through stageContext and the inlined
// visit through lambda capture. Set fine and coarse before the first add, because each event
// measures the cursor offsets against them.
struct Probe {
    Trace trace;
    const std::uint8_t* fine = nullptr;
    const std::uint8_t* coarse = nullptr;
    void add(const Codex& e, int kind) { trace.push_back(eventOf(e, kind, fine, coarse)); }
};

// Sides chosen for their level borders: 284 is 4 more than a multiple of 8,
// 283 and 77 leave odd levels, 9 x 7 is smaller than a level-3 cell.
const int kSizes[][2] = {{284, 90}, {283, 77}, {64, 70}, {9, 7}};

// Points the cursors at the first pixel of two planes and the unmoved ones
// at a marker.
void placeCursors(Codex& e, std::uint8_t* fine, std::uint8_t* coarse, std::uint8_t* marker) {
    // Every cursor starts on the marker, so any cursor a visit moves other than F0 or C0 no longer
    // equals the marker afterwards.
    for (auto& f : e.F) f = marker;
    for (auto& c : e.C) c = marker;
    e.F[0] = fine;
    e.C[0] = coarse;
}

}  // namespace

// Each level is visited under four windows: the whole level, an inner one, a random one, and {3,
// 3, 2, 2}, whose left exceeds its right so that no pixel is inside. Every pixel is presented
// either way; only the callback chosen differs.
TEST(FrameFastPaths, LevelVisitWithInlinedCallbacksIsTheSlotVisit) {
    std::mt19937 random(26);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        std::uint8_t* marker = e->getOrCreatePlane(99, 0);
        for (int lv = 0; lv < kLevelCount; ++lv) {
            const int w = e->level[lv].width, h = e->level[lv].height;
            // The same plane serves as both the fine and the coarse plane, so F0 and C0 must reach
            // the same offset at every pixel.
            std::uint8_t* plane = e->getOrCreatePlane(1, lv);
            // Windows: the level, an inner one, one reaching past the edges, an empty one.
            std::uniform_int_distribution<int> wx(-2, w + 1), wy(-2, h + 1);
            // The random corners are drawn from -2..w+1 and -2..h+1, so they may lie past the
            // edges or come out reversed. The raster check below counts a pixel as inside only
            // when it lies within both bounds.
            const std::array<int, 4> windows[] = {
                {0, 0, w - 1, h - 1}, {1, 1, w - 2, h - 2}, {wx(random), wy(random), wx(random), wy(random)}, {3, 3, 2, 2}};
            for (const auto& win : windows) {
                Probe slot;
                slot.fine = slot.coarse = plane;
                e->stageContext = &slot;
                placeCursors(*e, plane, plane, marker);
                e->setWindow(win[0], win[1], win[2], win[3]);
                e->onPixel = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 0); };
                e->onOutsidePixel = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 1); };
                e->visitLevel(lv);
                // This is where the slot visit leaves F0; the inlined visit must leave it at the
                // same address.
                const std::uint8_t* const slotEnd = e->F[0];

                Probe inlined;
                inlined.fine = inlined.coarse = plane;
                placeCursors(*e, plane, plane, marker);
                // The same visit, but the two lambdas are called directly instead of through the
                // onPixel and onOutsidePixel slots.
                e->visitLevelWith<1>(
                    lv, [&](Codex& en) { inlined.add(en, 0); }, [&](Codex& en) { inlined.add(en, 1); });
                ASSERT_EQ(inlined.trace, slot.trace) << size[0] << "x" << size[1] << " level " << lv;
                EXPECT_EQ(e->F[0], slotEnd);
                EXPECT_EQ(e->F[1], marker);
                EXPECT_EQ(e->C[1], marker);
                EXPECT_EQ(e->onPixel, nullptr);  // the visit ends with the default callbacks

                // Raster order over the whole level, the cursor on the pixel.
                ASSERT_EQ(static_cast<int>(slot.trace.size()), w * h);
                // Worked case: with w = 5, i = 7 gives x = 2, y = 1, and both offsets are 7,
                // because F0 and C0 point into the same plane at the raster position.
                for (int i = 0; i < w * h; ++i) {
                    const Event& ev = slot.trace[i];
                    const int x = i % w, y = i / w;
                    const bool inside = x >= win[0] && x <= win[2] && y >= win[1] && y <= win[3];
                    ASSERT_EQ(ev, (Event{inside ? 0 : 1, x, y, x, y, i, i}));
                }
            }
        }
    }
}

// Coarse/fine level pairs, including a level paired with itself ({3, 3}, so cell factor 1). Each
// pair is crossed with three modes and three borders.
TEST(FrameFastPaths, CellVisitWithInlinedCallbacksIsTheSlotVisit) {
    const int pairs[][2] = {{3, 0}, {2, 0}, {4, 1}, {1, 0}, {3, 3}};
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        std::uint8_t* marker = e->getOrCreatePlane(99, 0);
        for (const auto& pair : pairs)
            for (int mode : {0, 1, 2})
                for (int border : {0, 1, 2}) {
                    const int coarse = pair[0], fine = pair[1];
                    // A cell larger than the fine level has no place inside it.
                    const int f = 1 << (coarse - fine);
                    // For example, 9 x 7 with levels 3/0 gives f = 8, taller than the 7-row fine
                    // level, so the pair is skipped.
                    if (f > e->level[fine].width || f > e->level[fine].height) continue;
                    std::uint8_t* finePlane = e->getOrCreatePlane(1, fine);
                    std::uint8_t* coarsePlane = e->getOrCreatePlane(2, coarse);
                    Probe slot;
                    slot.fine = finePlane;
                    slot.coarse = coarsePlane;
                    e->stageContext = &slot;
                    placeCursors(*e, finePlane, coarsePlane, marker);
                    // Some cells are not presented, inside and outside.
                    e->onCellStart = [](Codex& en) {
                        static_cast<Probe*>(en.stageContext)->add(en, 2);
                        return (en.x + en.y) % 3 != 0;
                    };
                    e->onOutsideCellStart = [](Codex& en) {
                        static_cast<Probe*>(en.stageContext)->add(en, 3);
                        return en.x % 2 == 0;
                    };
                    e->onPixel = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 0); };
                    e->onOutsidePixel = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 1); };
                    e->onCellEnd = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 4); };
                    e->onOutsideCellEnd = [](Codex& en) { static_cast<Probe*>(en.stageContext)->add(en, 5); };
                    e->visitCells(mode, border, coarse, fine);
                    const std::uint8_t* const slotFine = e->F[0];
                    const std::uint8_t* const slotCoarse = e->C[0];
                    // halfCell and cellCentreOffset are set by the visit; the inlined visit must
                    // leave the same values.
                    const int slotHalf = e->halfCell, slotCentre = e->cellCentreOffset;

                    Probe inlined;
                    inlined.fine = finePlane;
                    inlined.coarse = coarsePlane;
                    placeCursors(*e, finePlane, coarsePlane, marker);
                    // cellCalls takes the six lambdas in this order: cell start, pixel, cell end,
                    // then outside cell start, outside pixel, outside cell end. This order matches
                    // the slot assignments above.
                    e->visitCellsWith<1>(mode, border, coarse, fine,
                                         cellCalls(
                                             [&](Codex& en) {
                                                 inlined.add(en, 2);
                                                 return (en.x + en.y) % 3 != 0;
                                             },
                                             [&](Codex& en) { inlined.add(en, 0); },
                                             [&](Codex& en) { inlined.add(en, 4); },
                                             [&](Codex& en) {
                                                 inlined.add(en, 3);
                                                 return en.x % 2 == 0;
                                             },
                                             [&](Codex& en) { inlined.add(en, 1); },
                                             [&](Codex& en) { inlined.add(en, 5); }));
                    // The label names size, level pair, mode and border, so a failure points at
                    // one combination.
                    const std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) + " levels " +
                                              std::to_string(coarse) + "/" + std::to_string(fine) + " mode " +
                                              std::to_string(mode) + " border " + std::to_string(border);
                    ASSERT_EQ(inlined.trace, slot.trace) << where;
                    EXPECT_EQ(e->F[0], slotFine) << where;
                    EXPECT_EQ(e->C[0], slotCoarse) << where;
                    EXPECT_EQ(e->halfCell, slotHalf) << where;
                    EXPECT_EQ(e->cellCentreOffset, slotCentre) << where;
                    EXPECT_EQ(e->F[1], marker) << where;
                    EXPECT_EQ(e->C[1], marker) << where;

                    // F0 is on the presented fine pixel, C0 on the cell, and
                    // every pixel lies inside the fine level.
                    const int wf = e->level[fine].width, hf = e->level[fine].height;
                    const int wc = e->level[coarse].width;
                    for (const Event& ev : slot.trace) {
                        // F0 must sit on the fine pixel. For example, wf = 284, fineX = 3 and
                        // fineY = 2 require offset 571.
                        ASSERT_EQ(ev[5], ev[4] * wf + ev[3]) << where;
                        // C0 must sit on the cell's coarse pixel, computed from x and y in the
                        // same way.
                        ASSERT_EQ(ev[6], ev[2] * wc + ev[1]) << where;
                        ASSERT_TRUE(ev[3] >= 0 && ev[3] < wf && ev[4] >= 0 && ev[4] < hf) << where;
                    }
                }
    }
}

// Rings 0..4 at levels 1..3 with multiplier 2. Centres are taken near every border, plus a sparse
// set inside, and the slot and inlined walks are compared point by point.
TEST(FrameFastPaths, RingWalkWithInlinedCallbackIsTheSlotWalk) {
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        std::uint8_t* marker = e->getOrCreatePlane(99, 0);
        for (int lv : {1, 2, 3}) {
            const int w = e->level[lv].width, h = e->level[lv].height;
            std::uint8_t* plane = e->getOrCreatePlane(1, lv);
            using Point = std::array<std::ptrdiff_t, 6>;
            // Every centre within two pixels of a border, and a few inside.
            for (int cy = 0; cy < h; ++cy)
                for (int cx = 0; cx < w; ++cx) {
                    // Inner centres are thinned to those with (cx + 5 cy) divisible by 17; every
                    // centre near a border is kept.
                    const bool nearBorder = cx < 3 || cy < 3 || cx >= w - 3 || cy >= h - 3;
                    if (!nearBorder && (cx + 5 * cy) % 17 != 0) continue;
                    for (int ring = 0; ring <= 4; ++ring) {
                        std::vector<Point> slotPoints, inlinedPoints;
                        // The inlined walk's record measures the real offsets of P and Q[0] in the
                        // plane.
                        const auto record = [plane](std::vector<Point>& to, Codex& en, int angle, int index) {
                            to.push_back({angle, index, en.px, en.py, offsetIn(en.P, plane), offsetIn(en.Q[0], plane)});
                        };
                        e->stageContext = &slotPoints;
                        e->placeCursor(1, cx, cy, lv, lv);
                        // Q[0] starts on P so the check can follow it through the walk; Q[1] on
                        // the marker must stay put.
                        e->Q[0] = e->P;
                        e->Q[1] = marker;
                        // A slot callback is a plain function with no captures, so it records
                        // through stageContext and leaves the offsets as 0, to be filled in below.
                        e->onRingPoint = [](Codex& en, int angle, int index) {
                            auto& to = *static_cast<std::vector<Point>*>(en.stageContext);
                            to.push_back({angle, index, en.px, en.py, 0, 0});
                        };
                        // The slot walk records through its own callback;
                        // the offsets are filled from the positions below.
                        const int n = e->walkRing(lv, ring, 2);
                        const auto slotEnd = std::array<const void*, 2>{e->P, e->Q[0]};
                        const int slotX = e->px, slotY = e->py;
                        // Both offsets are set to the point's raster position. The inlined walk
                        // therefore passes only if P and Q[0] both stand on each ring point when
                        // it is presented.
                        for (Point& p : slotPoints) p[4] = p[5] = p[3] * w + p[2];

                        e->placeCursor(1, cx, cy, lv, lv);
                        e->Q[0] = e->P;
                        e->Q[1] = marker;
                        // The count returned by the inlined walk must match the slot walk's count
                        // n.
                        const int m = e->walkRingWith<1>(lv, ring, 2, [&](Codex& en, int angle, int index) {
                            record(inlinedPoints, en, angle, index);
                        });
                        ASSERT_EQ(m, n);
                        ASSERT_EQ(inlinedPoints, slotPoints) << "level " << lv << " ring " << ring << " at " << cx
                                                             << "," << cy;
                        EXPECT_EQ((std::array<const void*, 2>{e->P, e->Q[0]}), slotEnd);
                        EXPECT_EQ(e->px, slotX);
                        EXPECT_EQ(e->py, slotY);
                        EXPECT_EQ(e->Q[1], marker);
                        // The multiplier passed as the walk's third argument is left on the
                        // engine.
                        EXPECT_EQ(e->ringMultiplier, 2);
                        // Far from the edges the ring is whole.
                        const int reach = engineTables().ringReach[ringSizeIndex(ring)];
                        if (cx - reach >= 1 && cx + reach <= w - 2 && cy - reach >= 1 && cy + reach <= h - 2) {
                            ASSERT_EQ(static_cast<int>(slotPoints.size()), n);
                        }
                        // The points are the ring's entries around the centre, inside the level.
                        for (const Point& p : slotPoints) {
                            // Each point's index selects its ring table entry, and the point must
                            // carry that entry's angle and lie at the centre plus its offsets.
                            const RingEntry& r = engineTables().ring[p[1]];
                            ASSERT_EQ(p[0], r.angle);
                            ASSERT_EQ(p[2], cx + r.dx);
                            ASSERT_EQ(p[3], cy + r.dy);
                            ASSERT_TRUE(p[2] >= 0 && p[2] < w && p[3] >= 0 && p[3] < h);
                        }
                    }
                }
        }
    }
}

// Every fine pixel must equal its coarse parent at (x >> k, y >> k), clamped to the last coarse
// column and row. For example, with k = 2, fine x = 9 reads coarse column 2, or column 1 if the
// coarse level is only 2 wide.
TEST(FrameFastPaths, CoarseToFineCopyTakesEveryPixelFromItsParent) {
    std::mt19937 random(8);
    for (const auto& size : kSizes) {
        auto e = sptest::blankEngine(size[0], size[1]);
        for (int coarse = 1; coarse <= 3; ++coarse) {
            const Level& C = e->level[coarse];
            // Plane 7 holds random bytes at each coarse level and is copied down to every finer
            // level in turn.
            std::uint8_t* source = e->getOrCreatePlane(7, coarse);
            for (int i = 0; i < C.size; ++i) source[i] = static_cast<std::uint8_t>(random());
            for (int fine = 0; fine < coarse; ++fine) {
                ASSERT_TRUE(replicateToFiner(*e, 7, coarse, fine));
                const Level& F = e->level[fine];
                const std::uint8_t* copy = e->planeIfExists(7, fine);
                const int k = coarse - fine;
                for (int y = 0; y < F.height; ++y)
                    for (int x = 0; x < F.width; ++x) {
                        const int cx = std::min(x >> k, C.width - 1), cy = std::min(y >> k, C.height - 1);
                        ASSERT_EQ(copy[y * F.width + x], source[cy * C.width + cx])
                            << size[0] << "x" << size[1] << " " << coarse << "->" << fine << " at " << x << "," << y;
                    }
            }
        }
    }
}

// The model fit with the orientations normalised once gives the fit of the
// plain rule, also for sector orientations outside 0..359.
TEST(FrameFastPaths, SingularDirectionIsThePlainBestFit) {
    // The rule tries count candidate angles e, stepping by 2 from first. Whorl candidates start at
    // 358, so i = 1 gives 360, which normalises to 0. sector is e's position relative to centre,
    // rounded to 45-degree steps: e = 90 with centre 0 gives (90 + 23) / 45 = 2. The cost sums,
    // over the 8 model angles, the orientation distance from e plus the model angle to sample
    // D[(sector + j) & 7].
    const auto plain = [](const int D[8], int centre, int type) {
        static const int kWhorlModel[8] = {90, 137, 0, 43, 90, 137, 0, 43};
        static const int kCoreModel[8] = {0, 3, 14, 50, 90, 130, 166, 177};
        static const int kDeltaModel[8] = {0, 158, 135, 113, 90, 68, 45, 23};
        const int* model = type == kWhorl ? kWhorlModel : type == kCore ? kCoreModel : kDeltaModel;
        const int first = type == kWhorl ? 358 : type == kCore ? 90 : 200;
        const int count = type == kWhorl ? 90 : type == kCore ? 180 : 72;
        int best = 129600, out = -1;
        for (int i = 0; i < count; ++i) {
            const int e = normaliseAngle(first + 2 * i);
            const int sector = (e - centre + 23) / 45;
            int cost = 0;
            for (int j = 0; j < 8; ++j) cost += orientationDistance(e + model[j], D[(sector + j) & 7]);
            // The strict less-than keeps the first candidate that reaches the lowest cost, so on
            // ties the earlier angle wins. out stays -1 if no candidate beats the starting best.
            if (cost < best) {
                best = cost;
                // The result is half the angle, so e = 358 gives 179.
                out = e / 2;
            }
        }
        return out;
    };
    std::mt19937 random(5);
    std::uniform_int_distribution<int> orientation(0, 179), wide(-1000, 1000);
    // Every fourth round draws the samples from -1000..1000, and every fifth draws the centre from
    // that range, so the fast form's single normalisation is tested against values outside 0..179.
    for (int round = 0; round < 3000; ++round) {
        int D[8];
        for (int& d : D) d = round % 4 == 3 ? wide(random) : orientation(random);
        const int centre = round % 5 == 4 ? wide(random) : orientation(random);
        for (int type : {kWhorl, kCore, kDelta})
            ASSERT_EQ(singularDirection(D, centre, type), plain(D, centre, type)) << round << " type " << type;
    }
}

// The fold maps the normalised 0..359 onto -179..180. For example, d = 270 gives -90, and d =
// -5000 normalises to 40 and stays 40.
TEST(FrameFastPaths, HalfTurnWrapIsTheNormalisedAngleFolded) {
    for (int d = -5000; d <= 5000; ++d) {
        const int n = normaliseAngle(d);
        ASSERT_EQ(vote::wrapHalfTurn(d), n > 180 ? n - 360 : n) << d;
    }
    // Values near both ends of int, checked against the same folded rule as the dense range above.
    for (int d : {INT_MIN + 1, INT_MIN / 2, INT_MAX / 2, INT_MAX}) {
        const int n = normaliseAngle(d);
        ASSERT_EQ(vote::wrapHalfTurn(d), n > 180 ? n - 360 : n) << d;
    }
}
