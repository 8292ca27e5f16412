// Cost of the engine frame's inner loops on a working image of 280 x 348:
// a block visit over every level-0 pixel, a ring walk per block and line walks.
#include <benchmark/benchmark.h>

#include <memory>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace {

std::unique_ptr<dy6t::Codex> makeEngine() {
    auto e = std::make_unique<dy6t::Codex>();
    e->setPlaneLimits(dy6t::CBase::kRunLimits);
    // The level layout is made before the plane block is allocated, and level[0].size is read only
    // after both calls.
    e->layoutLevels(280, 348);
    e->allocatePlaneBlock(true);
    std::uint8_t* grey = e->getOrCreatePlane(1, 0);
    // Fills plane 1 of level 0 with a repeating byte pattern, so every benchmark reads the same
    // pixels that are not all equal. The product wraps through the uint8_t cast: i = 9 gives 279,
    // stored as 23.
    for (int i = 0; i < e->level[0].size; ++i) grey[i] = static_cast<std::uint8_t>(i * 31);
    return e;
}

// Goes through the callbacks stored on the engine, so each pixel costs a call through a stored
// member. The variant below passes its handling as a template argument instead.
void BM_CellVisitLevel3OverLevel0(benchmark::State& state) {
    auto e = makeEngine();
    long sum = 0;
    // The callback lambdas capture nothing, so the running sum reaches onPixel through
    // stageContext, which casts it back to long*.
    e->stageContext = &sum;
    for (auto _ : state) {
        // onSetup receives the fine level and loads that level's plane 1 into F[0]. onPixel then
        // dereferences F[0] for each pixel.
        e->onSetup = [](dy6t::Codex& en, int, int fine) { en.F[0] = en.getOrCreatePlane(1, fine); };
        e->onPixel = [](dy6t::Codex& en) { *static_cast<long*>(en.stageContext) += *en.F[0]; };
        e->visitCells(0, 0, 3, 0);
    }
    // Keeps the accumulated sum observable, so the additions cannot be dropped from the timed
    // loop.
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CellVisitLevel3OverLevel0);

// The same visit with the callback inlined and only F0 moving.
void BM_CellVisitLevel3OverLevel0Inlined(benchmark::State& state) {
    auto e = makeEngine();
    long sum = 0;
    for (auto _ : state) {
        e->onSetup = [](dy6t::Codex& en, int, int fine) { en.F[0] = en.getOrCreatePlane(1, fine); };
        // everyCell bundles the per-cell handling into one object passed to the template visit, so
        // the lambda that captures sum by reference is visible to the compiler at the call.
        e->visitCellsWith<1, 0>(0, 0, 3, 0,
                                dy6t::everyCell(dy6t::PresentCell{}, [&sum](dy6t::Codex& en) { sum += *en.F[0]; },
                                                dy6t::NoVisit{}));
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_CellVisitLevel3OverLevel0Inlined);

void BM_RingVotesPerBlock(benchmark::State& state) {
    auto e = makeEngine();
    std::uint8_t* orient = e->getOrCreatePlane(33, 3);
    std::uint8_t* weight = e->getOrCreatePlane(113, 3);
    // Orientation cycles through 0..179 over the block index (block 181 gets 1) and every weight
    // is 100, so each block's ring walk has input to vote with.
    for (int i = 0; i < e->level[3].size; ++i) {
        orient[i] = static_cast<std::uint8_t>(i % 180);
        weight[i] = 100;
    }
    // ArgsProduct gives six runs: ring size 0, 1 or 3, each with the stored callback (0) and the
    // inlined walk (1).
    const int size = static_cast<int>(state.range(0));
    const bool inlined = state.range(1) != 0;
    for (auto _ : state) {
        for (int y = 0; y < e->level[3].height; ++y)
            for (int x = 0; x < e->level[3].width; ++x) {
                // Cleared before every block, so each block's walk starts from the same vote
                // state.
                e->clearVotes();
                e->placeCursor(33, x, y, 3, 3);
                e->Q[0] = e->planePointerAt(113, x, y, 3, 3);
                e->voteCentre = *e->P;
                if (inlined)
                    e->walkRingWith<1>(3, size, 1,
                                       [](dy6t::Codex& en, int angle, int) { dy6t::vote::sectors<true>(en, angle); });
                else {
                    // The stored-callback path: voteSectorsCounted is reached through onRingPoint
                    // on each ring point. The inlined branch calls vote::sectors<true> from a
                    // template lambda instead.
                    e->onRingPoint = dy6t::voteSectorsCounted;
                    e->walkRing(3, size, 1);
                }
            }
        benchmark::DoNotOptimize(e->voteX[0]);
    }
}
// Arguments: ring size, and 1 for the walk with the vote inlined.
BENCHMARK(BM_RingVotesPerBlock)->ArgsProduct({{0, 1, 3}, {0, 1}});

void BM_LineWalks(benchmark::State& state) {
    auto e = makeEngine();
    // Every line walk below calls stopAtFrame at each step.
    e->walk.onStep = dy6t::stopAtFrame;
    for (auto _ : state) {
        // 120 directions, 0 to 357 degrees in steps of 3.
        for (int a = 0; a < 360; a += 3) {
            // The cursor is placed again before every walk, at (140, 174), the centre of the 280 x
            // 348 layout, so each walk starts from the same point.
            e->placeCursor(1, 140, 174, 0, 0);
            dy6t::walkLine(*e, a, 100, 0);
        }
        benchmark::DoNotOptimize(e->px);
    }
}
BENCHMARK(BM_LineWalks);

}  // namespace
