// The ridge-distance stage with every line readied at once and its filter
// rows kept by the thread: runs one after another on this thread (areas left
// by larger and smaller images) against the same runs on a fresh thread, and
// the walker left where the plain order's last line walk leaves it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"

#include "ridge_support.h"
#include "singular_support.h"

using namespace dy6t;

namespace {

constexpr int kNoVoteBits = 0x0B;  // marks that keep a cell from filtering and voting

// How the singular marks are laid: none, one cell in nine, every cell, or
// every cell but a frame two cells in (cells that vote but are never
// filtered, the filter keeping a border of three).
enum Marks { kNone, kSome, kAll, kFrameOnly };

struct Inputs {
    std::unique_ptr<Codex> engine;
    std::vector<std::uint8_t> orientation, side, deviation, mark;  // at the vote level
};

Inputs stageInputs(int w, int h, int a, int seed, Marks marks) {
    std::mt19937 random(static_cast<unsigned>(seed));
    Inputs in;
    in.engine = sptest::blankEngine(w, h);
    Codex& e = *in.engine;
    EXPECT_TRUE(e.allocateDerivativeBuffers());
    ridgetest::fillRidgeGrey(e.getOrCreatePlane(plane::kGrey, 0), w, h, random);
    const Level& La = e.level[a];
    for (auto* v : {&in.orientation, &in.side, &in.deviation, &in.mark}) v->resize(static_cast<std::size_t>(La.size));
    for (int i = 0; i < La.size; ++i) {
        const int x = i % La.width, y = i / La.width;
        const bool frame = (x == 2 || y == 2 || x == La.width - 3 || y == La.height - 3) && x >= 2 && y >= 2 &&
                           x <= La.width - 3 && y <= La.height - 3;
        in.orientation[i] = static_cast<std::uint8_t>((i / 5 + random() % 30) % 180);
        in.side[i] = static_cast<std::uint8_t>(random() % 2);
        // Up to the byte's top, so that turns reach past both ends of 0..359.
        in.deviation[i] = static_cast<std::uint8_t>(random() % 256);
        const bool marked = marks == kAll || (marks == kSome && random() % 9 == 0) || (marks == kFrameOnly && !frame);
        in.mark[i] = marked ? 0x01 : 0;
    }
    std::copy(in.orientation.begin(), in.orientation.end(), e.getOrCreatePlane(plane::kRefinedOrientation, a));
    std::copy(in.side.begin(), in.side.end(), e.getOrCreatePlane(plane::kDeviationSide, a));
    std::copy(in.deviation.begin(), in.deviation.end(), e.getOrCreatePlane(plane::kDeviation, a));
    std::copy(in.mark.begin(), in.mark.end(), e.getOrCreatePlane(plane::kSingularMark, a));
    return in;
}

// A walker left somewhere, as an earlier stage would.
void leaveWalkerAside(Codex& e) {
    e.P = e.planeIfExists(plane::kGrey, 0) + 5;
    e.px = 3;
    e.py = 4;
    e.walk.dx = 11;
}

// The last cell, in the order of the cell visit, of those at least `border`
// cells from every edge and not marked; -1 when there is none.
int lastOpenCell(const Inputs& in, int wc, int hc, int border) {
    int last = -1;
    for (int y = border; y < hc - border; ++y)
        for (int x = border; x < wc - border; ++x)
            if (!(in.mark[y * wc + x] & kNoVoteBits)) last = y * wc + x;
    return last;
}

// The walker as the plain order leaves it: the pre-filter walks the two
// along lines of each filtered cell, then each voting cell walks its across
// and spread lines; the last of those walks is the one that counts.
void plainLastWalk(const Inputs& in, Codex& walker, int a) {
    const Level& La = walker.level[a];
    LineOffset steps[16];
    const int voter = lastOpenCell(in, La.width, La.height, 2);
    if (voter >= 0) {
        lineSteps(walker, in.orientation[voter] + 90, 8, a, steps, 9);
        return;
    }
    const int filtered = lastOpenCell(in, La.width, La.height, 3);
    if (filtered >= 0) {
        const int o = in.orientation[filtered], v = in.deviation[filtered];
        const int n = in.side[filtered] == 1 ? o + 90 : o - 90;
        lineSteps(walker, n + v / 5 - 90, 8, 0, steps, 9);
    }
}

struct StageResult {
    std::vector<std::vector<std::uint8_t>> votes;  // every vote plane, levels a..3
    WalkState walk;
    const std::uint8_t* cursor;
    int px, py;
    WalkState plainWalk;  // the walker of the plain order, on an engine of its own
    bool plainCursorNull;
    int plainX, plainY;
};

StageResult runStage(int w, int h, int a, int seed, Marks marks) {
    Inputs in = stageInputs(w, h, a, seed, marks);
    Codex& e = *in.engine;
    leaveWalkerAside(e);
    ridgeDistanceStageBody(e, a);
    StageResult r{};
    r.votes = ridgetest::votePlanesOf(e, a);
    r.walk = e.walk;
    r.cursor = e.P;
    r.px = e.px;
    r.py = e.py;
    auto walker = sptest::blankEngine(w, h);
    leaveWalkerAside(*walker);
    plainLastWalk(in, *walker, a);
    r.plainWalk = walker->walk;
    r.plainCursorNull = walker->P == nullptr;
    r.plainX = walker->px;
    r.plainY = walker->py;
    return r;
}

}  // namespace

TEST(RidgeDistanceReadiedLines, KeptAreasGiveWhatFreshOnesGiveAndTheWalkerEndsAsThePlainOrder) {
    // In turn on this thread: a wide image, then narrower and shorter ones
    // (the filter rows hold stale samples past and within the new rows), a
    // width 4 more than a multiple of 8, odd widths and heights, both vote
    // levels, each size twice (lines kept, nothing walked), and marks that
    // leave voting without filtering, or neither.
    struct Run {
        int width, height, level;
        Marks marks;
    };
    const Run runs[] = {{150, 121, 1, kSome}, {150, 121, 1, kNone},     {97, 71, 1, kSome},  {97, 71, 1, kFrameOnly},
                        {124, 91, 1, kSome},  {124, 91, 2, kSome},      {61, 45, 2, kNone},  {61, 45, 2, kFrameOnly},
                        {132, 97, 2, kAll},   {124, 91, 1, kFrameOnly}, {124, 91, 1, kAll},  {33, 29, 1, kSome},
                        {33, 29, 1, kSome},   {150, 121, 2, kSome}};
    int seed = 2700;
    for (const Run& r : runs) {
        ++seed;
        const std::string what = std::to_string(r.width) + " x " + std::to_string(r.height) + " level " +
                                 std::to_string(r.level) + " marks " + std::to_string(r.marks);
        const StageResult kept = runStage(r.width, r.height, r.level, seed, r.marks);
        StageResult fresh;
        std::thread([&] { fresh = runStage(r.width, r.height, r.level, seed, r.marks); }).join();
        EXPECT_EQ(kept.votes, fresh.votes) << what;
        for (const StageResult* s : {&kept, static_cast<const StageResult*>(&fresh)}) {
            ridgetest::expectSameWalk(s->walk, s->plainWalk, what);
            if (r.marks == kAll) {
                // Nothing filtered or voted: the walker is where it was left.
                EXPECT_EQ(s->walk.dx, 11) << what;
                EXPECT_EQ(s->px, 3) << what;
                EXPECT_NE(s->cursor, nullptr) << what;
            } else {
                EXPECT_EQ(s->cursor == nullptr, s->plainCursorNull) << what;
                EXPECT_EQ(s->px, s->plainX) << what;
                EXPECT_EQ(s->py, s->plainY) << what;
            }
        }
    }
}
