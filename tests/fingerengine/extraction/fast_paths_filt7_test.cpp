// The ridge-distance stage's row forms against their plain rules: rank means
// of whole rows, large roots read side by side, and lines kept between a
// thread's runs against a thread that keeps none (the whole stage is held
// against a plain reading in fast_paths_ridge2_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureChain.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"
#include "fingerengine/extraction/stages/RidgeRows.h"

#include "ridge_support.h"
#include "singular_support.h"

using namespace dy6t;

TEST(RidgeDistanceKeptRows, RowRankMeansAreThoseOfEachPixel) {
    // Widths below one vector, a multiple of 16, 4 more than a multiple of 8,
    // odd ones (the last vector overlaps the one before) and a working row.
    std::mt19937 random(7001);
    for (const int width : {1, 2, 7, 15, 16, 17, 20, 31, 32, 33, 44, 100, 143, 388}) {
        for (int kind = 0; kind < 4; ++kind) {
            std::vector<std::uint8_t> rows[7];
            for (int k = 0; k < 7; ++k) {
                rows[k].resize(static_cast<std::size_t>(width));
                for (int x = 0; x < width; ++x) {
                    const int v = static_cast<int>(random() % 256);
                    // Random, only 0 and 255, seven equal samples, one outlier.
                    rows[k][x] = static_cast<std::uint8_t>(kind == 0   ? v
                                                           : kind == 1 ? (v & 1) * 255
                                                           : kind == 2 ? x * 37 % 256
                                                                       : (k == 3 ? 255 - x % 3 : x % 5));
                }
            }
            const std::uint8_t* const samples[7] = {rows[0].data(), rows[1].data(), rows[2].data(), rows[3].data(),
                                                    rows[4].data(), rows[5].data(), rows[6].data()};
            // One stale byte past the row, which must stay.
            std::vector<std::uint8_t> out(static_cast<std::size_t>(width) + 1, 0xA5);
            rankMeansOfRow(samples, width, out.data());
            for (int x = 0; x < width; ++x) {
                std::uint8_t v[7];
                for (int k = 0; k < 7; ++k) v[k] = rows[k][x];
                ASSERT_EQ(out[x], rankMean7(v)) << "width " << width << " kind " << kind << " x " << x;
            }
            EXPECT_EQ(out[width], 0xA5) << "width " << width;
        }
    }
    // A pixel sampled seven times is its own mean: the filter copies cells so.
    for (int g = 0; g < 256; ++g) {
        std::uint8_t v[7] = {};
        std::fill(v, v + 7, static_cast<std::uint8_t>(g));
        ASSERT_EQ(rankMean7(v), g);
    }
}

TEST(RidgeDistanceKeptRows, AlongTurnsOfARowAreThePlainTurns) {
    // Every orientation and deviation byte on sides 0, 1 and 2, in rows of
    // lengths that leave 0..7 cells past the last vector.
    std::vector<std::uint8_t> orientation, side, deviation;
    for (int s = 0; s < 3; ++s)
        for (int o = 0; o < 256; ++o)
            for (int v = 0; v < 256; ++v) {
                orientation.push_back(static_cast<std::uint8_t>(o));
                side.push_back(static_cast<std::uint8_t>(s));
                deviation.push_back(static_cast<std::uint8_t>(v));
            }
    const int all = static_cast<int>(orientation.size());
    for (const int count : {all, all - 1, all - 3, all - 7, 5, 0}) {
        // One stale entry past the row, which must stay.
        std::vector<std::int16_t> first(static_cast<std::size_t>(count) + 1, -7), second(first);
        alongTurnsOfRow(orientation.data(), side.data(), deviation.data(), count, first.data(), second.data());
        for (int x = 0; x < count; ++x) {
            const int n = side[x] == 1 ? orientation[x] + 90 : orientation[x] - 90, v = deviation[x];
            ASSERT_EQ(first[x], normaliseAngle(n - v / 5 + 90)) << "o " << int{orientation[x]} << " v " << v;
            ASSERT_EQ(second[x], normaliseAngle(n + v / 5 - 90)) << "o " << int{orientation[x]} << " v " << v;
        }
        EXPECT_EQ(first[count], -7);
        EXPECT_EQ(second[count], -7);
    }
}

TEST(RidgeDistanceKeptRows, SideBySideRootsAreLargeRoots) {
    // Every n past the table up to the largest squared Sobel magnitude and
    // on to the table's end (the last buckets read the padding starts).
    const LargeRoots& plain = largeRoots();
    const SideBySideRoots& roots = sideBySideRoots();
    ASSERT_EQ(roots.start.back(), LargeRoots::kLimit);
    for (int n = kRoundedSqrtTableSize; n < LargeRoots::kLimit; ++n) {
        const int expected = largeRoot(plain, n);
        if (roots.root(n) != expected) {
            ASSERT_EQ(roots.root(n), expected) << "n " << n;
        }
    }
    for (const int n : {kRoundedSqrtTableSize, 2 * kSobelLimit * kSobelLimit, LargeRoots::kLimit - 1})
        EXPECT_EQ(roots.root(n), roundedSqrt(n)) << "n " << n;
}

namespace {

// Inputs of the stage: a grey ridge pattern with extremes, random
// orientations, sides, deviations and marks (none, some or every cell kept
// from voting and filtering).
std::unique_ptr<Codex> stageInputs(int w, int h, int a, int seed, int marks) {
    std::mt19937 random(static_cast<unsigned>(seed));
    auto e = sptest::blankEngine(w, h);
    EXPECT_TRUE(e->allocateDerivativeBuffers());
    ridgetest::fillRidgeGrey(e->getOrCreatePlane(plane::kGrey, 0), w, h, random);
    const Level& La = e->level[a];
    std::uint8_t* orientation = e->getOrCreatePlane(plane::kRefinedOrientation, a);
    std::uint8_t* side = e->getOrCreatePlane(plane::kDeviationSide, a);
    std::uint8_t* deviation = e->getOrCreatePlane(plane::kDeviation, a);
    std::uint8_t* mark = e->getOrCreatePlane(plane::kSingularMark, a);
    for (int i = 0; i < La.size; ++i) {
        orientation[i] = static_cast<std::uint8_t>((i / 5 + random() % 30) % 180);
        side[i] = static_cast<std::uint8_t>(random() % 2);
        // Up to the byte's top, so that turns reach past both ends of 0..359.
        deviation[i] = static_cast<std::uint8_t>(random() % 256);
        mark[i] = marks == 2 || (marks == 1 && random() % 9 == 0) ? 0x01 : 0;
    }
    return e;
}

struct StageResult {
    std::vector<std::vector<std::uint8_t>> votes;  // every vote plane, levels a..3
    WalkState walk;
    bool cursorNull;
    int px, py;
};

StageResult runStage(int w, int h, int a, int seed, int marks) {
    auto e = stageInputs(w, h, a, seed, marks);
    // A walker left somewhere, as an earlier stage would.
    e->P = e->planeIfExists(plane::kGrey, 0) + 5;
    e->px = 3;
    e->py = 4;
    e->walk.dx = 11;
    ridgeDistanceStageBody(*e, a);
    StageResult r{};
    r.votes = ridgetest::votePlanesOf(*e, a);
    r.walk = e->walk;
    r.cursorNull = e->P == nullptr;
    r.px = e->px;
    r.py = e->py;
    return r;
}

void expectSame(const StageResult& kept, const StageResult& fresh, const char* what) {
    EXPECT_EQ(kept.votes, fresh.votes) << what;
    EXPECT_EQ(kept.cursorNull, fresh.cursorNull) << what;
    EXPECT_EQ(kept.px, fresh.px) << what;
    EXPECT_EQ(kept.py, fresh.py) << what;
    ridgetest::expectSameWalk(kept.walk, fresh.walk, what);
}

}  // namespace

TEST(RidgeDistanceKeptRows, LinesKeptBetweenRunsGiveWhatFreshLinesGive) {
    // Runs one after another on this thread, each against the same run on a
    // thread of its own (which keeps nothing yet): the same width again, a
    // new height, a new width, the other vote level (also straight after a
    // run at the same width), back to the first, and runs where no cell
    // filters or votes (the walker is then left alone).
    struct Run {
        int width, height, level, marks;
    };
    const Run runs[] = {{124, 91, 1, 1}, {124, 91, 1, 0}, {124, 60, 1, 1}, {97, 70, 1, 1}, {124, 91, 2, 1},
                        {124, 91, 1, 2}, {132, 96, 2, 2}, {124, 91, 1, 1}, {124, 91, 2, 1}, {101, 83, 2, 0}};
    int seed = 40;
    for (const Run& r : runs) {
        ++seed;
        const StageResult kept = runStage(r.width, r.height, r.level, seed, r.marks);
        StageResult fresh;
        std::thread([&] { fresh = runStage(r.width, r.height, r.level, seed, r.marks); }).join();
        const std::string what = std::to_string(r.width) + " x " + std::to_string(r.height) + " level " +
                                 std::to_string(r.level) + " marks " + std::to_string(r.marks);
        expectSame(kept, fresh, what.c_str());
        if (r.marks == 2) {
            EXPECT_EQ(kept.walk.dx, 11) << what << ": no line walked";
        }
    }
}
