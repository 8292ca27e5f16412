// Singular points on the block level: ridge polarity, agreement of the
// polarity around each block, Poincare classification on the 24-point ring,
// one block kept per singular region, numbering, neighbour marks, refined
// directions, and copies to the finer levels.
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/RingPoints.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Skeleton.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

constexpr int kMaxNumbered = 240;
constexpr int kNoNumber = 255;
constexpr int kNeighbourMark = 0x80;
constexpr int kClusterDepth = 255;

struct SingularPlanes {
    std::uint8_t* orientation;  // 33
    std::uint8_t* strength;     // 114
    std::uint8_t* polarity;     // 48
    std::uint8_t* type;         // 129
    std::uint8_t* direction;    // 37
    std::uint8_t* number;       // 152
    std::uint8_t* score;        // 240
    std::uint8_t* marker;       // 241
    int width;
    int height;
    int ring;
    // Cluster exploration.
    int currentMarker;
    int startType;
    int startDirection;
    int bestStrength;
    int bestX, bestY;
    int floor;  // m
    bool changed;
    int nextNumber;
    // Neighbour marks.
    int found;
    int foundType, foundDirection, foundNumber;
    // Direction refinement.
    int blockDirection;
    int sum, count;
    // The rings of the votes on blocks (sizes 0 and 1), the vote tables'
    // row of ring entry k at centre c (c + rowBase[k]; the first ring is a
    // prefix of the second) and the agreement weights of the angle weights
    // in force.
    const RingOffsets* rings;
    const vote::Tables* votes;
    int rowBase[kRingEntries];
    const SectorAgreementTable* agreement;
};

SingularPlanes& ctx(Codex& e) { return *static_cast<SingularPlanes*>(e.stageContext); }

std::ptrdiff_t at(const SingularPlanes& s, int x, int y) { return static_cast<std::ptrdiff_t>(y) * s.width + x; }

bool onBorder(const SingularPlanes& s, int x, int y) {
    return x == 0 || y == 0 || x == s.width - 1 || y == s.height - 1;
}

void placeWalker(Codex& e, std::uint8_t* p, std::uint8_t* q0, std::uint8_t* q1, std::uint8_t* q2, int x, int y) {
    e.P = p;
    e.Q[0] = q0;
    e.Q[1] = q1;
    e.Q[2] = q2;
    e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
}

void initSingularPlanes(Codex& e) {
    SingularPlanes& s = ctx(e);
    const std::ptrdiff_t i = at(s, e.x, e.y);
    s.number[i] = kNoNumber;
    s.type[i] = 0;
    s.direction[i] = 0;
    s.marker[i] = 0;
    s.score[i] = 4;
}

// vote::twoSides over the ring, summed in place of the engine's side sums.
void polarityFromSides(Codex& e) {
    SingularPlanes& s = ctx(e);
    const std::ptrdiff_t i = at(s, e.x, e.y);
    const int centre = s.orientation[i];
    placeWalker(e, s.orientation + i, s.strength + i, nullptr, nullptr, e.x, e.y);
    e.voteCentre = centre;
    const vote::Tables& t = *s.votes;
    const std::uint8_t* const v = s.orientation + i;
    const std::uint8_t* const w = s.strength + i;
    vote::SideSums sums;
    forRingPoints<1>(e, s.rings[s.ring], e.x, e.y,
                     [&](int k, std::ptrdiff_t o) { sums.add(t, centre + s.rowBase[k], v[o], w[o]); });
    const int F = (sums.x[0] || sums.y[0]) ? vectorAngle(sums.x[0], sums.y[0]) / 2 : centre;
    const int B = (sums.x[1] || sums.y[1]) ? vectorAngle(sums.x[1], sums.y[1]) / 2 : centre;
    s.polarity[i] = static_cast<std::uint8_t>(sidePerpendicular(F, B, centre));
}

// vote::sectorAgreement over the ring, eight sectors side by side.
void accumulateAgreement(Codex& e) {
    using Ints4 = std::int32_t __attribute__((vector_size(16)));
    SingularPlanes& s = ctx(e);
    const std::ptrdiff_t i = at(s, e.x, e.y);
    const int centre = s.polarity[i];
    placeWalker(e, s.polarity + i, nullptr, nullptr, nullptr, e.x, e.y);
    e.voteCentre = centre;
    const std::int32_t(*rows)[8] = s.agreement->weight + 255 - centre;  // rows[v]
    const std::uint8_t* const v = s.polarity + i;
    Ints4 low = {}, high = {};
    int points = 0;
    forRingPoints<0>(e, s.rings[s.ring], e.x, e.y, [&](int, std::ptrdiff_t o) {
        Ints4 a, b;
        std::memcpy(&a, rows[v[o]], sizeof a);
        std::memcpy(&b, rows[v[o]] + 4, sizeof b);
        low += a;
        high += b;
        ++points;
    });
    if (points == 0) return;  // a ring that reached no point adds nothing
    int least = low[0];
    for (int k = 1; k < 4; ++k) least = low[k] < least ? low[k] : least;
    for (int k = 0; k < 4; ++k) least = high[k] < least ? high[k] : least;
    // The strength is a byte: it saturates rather than wrapping to a weak value.
    s.score[i] = static_cast<std::uint8_t>(clampInt(s.score[i] + least / points, 0, 255));
}

void classifyBlock(Codex& e) {
    SingularPlanes& s = ctx(e);
    const std::ptrdiff_t i = at(s, e.x, e.y);
    const int centre = s.orientation[i];
    placeWalker(e, s.orientation + i, s.strength + i, nullptr, nullptr, e.x, e.y);
    e.voteCentre = centre;
    const std::uint8_t* const v = s.orientation + i;
    const std::uint8_t* const w = s.strength + i;
    vote::SectorSums sums(*s.votes);
    forRingPoints<1>(e, s.rings[1], e.x, e.y,
                     [&](int k, std::ptrdiff_t o) { sums.add(centre + s.rowBase[k], v[o], w[o]); });
    int X[8], Y[8], D[8];
    sums.write(X, Y);
    sectorDirections(X, Y, D, centre);
    s.polarity[i] = static_cast<std::uint8_t>(sidePerpendicular(D[0], D[4], centre));
    if (onBorder(s, e.x, e.y)) return;
    const int p = poincareSum(D);
    const int type = p == -180 ? kDelta : p == 180 ? kCore : p == 360 ? kWhorl : 0;
    s.type[i] = static_cast<std::uint8_t>(type);
    if (type) s.direction[i] = static_cast<std::uint8_t>(singularDirection(D, centre, type));
}

// Folded angular distance 0..180 between two angles.
int circularDistance(int a, int b) {
    int d = normaliseAngle(a) - normaliseAngle(b);
    if (d < 0) d = -d;
    return d > 180 ? 360 - d : d;
}

// Visit rule of the cluster exploration at block i = (x, y): marks it, and
// tells whether the exploration goes on from it.
inline bool visitClusterBlock(SingularPlanes& s, std::ptrdiff_t i, int x, int y) {
    if (s.marker[i] == s.currentMarker) return false;
    s.marker[i] = static_cast<std::uint8_t>(s.currentMarker);
    const int v = s.score[i];
    if (v < s.floor * 62 / 100) return false;
    const int type = s.type[i];
    if (type & 0x0B) {
        if (type != s.startType) return false;
        if (type == kCore && circularDistance(2 * s.direction[i], 2 * s.startDirection) >= 120) return false;
        if (v >= s.bestStrength) {
            s.bestStrength = v;
            s.bestX = x;
            s.bestY = y;
        }
    }
    if (v > s.floor) s.floor = v;
    return true;
}

// The skeleton's recursive neighbour visit (visitNeighbours) with this rule:
// depth first, neighbours in step order, only from blocks strictly inside
// the level. It is run on block coordinates; the walker the skeleton visit
// would step there and back ends where it started, and the visit's last
// step direction is left as that visit leaves it.
void exploreCluster(Codex& e, SingularPlanes& s, std::ptrdiff_t i, int x, int y, int depth) {
    if (depth <= 0) return;
    if (x <= 0 || y <= 0 || x >= s.width - 1 || y >= s.height - 1) return;
    const LevelStep* const step = e.level[3].step;
    for (int k = 0; k < 8; ++k) {
        const std::ptrdiff_t n = i + step[k].offset;
        // Most neighbours are marked already: that test is taken first, inline.
        if (s.marker[n] != s.currentMarker && visitClusterBlock(s, n, x + step[k].dx, y + step[k].dy))
            exploreCluster(e, s, n, x + step[k].dx, y + step[k].dy, depth - 1);
    }
    e.skeleton.direction = 7;
}

void suppressWeakerSingular(Codex& e) {
    SingularPlanes& s = ctx(e);
    const int x = e.x, y = e.y;
    const std::ptrdiff_t i = at(s, x, y);
    if (!isSingular(s.type[i])) return;
    s.currentMarker = s.currentMarker >= 254 ? 1 : s.currentMarker + 1;
    s.startType = s.type[i];
    s.startDirection = s.direction[i];
    s.bestX = x;
    s.bestY = y;
    s.bestStrength = s.floor = s.score[i];
    placeWalker(e, s.marker + i, s.score + i, s.type + i, s.direction + i, x, y);
    e.skeleton.leaf = nullptr;
    e.skeleton.level = 3;
    e.walk.level = 3;
    if (visitClusterBlock(s, i, x, y)) exploreCluster(e, s, i, x, y, kClusterDepth - 1);
    e.skeleton.rule = nullptr;
    if (s.bestX != x || s.bestY != y) {
        const std::ptrdiff_t b = at(s, s.bestX, s.bestY);
        if (s.score[b] < 255) ++s.score[b];
        s.type[i] = 0;
        s.changed = true;
    }
}

void numberSingularBlocks(Codex& e) {
    SingularPlanes& s = ctx(e);
    const std::ptrdiff_t i = at(s, e.x, e.y);
    if (isSingular(s.type[i]) && s.nextNumber < kMaxNumbered)
        s.number[i] = static_cast<std::uint8_t>(s.nextNumber++);
    else
        s.number[i] = kNoNumber;
}

void markSingularNeighbours(Codex& e) {
    SingularPlanes& s = ctx(e);
    const std::ptrdiff_t i = at(s, e.x, e.y);
    if (isSingular(s.type[i])) return;
    s.found = 0;
    placeWalker(e, s.type + i, s.direction + i, s.number + i, nullptr, e.x, e.y);
    forRingPoints<2>(e, s.rings[0], e.x, e.y, [&s, i](int, std::ptrdiff_t o) {
        const int type = s.type[i + o];
        if (!isSingular(type)) return;
        ++s.found;
        s.foundType = type;
        s.foundDirection = s.direction[i + o];
        s.foundNumber = s.number[i + o];
    });
    if (s.found == 1) {
        s.number[i] = static_cast<std::uint8_t>(s.foundNumber);
        s.type[i] = static_cast<std::uint8_t>(s.foundType | kNeighbourMark);
        s.direction[i] = static_cast<std::uint8_t>(s.foundDirection);
    }
}

// Line step callback: P on plane 129, Q0 on plane 33.
int alongDirectionDeviation(Codex& e, int) {
    SingularPlanes& s = ctx(e);
    if (*e.P != 0) return 0;
    const int g = orientationDifference(*e.Q[0], 2 * s.blockDirection);
    s.sum += e.angleWeightAt(g);
    ++s.count;
    return 0;
}

void refineSingularDirection(Codex& e) {
    SingularPlanes& s = ctx(e);
    const int x = e.x, y = e.y;
    const std::ptrdiff_t i = at(s, x, y);
    s.type[i] = static_cast<std::uint8_t>(s.type[i] & ~kNeighbourMark);
    if (!isSingular(s.type[i])) return;
    for (int round = 0; round < 3; ++round) {
        s.sum = 0;
        s.count = 0;
        s.blockDirection = s.direction[i];
        placeWalker(e, s.type + i, s.orientation + i, nullptr, nullptr, x, y);
        e.walk.onStep = alongDirectionDeviation;
        walkLine(e, 2 * s.direction[i], 3, 3);
        e.walk.onStep = nullptr;
        if (s.count > 0) s.sum /= round + s.count;
        s.direction[i] = static_cast<std::uint8_t>(normaliseAngle(s.sum + 2 * s.direction[i]) / 2);
    }
}

}  // namespace

void singularPointStageBody(Codex& e, int finestLevel) {
    SingularPlanes s{};
    const Level& L = e.level[3];
    s.width = L.width;
    s.height = L.height;
    s.orientation = e.planeIfExists(spplane::kFittedOrientation, 3);
    s.strength = e.planeIfExists(spplane::kClippedStrength, 3);
    s.polarity = e.getOrCreatePlane(plane::kDeviationSide, 3);
    s.type = e.getOrCreatePlane(plane::kSingularMark, 3);
    s.direction = e.getOrCreatePlane(plane::kSingularDirection, 3);
    s.number = e.getOrCreatePlane(spplane::kSingularNumber, 3);
    s.score = e.getOrCreatePlane(plane::kScratchFirst, 3);
    s.marker = e.getOrCreatePlane(plane::kScratchFirst + 1, 3);
    if (!s.orientation || !s.strength || !s.polarity || !s.type || !s.direction || !s.number || !s.score ||
        !s.marker)
        throw -1;
    s.currentMarker = 1;

    static const CurvePoint kFirstWeights[4] = {{0, 0}, {20, 13}, {45, 45}, {90, 8}};
    static const CurvePoint kSecondWeights[4] = {{0, 0}, {10, 10}, {45, 1}, {90, 0}};
    e.AngleWeightsThrough(kFirstWeights, 4);
    e.SmoothAngleWeights(2);
    for (auto& w : e.angleWeights) w *= 2;
    const RingOffsets rings[2] = {RingOffsets(e, 3, 0), RingOffsets(e, 3, 1)};
    const SectorAgreementTable agreement(e);
    s.rings = rings;
    s.votes = &vote::tables();
    // A centre byte c (0..255) less an angle (0..359) is inside the tables.
    for (int k = 0; k < rings[1].count; ++k) s.rowBase[k] = -vote::Tables::kFirst - rings[1].angle[k];
    s.agreement = &agreement;

    void* const savedContext = e.stageContext;
    e.stageContext = &s;
    visitLevel3Blocks<initSingularPlanes>(e, false);
    s.ring = 0;
    visitLevel3Blocks<polarityFromSides>(e, false);
    visitLevel3Blocks<accumulateAgreement>(e, true);
    s.ring = 1;
    visitLevel3Blocks<classifyBlock>(e, false);
    visitLevel3Blocks<accumulateAgreement>(e, true);

    e.AngleWeightsThrough(kSecondWeights, 4);
    e.SmoothAngleWeights(4);
    s.agreement = nullptr;
    for (int twice = 0; twice < 2; ++twice) {
        do {
            s.changed = false;
            visitLevel3Blocks<suppressWeakerSingular>(e, false);
        } while (s.changed);
        s.nextNumber = 0;
        visitLevel3Blocks<numberSingularBlocks>(e, true);
        visitLevel3Blocks<markSingularNeighbours>(e, true);
        visitLevel3Blocks<refineSingularDirection>(e, false);
    }
    e.stageContext = savedContext;
    e.setWindowToLevel(3);

    // Coarse-to-fine copies by the parent rule, so a level whose size is not
    // a multiple of the block is filled without writing past it.
    static const int kCopied[4] = {spplane::kSingularNumber, plane::kSingularMark, plane::kSingularDirection,
                                   plane::kDeviationSide};
    for (int level = clampInt(finestLevel, 0, 3); level <= 2; ++level)
        for (int key : kCopied)
            if (!replicateToFiner(e, key, 3, level)) throw -1;
    e.releasePlane(plane::kScratchFirst, 3);
    e.releasePlane(plane::kScratchFirst + 1, 3);
}

}  // namespace dy6t
