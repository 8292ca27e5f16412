// Orientation deviation and curvature side: how strongly the ridge flow bends
// around each block (the orientations of the neighbours ahead and behind
// against the block's own) and towards which side, with blocks whose
// neighbourhood fits no rotation of the block's bend normal rejected.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/BlockCells.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/OrientationDeviation.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

constexpr int kNormal = plane::kScratchFirst;         // 240: half the bend normal
constexpr int kDeviationCopy = plane::kScratchFirst + 1;  // 241
// Mean per ring point of the least of a block's eight agreement sums, above which the block's
// deviation is set to 0.
constexpr int kRejectAbove = 45;

// Points the engine's ring walker at pixel (x, y) of plane p, with one companion plane q0 and the
// other three cleared, and resets the vote arrays around centre so that a following walk starts
// from empty sums.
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

// Both pointers are moved to pixel (x, y) so that each ring step's offset reads a neighbour
// directly; each neighbour votes its direction with its weight into one of two sides, chosen by
// the vote row of the centre direction against the step's angle.
SideSums ringSideSums(const Level& L, const std::uint8_t* direction, const std::uint8_t* weight, int x, int y) {
    const vote::Tables& t = vote::tables();
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
    direction += i;
    weight += i;
    const int centre = direction[0];
    SideSums sums;
#if defined(__SSE2__)
    vote::SideLaneSums sides(t);
    forEachRingEntry(L, x, y, 0, 0, ringPointCount(0), [&](const RingStep& s, int) {
        sides.add(vote::voteRow(centre, s.angle), direction[s.offset], weight[s.offset]);
        return true;
    });
    // The SSE2 lanes are folded into the two sides' X and Y here, matching the two pairs the
    // scalar branch copies below.
    sides.write(sums.X, sums.Y);
#else
    vote::SideSums sides;
    forEachRingEntry(L, x, y, 0, 0, ringPointCount(0), [&](const RingStep& s, int) {
        sides.add(t, vote::voteRow(centre, s.angle), direction[s.offset], weight[s.offset]);
        return true;
    });
    for (int k = 0; k < 2; ++k) {
        sums.X[k] = sides.x[k];
        sums.Y[k] = sides.y[k];
    }
#endif
    return sums;
}

AgreementSums ringAgreementSums(const Level& L, const std::uint8_t* direction, const std::int32_t* angleWeights,
                                int x, int y) {
    const vote::Tables& t = vote::tables();
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
    direction += i;
    // For a ring point of direction d the base lands at wrapAngle(2 centre) + 510 - 2 d, and 2 d
    // is at most 510 for a byte, so the offset is never negative; the eight weights of a point sit
    // 45 entries apart from there.
    const std::uint8_t* const index = t.agreementIndex + wrapAngle(direction[0] * 2) + 510;
    AgreementSums sums;
    forEachRingEntry(L, x, y, 0, 0, ringPointCount(0), [&](const RingStep& s, int) {
        const std::uint8_t* const at = index - 2 * direction[s.offset];
        for (int k = 0; k < 8; ++k) sums.H[k] += angleWeights[at[45 * k]];
        ++sums.points;
        return true;
    });
    return sums;
}

// Precomputes, for every base b, the eight weights the per-point loop above would look up, so that
// each ring point costs one contiguous row of eight; the rows must be formed again whenever the
// angle weights change.
void formAgreementRows(const std::int32_t* angleWeights, AgreementRows& rows) {
    const std::uint8_t* const index = vote::tables().agreementIndex;
    for (int b = 0; b < AgreementRows::kRows; ++b)
        for (int k = 0; k < 8; ++k) rows.weights[b][k] = angleWeights[index[b + 45 * k]];
}

AgreementSums ringAgreementSums(const Level& L, const std::uint8_t* direction, const AgreementRows& rows, int x,
                                int y) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L.width + x;
    direction += i;
    const int base = wrapAngle(direction[0] * 2) + 510;
    AgreementSums sums;
#if defined(__SSE2__)
    // The rows are 16-byte aligned and eight ints long, so w and w + 4 both allow aligned loads;
    // AgreementSums carries no alignment, hence the unaligned stores.
    __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
    forEachRingEntry(L, x, y, 0, 0, ringPointCount(0), [&](const RingStep& s, int) {
        const std::int32_t* const w = rows.weights[base - 2 * direction[s.offset]];
        low = _mm_add_epi32(low, _mm_load_si128(reinterpret_cast<const __m128i*>(w)));
        high = _mm_add_epi32(high, _mm_load_si128(reinterpret_cast<const __m128i*>(w + 4)));
        ++sums.points;
        return true;
    });
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.H), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums.H + 4), high);
#else
    forEachRingEntry(L, x, y, 0, 0, ringPointCount(0), [&](const RingStep& s, int) {
        const std::int32_t* const w = rows.weights[base - 2 * direction[s.offset]];
        for (int k = 0; k < 8; ++k) sums.H[k] += w[k];
        ++sums.points;
        return true;
    });
#endif
    return sums;
}

// Even fine rows are formed from parent row y / 2; an odd row copies the even row just above it,
// which is always written first because row 0 is even.
void copyToChildren(const Level& coarse, const Level& fine, const std::uint8_t* from, std::uint8_t* to) {
    const int W = fine.width;
    for (int y = 0; y < fine.height; ++y) {
        std::uint8_t* const row = to + static_cast<std::ptrdiff_t>(y) * W;
        if (y % 2 == 1) {
            // Both rows of a parent row are the same.
            std::memcpy(row, row - W, static_cast<std::size_t>(W));
            continue;
        }
        copyParentRow(from + static_cast<std::ptrdiff_t>(y / 2) * coarse.width, W, row);
    }
}

void smoothInside(const Level& L, const std::uint8_t* from, std::uint8_t* to) {
    // The kernel is the product of two 1-2-1 kernels: each pixel takes the
    // 1-2-1 sum of three column sums, which slide along the row.
    const int W = L.width;
    for (int y = 1; y < L.height - 1; ++y) {
        const std::uint8_t* const above = from + static_cast<std::ptrdiff_t>(y - 1) * W;
        const std::uint8_t* const row = above + W;
        const std::uint8_t* const below = row + W;
        const auto column = [&](int x) { return above[x] + 2 * row[x] + below[x]; };
        std::uint8_t* const out = to + static_cast<std::ptrdiff_t>(y) * W;
        int x = 1;
#if defined(__SSE2__)
        // Eight pixels at a time in 16-bit lanes (a column sum is at most
        // 1020, a pixel's sum at most 4088).
        const __m128i zero = _mm_setzero_si128();
        const auto columns = [&](int at) {
            const auto load = [&](const std::uint8_t* p) {
                return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + at)), zero);
            };
            const __m128i middle = load(row);
            return _mm_add_epi16(_mm_add_epi16(load(above), load(below)), _mm_add_epi16(middle, middle));
        };
        // columns(x + 1) reads bytes x + 1 through x + 8, so x + 9 <= W keeps every load inside
        // the row; the eight outputs x..x + 7 stay inside the ring.
        for (; x + 9 <= W; x += 8) {
            const __m128i left = columns(x - 1), centre = columns(x), right = columns(x + 1);
            __m128i sum = _mm_add_epi16(_mm_add_epi16(left, right), _mm_add_epi16(centre, centre));
            // The kernel weights sum to 16, so adding 8 and shifting by 4 rounds to the nearest
            // value: a flat area of 100 gives (1600 + 8) >> 4 = 100.
            sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(8)), 4);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sum, sum));
        }
#endif
        // Nothing is left when the vector loop reached the last column or the row is too narrow to
        // have an inside.
        if (x >= W - 1) continue;
        // Scalar tail: the column sums slide left, so each pixel computes only one new column.
        int left = column(x - 1), centre = column(x);
        for (; x < W - 1; ++x) {
            const int right = column(x + 1);
            out[x] = static_cast<std::uint8_t>((left + 2 * centre + right + 8) >> 4);
            left = centre;
            centre = right;
        }
    }
}

void orientationDeviationStageBody(Codex& e, int finest) {
    finest = clampInt(finest, 1, 3);
    const Level& L3 = e.level[3];
    static const CurvePoint kAgreement[3] = {{0, 0}, {42, 42}, {90, 90}};
    // The agreement weights follow the curve through the three points, are smoothed, and then
    // doubled; the doubled weights are what the per-point mean is compared with kRejectAbove.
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
            const SideSums sums = ringSideSums(L3, orientation, strength, x, y);
            // A side with no votes (both sums 0) has no angle, so it takes the block's own
            // orientation, which adds 0 to the deviation.
            const int ahead = (sums.X[0] || sums.Y[0]) ? vote::sectorAngle(sums.X[0], sums.Y[0]) / 2 : o;
            const int behind = (sums.X[1] || sums.Y[1]) ? vote::sectorAngle(sums.X[1], sums.Y[1]) / 2 : o;
            normal[i] = static_cast<std::uint8_t>(sidePerpendicular(ahead, behind, o));
            deviation[i] = static_cast<std::uint8_t>(orientationDistance(o, behind) + orientationDistance(o, ahead));
        }

    // About 28 KB of rows, kept per thread instead of on the stack and filled again on each call.
    thread_local AgreementRows rows;
    formAgreementRows(e.angleWeights, rows);
    // This pass runs only after the first has finished, because each block's ring reads its
    // neighbours' bend normals.
    for (int y = 0; y < L3.height; ++y)
        for (int x = 0; x < L3.width; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
            const AgreementSums sums = ringAgreementSums(L3, normal, rows, x, y);
            int least = sums.H[0];
            for (int h = 1; h < 8; ++h) least = sums.H[h] < least ? sums.H[h] : least;
            // A ring with no points is skipped, which also avoids dividing by zero.
            if (sums.points > 0 && least / sums.points > kRejectAbove) deviation[i] = 0;
            int turn = normaliseAngle(2 * normal[i] - orientation[i]);
            // turn is brought into -180..180, so its sign gives the side: 200 becomes -160 and
            // gives side 0.
            if (turn > 180) turn -= 360;
            side[i] = turn >= 0 ? 1 : 0;
        }
    // The walk reads the last pixel, so it is skipped when the level is empty.
    if (L3.size > 0) {
        // The walker and the vote arrays are left as the engine's walk of
        // the last block leaves them.
        const int x = L3.width - 1, y = L3.height - 1;
        const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * L3.width + x;
        placeRing(e, normal + i, nullptr, x, y, normal[i]);
        e.walkRingWith<0>(3, 0, 1, [&votes](Codex& en, int, int) { vote::sectorAgreement(en, votes); });
    }

    for (int lv = 3; lv > finest; --lv) {
        const Level& L = e.level[lv];
        const Level& F = e.level[lv - 1];
        const std::uint8_t* coarseSide = inputPlane(e, plane::kDeviationSide, lv);
        const std::uint8_t* coarseDeviation = inputPlane(e, plane::kDeviation, lv);
        std::uint8_t* fineSide = outputPlane(e, plane::kDeviationSide, lv - 1);
        std::uint8_t* fineDeviation = outputPlane(e, plane::kDeviation, lv - 1);
        std::uint8_t* copy = outputPlane(e, kDeviationCopy, lv - 1);
        copyToChildren(L, F, coarseSide, fineSide);
        // The deviation goes through the scratch copy because smoothInside cannot work in place.
        copyToChildren(L, F, coarseDeviation, copy);
        // The fine plane first takes the whole copy, so the outermost ring, which smoothInside
        // does not write, keeps the parents' values.
        std::memcpy(fineDeviation, copy, static_cast<std::size_t>(F.size));
        smoothInside(F, copy, fineDeviation);
    }

    // The normal and copy scratch planes are released on every level from finest to 3.
    for (int lv = finest; lv <= 3; ++lv) {
        e.releasePlane(kNormal, lv);
        e.releasePlane(kDeviationCopy, lv);
    }
}

}  // namespace dy6t
