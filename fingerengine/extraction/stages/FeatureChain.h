#pragma once
// The feature chain: its order, the planes its stages pass to each other and
// the demand-driven driver. Asking for a plane runs the stage that makes it;
// each stage first checks its own input plane and, when it is missing, runs the
// stage before it, so one request runs every missing stage once, in order.
//
// A stage body is a plain function of the engine and the finest level its
// outputs must reach (the chain always passes 1). The driver does the common
// entry work (input check, lifetime tag, release by tag) before the body runs,
// so a body only does its own work.
#include <cstdint>

namespace dy6t {

class Codex;

using StageBody = void (*)(Codex& engine, int finestLevel);

struct StageEntry {
    const char* method;  // name of the Codex entry
    int inputKey;        // plane checked on entry (-1: none; the stage is the first)
    int inputLevel;
    int tag;             // lifetime tag of the stage's planes
    int outputKey;       // plane whose existence shows the stage has run
    int outputLevel;
};

constexpr int kFeatureStageCount = 12;
// Stage 0 marks the singular points, stage 11 encodes the ridge relations;
// the output plane of stage k is the input plane of stage k + 1.
extern const StageEntry kFeatureStages[kFeatureStageCount];

// Feature chain plane keys.
namespace plane {
constexpr int kGrey = 1;                    // level 0, working grey image
constexpr int kRidgeMap = 3, kRidgeMap2 = 4;  // level 0, ridge map / skeleton
constexpr int kBandPass = 5, kRankSmooth = 6;
constexpr int kGradientFirst = 9;           // 9..12 at level 0
constexpr int kBlockOrientation = 32, kBlockCompanion = 112;
constexpr int kSmoothedOrientation = 35;
constexpr int kRefinedOrientation = 36;
constexpr int kSingularDirection = 37, kSingularMark = 129;
constexpr int kAxisAngleFirst = 38, kAxisStrengthFirst = 119;
constexpr int kDeviationSide = 48, kDeviation = 49;
constexpr int kPeriodClass = 56, kPeriodFilterMean = 57;
constexpr int kDistanceVoteFirst = 64;      // 64..73
constexpr int kSuppressedVoteFirst = 96;    // 96..105
constexpr int kPeriodVote = 116, kPeriodUncertainty = 118;
constexpr int kOrientationDisagreement = 117;
constexpr int kBlockFlags = 128;
constexpr int kSingularChainLevel1 = 130;
constexpr int kRidgeReliability = 145, kRidgeQuality = 147;
constexpr int kPixelClass = 161, kSkeletonPresent = 162;
constexpr int kSmoothingBudget = 163;
constexpr int kEndNearFrame = 164;
constexpr int kMinutiaList = 176;
constexpr int kRidgeRelations = 179;
constexpr int kScratchFirst = 240;          // 240..243, released by every stage
constexpr int kSavedGradientAngle = 272, kSavedGradientMagnitude = 273;
}  // namespace plane

// Block flag bits of plane 128.
namespace blockflag {
constexpr int kBackground = 0x01;
constexpr int kChainA = 0x02;
constexpr int kChainB = 0x04;
constexpr int kScored = 0x08;
constexpr int kSingularRegion = 0x10;
constexpr int kUsable = 0x20;
constexpr int kUnreliable = 0x40;
}  // namespace blockflag

// Installs the bodies of the stages that exist (called by the Codex
// constructor): a stage built later adds its `setFeatureStageBody` line here.
void installFeatureStages(Codex& engine);

// Stage index that produces plane (key, level), or -1.
int featureStageProducing(int key, int level);

// The driver of any demand-driven chain described by `entries` (the feature
// chain uses it with kFeatureStages; another chain can describe its own
// stages the same way): when stage `order` has an input plane that does not
// exist, stage order - 1 runs first (recursively); then the engine's lifetime
// tag becomes the stage's tag, every plane with that tag or a higher one is
// released, and bodies[order] runs (a missing body does nothing).
void runChainStage(Codex& engine, const StageEntry* entries, const StageBody* bodies, int count, int order,
                   int finestLevel);

}  // namespace dy6t
