/*
 * Defines the twelve-row feature chain table, installs the stage bodies into the engine, and
 * drives the stages on demand. A plane request goes through requireFeaturePlane. That function
 * maps the plane to its producing stage with featureStageProducing and hands the stage to
 * runChainStage. The driver recurses backwards while a stage's input plane is missing. It then
 * sets the stage's lifetime tag, releases planes from that tag, runs the body and calls the
 * engine's afterStage hook. Bodies sit in featureBodies_, indexed by stage order, and are written
 * only through setFeatureStageBody.
 */
#include "fingerengine/extraction/stages/FeatureChain.h"

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureStages.h"

namespace dy6t {

// Each row is name, input (key, level), tag, output (key, level). The tags rise by one from 10 to
// 21, so releasing from a stage's tag also drops the planes of every stage after it.
const StageEntry kFeatureStages[kFeatureStageCount] = {
    {"markSingularPoints", -1, 0, 10, plane::kSingularMark, 3},
    {"smoothBlockOrientation", plane::kSingularMark, 3, 11, plane::kSmoothedOrientation, 3},
    {"refineOrientation", plane::kSmoothedOrientation, 3, 12, plane::kRefinedOrientation, 3},
    {"measureOrientationDeviation", plane::kRefinedOrientation, 3, 13, plane::kDeviation, 3},
    {"measureRidgeDistances", plane::kDeviation, 3, 14, plane::kDistanceVoteFirst, 3},
    {"estimateRidgePeriod", plane::kDistanceVoteFirst, 3, 15, plane::kPeriodUncertainty, 3},
    {"measureRidgeQuality", plane::kPeriodUncertainty, 3, 16, plane::kPeriodFilterMean, 3},
    {"segmentForeground", plane::kPeriodFilterMean, 3, 17, plane::kPixelClass, 1},
    {"enhanceAndBinarise", plane::kPixelClass, 1, 18, plane::kSmoothingBudget, 1},
    {"thinRidges", plane::kSmoothingBudget, 1, 19, plane::kEndNearFrame, 1},
    {"detectMinutiae", plane::kEndNearFrame, 1, 20, plane::kMinutiaList, 1},
    {"encodeRidgeRelations", plane::kMinutiaList, 1, 21, plane::kRidgeRelations, 1},
};

void installFeatureStages(Codex& engine) {
    // Stages without a body yet only do the common entry work (input check,
    // tag, release).
    engine.setFeatureStageBody(0, singularMarkingStageBody);
    engine.setFeatureStageBody(1, orientationSmoothingStageBody);
    engine.setFeatureStageBody(2, orientationRefinementStageBody);
    engine.setFeatureStageBody(3, orientationDeviationStageBody);
    engine.setFeatureStageBody(4, ridgeDistanceStageBody);
    engine.setFeatureStageBody(5, ridgePeriodStageBody);
    engine.setFeatureStageBody(6, ridgeQualityStageBody);
    engine.setFeatureStageBody(7, segmentationStageBody);
    engine.setFeatureStageBody(8, enhancementStageBody);
    engine.setFeatureStageBody(9, thinningStageBody);
    engine.setFeatureStageBody(10, minutiaStageBody);
    engine.setFeatureStageBody(11, ridgeRelationStageBody);
}

// Searches from the last stage down and returns the first match, so a later stage wins if two
// share an output. For example, (kPixelClass, 1) gives 7. Side outputs such as kRidgeQuality are
// not in the table and give -1.
int featureStageProducing(int key, int level) {
    for (int i = kFeatureStageCount - 1; i >= 0; --i)
        if (kFeatureStages[i].outputKey == key && kFeatureStages[i].outputLevel == level) return i;
    return -1;
}

void runChainStage(Codex& engine, const StageEntry* entries, const StageBody* bodies, int count, int order,
                   int finestLevel) {
    // Out-of-range orders are ignored, which also ends the recursion below stage 0.
    if (order < 0 || order >= count) return;
    const StageEntry& s = entries[order];
    // Stage 0 (inputKey -1) never recurses, and a negative planeExists result counts as absent.
    // Running order - 1 re-enters this function, so control walks back to the nearest stage whose
    // input exists and then each missing stage runs forward once.
    if (order > 0 && s.inputKey >= 0 && engine.planeExists(s.inputKey, s.inputLevel) < 0)
        runChainStage(engine, entries, bodies, count, order - 1, finestLevel);
    // The tag is set before the release so that this stage's stale output, and that of every later
    // stage, is discarded before the body writes again.
    engine.setLifetimeTag(s.tag);
    engine.releasePlanesFrom(s.tag);
    // A null body still leaves the tag set and the planes released, and afterStage still fires.
    if (bodies[order]) bodies[order](engine, finestLevel);
    if (engine.afterStage) engine.afterStage(engine, s, engine.afterStageContext);
}

void Codex::runFeatureStage(int order, int finestLevel) {
    runChainStage(*this, kFeatureStages, featureBodies_, kFeatureStageCount, order, finestLevel);
}

std::uint8_t* Codex::requireFeaturePlane(int key, int level, int finestLevel) {
    // The plane already exists, so no stage runs.
    if (std::uint8_t* p = planeIfExists(key, level)) return p;
    const int stage = featureStageProducing(key, level);
    if (stage < 0) return nullptr;
    // The producing stage runs together with any missing predecessors. The plane is then looked up
    // again, because a stage with no body leaves it absent and nullptr is returned.
    runFeatureStage(stage, finestLevel);
    return planeIfExists(key, level);
}

void Codex::setFeatureStageBody(int order, StageBody body) {
    // Out-of-range orders are ignored without any signal.
    if (order >= 0 && order < kFeatureStageCount) featureBodies_[order] = body;
}

StageBody Codex::featureStageBody(int order) const {
    return (order >= 0 && order < kFeatureStageCount) ? featureBodies_[order] : nullptr;
}

}  // namespace dy6t
