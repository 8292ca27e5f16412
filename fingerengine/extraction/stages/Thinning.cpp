// Ridge thinning: the ridge map is thinned to a one-pixel skeleton by
// classification passes that read one skeleton plane and write the other, and
// that only revisit level-1 pixels where something changed nearby. The
// skeleton is then cleaned once (spurs at ridge ends, broken crossings, gaps
// between facing ends) and thinned again; last, each level-1 pixel is marked by
// how close its ridge ends and junctions lie to the edge of the usable area.
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Skeleton.h"

namespace dy6t {

namespace {

constexpr int kChangeFlags = plane::kScratchFirst;  // 240 at level 1

}  // namespace

void thinningStageBody(Codex& e, int) {
    const Level& L0 = e.level[0];
    const Level& L1 = e.level[1];
    e.setWindowToLevel(1);
    inputPlane(e, plane::kRidgeMap, 0);
    inputPlane(e, plane::kRidgeMap2, 0);
    std::uint8_t* classes = inputPlane(e, plane::kPixelClass, 1);
    std::uint8_t* changes = outputPlane(e, kChangeFlags, 1);
    std::uint8_t* endMarks = outputPlane(e, plane::kEndNearFrame, 1);

    SkeletonState& s = e.skeleton;
    s.workOnThree = true;  // the first pass reads plane 3 and writes plane 4
    s.cleanupRound = 0;
    // A pass that changes something removes at least one ridge pixel or
    // re-marks one, so a skeleton settles long before this; a run that does
    // not is a fault, not a picture to wait for.
    const int cap = L0.width + L0.height;
    s.passes[0] = thinUntilStable(e, changes, classes, cap);

    runSkeletonPass(e, SkeletonPass::kPruneEnds);
    runSkeletonPass(e, SkeletonPass::kResolveCrossings);
    runSkeletonPass(e, SkeletonPass::kBridgeEnds);
    runSkeletonPass(e, SkeletonPass::kMarkChanges);
    s.cleanupRound = 1;
    s.passes[1] = thinUntilStable(e, changes, classes, cap);

    std::memset(endMarks, 0, static_cast<std::size_t>(L1.size));
    runSkeletonPass(e, SkeletonPass::kMarkEndsNearFrame);

    e.releasePlane(kChangeFlags, 1);
}

}  // namespace dy6t
