// Fast forms of the singular stages and their votes against plain forms:
// the 3 x 3 rank of sixteen bytes at a time against the sorted
// neighbourhood, and the peak clipping run row by row against the same
// rules run through the engine's level visits; the 16-bit agreement rows
// against the agreement table; the search for singular regions with its own
// stack against the recursive search, and the neighbour marks found from
// the rows beside singular blocks against marks looked for at every block;
// the relaxation's packed sums of small vectors against the table sums.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/SingularMarking.h"
#include "fingerengine/extraction/stages/SingularPoints.h"
#include "fingerengine/extraction/stages/Votes.h"

#include "singular_support.h"

using namespace dy6t;

namespace {

// Bytes for a level: random, one value, the two extremes mixed, or few
// values in runs, so that ties and plateaus are common.
std::vector<std::uint8_t> levelBytes(std::mt19937& random, std::size_t n, int kind) {
    std::vector<std::uint8_t> v(n);
    std::uint8_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind % 5) {
        case 0: v[i] = static_cast<std::uint8_t>(random()); break;
        case 1: v[i] = 255; break;
        case 2: v[i] = random() % 2 ? 255 : 0; break;
        case 3:
            if (random() % 4 == 0) run = static_cast<std::uint8_t>(random() % 4 * 60);
            v[i] = run;
            break;
        default: v[i] = static_cast<std::uint8_t>(random() % 3 ? 0 : random()); break;
        }
    }
    return v;
}

// Everything a level visit leaves in the engine's visit state.
void expectSameVisitState(const Codex& a, const Codex& b) {
    EXPECT_EQ(a.visitedLevel, b.visitedLevel);
    EXPECT_EQ(a.fineLevel, b.fineLevel);
    EXPECT_EQ(a.coarseLevel, b.coarseLevel);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.fineX, b.fineX);
    EXPECT_EQ(a.fineY, b.fineY);
    EXPECT_EQ(a.x0, b.x0);
    EXPECT_EQ(a.y0, b.y0);
    EXPECT_EQ(a.x1, b.x1);
    EXPECT_EQ(a.y1, b.y1);
    EXPECT_EQ(a.visitedCount, b.visitedCount);
    EXPECT_EQ(a.createdPlanes, b.createdPlanes);
    for (int d = 0; d < 8; ++d) EXPECT_EQ(a.neighbourOffset[d], b.neighbourOffset[d]);
}

// Level-3 sides (image sides / 8): 20 x 7 (4 more than a multiple of 8,
// odd height), 18 and 19 wide (an inner row of exactly sixteen and one
// more), 17 x 17, narrow and flat levels down to one block.
const int kLevelSizes[][2] = {{20, 7}, {18, 9}, {19, 4}, {17, 17}, {37, 3}, {3, 5}, {2, 4}, {1, 6}, {6, 1}, {1, 1}};

}  // namespace

TEST(SingFastPaths4, RankRowsAreTheSortedNeighbourhoods) {
    std::mt19937 random(5);
    for (int n = 1; n <= 70; ++n)
        for (int kind = 0; kind < 10; ++kind) {
            // Three rows with a byte of margin at each end.
            std::vector<std::uint8_t> rows[3];
            for (auto& r : rows) r = levelBytes(random, static_cast<std::size_t>(n + 2), kind);
            for (int rank = 0; rank < 9; ++rank) {
                std::vector<std::uint8_t> out(static_cast<std::size_t>(n) + 1, 77);
                rankRow3x3(rows[0].data() + 1, rows[1].data() + 1, rows[2].data() + 1, n, rank, out.data());
                for (int j = 0; j < n; ++j) {
                    std::uint8_t v[9];
                    for (int r = 0; r < 3; ++r)
                        for (int d = 0; d < 3; ++d) v[3 * r + d] = rows[r][static_cast<std::size_t>(j + d)];
                    sortNeighbourhood(v, less);
                    ASSERT_EQ(out[static_cast<std::size_t>(j)], v[rank]) << n << " " << kind << " " << rank << " " << j;
                }
                ASSERT_EQ(out[static_cast<std::size_t>(n)], 77) << "wrote past the row";
            }
        }
}

namespace {

// The peak clipping as three visits of level 3 with per-block rules.
struct PlainClip {
    const std::uint8_t* strength;
    std::uint8_t* eroded;
    std::uint8_t* clipped;
    int width, height, threshold;
    int rank(const std::uint8_t* p, int x, int y, int r) const {
        std::uint8_t v[9];
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) v[n++] = p[(y + dy) * width + x + dx];
        sortNeighbourhood(v, less);
        return v[r];
    }
};

void plainClipping(Codex& e) {
    PlainClip c{e.planeIfExists(plane::kBlockCompanion, 3), e.getOrCreatePlane(plane::kScratchFirst, 3),
                e.getOrCreatePlane(spplane::kClippedStrength, 3), e.level[3].width, e.level[3].height, 0};
    const auto visit = [&](auto inside, auto outside) {
        e.setWindow(1, 1, c.width - 2, c.height - 2);
        e.visitLevelWith<0>(3, inside, outside);
    };
    visit([&](Codex& en) { c.eroded[en.y * c.width + en.x] = static_cast<std::uint8_t>(c.rank(c.strength, en.x, en.y, 1)); },
          [&](Codex& en) { c.eroded[en.y * c.width + en.x] = 0; });
    e.Fill(0);
    visit(
        [&](Codex& en) {
            const int i = en.y * c.width + en.x, v = c.rank(c.eroded, en.x, en.y, 7);
            c.clipped[i] = static_cast<std::uint8_t>(v);
            if (v < c.strength[i]) ++en.curve[c.strength[i] - v];
        },
        [&](Codex& en) {
            const int x = en.x, y = en.y;
            const int dx = (x == 0 && x == c.width - 1) ? 0 : x == 0 ? 1 : x == c.width - 1 ? -1 : 0;
            const int dy = (y == 0 && y == c.height - 1) ? 0 : y == 0 ? 1 : y == c.height - 1 ? -1 : 0;
            c.clipped[y * c.width + x] = c.eroded[(y + dy) * c.width + x + dx];
        });
    c.threshold = e.TopPercentBin(4) + 1;
    visit(
        [&](Codex& en) {
            const int i = en.y * c.width + en.x;
            if (c.strength[i] - c.clipped[i] < c.threshold) c.clipped[i] = c.strength[i];
        },
        [](Codex&) {});
    e.setWindowToLevel(3);
    e.releasePlane(plane::kScratchFirst, 3);
}

}  // namespace

TEST(SingFastPaths4, PeakClippingByRowsIsTheVisitedRules) {
    std::mt19937 random(7);
    for (const auto& size : kLevelSizes)
        for (int kind = 0; kind < 10; ++kind) {
            auto fast = sptest::blankEngine(8 * size[0], 8 * size[1]);
            auto plain = sptest::blankEngine(8 * size[0], 8 * size[1]);
            ASSERT_EQ(fast->level[3].width, size[0]);
            ASSERT_EQ(fast->level[3].height, size[1]);
            const std::size_t n = static_cast<std::size_t>(fast->level[3].size);
            const std::vector<std::uint8_t> strength = levelBytes(random, n, kind);
            for (Codex* e : {fast.get(), plain.get()}) {
                std::memcpy(e->getOrCreatePlane(plane::kBlockCompanion, 3), strength.data(), n);
                // Whatever the scratch plane held before must not matter.
                std::memset(e->getOrCreatePlane(plane::kScratchFirst, 3), 0x5A, n);
                e->visitedCount = 1000;
            }
            clippingStageBody(*fast, 0);
            plainClipping(*plain);
            const std::uint8_t* a = fast->planeIfExists(spplane::kClippedStrength, 3);
            const std::uint8_t* b = plain->planeIfExists(spplane::kClippedStrength, 3);
            ASSERT_EQ(std::vector<std::uint8_t>(a, a + n), std::vector<std::uint8_t>(b, b + n))
                << size[0] << " x " << size[1] << " kind " << kind;
            for (int k = 0; k < 256; ++k) ASSERT_EQ(fast->curve[k], plain->curve[k]) << k;
            EXPECT_EQ(fast->planeIfExists(plane::kScratchFirst, 3), nullptr);
            expectSameVisitState(*fast, *plain);
        }
}

TEST(SingFastPaths4, AgreementRowsAreTheAgreementTable) {
    // The stage's two weight curves, and random weights within -180..180.
    auto e = sptest::blankEngine(64, 64);
    std::mt19937 random(13);
    for (int round = 0; round < 12; ++round) {
        if (round == 0) {
            static const CurvePoint kFirst[4] = {{0, 0}, {20, 13}, {45, 45}, {90, 8}};
            e->AngleWeightsThrough(kFirst, 4);
            e->SmoothAngleWeights(2);
            for (auto& w : e->angleWeights) w *= 2;
        } else if (round == 1) {
            static const CurvePoint kSecond[4] = {{0, 0}, {10, 10}, {45, 1}, {90, 0}};
            e->AngleWeightsThrough(kSecond, 4);
            e->SmoothAngleWeights(4);
        } else {
            for (auto& w : e->angleWeights) w = static_cast<int>(random() % 361) - 180;
        }
        const auto plain = std::make_unique<SectorAgreementTable>(*e);
        const auto rows = std::make_unique<SingularAgreementRows>(e->angleWeights);
        for (int r = 0; r < 511; ++r)
            for (int s = 0; s < 8; ++s) ASSERT_EQ(rows->weight[r][s], plain->weight[r][s]) << round << " " << r << " " << s;
    }
}

namespace {

// The search for singular regions as a recursive visit of the blocks.
struct PlainSearch {
    SingularSearchPlanes& p;
    const LevelStep* step;
    int startType = 0, startDirection = 0, bestStrength = 0, floor = 0;
    std::ptrdiff_t best = 0;
    bool explored = false;

    static int circular(int a, int b) {
        int d = normaliseAngle(a) - normaliseAngle(b);
        if (d < 0) d = -d;
        return d > 180 ? 360 - d : d;
    }
    bool visit(std::ptrdiff_t i) {
        if (p.marker[i] == p.currentMarker) return false;
        p.marker[i] = static_cast<std::uint8_t>(p.currentMarker);
        const int v = p.score[i];
        if (v < floor * 62 / 100) return false;
        const int type = p.type[i];
        if (type & 0x0B) {
            if (type != startType) return false;
            if (type == kCore && circular(2 * p.direction[i], 2 * startDirection) >= 120) return false;
            if (v >= bestStrength) {
                bestStrength = v;
                best = i;
            }
        }
        if (v > floor) floor = v;
        return true;
    }
    void explore(std::ptrdiff_t i, int x, int y, int depth) {
        if (depth <= 0 || x <= 0 || y <= 0 || x >= p.width - 1 || y >= p.height - 1) return;
        explored = true;
        for (int k = 0; k < 8; ++k) {
            const std::ptrdiff_t n = i + step[k].offset;
            if (visit(n)) explore(n, x + step[k].dx, y + step[k].dy, depth - 1);
        }
    }
    ClusterPass pass() {
        ClusterPass result;
        explored = false;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * p.width + x;
                if (!isSingular(p.type[i])) continue;
                result.last = i;
                p.currentMarker = p.currentMarker >= 254 ? 1 : p.currentMarker + 1;
                startType = p.type[i];
                startDirection = p.direction[i];
                best = i;
                bestStrength = floor = p.score[i];
                if (visit(i)) explore(i, x, y, 254);
                if (best != i) {
                    if (p.score[best] < 255) ++p.score[best];
                    p.type[i] = 0;
                    result.changed = true;
                }
            }
        result.explored = explored;
        return result;
    }
};

// Random block planes with singular blocks of every type, some in groups,
// some on the frame, and neighbour marks.
struct SearchLevel {
    int width, height;
    std::vector<std::uint8_t> type, score, direction, marker, number;
    SearchLevel(std::mt19937& random, int w, int h, int density) : width(w), height(h) {
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        type.assign(n, 0);
        score.resize(n);
        direction.resize(n);
        marker.resize(n);
        number.resize(n);
        static const std::uint8_t kTypes[] = {kWhorl, kCore, kDelta, kCore | 0x80, 4, 3};
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<int>(random() % 100) < density) type[i] = kTypes[random() % 6];
            // Strengths mostly high (regions spread far), sometimes saturated.
            score[i] = static_cast<std::uint8_t>(random() % 4 == 0 ? 255 : 150 + random() % 100);
            direction[i] = static_cast<std::uint8_t>(random() % 180);
            marker[i] = static_cast<std::uint8_t>(random() % 4 == 0 ? random() % 255 : 0);
            number[i] = static_cast<std::uint8_t>(random());
        }
    }
    SingularSearchPlanes planes(int currentMarker) {
        return {type.data(), score.data(), direction.data(), marker.data(), number.data(), width, height, currentMarker};
    }
};

}  // namespace

TEST(SingFastPaths4, RegionSearchWithItsOwnStackIsTheRecursiveSearch) {
    std::mt19937 random(17);
    // Levels from one block to wider than the exploration is deep, sparse and
    // crowded, and markers close to their wrap from 254 to 1.
    const int sizes[][2] = {{20, 7}, {17, 17}, {3, 5}, {1, 6}, {6, 1}, {300, 3}, {40, 40}};
    for (const auto& size : sizes)
        for (int round = 0; round < 40; ++round) {
            const int density = round % 4 == 0 ? 60 : round % 4 == 1 ? 2 : 15;
            const int marker = round % 3 == 0 ? 250 : static_cast<int>(1 + random() % 254);
            SearchLevel a(random, size[0], size[1], density);
            SearchLevel b = a;
            auto e = sptest::blankEngine(8 * size[0], 8 * size[1]);
            const LevelStep* step = e->level[3].step;
            SingularSearchPlanes fast = a.planes(marker), plainPlanes = b.planes(marker);
            PlainSearch plain{plainPlanes, step};
            for (int pass = 0; pass < 3; ++pass) {
                const ClusterPass got = keepStrongestOfClusters(fast, step);
                const ClusterPass want = plain.pass();
                ASSERT_EQ(got.changed, want.changed) << size[0] << " x " << size[1] << " round " << round;
                ASSERT_EQ(got.last, want.last);
                ASSERT_EQ(got.explored, want.explored);
                ASSERT_EQ(fast.currentMarker, plainPlanes.currentMarker);
                ASSERT_EQ(a.type, b.type);
                ASSERT_EQ(a.score, b.score);
                ASSERT_EQ(a.marker, b.marker);
            }
        }
    // A region longer than the exploration may go deep: a snake of strong
    // blocks through a wide level, with the strongest singular block at its end.
    SearchLevel a(random, 300, 5, 0);
    for (int x = 0; x < 300; ++x) {
        a.score[static_cast<std::size_t>(300 * 2 + x)] = 200;
        for (int y : {1, 3}) a.score[static_cast<std::size_t>(300 * y + x)] = 0;
    }
    a.type[300 * 2 + 1] = kDelta;
    a.type[300 * 2 + 298] = kDelta;
    a.score[300 * 2 + 298] = 250;
    SearchLevel b = a;
    auto e = sptest::blankEngine(8 * 300, 8 * 5);
    SingularSearchPlanes fast = a.planes(1), plainPlanes = b.planes(1);
    PlainSearch plain{plainPlanes, e->level[3].step};
    const ClusterPass got = keepStrongestOfClusters(fast, e->level[3].step);
    const ClusterPass want = plain.pass();
    EXPECT_EQ(got.changed, want.changed);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.marker, b.marker);
}

TEST(SingFastPaths4, NeighbourMarksNextToSingularRowsAreTheMarksOfEveryBlock) {
    std::mt19937 random(19);
    const int sizes[][2] = {{20, 7}, {17, 17}, {3, 5}, {3, 3}, {1, 6}, {6, 1}, {2, 2}, {45, 4}};
    for (const auto& size : sizes)
        for (int round = 0; round < 60; ++round) {
            SearchLevel a(random, size[0], size[1], round % 3 == 0 ? 30 : round % 3 == 1 ? 1 : 6);
            SearchLevel b = a;
            auto e = sptest::blankEngine(8 * size[0], 8 * size[1]);
            const LevelStep* step = e->level[3].step;
            markSingularNeighbours(a.planes(1), step);
            // Every block off the frame in row order, its eight neighbours.
            const int W = size[0], H = size[1];
            for (int y = 1; y < H - 1; ++y)
                for (int x = 1; x < W - 1; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y * W + x);
                    if (isSingular(b.type[i])) continue;
                    int found = 0;
                    std::size_t at = 0;
                    for (int k = 0; k < 8; ++k) {
                        const std::size_t n = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + step[k].offset);
                        if (isSingular(b.type[n])) {
                            ++found;
                            at = n;
                        }
                    }
                    if (found == 1) {
                        b.number[i] = b.number[at];
                        b.type[i] = static_cast<std::uint8_t>(b.type[at] | 0x80);
                        b.direction[i] = b.direction[at];
                    }
                }
            ASSERT_EQ(a.type, b.type) << W << " x " << H << " round " << round;
            ASSERT_EQ(a.number, b.number);
            ASSERT_EQ(a.direction, b.direction);
        }
}

TEST(SingFastPaths4, PackedSmallVectorSumsAreTheTableSums) {
    const EngineTables& t = engineTables();
    const auto vectors = std::make_unique<SmallVectors>(t);
    std::mt19937 random(23);
    // Bytes at the table's end and past it, the axes, and the extreme sums:
    // eight neighbours all at one orientation.
    const int edges[] = {0, 45, 90, 135, 178, 179, 180, 255};
    for (int trial = 0; trial < 200000; ++trial) {
        int sum = 0, x = 0, y = 0;
        const int n = static_cast<int>(random() % 9);  // settled neighbours
        const int same = static_cast<int>(random() % 256);
        for (int k = 0; k < n; ++k) {
            const int v = trial % 5 == 0 ? same : trial % 5 == 1 ? edges[random() % 8] : static_cast<int>(random() % 256);
            sum += vectors->of[v];
            x += t.cos2Small[clampIndex(v, 180)];
            y += t.sin2Small[clampIndex(v, 180)];
        }
        int ux, uy;
        SmallVectors::unpack(sum, ux, uy);
        ASSERT_EQ(ux, x) << trial;
        ASSERT_EQ(uy, y) << trial;
    }
}
