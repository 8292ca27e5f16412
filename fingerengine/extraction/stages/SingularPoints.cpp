// Singular points on the block level: ridge polarity, agreement of the
// polarity around each block, Poincare classification on the 24-point ring,
// one block kept per singular region, numbering, neighbour marks, refined
// directions, and copies to the finer levels.
//
// Each step is a loop over the blocks in row order (or over the rows that
// hold singular blocks, where only those act) with the ring points read
// through their offsets. The walker, the vote centre and the visit state
// are left as the engine's visits and ring walks of each step leave them.
#include "fingerengine/extraction/stages/SingularPoints.h"

#include <cstring>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/LevelVisits.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/SectorLanes.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Skeleton.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

SingularAgreementRows::SingularAgreementRows(const std::int32_t angleWeights[181]) {
    // A row depends on v - c only modulo 180: the distinct rows first, d
    // standing for axis - 2 v = 2 d + 45 s (at most 673, within the index).
    const std::uint8_t* const index = vote::tables().agreementIndex + 510;
    std::int16_t distinct[180][8];
    for (int d = 0; d < 180; ++d)
        for (int s = 0; s < 8; ++s) distinct[d][s] = static_cast<std::int16_t>(angleWeights[index[2 * d + 45 * s]]);
    // Row r is c - v = 255 - r; (255 - r + 360) mod 180 = (615 - r) mod 180.
    for (int r = 0; r < 511; ++r) std::memcpy(weight[r], distinct[(615 - r) % 180], sizeof weight[r]);
}

namespace {

constexpr int kMaxNumbered = 240;
constexpr int kNoNumber = 255;
constexpr int kNeighbourMark = 0x80;
constexpr int kClusterDepth = 255;

#if defined(__SSE2__)
// 0xFF in the lanes of the sixteen types at p that are singular.
__m128i singularLanes(const std::uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(kWhorl)), _mm_cmpeq_epi8(v, _mm_set1_epi8(kCore))),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8(kDelta)));
}
#endif

// Whether any of n bytes is a singular type.
bool holdsSingular(const std::uint8_t* p, int n) {
    int j = 0;
#if defined(__SSE2__)
    for (; j + 16 <= n; j += 16)
        if (_mm_movemask_epi8(singularLanes(p + j))) return true;
#endif
    for (; j < n; ++j)
        if (isSingular(p[j])) return true;
    return false;
}

// Folded angular distance 0..180 between two angles.
int circularDistance(int a, int b) {
    int d = normaliseAngle(a) - normaliseAngle(b);
    if (d < 0) d = -d;
    return d > 180 ? 360 - d : d;
}

}  // namespace

ClusterPass keepStrongestOfClusters(SingularSearchPlanes& p, const LevelStep step[8]) {
    const int W = p.width, H = p.height;
    std::uint8_t* const type = p.type;
    std::uint8_t* const score = p.score;
    const std::uint8_t* const direction = p.direction;
    std::uint8_t* const marker = p.marker;
    std::ptrdiff_t offset[8];
    int dx[8], dy[8];
    for (int k = 0; k < 8; ++k) {
        offset[k] = step[k].offset;
        dx[k] = step[k].dx;
        dy[k] = step[k].dy;
    }
    ClusterPass pass;
    int current = p.currentMarker;
    // The depth-first exploration keeps the block being explored in locals
    // and the blocks it came through on its own stack.
    struct Frame {
        std::ptrdiff_t i;
        int x, y, depth, k;
    };
    Frame stack[kClusterDepth];
    for (int y = 0; y < H; ++y) {
        const std::ptrdiff_t rowStart = static_cast<std::ptrdiff_t>(y) * W;
        if (!holdsSingular(type + rowStart, W)) continue;
        for (int x = 0; x < W; ++x) {
            const std::ptrdiff_t start = rowStart + x;
            if (!isSingular(type[start])) continue;
            pass.last = start;
            current = current >= 254 ? 1 : current + 1;
            const int startType = type[start], startDirection = direction[start];
            std::ptrdiff_t best = start;
            int bestStrength = score[start], floor = score[start], floorLimit = floor * 62 / 100;
            // Marks a block reached, and tells whether the exploration goes on from it.
            const auto visit = [&](std::ptrdiff_t i) {
                if (marker[i] == current) return false;
                marker[i] = static_cast<std::uint8_t>(current);
                const int v = score[i];
                if (v < floorLimit) return false;
                const int t = type[i];
                if (t & 0x0B) {
                    if (t != startType) return false;
                    if (t == kCore && circularDistance(2 * direction[i], 2 * startDirection) >= 120) return false;
                    if (v >= bestStrength) {
                        bestStrength = v;
                        best = i;
                    }
                }
                if (v > floor) {
                    floor = v;
                    floorLimit = floor * 62 / 100;
                }
                return true;
            };
            // The recursive visit of each neighbour in step order, from blocks
            // off the frame, with depth left.
            const auto explores = [W, H](int bx, int by, int depth) {
                return depth > 0 && bx > 0 && by > 0 && bx < W - 1 && by < H - 1;
            };
            if (visit(start) && explores(x, y, kClusterDepth - 1)) {
                pass.explored = true;
                int top = 0;
                Frame f{start, x, y, kClusterDepth - 1, 0};
                for (;;) {
                    while (f.k < 8) {
                        const int k = f.k++;
                        const std::ptrdiff_t n = f.i + offset[k];
                        // Most neighbours are marked already: that test is taken first.
                        if (marker[n] == current || !visit(n)) continue;
                        const int nx = f.x + dx[k], ny = f.y + dy[k];
                        if (!explores(nx, ny, f.depth - 1)) continue;
                        stack[top++] = f;
                        f = {n, nx, ny, f.depth - 1, 0};
                    }
                    if (top == 0) break;
                    f = stack[--top];
                }
            }
            if (best != start) {
                if (score[best] < 255) ++score[best];
                type[start] = 0;
                pass.changed = true;
            }
        }
    }
    p.currentMarker = current;
    return pass;
}

void markSingularNeighbours(const SingularSearchPlanes& p, const LevelStep step[8]) {
    const int W = p.width, H = p.height;
    // A block is marked only next to a singular block (of which there are
    // few), and marking changes no singular block: only the rows beside rows
    // that hold one are looked at, in any order.
    bool above = H > 2 && holdsSingular(p.type, W), here = H > 2 && holdsSingular(p.type + W, W);
    for (int y = 1; y < H - 1; ++y) {
        const bool below = holdsSingular(p.type + static_cast<std::ptrdiff_t>(y + 1) * W, W);
        if (above || here || below) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * W;
            const auto markBlock = [&](std::ptrdiff_t i) {
                if (isSingular(p.type[i])) return;
                int found = 0;
                std::ptrdiff_t at = 0;
                for (int k = 0; k < 8; ++k) {
                    const std::ptrdiff_t n = i + step[k].offset;
                    if (isSingular(p.type[n])) {
                        ++found;
                        at = n;
                    }
                }
                if (found == 1) {
                    p.number[i] = p.number[at];
                    p.type[i] = static_cast<std::uint8_t>(p.type[at] | kNeighbourMark);
                    p.direction[i] = p.direction[at];
                }
            };
            int x = 1;
#if defined(__SSE2__)
            // Sixteen blocks at a time: only those with a singular block among
            // the nine around them are looked at.
            for (; x + 16 <= W - 1; x += 16) {
                __m128i near = _mm_setzero_si128();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) near = _mm_or_si128(near, singularLanes(p.type + row + dy * W + x + dx));
                for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(near)); bits; bits &= bits - 1)
                    markBlock(row + x + __builtin_ctz(bits));
            }
#endif
            for (; x < W - 1; ++x) markBlock(row + x);
        }
        above = here;
        here = below;
    }
}

namespace {

struct SingularPlanes {
    std::uint8_t* orientation;  // 33
    std::uint8_t* strength;     // 114
    std::uint8_t* polarity;     // 48
    std::uint8_t* type;         // 129
    std::uint8_t* direction;    // 37
    std::uint8_t* number;       // 152
    std::uint8_t* score;        // 240
    std::uint8_t* marker;       // 241
    const Level* level;
    int width;
    int height;
};

// Runs block(x, y, i, points) over the blocks in row order (all, or those
// off the frame), where points(f) calls f(offset, angle) for every point the
// walk of the ring of `size` from the block presents: all its entries where
// the walk keeps off the frame, else those of the walk's table of entries.
template <int kSize, class Block>
void forBlocksOnRing(const SingularPlanes& s, bool interiorOnly, Block block) {
    // The rings of sizes 0 and 1 have 8 and 24 points (checked by the stage).
    constexpr int size = kSize, count = kSize == 0 ? 8 : 24;
    const Level& L = *s.level;
    const int reach = engineTables().ringReach[size];
    const RingStep* const ring = L.ring;
    const int from = interiorOnly ? 1 : 0;
    for (int y = from; y < s.height - from; ++y) {
        const bool rowKeepsOff = y > reach && y < s.height - 1 - reach;
        for (int x = from; x < s.width - from; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * s.width + x;
            if (rowKeepsOff && x > reach && x < s.width - 1 - reach) {
                block(x, y, i, [ring](auto point) {
#pragma GCC unroll 24
                    for (int k = 0; k < count; ++k) point(ring[k].offset, ring[k].angle);
                });
            } else {
                block(x, y, i, [&L, x, y](auto point) {
                    forEachRingEntry(L, x, y, size, 0, count, [&point](const RingStep& r, int) {
                        point(r.offset, r.angle);
                        return true;
                    });
                });
            }
        }
    }
}

// vote::twoSides over ring 0: the polarity of every block.
void polarityFromSides(const SingularPlanes& s, const vote::Tables& t) {
    forBlocksOnRing<0>(s, false, [&](int, int, std::ptrdiff_t i, auto points) {
        const int centre = s.orientation[i];
        const std::uint8_t* const v = s.orientation + i;
        const std::uint8_t* const w = s.strength + i;
        vote::SideSums sums;
        points([&](std::ptrdiff_t o, int angle) { sums.add(t, vote::voteRow(centre, angle), v[o], w[o]); });
        const int F = (sums.x[0] || sums.y[0]) ? vectorAngle(sums.x[0], sums.y[0]) / 2 : centre;
        const int B = (sums.x[1] || sums.y[1]) ? vectorAngle(sums.x[1], sums.y[1]) / 2 : centre;
        s.polarity[i] = static_cast<std::uint8_t>(sidePerpendicular(F, B, centre));
    });
}

// vote::sectorAgreement over the ring of `size` around every block off the
// frame, eight sectors side by side: the least sector sum per point
// strengthens the block.
template <int kSize>
void accumulateAgreement(const SingularPlanes& s, const SingularAgreementRows& table) {
    forBlocksOnRing<kSize>(s, true, [&](int, int, std::ptrdiff_t i, auto points) {
        const std::int16_t(*rows)[8] = table.weight + 255 - s.polarity[i];  // rows[v]
        const std::uint8_t* const v = s.polarity + i;
        int count = 0, least;
#if defined(__SSE2__)
        __m128i sum = _mm_setzero_si128();
        points([&](std::ptrdiff_t o, int) {
            sum = _mm_add_epi16(sum, _mm_load_si128(reinterpret_cast<const __m128i*>(rows[v[o]])));
            ++count;
        });
        sum = _mm_min_epi16(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
        sum = _mm_min_epi16(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        sum = _mm_min_epi16(sum, _mm_shufflelo_epi16(sum, _MM_SHUFFLE(2, 3, 0, 1)));
        least = static_cast<std::int16_t>(_mm_cvtsi128_si32(sum));
#else
        int h[8] = {};
        points([&](std::ptrdiff_t o, int) {
            for (int k = 0; k < 8; ++k) h[k] += rows[v[o]][k];
            ++count;
        });
        least = h[0];
        for (int k = 1; k < 8; ++k) least = h[k] < least ? h[k] : least;
#endif
        if (count == 0) return;  // a ring that reached no point adds nothing
        // The strength is a byte: it saturates rather than wrapping to a weak value.
        s.score[i] = static_cast<std::uint8_t>(clampInt(s.score[i] + least / count, 0, 255));
    });
}

// A frame block takes only its polarity, from the sums of the sectors ahead
// (0) and behind (4).
void classifyFrameBlock(const SingularPlanes& s, std::ptrdiff_t i, int X0, int Y0, int X4, int Y4) {
    const int centre = s.orientation[i];
    const int ahead = (X0 || Y0) ? vote::sectorAngle(X0, Y0) / 2 : centre;
    const int behind = (X4 || Y4) ? vote::sectorAngle(X4, Y4) / 2 : centre;
    s.polarity[i] = static_cast<std::uint8_t>(sidePerpendicular(ahead, behind, centre));
}

// A block off the frame from its sector directions D.
void classifyFromDirections(const SingularPlanes& s, std::ptrdiff_t i, const int D[8]) {
    const int centre = s.orientation[i];
    s.polarity[i] = static_cast<std::uint8_t>(sidePerpendicular(D[0], D[4], centre));
    const int p = poincareSum(D);
    const int type = p == -180 ? kDelta : p == 180 ? kCore : p == 360 ? kWhorl : 0;
    s.type[i] = static_cast<std::uint8_t>(type);
    if (type) s.direction[i] = static_cast<std::uint8_t>(singularDirection(D, centre, type));
}

// Sector votes over ring 1: every block's polarity, and the types of the
// blocks off the frame by their Poincare sums.
void classifyBlocks(const SingularPlanes& s, const vote::Tables& t) {
    forBlocksOnRing<1>(s, false, [&](int x, int y, std::ptrdiff_t i, auto points) {
        const int centre = s.orientation[i];
        const std::uint8_t* const v = s.orientation + i;
        const std::uint8_t* const w = s.strength + i;
        const bool onFrame = x == 0 || y == 0 || x == s.width - 1 || y == s.height - 1;
        int X[8], Y[8], D[8];
#if defined(__SSE2__)
        // The same sums as vote::SectorSums, four lanes to a point.
        SectorLaneSums sums;
        points([&](std::ptrdiff_t o, int angle) {
            sums.add<false>(sectorRow(centre, angle), t.weightPairs[w[o]], t.lanes[v[o]]);
        });
#else
        vote::SectorSums sums(t);
        points([&](std::ptrdiff_t o, int angle) { sums.add(vote::voteRow(centre, angle), v[o], w[o]); });
#endif
        if (onFrame) {
#if defined(__SSE2__)
            sums.writeSums(X, Y);
#else
            sums.write(X, Y);
#endif
            classifyFrameBlock(s, i, X[0], Y[0], X[4], Y[4]);
            return;
        }
        sums.directions(D, centre);
        classifyFromDirections(s, i, D);
    });
}

// The walker as a ring walk from block (x, y) over planes p, q0.. leaves it.
template <int kCompanions>
void leaveWalker(Codex& e, const RingOffsets& ring, std::ptrdiff_t i, int x, int y, std::uint8_t* p,
                 std::uint8_t* q0 = nullptr, std::uint8_t* q1 = nullptr) {
    e.P = p + i;
    e.Q[0] = q0 ? q0 + i : nullptr;
    e.Q[1] = q1 ? q1 + i : nullptr;
    e.Q[2] = nullptr;
    e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
    ring.moveWalkerToEnd<kCompanions>(e, 1);
}

// Direction refinement along the singular direction.
struct RefineState {
    int blockDirection;
    int sum, count;
};

// Line step callback: P on plane 129, Q0 on plane 33.
int alongDirectionDeviation(Codex& e, int) {
    RefineState& r = *static_cast<RefineState*>(e.stageContext);
    if (*e.P != 0) return 0;
    const int g = orientationDifference(*e.Q[0], 2 * r.blockDirection);
    r.sum += e.angleWeightAt(g);
    ++r.count;
    return 0;
}

void refineSingularDirection(Codex& e, const SingularPlanes& s, int x, int y, std::ptrdiff_t i) {
    RefineState r{0, 0, 0};
    void* const savedContext = e.stageContext;
    e.stageContext = &r;
    for (int round = 0; round < 3; ++round) {
        r.sum = 0;
        r.count = 0;
        r.blockDirection = s.direction[i];
        e.P = s.type + i;
        e.Q[0] = s.orientation + i;
        e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
        e.px = x;
        e.py = y;
        e.walk.onStep = alongDirectionDeviation;
        walkLine(e, 2 * s.direction[i], 3, 3);
        e.walk.onStep = nullptr;
        if (r.count > 0) r.sum /= round + r.count;
        s.direction[i] = static_cast<std::uint8_t>(normaliseAngle(r.sum + 2 * s.direction[i]) / 2);
    }
    e.stageContext = savedContext;
}

}  // namespace

void singularPointStageBody(Codex& e, int finestLevel) {
    SingularPlanes s{};
    const Level& L = e.level[3];
    const int W = L.width, H = L.height;
    s.level = &L;
    s.width = W;
    s.height = H;
    s.orientation = e.planeIfExists(spplane::kFittedOrientation, 3);
    s.strength = e.planeIfExists(spplane::kClippedStrength, 3);
    s.polarity = e.getOrCreatePlane(plane::kDeviationSide, 3);
    s.type = e.getOrCreatePlane(plane::kSingularMark, 3);
    s.direction = e.getOrCreatePlane(plane::kSingularDirection, 3);
    s.number = e.getOrCreatePlane(spplane::kSingularNumber, 3);
    s.score = e.getOrCreatePlane(plane::kScratchFirst, 3);
    s.marker = e.getOrCreatePlane(plane::kScratchFirst + 1, 3);
    if (!s.orientation || !s.strength || !s.polarity || !s.type || !s.direction || !s.number || !s.score ||
        !s.marker || ringPointCount(0) != 8 || ringPointCount(1) != 24)
        throw -1;

    static const CurvePoint kFirstWeights[4] = {{0, 0}, {20, 13}, {45, 45}, {90, 8}};
    static const CurvePoint kSecondWeights[4] = {{0, 0}, {10, 10}, {45, 1}, {90, 0}};
    e.AngleWeightsThrough(kFirstWeights, 4);
    e.SmoothAngleWeights(2);
    for (auto& w : e.angleWeights) w *= 2;
    const RingOffsets rings[2] = {RingOffsets(e, 3, 0), RingOffsets(e, 3, 1)};
    const SingularAgreementRows agreement(e.angleWeights);
    const vote::Tables& t = vote::tables();

    const bool any = W > 0 && H > 0;
    const bool inner = W > 2 && H > 2;
    const std::ptrdiff_t last = static_cast<std::ptrdiff_t>(H) * W - 1;          // (W - 1, H - 1)
    const std::ptrdiff_t lastInner = static_cast<std::ptrdiff_t>(H - 2) * W + W - 2;  // (W - 2, H - 2)
    int visits = 0;

    const std::size_t n = static_cast<std::size_t>(L.size);
    std::memset(s.number, kNoNumber, n);
    std::memset(s.type, 0, n);
    std::memset(s.direction, 0, n);
    std::memset(s.marker, 0, n);
    std::memset(s.score, 4, n);
    ++visits;

    // Each ring's two visits (its orientation votes over the whole level,
    // then the agreement of the polarity over the inner blocks) leave the
    // walker and the vote centre where their last block left them.
    const auto ringVisits = [&](auto ring) {
        constexpr int r = decltype(ring)::value;
        if (any) {
            leaveWalker<1>(e, rings[r], last, W - 1, H - 1, s.orientation, s.strength);
            e.voteCentre = s.orientation[last];
        }
        accumulateAgreement<r>(s, agreement);
        if (inner) {
            leaveWalker<0>(e, rings[r], lastInner, W - 2, H - 2, s.polarity);
            e.voteCentre = s.polarity[lastInner];
        }
        visits += 2;
    };

    // Polarity from the two sides of the small ring, then its agreement.
    polarityFromSides(s, t);
    ringVisits(std::integral_constant<int, 0>{});

    // Types by the Poincare sum on the larger ring, and the agreement of the
    // polarity they come with.
    classifyBlocks(s, t);
    ringVisits(std::integral_constant<int, 1>{});

    e.AngleWeightsThrough(kSecondWeights, 4);
    e.SmoothAngleWeights(4);
    SingularSearchPlanes search{s.type, s.score, s.direction, s.marker, s.number, W, H, 1};
    for (int twice = 0; twice < 2; ++twice) {
        for (bool changed = true; changed; ++visits) {
            const ClusterPass pass = keepStrongestOfClusters(search, L.step);
            changed = pass.changed;
            if (pass.last >= 0) {
                const int x = static_cast<int>(pass.last % W), y = static_cast<int>(pass.last / W);
                e.P = s.marker + pass.last;
                e.Q[0] = s.score + pass.last;
                e.Q[1] = s.type + pass.last;
                e.Q[2] = s.direction + pass.last;
                e.Q[3] = nullptr;
                e.px = x;
                e.py = y;
                e.skeleton.leaf = nullptr;
                e.skeleton.level = 3;
                e.walk.level = 3;
                e.skeleton.rule = nullptr;
                if (pass.explored) e.skeleton.direction = 7;
            }
        }

        // Numbers in row order, for at most 240 singular blocks off the frame.
        int next = 0;
        for (int y = 1; y < H - 1; ++y) {
            std::uint8_t* const number = s.number + static_cast<std::ptrdiff_t>(y) * W;
            const std::uint8_t* const type = s.type + static_cast<std::ptrdiff_t>(y) * W;
            std::memset(number + 1, kNoNumber, static_cast<std::size_t>(W - 2 > 0 ? W - 2 : 0));
            if (holdsSingular(type + 1, W - 2))
                for (int x = 1; x < W - 1; ++x)
                    if (isSingular(type[x]) && next < kMaxNumbered) number[x] = static_cast<std::uint8_t>(next++);
        }

        markSingularNeighbours(search, L.step);
        // The last block off the frame that is not singular walked the small ring last.
        for (std::ptrdiff_t i = lastInner; inner && i > W; --i) {
            const int x = static_cast<int>(i % W);
            if (x == 0 || x == W - 1 || isSingular(s.type[i])) continue;
            leaveWalker<2>(e, rings[0], i, x, static_cast<int>(i / W), s.type, s.direction, s.number);
            break;
        }
        visits += 2;

        // The neighbour marks go, so marked blocks become singular blocks of
        // their neighbour's type, and singular blocks refine their
        // directions in row order. The line walks of the refinement tell
        // only whether a type is 0, which a mark's going does not change:
        // all marks go first.
        for (std::size_t i = 0; i < n; ++i) s.type[i] = static_cast<std::uint8_t>(s.type[i] & ~kNeighbourMark);
        for (int y = 0; y < H; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * W;
            if (holdsSingular(s.type + row, W))
                for (int x = 0; x < W; ++x)
                    if (isSingular(s.type[row + x])) refineSingularDirection(e, s, x, y, row + x);
        }
        ++visits;
    }
    endLevelVisits(e, 3, visits);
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
