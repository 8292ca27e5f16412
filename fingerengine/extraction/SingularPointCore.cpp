// The singular-point core: the chain's singular marks on the finest level
// become scored candidates, then the engine's singular-point list, the
// reference point and the pattern class.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/SingularPointList.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

constexpr int kCoreRing = 3;  // 68 points
// The reliable region leaves out a patch of about 3 x 3 to 5 x 5 blocks
// around every singular point (the orientation there is what makes it
// singular). A ring on the finest level stays inside that patch, so a real
// core would find no support and be rejected; the support is therefore
// counted on the same 68-point ring walked over blocks, which reaches about
// two blocks past the patch. Over the 320 FVC2002 images it keeps a core or
// whorl in 210 (the 44-point block ring: 194 and half as many whorls, whose
// patch is the widest; the 24-point ring: 110), and impressions of one
// finger still agree on the class nine times in ten.
constexpr int kSupportRing = 3;  // 68 points, on blocks
constexpr int kNearMark = 64;

struct CorePlanes {
    std::uint8_t* orientation;  // 34
    std::uint8_t* weight;       // 144
    std::uint8_t* type;         // 129
    std::uint8_t* polarity;     // 48
    std::uint8_t* number;       // 152
    std::uint8_t* score;        // 240
    std::uint8_t* direction;    // 37
    std::uint8_t* agreement;    // 115
    std::uint8_t* flags;        // 128
    int width;
    int height;
    // Candidate scoring ring.
    int points, sum, flagged;
};

void place(Codex& e, std::uint8_t* p, std::uint8_t* q0, std::uint8_t* q1, int x, int y) {
    e.P = p;
    e.Q[0] = q0;
    e.Q[1] = q1;
    e.Q[2] = e.Q[3] = nullptr;
    e.px = x;
    e.py = y;
}

// Plane `key` of `level`, which a stage must have written.
std::uint8_t* written(Codex& e, int key, int level) {
    std::uint8_t* p = e.planeIfExists(key, level);
    if (!p) throw -3;
    return p;
}

// The two-sided vote's cosine weights per centre direction byte and ring
// entry (multiplier 1): the forward axis's weight when positive, else minus
// the backward axis's. The backward axis is the forward one turned half a
// turn, so at most one of the two weights is positive.
struct TwoSidesWeights {
    std::int8_t weight[256][kRingEntries];
    // Per direction byte: cos2 and sin2 of the direction clamped to 0..179.
    struct {
        std::int32_t cos2, sin2;
    } direction[256];
    // The same as the 16-bit halves of two lanes, {cos2, bias of cos2} and
    // {sin2, bias of sin2}: a multiply-add with {c, 1} (c >= 0) gives the
    // product and its rounding bias, 4096 less 1 where the product is below 0
    // (for c = 0 either bias rounds 0 to 0).
    std::int16_t directionLanes[256][4];
    TwoSidesWeights() {
        const EngineTables& t = engineTables();
        for (int v = 0; v < 256; ++v) {
            direction[v] = {t.cos2[clampIndex(v, 180)], t.sin2[clampIndex(v, 180)]};
            const int cos2 = direction[v].cos2, sin2 = direction[v].sin2;
            directionLanes[v][0] = static_cast<std::int16_t>(cos2);
            directionLanes[v][1] = static_cast<std::int16_t>(vote::roundingBias(cos2));
            directionLanes[v][2] = static_cast<std::int16_t>(sin2);
            directionLanes[v][3] = static_cast<std::int16_t>(vote::roundingBias(sin2));
        }
        for (int centre = 0; centre < 256; ++centre)
            for (int k = 0; k < kRingEntries; ++k) {
                const int d0 = vote::wrapHalfTurn(centre - t.ring[k].angle);
                const int c0 = t.cosineWeightTable[d0 + 180];
                const int c1 = t.cosineWeightTable[(d0 <= 0 ? d0 + 180 : d0 - 180) + 180];
                weight[centre][k] = static_cast<std::int8_t>(c0 > 0 ? c0 : c1 > 0 ? -c1 : 0);
            }
        for (int centre = 0; centre < 256; ++centre)
            for (int k = 0; k < kRingEntries; ++k) {
                const int c = weight[centre][k];
                weightLane[centre][k] = (c < 0 ? -c : c) | static_cast<std::int32_t>(static_cast<std::uint32_t>(c) << 16);
            }
    }
    // The same weights as vector lanes: |weight| in the low half (a factor of
    // a multiply-add whose other high half is 0) and the signed weight in the
    // high half, so that a lane above 0xFFFF belongs to the forward side.
    std::int32_t weightLane[256][kRingEntries];
};

// Formed when the library loads, not in the first extraction.
const TwoSidesWeights kTwoSidesWeights;
const TwoSidesWeights& twoSidesWeights() { return kTwoSidesWeights; }

// Whether the eight pixels from x lie in the row (of `width` pixels) and are
// all unmarked (0); then x moves onto the last of them, so that the scan's
// own step passes the run at once (most of a level is unmarked).
[[gnu::always_inline]] inline bool skipUnmarked(const std::uint8_t* row, int& x, int width) {
    if (x + 8 > width) return false;
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    if (word != 0) return false;
    x += 7;
    return true;
}

// f(x, i) for every pixel (x, y) whose mark is not 0, i its index; runs of
// eight unmarked pixels are passed over at once. f may change marks: a pixel
// is looked at when the scan reaches it.
template <class F>
void forEachMarked(const CorePlanes& c, int y, F f) {
    const std::ptrdiff_t row = std::ptrdiff_t(y) * c.width;
    const std::uint8_t* type = c.type + row;
    for (int x = 0; x < c.width; ++x) {
        if (skipUnmarked(type, x, c.width)) continue;
        if (type[x] != 0) f(x, row + x);
    }
}

// Both sides' sums over the first n ring points (a multiple of 4) around the
// centre pointed to by v (directions) and w (weights), four points to a
// step. c = |weight| w is below 2^15 (the weights are signed bytes), so
// multiply-adds of {c, 1} with a point's direction lanes give cos2 c and
// sin2 c with their rounding biases exactly, and a shift rounds each as
// q13RoundWide does. A point of weight 0 adds round(0) = 0, so the backward
// side is the sum of all less the forward side; integer sums do not depend
// on the order they are taken in.
// With `presented` (the walk's mask of the entries it presents near the
// frame) the other entries read nothing and weigh 0.
template <bool kNearFrame>
void twoSideSums(const TwoSidesWeights& table, int centre, int n, const std::ptrdiff_t* offset,
                 const std::uint64_t* presented, const std::uint8_t* v, const std::uint8_t* w, int& x0, int& y0,
                 int& x1, int& y1) {
    const auto shown = [presented](int k) { return !kNearFrame || (presented[k >> 6] >> (k & 63) & 1) != 0; };
    const __m128i one = _mm_set1_epi32(0x10000), forwardLane = _mm_set1_epi32(0xFFFF);
    __m128i forward = _mm_setzero_si128(), all = forward;  // lanes x, y, x, y
    const std::int32_t* lane = table.weightLane[centre];
    // Points k and k + 1: {cos2, bias, sin2, bias} of each.
    const auto lanes = [&](int k) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.directionLanes[shown(k) ? v[offset[k]] : 0]));
    };
    const auto directions = [&](int k) { return _mm_unpacklo_epi64(lanes(k), lanes(k + 1)); };
    const auto weightOf = [&](int k) { return shown(k) ? w[offset[k]] : 0; };
    for (int k = 0; k < n; k += 4) {
        __m128i weights = _mm_setzero_si128();
        weights = _mm_insert_epi16(weights, weightOf(k), 0);
        weights = _mm_insert_epi16(weights, weightOf(k + 1), 2);
        weights = _mm_insert_epi16(weights, weightOf(k + 2), 4);
        weights = _mm_insert_epi16(weights, weightOf(k + 3), 6);
        const __m128i side = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane + k));
        const __m128i c = _mm_madd_epi16(weights, side);
        const __m128i isForward = _mm_cmpgt_epi32(side, forwardLane);
        // {c, 1} twice per point, and the side per product.
        const __m128i low = _mm_madd_epi16(directions(k), _mm_or_si128(_mm_unpacklo_epi32(c, c), one));
        const __m128i high = _mm_madd_epi16(directions(k + 2), _mm_or_si128(_mm_unpackhi_epi32(c, c), one));
        const __m128i roundedLow = _mm_srai_epi32(low, 13), roundedHigh = _mm_srai_epi32(high, 13);
        all = _mm_add_epi32(all, _mm_add_epi32(roundedLow, roundedHigh));
        forward = _mm_add_epi32(forward, _mm_and_si128(roundedLow, _mm_unpacklo_epi32(isForward, isForward)));
        forward = _mm_add_epi32(forward, _mm_and_si128(roundedHigh, _mm_unpackhi_epi32(isForward, isForward)));
    }
    // Lanes 0 and 2 hold x, 1 and 3 y.
    forward = _mm_add_epi32(forward, _mm_shuffle_epi32(forward, _MM_SHUFFLE(1, 0, 3, 2)));
    all = _mm_add_epi32(all, _mm_shuffle_epi32(all, _MM_SHUFFLE(1, 0, 3, 2)));
    x0 = _mm_cvtsi128_si32(forward);
    y0 = _mm_cvtsi128_si32(_mm_shuffle_epi32(forward, _MM_SHUFFLE(1, 1, 1, 1)));
    x1 = _mm_cvtsi128_si32(all) - x0;
    y1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(all, _MM_SHUFFLE(1, 1, 1, 1))) - y0;
}

}  // namespace

void ringTwoSides(Codex& e, const RingOffsets& ring, int x, int y, std::uint8_t* direction, std::uint8_t* weight,
                  int centre) {
    const std::ptrdiff_t i = std::ptrdiff_t(y) * e.level[ring.level].width + x;
    place(e, direction + i, weight + i, nullptr, x, y);
    e.voteCentre = centre;
    e.clearVotes();
    if (centre < 0 || centre > 255) {
        e.walkRingWith<1>(ring.level, ring.size, 1, [](Codex& en, int angle, int) { vote::twoSides(en, angle); });
        return;
    }
    const TwoSidesWeights& table = twoSidesWeights();
    const std::int8_t* sideWeight = table.weight[centre];
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    const auto add = [&](int k, int v, int w) {
        const int c = sideWeight[k];
        if (c == 0) return;
        const std::int64_t vx = static_cast<std::int64_t>(table.direction[v].cos2) * w;
        const std::int64_t vy = static_cast<std::int64_t>(table.direction[v].sin2) * w;
        if (c > 0) {
            x0 += q13RoundWide(vx * c);
            y0 += q13RoundWide(vy * c);
        } else {
            x1 += q13RoundWide(vx * -c);
            y1 += q13RoundWide(vy * -c);
        }
    };
    if (ring.keepsOffFrame(x, y)) {
        twoSideSums<false>(table, centre, ring.count, ring.offset, nullptr, direction + i, weight + i, x0, y0, x1, y1);
        ring.moveWalkerToEnd<1>(e, 1);
    } else if (ring.holds(x, y)) {
        twoSideSums<true>(table, centre, ring.count, ring.offset, ring.presented(x, y), direction + i, weight + i, x0,
                          y0, x1, y1);
        ring.moveWalkerToEnd<1>(e, 1);
    } else {
        // A centre off the level: the walk steps point by point.
        e.walkRingWith<1>(ring.level, ring.size, 1, [&add](Codex& en, int, int k) { add(k, *en.P, *en.Q[0]); });
    }
    e.sideX[0] += x0;
    e.sideY[0] += y0;
    e.sideX[1] += x1;
    e.sideY[1] += y1;
}

SectorAgreementTable::SectorAgreementTable(const Codex& e) {
    // The sector axis 2 centre + 45 s against 2 v is the circular distance of
    // 2 ((centre - v) mod 180) + 45 s from 0: rows 180 apart are the same.
    for (int d = -255; d <= -76; ++d)
        for (int s = 0; s < 8; ++s) {
            const int t = (2 * ((d + 360) % 180) + 45 * s) % 360;
            weight[255 - d][s] = e.angleWeights[90 + (t > 180 ? 360 - t : t) / 2];
        }
    for (int d = -75; d <= 255; ++d) std::memcpy(weight[255 - d], weight[255 - (d - 180)], sizeof weight[0]);
    // Rows 180 apart are the same, so any 180 in a row hold every weight.
    std::int64_t most = 0;
    for (int r = 0; r < 180; ++r)
        for (int s = 0; s < 8; ++s) {
            const std::int64_t w = weight[r][s];
            most = std::max(most, w < 0 ? -w : w);
        }
    largest = static_cast<int>(std::min<std::int64_t>(most, 32768));
    if (largest <= 32767)
        for (int r = 0; r < 511; ++r)
            for (int s = 0; s < 8; ++s) narrow[r][s] = static_cast<std::int16_t>(weight[r][s]);
}

namespace {

// The rows of eight sector weights a point of direction v adds, summed in
// lanes: 32-bit rows as two vectors, or 16-bit rows as one when the sums
// stay within 16 bits (widened at the end). Sums of ints do not depend on
// their order.
struct WideSectorLanes {
    const std::int32_t (*rows)[8];
    __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
    void add(int v) {
        const __m128i* row = reinterpret_cast<const __m128i*>(rows[v]);
        low = _mm_add_epi32(low, _mm_load_si128(row));
        high = _mm_add_epi32(high, _mm_load_si128(row + 1));
    }
    void write(std::int32_t h[8]) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), high);
    }
};
struct NarrowSectorLanes {
    const std::int16_t (*rows)[8];
    __m128i sum = _mm_setzero_si128();
    void add(int v) { sum = _mm_add_epi16(sum, _mm_load_si128(reinterpret_cast<const __m128i*>(rows[v]))); }
    void write(std::int32_t h[8]) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_srai_epi32(_mm_unpacklo_epi16(sum, sum), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_srai_epi32(_mm_unpackhi_epi16(sum, sum), 16));
    }
};

// The sector sums of the ring points around the centre pointed to by v into
// h, and the number of points. Near the frame the entries the walk does not
// present (clear in `presented`) read nothing.
template <bool kNearFrame, class Lanes>
int sectorSums(Lanes lanes, const RingOffsets& ring, const std::uint64_t* presented, const std::uint8_t* v,
               std::int32_t h[8]) {
    int points = 0;
    const auto add = [&](int k) {
        if (kNearFrame && (presented[k >> 6] >> (k & 63) & 1) == 0) return;
        lanes.add(v[ring.offset[k]]);
        ++points;
    };
    for (int k = 0; k < ring.count; k += 2) {  // the point counts are even
        add(k);
        add(k + 1);
    }
    lanes.write(h);
    return points;
}

}  // namespace

void ringSectorAgreement(Codex& e, const RingOffsets& ring, const SectorAgreementTable& table, int x, int y,
                         std::uint8_t* direction, int centre) {
    const std::ptrdiff_t i = std::ptrdiff_t(y) * e.level[ring.level].width + x;
    place(e, direction + i, nullptr, nullptr, x, y);
    e.voteCentre = centre;
    e.clearVotes();
    if (centre < 0 || centre > 255) {
        e.walkRingWith<0>(ring.level, ring.size, 1, [](Codex& en, int, int) { vote::sectorAgreement(en); });
        return;
    }
    const std::int32_t(*rows)[8] = table.weight + 255 - centre;  // rows[v]
    std::int32_t h[8] = {};
    int points = 0;
    const auto add = [&](int v) {
        for (int s = 0; s < 8; ++s) h[s] += rows[v][s];
        ++points;
    };
    const std::int16_t(*narrowRows)[8] = table.narrow + 255 - centre;
    const bool narrow = table.sumsFitNarrow(ring.count);
    if (ring.keepsOffFrame(x, y)) {
        points = narrow ? sectorSums<false>(NarrowSectorLanes{narrowRows}, ring, nullptr, direction + i, h)
                        : sectorSums<false>(WideSectorLanes{rows}, ring, nullptr, direction + i, h);
        ring.moveWalkerToEnd<0>(e, 1);
    } else if (ring.holds(x, y)) {
        const std::uint64_t* presented = ring.presented(x, y);
        points = narrow ? sectorSums<true>(NarrowSectorLanes{narrowRows}, ring, presented, direction + i, h)
                        : sectorSums<true>(WideSectorLanes{rows}, ring, presented, direction + i, h);
        ring.moveWalkerToEnd<0>(e, 1);
    } else {
        // A centre off the level: the walk steps point by point.
        e.walkRingWith<0>(ring.level, ring.size, 1, [&add](Codex& en, int, int) { add(*en.P); });
    }
    for (int s = 0; s < 8; ++s) e.voteH[s] += h[s];
    e.votePoints += points;
}

void markAroundSingular(Codex& e, const RingOffsets& ring, std::uint8_t* type, int mark) {
    const Level& L = e.level[ring.level];
    // The ring's points row by row as runs of neighbouring columns: a run of
    // singular pixels x0..x1 marks, on each ring row, the columns from x0 plus
    // the run's first dx to x1 plus its last, the union of the rings of the
    // run's pixels.
    struct Run {
        int dy, first, last;
    };
    Run runs[kRingEntries];
    int runCount = 0;
    {
        struct Point {
            int dy, dx;
        } points[kRingEntries];
        for (int k = 0; k < ring.count; ++k) points[k] = {L.ring[k].dy, L.ring[k].dx};
        std::sort(points, points + ring.count,
                  [](const Point& a, const Point& b) { return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx; });
        for (int k = 0; k < ring.count; ++k) {
            Run* last = runCount > 0 ? &runs[runCount - 1] : nullptr;
            if (last && last->dy == points[k].dy && last->last + 1 >= points[k].dx)
                last->last = points[k].dx;
            else
                runs[runCount++] = {points[k].dy, points[k].dx, points[k].dx};
        }
    }
    const std::uint8_t m = static_cast<std::uint8_t>(mark);
    // Where the walk would be left: the last singular pixel's ring, when it
    // was marked by rows.
    int lastX = -1, lastY = -1;
    for (int y = 0; y < L.height; ++y) {
        std::uint8_t* const row = type + std::ptrdiff_t(y) * L.width;
        for (int x = 0; x < L.width; ++x) {
            if (skipUnmarked(row, x, L.width) || !isSingular(row[x])) continue;
            int x1 = x;
            while (x1 + 1 < L.width && isSingular(row[x1 + 1])) ++x1;
            if (ring.keepsOffFrame(x, y) && ring.keepsOffFrame(x1, y)) {
                for (int r = 0; r < runCount; ++r) {
                    std::uint8_t* const at = row + std::ptrdiff_t(runs[r].dy) * L.width;
                    for (int c = x + runs[r].first; c <= x1 + runs[r].last; ++c)
                        if (at[c] == 0) at[c] = m;
                }
                lastX = x1;
                lastY = y;
            } else {
                // Near the frame each pixel's own walk decides which points count.
                for (int c = x; c <= x1; ++c) {
                    place(e, row + c, nullptr, nullptr, c, y);
                    e.walkRingWith<0>(ring.level, ring.size, 1, [m](Codex& en, int, int) {
                        if (*en.P == 0) *en.P = m;
                    });
                }
                lastX = -1;
            }
            x = x1;
        }
    }
    if (lastX >= 0) {
        place(e, type + std::ptrdiff_t(lastY) * L.width + lastX, nullptr, nullptr, lastX, lastY);
        ring.moveWalkerToEnd<0>(e, 1);
    }
}

int collectSingularCandidates(Codex& e, int finest, int* reference) {
    finest = clampInt(finest, 0, 3);
    if (e.planeExists(spplane::kVectorMagnitude, 3) < 0) e.buildOrientationPyramid(1);
    e.setLifetimeTag(8);
    e.releasePlanesFrom(8);
    e.singularCount = 0;
    int candidates = 0;
    // Whole records are cleared (not only kind, strength and quality), so a
    // candidate number that no mark carries can never bring back a position
    // of an earlier image.
    std::memset(e.singularPoints, 0, sizeof e.singularPoints);

    // The chain makes planes 115 and 128 on the block level only; the core
    // reads them on the finest level, so they are carried down first.
    if (!replicateToFiner(e, spplane::kAgreementStrength, 3, finest) ||
        !replicateToFiner(e, plane::kBlockFlags, 3, finest))
        throw -3;

    e.Fill(0);
    static const CurvePoint kWeights[4] = {{0, 0}, {20, 13}, {45, 45}, {90, 8}};
    e.AngleWeightsThrough(kWeights, 4);
    e.SmoothAngleWeights(1);
    for (auto& w : e.angleWeights) w *= 2;

    CorePlanes c{};
    const Level& L = e.level[finest];
    c.width = L.width;
    c.height = L.height;
    c.orientation = written(e, spplane::kPyramidOrientation, finest);
    c.weight = written(e, spplane::kVectorMagnitude, finest);
    c.type = written(e, plane::kSingularMark, finest);
    c.polarity = written(e, plane::kDeviationSide, finest);
    c.number = written(e, spplane::kSingularNumber, finest);
    c.direction = written(e, plane::kSingularDirection, finest);
    c.agreement = written(e, spplane::kAgreementStrength, finest);
    c.flags = written(e, plane::kBlockFlags, finest);
    c.score = e.getOrCreatePlane(plane::kScratchFirst, finest);
    if (!c.score) throw -1;
    e.setWindowToLevel(finest);

    // Visit 1: strength 4 everywhere; pixels around a singular pixel are marked
    // (a mark that is not singular, so the visit finds the same singular pixels).
    const RingOffsets ring(e, finest, kCoreRing);
    std::memset(c.score, 4, static_cast<std::size_t>(L.size));
    markAroundSingular(e, ring, c.type, kNearMark);
    // Visit 2: polarity of every marked pixel from the two sides of the ring.
    for (int y = 0; y < c.height; ++y)
        forEachMarked(c, y, [&](int x, std::ptrdiff_t i) {
            const int centre = c.orientation[i];
            ringTwoSides(e, ring, x, y, c.orientation, c.weight, centre);
            const int F = (e.sideX[0] || e.sideY[0]) ? vectorAngle(e.sideX[0], e.sideY[0]) / 2 : centre;
            const int B = (e.sideX[1] || e.sideY[1]) ? vectorAngle(e.sideX[1], e.sideY[1]) / 2 : centre;
            c.polarity[i] = static_cast<std::uint8_t>(sidePerpendicular(F, B, centre));
        });
    // Visit 3: agreement of the polarity around singular pixels.
    const SectorAgreementTable agreementWeights(e);
    for (int y = 0; y < c.height; ++y)
        forEachMarked(c, y, [&](int x, std::ptrdiff_t i) {
            if (!isSingular(c.type[i])) return;
            ringSectorAgreement(e, ring, agreementWeights, x, y, c.polarity, c.polarity[i]);
            if (e.votePoints == 0) return;
            int least = e.voteH[0];
            for (int k = 1; k < 8; ++k) least = e.voteH[k] < least ? e.voteH[k] : least;
            c.score[i] = static_cast<std::uint8_t>(clampInt(c.score[i] + least / e.votePoints, 0, 255));
        });
    // Visit 4: the best-scoring pixel of each numbered singular block.
    for (int y = 0; y < c.height; ++y)
        forEachMarked(c, y, [&](int x, std::ptrdiff_t i) {
            if (!isSingular(c.type[i])) return;
            const int b = c.number[i];
            if (b >= kSingularCandidates || c.score[i] < e.singularPoints[b].quality) return;
            EngineRecord& r = e.singularPoints[b];
            r.x = toFinerLevel(x, 0, finest);
            r.y = toFinerLevel(y, 0, finest);
            r.quality = c.score[i];
            r.kind = c.type[i];
            r.direction = c.direction[i];
            if (candidates < b + 1) candidates = b + 1;
        });

    // Contrast reference: the top 16 percent of the interior blocks' agreement.
    const std::uint8_t* agreement3 = written(e, spplane::kAgreementStrength, 3);
    e.Fill(0);
    const Level& B = e.level[3];
    for (int y = 1; y < B.height - 1; ++y)
        for (int x = 1; x < B.width - 1; ++x) ++e.curve[agreement3[std::ptrdiff_t(y) * B.width + x]];
    const int R = e.TopPercentBin(16);

    if (reference) *reference = R;
    return mergeCandidates(e.singularPoints, candidates);
}

void Codex::singularPointCore(int finest) {
    finest = clampInt(finest, 0, 3);
    int R = 0;
    const int candidates = collectSingularCandidates(*this, finest, &R);
    const Level& L = level[finest];
    CorePlanes c{};
    c.width = L.width;
    c.height = L.height;
    c.agreement = written(*this, spplane::kAgreementStrength, finest);
    std::uint8_t* const flags3 = written(*this, plane::kBlockFlags, 3);
    const Level& B = level[3];

    // Scoring: agreement on the finest ring, reliable-region support on the
    // block ring around each.
    for (int k = 0; k < candidates; ++k) {
        EngineRecord& r = singularPoints[k];
        const int x = clampInt(r.x * level[0].scale / L.scale, 0, L.width - 1);
        const int y = clampInt(r.y * level[0].scale / L.scale, 0, L.height - 1);
        const std::ptrdiff_t i = std::ptrdiff_t(y) * c.width + x;
        place(*this, c.agreement + i, nullptr, nullptr, x, y);
        c.points = c.sum = c.flagged = 0;
        walkRingWith<0>(finest, kCoreRing, 1, [&c](Codex& en, int, int) {
            ++c.points;
            c.sum += *en.P;
        });
        const int bx = clampInt(r.x * level[0].scale / B.scale, 0, B.width - 1);
        const int by = clampInt(r.y * level[0].scale / B.scale, 0, B.height - 1);
        place(*this, flags3 + std::ptrdiff_t(by) * B.width + bx, nullptr, nullptr, bx, by);
        const int ringPoints = walkRingWith<0>(3, kSupportRing, 1, [&c](Codex& en, int, int) {
            if (*en.P & (blockflag::kChainA | blockflag::kChainB)) ++c.flagged;
        });
        r.value = static_cast<std::uint8_t>(clampInt(R * c.flagged / ringPoints, 0, 255));
        r.quality = static_cast<std::uint8_t>(c.points ? clampInt(c.sum / c.points, 0, 255) : 0);
    }
    singularCount = selectCandidates(singularPoints, candidates, R);

    if (writeSwitch) {
        addReferencePoint(singularPoints, singularCount, R * 63 / 255);
        const int cls = classifyPattern(singularPoints, singularCount);
        patternClass = static_cast<std::uint16_t>(cls);
        patternFlags = patternFlagsOf(cls);
    }

    static const int kReleased[12] = {240, 113, 114, 115, 34, 33, 37, 129, 144, 48, 160, 152};
    for (int lv = 3; lv >= finest; --lv)
        for (int key : kReleased) releasePlane(key, lv);
    // The block flags were carried down for the core alone: the chain keeps
    // them on the block level only, so no later stage finds a stale copy.
    for (int lv = 2; lv >= finest; --lv) releasePlane(plane::kBlockFlags, lv);
}

}  // namespace dy6t
