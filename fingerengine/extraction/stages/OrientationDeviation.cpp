// Orientation deviation and curvature side: how strongly the ridge flow bends
// around each block (the orientations of the neighbours ahead and behind
// against the block's own) and towards which side, with blocks whose
// neighbourhood fits no rotation of the block's bend normal rejected.
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

constexpr int kNormal = plane::kScratchFirst;         // 240: half the bend normal
constexpr int kDeviationCopy = plane::kScratchFirst + 1;  // 241
constexpr int kRejectAbove = 45;

void placeRing(Codex& e, std::uint8_t* p, std::uint8_t* q0, int x, int y, int centre) {
    e.P = p;
    e.Q[0] = q0;
    e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
    e.voteCentre = centre;
    e.clearVotes();
}

}  // namespace

void orientationDeviationStageBody(Codex& e, int finest) {
    finest = clampInt(finest, 1, 3);
    const Level& L3 = e.level[3];
    static const CurvePoint kAgreement[3] = {{0, 0}, {42, 42}, {90, 90}};
    e.AngleWeightsThrough(kAgreement, 3);
    e.SmoothAngleWeights(1);
    for (auto& w : e.angleWeights) w *= 2;

    std::uint8_t* orientation = inputPlane(e, plane::kRefinedOrientation, 3);
    std::uint8_t* strength = inputPlane(e, plane::kBlockCompanion, 3);
    std::uint8_t* normal = outputPlane(e, kNormal, 3);
    std::uint8_t* deviation = outputPlane(e, plane::kDeviation, 3);
    std::uint8_t* side = outputPlane(e, plane::kDeviationSide, 3);
    const vote::Tables& votes = vote::tables();

    for (int y = 0; y < L3.height; ++y)
        for (int x = 0; x < L3.width; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
            const int o = orientation[i];
            placeRing(e, orientation + i, strength + i, x, y, o);
            e.walkRingWith<1>(3, 0, 1, [&votes](Codex& en, int angle, int) { vote::twoSides(en, angle, votes); });
            const int ahead = (e.sideX[0] || e.sideY[0]) ? vectorAngle(e.sideX[0], e.sideY[0]) / 2 : o;
            const int behind = (e.sideX[1] || e.sideY[1]) ? vectorAngle(e.sideX[1], e.sideY[1]) / 2 : o;
            normal[i] = static_cast<std::uint8_t>(sidePerpendicular(ahead, behind, o));
            deviation[i] = static_cast<std::uint8_t>(orientationDistance(o, behind) + orientationDistance(o, ahead));
        }

    for (int y = 0; y < L3.height; ++y)
        for (int x = 0; x < L3.width; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
            placeRing(e, normal + i, nullptr, x, y, normal[i]);
            e.walkRingWith<0>(3, 0, 1, [&votes](Codex& en, int, int) { vote::sectorAgreement(en, votes); });
            int least = e.voteH[0];
            for (int h = 1; h < 8; ++h) least = e.voteH[h] < least ? e.voteH[h] : least;
            if (e.votePoints > 0 && least / e.votePoints > kRejectAbove) deviation[i] = 0;
            int turn = normaliseAngle(2 * normal[i] - orientation[i]);
            if (turn > 180) turn -= 360;
            side[i] = turn >= 0 ? 1 : 0;
        }

    for (int lv = 3; lv > finest; --lv) {
        const Level& L = e.level[lv];
        const Level& F = e.level[lv - 1];
        const std::uint8_t* coarseSide = inputPlane(e, plane::kDeviationSide, lv);
        const std::uint8_t* coarseDeviation = inputPlane(e, plane::kDeviation, lv);
        std::uint8_t* fineSide = outputPlane(e, plane::kDeviationSide, lv - 1);
        std::uint8_t* fineDeviation = outputPlane(e, plane::kDeviation, lv - 1);
        std::uint8_t* copy = outputPlane(e, kDeviationCopy, lv - 1);
        for (int y = 0; y < L.height; ++y)
            for (int x = 0; x < L.width; ++x) {
                const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
                forEachChild(F, x, y, [&](std::ptrdiff_t c) {
                    fineSide[c] = coarseSide[i];
                    fineDeviation[c] = copy[c] = coarseDeviation[i];
                });
            }
        // 1-2-1 binomial smoothing inside the outermost ring.
        const int W = F.width;
        for (int y = 1; y < F.height - 1; ++y)
            for (int x = 1; x < W - 1; ++x) {
                const std::uint8_t* p = copy + static_cast<std::ptrdiff_t>(y) * W + x;
                const int corners = p[-W - 1] + p[-W + 1] + p[W - 1] + p[W + 1];
                const int edges = p[-W] + p[-1] + p[1] + p[W];
                fineDeviation[static_cast<std::ptrdiff_t>(y) * W + x] =
                    static_cast<std::uint8_t>((corners + 2 * edges + 4 * p[0] + 8) >> 4);
            }
    }

    for (int lv = finest; lv <= 3; ++lv) {
        e.releasePlane(kNormal, lv);
        e.releasePlane(kDeviationCopy, lv);
    }
}

}  // namespace dy6t
