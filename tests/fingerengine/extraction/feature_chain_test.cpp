// The feature chain's demand-driven driver, with instrumented stand-in stages.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"

using namespace dy6t;

namespace {

struct Log {
    std::vector<int> order;
    std::vector<int> tagSeen;
    std::vector<bool> laterPlanesGone;
};

// standIn<N> stands in for the body of stage N. It logs the call into the Log reached through
// stageContext. It then creates stage N's catalogue output plane, so the tests can see which
// planes exist after each request.
template <int N>
void standIn(Codex& e, int finestLevel) {
    // stageContext must already point at a live Log before any stage runs; chainEngine sets it.
    auto& log = *static_cast<Log*>(e.stageContext);
    log.order.push_back(N);
    log.tagSeen.push_back(e.lifetimeTag);
    // Planes of this stage and of every later one were released on entry.
    bool gone = true;
    // The loop starts at N, so the stage's own output plane is checked as well; planeExists
    // reports a present plane as a value of 0 or more.
    for (int k = N; k < kFeatureStageCount; ++k)
        if (e.planeExists(kFeatureStages[k].outputKey, kFeatureStages[k].outputLevel) >= 0) gone = false;
    log.laterPlanesGone.push_back(gone);
    // Every request in this file passes finest level 1, so each body must receive 1.
    EXPECT_EQ(finestLevel, 1);
    // A failed ASSERT here leaves standIn only, not the whole test.
    ASSERT_NE(e.getOrCreatePlane(kFeatureStages[N].outputKey, kFeatureStages[N].outputLevel), nullptr);
}

// The fold gives each stage k its own instantiation standIn<k>, so each body knows its stage index
// at compile time.
template <int... N>
void installStandIns(Codex& e, std::integer_sequence<int, N...>) {
    (e.setFeatureStageBody(N, standIn<N>), ...);
}

// The engine keeps the Log's address in stageContext, so the Log must outlive every request made
// on this engine.
std::unique_ptr<Codex> chainEngine(Log& log) {
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(280, 348);
    EXPECT_TRUE(e->allocatePlaneBlock(true));
    e->stageContext = &log;
    installStandIns(*e, std::make_integer_sequence<int, kFeatureStageCount>{});
    return e;
}

}  // namespace

// Each stage's input must be the previous stage's output, with key and level both matching.
// featureStageProducing looks up a key and level pair and returns -1 for a pair that no stage
// produces.
TEST(FeatureChain, CatalogueLinksEveryStageToTheNext) {
    for (int k = 1; k < kFeatureStageCount; ++k) {
        EXPECT_EQ(kFeatureStages[k].inputKey, kFeatureStages[k - 1].outputKey) << k;
        EXPECT_EQ(kFeatureStages[k].inputLevel, kFeatureStages[k - 1].outputLevel) << k;
        EXPECT_EQ(kFeatureStages[k].tag, 10 + k);
    }
    EXPECT_EQ(kFeatureStages[11].outputKey, plane::kRidgeRelations);
    EXPECT_EQ(featureStageProducing(179, 1), 11);
    EXPECT_EQ(featureStageProducing(129, 3), 0);
    EXPECT_EQ(featureStageProducing(1, 0), -1);
}

TEST(FeatureChain, AskingForTheLastPlaneRunsEveryStageOnceInOrder) {
    Log log;
    auto e = chainEngine(log);
    // One request for the last plane must run each stage once, in order. The tag each body saw
    // shows that the driver sets lifetimeTag to the stage's tag (10 + k) before calling it.
    ASSERT_NE(e->requireFeaturePlane(plane::kRidgeRelations, 1, 1), nullptr);
    std::vector<int> want(kFeatureStageCount);
    for (int k = 0; k < kFeatureStageCount; ++k) want[k] = k;
    EXPECT_EQ(log.order, want);
    for (int k = 0; k < kFeatureStageCount; ++k) {
        EXPECT_EQ(log.tagSeen[k], 10 + k);
        EXPECT_TRUE(log.laterPlanesGone[k]);
    }
    // Asking again runs nothing: the plane exists.
    log.order.clear();
    e->requireFeaturePlane(plane::kRidgeRelations, 1, 1);
    EXPECT_TRUE(log.order.empty());
}

TEST(FeatureChain, RerunningAStageDiscardsItsOwnAndLaterPlanesOnly) {
    Log log;
    auto e = chainEngine(log);
    // This first call builds the whole chain, so every catalogue plane exists before stage 5 is
    // rerun.
    e->encodeRidgeRelations(1);
    log.order.clear();
    e->estimateRidgePeriod(1);  // its input (64 at level 3) exists: runs alone
    EXPECT_EQ(log.order, std::vector<int>{5});
    EXPECT_GE(e->planeExists(plane::kDistanceVoteFirst, 3), 0);   // stage 4's, kept
    EXPECT_EQ(e->planeExists(plane::kRidgeRelations, 1), -1);     // stage 11's, gone
    log.order.clear();
    e->encodeRidgeRelations(1);
    // Stage 5's output exists again, so only the stages after it run.
    EXPECT_EQ(log.order, (std::vector<int>{6, 7, 8, 9, 10, 11}));
}

TEST(FeatureChain, MissingBodiesStillRunTheChainInOrderOnce) {
    // Stages not built yet do nothing; the driver must neither loop nor skip.
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(128, 128);
    ASSERT_TRUE(e->allocatePlaneBlock(true));
    for (int k = 0; k < kFeatureStageCount; ++k) e->setFeatureStageBody(k, nullptr);
    // With every body null, the chain still has to finish, and lifetimeTag must reach 20.
    e->detectMinutiae(1);
    EXPECT_EQ(e->lifetimeTag, 20);
    // A key that no stage produces yields nullptr instead of running anything.
    EXPECT_EQ(e->requireFeaturePlane(4242, 1, 1), nullptr);
}

namespace {

// Two stand-in stages: the first writes its plane completely; the second
// reads it, and, when `faulty`, also reads a plane that no stage wrote.
bool faulty = false;

// Every level-3 byte is written with i * 7 cut to a byte, so the output cannot depend on the fill
// value.
void writeAll(Codex& e, int) {
    std::uint8_t* p = e.getOrCreatePlane(kFeatureStages[0].outputKey, 3);
    for (int i = 0; i < e.level[3].size; ++i) p[i] = static_cast<std::uint8_t>(i * 7);
}

void readBack(Codex& e, int) {
    const std::uint8_t* in = e.getOrCreatePlane(kFeatureStages[0].outputKey, 3);
    // Plane 240 is created here but never written, so its bytes are whatever the plane held when
    // it was created.
    const std::uint8_t* unwritten = faulty ? e.getOrCreatePlane(240, 3) : nullptr;
    std::uint8_t* out = e.getOrCreatePlane(kFeatureStages[1].outputKey, 3);
    for (int i = 0; i < e.level[3].size; ++i) out[i] = static_cast<std::uint8_t>(in[i] + (unwritten ? unwritten[i] : 0));
}

// The block is not cleared and setPoison chooses the fill. The output is copied out because the
// engine is destroyed on return.
std::vector<std::uint8_t> runPoisoned(int poison) {
    auto e = std::make_unique<Codex>();
    e->setPlaneLimits(CBase::kRunLimits);
    e->layoutLevels(200, 240);
    EXPECT_TRUE(e->allocatePlaneBlock(false));  // like a re-expressed block: not cleared
    e->setPoison(poison);
    e->setFeatureStageBody(0, writeAll);
    e->setFeatureStageBody(1, readBack);
    const std::uint8_t* out = e->requireFeaturePlane(kFeatureStages[1].outputKey, 3, 1);
    return std::vector<std::uint8_t>(out, out + e->level[3].size);
}

}  // namespace

TEST(FeatureChain, PoisonShowsAStageThatReadsUnwrittenBytes) {
    faulty = false;
    EXPECT_EQ(runPoisoned(0x00), runPoisoned(0xFF));
    faulty = true;
    EXPECT_NE(runPoisoned(0x00), runPoisoned(0xFF));
    // faulty is a global, so it is reset here; otherwise a later caller of runPoisoned would
    // inherit the faulty reader.
    faulty = false;
}
