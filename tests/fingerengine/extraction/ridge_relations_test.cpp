// The ridge-relation stage: side-ridge lines and searches, the bit sink and
// the chain order in their fast forms against the plain walks and rules they
// stand for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineRecord.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"
#include "singular_support.h"
#include "thinning_support.h"

using namespace dy6t;

// Side-ridge lines: the walk with its stop rule called directly against the
// callback walk, and the line tried in place or probed against the walk.

using thintest::placeWalker;

TEST(RidgeRelations, SideRidgeLineWalkStopsAsTheCallbackWalk) {
    std::mt19937 random(2614);
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        for (int round = 0; round < 400; ++round) {
            // Mostly crossable pixels, so that lines run long, with ends (7)
            // and other codes that stop them.
            static const std::uint8_t kCodes[] = {128, 128, 128, 20, 21, 22, 23, 7, 4, 0, 19, 24, 255};
            for (int i = 0; i < L.size; ++i) skeleton[i] = kCodes[random() % (round % 2 ? 7 : sizeof kCodes)];
            // Anywhere, the level's edge included.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            const int t = static_cast<int>(random() % 720) - 180;
            const int length = static_cast<int>(random() % 300) - 20;
            struct Outcome {
                bool found;
                std::uint8_t* P;
                std::uint8_t* Q[4];
                int px, py;
                SavedCursor general;
                WalkState walk;
            } got[2];
            for (int form = 0; form < 2; ++form) {
                e->P = skeleton + y * L.width + x;
                e->Q[0] = labels + y * L.width + x;
                e->Q[1] = nullptr;
                e->Q[2] = labels;
                e->Q[3] = skeleton;
                e->px = x;
                e->py = y;
                e->saved[kGeneralSlot] = SavedCursor{};
                e->walk = WalkState{};
                e->walk.found = 3;
                Outcome& o = got[form];
                o.found = form == 0 ? lineFindsSeven(*e, t, length) : lineFindsEnd7(*e, t, length, 0);
                o.P = e->P;
                for (int i = 0; i < 4; ++i) o.Q[i] = e->Q[i];
                o.px = e->px;
                o.py = e->py;
                o.general = e->saved[kGeneralSlot];
                o.walk = e->walk;
            }
            const WalkState &a = got[0].walk, &b = got[1].walk;
            EXPECT_EQ(got[0].found, got[1].found) << "round " << round;
            EXPECT_TRUE(got[0].P == got[1].P && got[0].px == got[1].px && got[0].py == got[1].py) << "round " << round;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(got[0].Q[i], got[1].Q[i]) << "round " << round;
            EXPECT_TRUE(got[0].general.cursor == got[1].general.cursor && got[0].general.x == got[1].general.x &&
                        got[0].general.y == got[1].general.y)
                << "round " << round;
            EXPECT_TRUE(a.stepCount == b.stepCount && a.found == b.found && a.dx == b.dx && a.dy == b.dy &&
                        a.stepX == b.stepX && a.stepRow == b.stepRow && a.error == b.error && a.level == b.level &&
                        a.limitX == b.limitX && a.limitY == b.limitY && a.onStep == b.onStep)
                << "round " << round;
        }
    }
}

TEST(RidgeRelations, SideLineTriedInPlaceFindsAsTheWalk) {
    std::mt19937 random(2635);
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int found = 0;
        for (int round = 0; round < 3000; ++round) {
            // Mostly crossable pixels, with ridge pixels and codes that end a line.
            static const std::uint8_t kCodes[] = {128, 128, 128, 128, 20, 21, 22, 23, 7, 4, 0, 19, 24, 255};
            for (int i = 0; i < L.size; ++i) skeleton[i] = kCodes[random() % sizeof kCodes];
            // Anywhere, the level's edge included, lines longer than the level.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            const int t = static_cast<int>(random() % 720) - 180;
            const int length = static_cast<int>(random() % 300) - 20;
            std::uint8_t* at = skeleton + y * L.width + x;
            const bool tried = sideLineFindsSeven(*e, t, length, x, y, at);
            placeWalker(*e, skeleton, labels, x, y);
            EXPECT_EQ(tried, lineFindsSeven(*e, t, length)) << "round " << round;
            found += tried;
        }
        EXPECT_GT(found, 300);
    }
}

// The side-line probe (lines inside the level stepped branch-free, the rest
// stepped with their places) against the plain line walk with its stop rule.
TEST(RidgeRelations, SideLineProbeFindsAsThePlainWalk) {
    std::mt19937 random(4417);
    // A width 4 more than a multiple of 8, an odd one, and a level large
    // enough that most lines stay inside it.
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 30}, std::pair<int, int>{101, 87}}) {
        auto e = sptest::blankEngine(size.first, size.second);
        const Level& L = e->level[0];
        std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
        int found = 0, inside = 0;
        for (int round = 0; round < 4000; ++round) {
            // Mostly crossable pixels (marked branch codes, background), with
            // ridge pixels and codes that end a line; sparse or dense stops.
            static const std::uint8_t kCrossed[] = {128, 128, 128, 128, 128, 128, 20, 21, 22, 23};
            static const std::uint8_t kStops[] = {7, 7, 7, 4, 0, 19, 24, 255, 6, 3, 1, 112};
            const int stops = round % 3 == 0 ? 40 : 8;
            for (int i = 0; i < L.size; ++i)
                skeleton[i] = random() % stops == 0 ? kStops[random() % sizeof kStops]
                                                    : kCrossed[random() % sizeof kCrossed];
            // Anywhere, the level's edge included; every angle, unnormalised
            // ones too; lengths from below zero to past the level.
            const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
            const int t = static_cast<int>(random() % 1080) - 360;
            const int length = round % 2 ? static_cast<int>(random() % 40) : static_cast<int>(random() % 300) - 20;
            std::uint8_t* at = skeleton + y * L.width + x;
            const bool probed = sideLineFindsSeven(*e, t, length, x, y, at);
            placeWalker(*e, skeleton, labels, x, y);
            const bool walked = lineFindsEnd7(*e, t, length, 0);
            EXPECT_EQ(probed, walked) << "round " << round << " at " << x << "," << y << " t " << t << " L " << length;
            found += walked;
            const int steps = std::max(std::abs(e->walk.dx), std::abs(e->walk.dy));
            inside += x - steps >= 0 && y - steps >= 0 && x + steps < L.width && y + steps < L.height;
        }
        // Both outcomes and both kinds of line are well represented.
        EXPECT_GT(found, 400);
        EXPECT_LT(found, 3600);
        EXPECT_GT(inside, 400);
    }
}

// The plain side line and the side lines found by table against the line
// walk.

using thintest::fillSideLinePlane;
using thintest::plainSideLineFinds;

// The plain side line (thinning_support.h) is the library's own line walk
// with its stop rule.
TEST(RidgeRelations, PlainSideLineIsTheLineWalk) {
    std::mt19937 random(5501);
    auto e = sptest::blankEngine(36, 21);
    const Level& L = e->level[0];
    std::uint8_t* skeleton = e->getOrCreatePlane(plane::kRidgeMap2, 0);
    std::uint8_t* labels = e->getOrCreatePlane(plane::kScratchFirst, 0);
    int found = 0;
    for (int round = 0; round < 3000; ++round) {
        fillSideLinePlane(random, skeleton, L.size, round % 3 == 0 ? 30 : 7);
        const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
        const int t = static_cast<int>(random() % 720) - 360;
        const int length = static_cast<int>(random() % 50) - 5;
        placeWalker(*e, skeleton, labels, x, y);
        const bool walked = lineFindsEnd7(*e, t, length, 0);
        EXPECT_EQ(plainSideLineFinds(L, skeleton, e->walk.dx, e->walk.dy, x, y), walked)
            << "at " << x << "," << y << " t " << t << " L " << length;
        found += walked;
    }
    EXPECT_GT(found, 150);
    EXPECT_LT(found, 2700);
}

// Every vector the table keeps, and some just beyond, from places where the
// line just fits inside the level, just does not, and anywhere; the one
// table serves levels of three widths in turn, so a line made for one width
// must not be used for another.
TEST(RidgeRelations, SideLinesByTableFindAsStepByStep) {
    std::mt19937 random(5503);
    constexpr int R = SideLineTable::kReach;
    // A width 4 more than a multiple of 8 and odd sizes; the largest holds
    // every kept line from its middle.
    std::vector<std::unique_ptr<Codex>> engines;
    for (const auto& size : {std::pair<int, int>{36, 21}, std::pair<int, int>{27, 31}, std::pair<int, int>{75, 69}})
        engines.push_back(sptest::blankEngine(size.first, size.second));
    SideLineTable table;
    int found = 0, tabled = 0, compared = 0;
    for (int dy = -R - 2; dy <= R + 2; ++dy) {
        for (int dx = -R - 2; dx <= R + 2; ++dx) {
            Codex& e = *engines[static_cast<std::size_t>(dx + dy + 2 * R + 4) % engines.size()];
            const Level& L = e.level[0];
            std::uint8_t* skeleton = e.getOrCreatePlane(plane::kRidgeMap2, 0);
            table.useWidth(L.width);
            fillSideLinePlane(random, skeleton, L.size, (dx + dy) & 1 ? 9 : 40);
            const int major = std::max(std::abs(dx), std::abs(dy));
            std::vector<std::pair<int, int>> from;
            // A line of `major` steps fits exactly, or is one step too long.
            for (const int margin : {major, major - 1}) {
                if (margin < 0 || 2 * margin >= L.width || 2 * margin >= L.height) continue;
                from.emplace_back(margin, L.height / 2);
                from.emplace_back(L.width - 1 - margin, L.height / 2);
                from.emplace_back(L.width / 2, margin);
                from.emplace_back(L.width / 2, L.height - 1 - margin);
            }
            for (int i = 0; i < 6; ++i)
                from.emplace_back(static_cast<int>(random() % L.width), static_cast<int>(random() % L.height));
            for (const auto& [x, y] : from) {
                const std::uint8_t* at = skeleton + y * L.width + x;
                const bool plain = plainSideLineFinds(L, skeleton, dx, dy, x, y);
                EXPECT_EQ(sideLineFindsByTable(table, L, dx, dy, x, y, at), plain)
                    << "vector " << dx << "," << dy << " at " << x << "," << y << " width " << L.width;
                const int reach = std::min(std::min(x, y), std::min(L.width - 1 - x, L.height - 1 - y));
                tabled += std::abs(dx) <= R && std::abs(dy) <= R && major <= reach;
                found += plain;
                ++compared;
            }
        }
    }
    // Both outcomes, and lines both by the table and stepped, well represented.
    EXPECT_GT(found, compared / 10);
    EXPECT_LT(found, compared * 9 / 10);
    EXPECT_GT(tabled, compared / 8);
    EXPECT_LT(tabled, compared * 3 / 4);
}

// The side-ridge search against the search line by line.

namespace {

// The side-ridge search tried line by line: lengths outward from 0.9 of the
// period class, at each the fan of angle offsets 0, 6, -6, ..., 48, -48 and
// lengths scaled by their cosines; the first line to find a ridge pixel, or
// else the last line, is walked again with the walker.
bool plainFindSideRidge(Codex& e, std::uint8_t* skeleton, std::uint8_t* labels, const std::uint8_t* period, int x, int y,
                        int a) {
    const Level& L = e.level[0];
    const Level& L1 = e.level[1];
    const int x1 = std::min(std::max(x >> 1, 0), L1.width - 1), y1 = std::min(std::max(y >> 1, 0), L1.height - 1);
    const int L0 = period[y1 * L1.width + x1] * 90 / 100;
    int lastAngle = 0, lastLength = 0;
    for (int length = L0; length < 2 * L0; ++length) {
        for (int i = 0; i < 17; ++i) {
            const int offset = (i + 1) / 2 * 6 * (i & 1 ? 1 : -1);
            lastAngle = a + offset;
            lastLength = e.tables.lineDx[std::min(length, kLineLengths - 1)][std::abs(offset)];
            const int t = ((lastAngle % 360) + 360) % 360;
            const int row = std::min(lastLength, kLineLengths - 1);
            if (plainSideLineFinds(L, skeleton, e.tables.lineDx[row][t], e.tables.lineDy[row][t], x, y)) {
                placeWalker(e, skeleton, labels, x, y);
                e.walk.found = 0;
                lineFindsEnd7(e, lastAngle, lastLength, 0);
                const SavedCursor s = e.saved[kGeneralSlot];
                placeWalker(e, skeleton, labels, s.x, s.y);
                return true;
            }
        }
    }
    if (L0 > 0) {
        placeWalker(e, skeleton, labels, x, y);
        e.walk.found = 0;
        lineFindsEnd7(e, lastAngle, lastLength, 0);
    }
    placeWalker(e, skeleton, labels, x, y);
    return false;
}

struct SearchOutcome {
    bool found;
    int px, py;
    const std::uint8_t* p;
    const std::uint8_t* label;
    int dx, dy, steps, walkFound;
    SavedCursor saved;
};

SearchOutcome outcomeOf(const Codex& e, bool found) {
    return {found, e.px, e.py, e.P, e.Q[0], e.walk.dx, e.walk.dy, e.walk.stepCount, e.walk.found,
            e.saved[kGeneralSlot]};
}

void expectSame(const SearchOutcome& a, const SearchOutcome& b, const char* what) {
    EXPECT_EQ(a.found, b.found) << what;
    EXPECT_EQ(a.px, b.px) << what;
    EXPECT_EQ(a.py, b.py) << what;
    EXPECT_EQ(a.p, b.p) << what;
    EXPECT_EQ(a.label, b.label) << what;
    EXPECT_EQ(a.dx, b.dx) << what;
    EXPECT_EQ(a.dy, b.dy) << what;
    EXPECT_EQ(a.steps, b.steps) << what;
    EXPECT_EQ(a.walkFound, b.walkFound) << what;
    EXPECT_EQ(a.saved.cursor, b.saved.cursor) << what;
    EXPECT_EQ(a.saved.x, b.saved.x) << what;
    EXPECT_EQ(a.saved.y, b.saved.y) << what;
}

}  // namespace

// The search with its fans kept between searches against the line-by-line
// form. Few directions and periods, so that fans are met again: made in
// part and taken further, walked whole, and found on every part of them;
// periods from none through the stage's classes to lines beyond the kept
// vectors; levels of three widths through the one table, a width 4 more
// than a multiple of 8 and odd heights among them.
TEST(RidgeRelations, SideRidgeSearchFindsAsLineByLine) {
    std::mt19937 random(6601);
    struct Size {
        int w, h;
    };
    std::vector<std::unique_ptr<Codex>> engines;
    for (const Size size : {Size{36, 21}, Size{27, 31}, Size{91, 77}})
        engines.push_back(sptest::blankEngine(size.w, size.h));
    static const int kPeriods[] = {0, 1, 2, 3, 4, 7, 9, 12, 13, 14, 20, 40};
    static const int kAngles[] = {0, 7, 90, 133, 179, 251, 359, -1, -95, 367, 725};
    int found = 0, failed = 0, none = 0;
    for (int round = 0; round < 6000; ++round) {
        Codex& e = *engines[static_cast<std::size_t>(round) % engines.size()];
        const Level& L = e.level[0];
        const Level& L1 = e.level[1];
        std::uint8_t* skeleton = e.getOrCreatePlane(plane::kRidgeMap2, 0);
        std::uint8_t* labels = e.getOrCreatePlane(plane::kScratchFirst, 0);
        std::uint8_t* period = e.getOrCreatePlane(plane::kPeriodClass, 1);
        fillSideLinePlane(random, skeleton, L.size, 3 + static_cast<int>(random() % 40));
        for (int i = 0; i < L1.size; ++i) period[i] = static_cast<std::uint8_t>(kPeriods[random() % 12]);
        e.skeleton.sideLines.useWidth(L.width);
        const int x = static_cast<int>(random() % L.width), y = static_cast<int>(random() % L.height);
        const int a = kAngles[random() % 11] + (round % 5 == 0 ? static_cast<int>(random() % 720) - 360 : 0);

        e.saved[kGeneralSlot] = SavedCursor{nullptr, -1, -1};
        e.walk = WalkState{};
        const bool plain = plainFindSideRidge(e, skeleton, labels, period, x, y, a);
        const SearchOutcome expected = outcomeOf(e, plain);
        e.saved[kGeneralSlot] = SavedCursor{nullptr, -1, -1};
        e.walk = WalkState{};
        placeWalker(e, skeleton, labels, 0, 0);
        const bool fast = findSideRidgeAt(e, skeleton, labels, period, x, y, a);
        expectSame(outcomeOf(e, fast), expected, "search");
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << round << " at " << x << "," << y << " angle " << a << " width " << L.width;
            return;
        }
        found += plain;
        failed += !plain && e.walk.dx != 0;
        none += !plain && e.walk.dx == 0;
    }
    // Both outcomes, and searches without a line, well represented.
    EXPECT_GT(found, 1500);
    EXPECT_GT(failed, 500);
    EXPECT_GT(none, 100);
}

// The bit sink and the chain order against their bit-by-bit and
// distance-by-distance forms.

namespace {

// The section's bits written one at a time.
struct PlainBits {
    std::uint8_t* data;
    std::int64_t capacity;
    std::int64_t bit = 0;
    void put(std::uint32_t value, int width) {
        if (bit + width > capacity * 8) throw kSectionDoesNotFit;
        for (int b = 0; b < width; ++b, ++bit) {
            std::uint8_t& byte = data[bit >> 3];
            if ((bit & 7) == 0) byte = 0;
            if ((value >> b) & 1u) byte = static_cast<std::uint8_t>(byte | (1u << (bit & 7)));
        }
    }
};

// The chain order with every distance taken where it is needed.
void plainChainOrder(EngineRecord* m, int n) {
    if (n <= 1) return;
    std::vector<int> rank(static_cast<std::size_t>(n), -1);
    auto dist = [&](int a, int b) {
        const std::int64_t dx = m[a].x - m[b].x, dy = m[a].y - m[b].y;
        return roundedSqrt(dx * dx + dy * dy);
    };
    int window[9];
    int windowSize = 0, windowNext = 0;
    int current = 0;
    rank[0] = 0;
    for (int r = 1; r < n; ++r) {
        int best = -1, bestCost = 0;
        for (int c = 0; c < n; ++c) {
            if (rank[static_cast<std::size_t>(c)] >= 0) continue;
            int near = 10000;
            for (int w = 0; w < windowSize; ++w) near = std::min(near, dist(c, window[w]));
            const int cost = dist(c, current) + near;
            if (best < 0 || cost < bestCost) {
                best = c;
                bestCost = cost;
            }
        }
        rank[static_cast<std::size_t>(best)] = r;
        window[windowNext] = current;
        windowNext = (windowNext + 1) % 9;
        if (windowSize < 9) ++windowSize;
        current = best;
    }
    std::vector<EngineRecord> sorted(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) sorted[static_cast<std::size_t>(rank[static_cast<std::size_t>(i)])] = m[i];
    std::copy(sorted.begin(), sorted.end(), m);
}

}  // namespace

// Runs of values of every width, from byte-aligned starts and from each bit
// of a byte, into buffers full of noise: the same bytes, the bytes past the
// last bit untouched, and the same refusal at the capacity.
TEST(RidgeRelations, BitSinkWritesAsBitByBit) {
    std::mt19937 random(7701);
    for (int round = 0; round < 3000; ++round) {
        const int capacity = 1 + static_cast<int>(random() % 24);
        std::vector<std::uint8_t> plainBytes(static_cast<std::size_t>(capacity) + 4), fastBytes;
        for (auto& b : plainBytes) b = static_cast<std::uint8_t>(random());
        fastBytes = plainBytes;
        PlainBits plain{plainBytes.data(), capacity};
        BitSink fast{fastBytes.data(), capacity};
        for (int k = 0; k < 40; ++k) {
            const int width = round % 7 == 0 ? 32 - static_cast<int>(random() % 3) : static_cast<int>(random() % 14);
            std::uint32_t value = static_cast<std::uint32_t>(random());
            if (random() % 4 == 0) value = random() % 2 ? 0xFFFFFFFFu : 0u;
            bool plainThrew = false, fastThrew = false;
            try {
                plain.put(value, width);
            } catch (int code) {
                EXPECT_EQ(code, kSectionDoesNotFit);
                plainThrew = true;
            }
            try {
                fast.put(value, width);
            } catch (int code) {
                EXPECT_EQ(code, kSectionDoesNotFit);
                fastThrew = true;
            }
            ASSERT_EQ(fastThrew, plainThrew) << "round " << round << " put " << k;
            ASSERT_EQ(fast.bit, plain.bit) << "round " << round << " put " << k;
            ASSERT_EQ(fastBytes, plainBytes) << "round " << round << " put " << k << " width " << width;
            if (plainThrew) break;
        }
        EXPECT_EQ(fast.bytes(), static_cast<int>((plain.bit + 7) / 8));
    }
}

// Minutia sets of every size around the window of nine, with positions on a
// coarse grid (many equal distances, so ties decide), far apart (roots past
// the small table) and all on one spot.
TEST(RidgeRelations, ChainOrderAsDistanceByDistance) {
    std::mt19937 random(7702);
    std::vector<std::int32_t> work;  // carried from set to set, as in the stage
    for (int round = 0; round < 600; ++round) {
        const int n = round < 40 ? round : static_cast<int>(random() % 140);
        const int kind = round % 4;
        std::vector<EngineRecord> m(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            EngineRecord& r = m[static_cast<std::size_t>(i)];
            r = EngineRecord{};
            if (kind == 0) {
                r.x = static_cast<std::int32_t>(random() % 8) * 10;
                r.y = static_cast<std::int32_t>(random() % 8) * 10;
            } else if (kind == 1) {
                r.x = static_cast<std::int32_t>(random() % 4000) - 2000;
                r.y = static_cast<std::int32_t>(random() % 4000) - 2000;
            } else if (kind == 2) {
                r.x = 17;
                r.y = -3;
            } else {
                r.x = static_cast<std::int32_t>(random() % 400);
                r.y = static_cast<std::int32_t>(random() % 500);
            }
            r.direction = static_cast<std::uint8_t>(i);  // tells the records apart
            r.value = static_cast<std::uint8_t>(i >> 8);
        }
        std::vector<EngineRecord> plain = m;
        plainChainOrder(plain.data(), n);
        chainOrder(m.data(), n, work);
        for (int i = 0; i < n; ++i) {
            const EngineRecord &a = m[static_cast<std::size_t>(i)], &b = plain[static_cast<std::size_t>(i)];
            ASSERT_TRUE(a.x == b.x && a.y == b.y && a.direction == b.direction && a.value == b.value)
                << "round " << round << " n " << n << " place " << i;
        }
    }
}
