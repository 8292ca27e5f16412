// Orientation vector pyramid: how well the pixel gradients of each block
// agree with the orientation given to it, as a doubled-angle vector per
// block, carried down to the finer levels with binomial smoothing.
#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "fingerengine/extraction/ByteCounts.h"
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/OrientationRefinement.h"
#include "fingerengine/extraction/stages/PyramidTables.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

// The low bytes of eight 16-bit lanes to `low`, the high bytes to `high`.
void storeSplit(__m128i lanes, std::uint8_t* low, std::uint8_t* high) {
    const __m128i split = _mm_packus_epi16(_mm_and_si128(lanes, _mm_set1_epi16(0xFF)), _mm_srli_epi16(lanes, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(low), split);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(high), _mm_unpackhi_epi64(split, split));
}

// The eight entries of `table` at the 16-bit lanes of `index`, as lanes.
[[gnu::always_inline]] inline __m128i gatherEight(const std::uint16_t* table, __m128i index) {
    __m128i lanes = _mm_cvtsi32_si128(table[_mm_extract_epi16(index, 0)]);
    lanes = _mm_insert_epi16(lanes, table[_mm_extract_epi16(index, 1)], 1);
    lanes = _mm_insert_epi16(lanes, table[_mm_extract_epi16(index, 2)], 2);
    lanes = _mm_insert_epi16(lanes, table[_mm_extract_epi16(index, 3)], 3);
    lanes = _mm_insert_epi16(lanes, table[_mm_extract_epi16(index, 4)], 4);
    lanes = _mm_insert_epi16(lanes, table[_mm_extract_epi16(index, 5)], 5);
    lanes = _mm_insert_epi16(lanes, table[_mm_extract_epi16(index, 6)], 6);
    return _mm_insert_epi16(lanes, table[_mm_extract_epi16(index, 7)], 7);
}

// The level vector table's entries (orientation low, magnitude high) of the
// eight pixels whose biased components are the low eight bytes of bx and by.
__m128i levelVectorLanes(__m128i bx, __m128i by) {
    // bx * 256 + by in each 16-bit lane: the table's rows laid end to end.
    return gatherEight(&kLevelVectors.entry[0][0], _mm_unpacklo_epi8(by, bx));
}

constexpr int kVectorX = plane::kScratchFirst;          // 240
constexpr int kVectorY = plane::kScratchFirst + 1;      // 241

struct PyramidState {
    const std::uint8_t* magnitude;  // 273 at level 0
    const std::uint8_t* angle;      // 272 at level 0
    // Level-3 inputs and outputs.
    const std::uint8_t* type;       // 129
    const std::uint8_t* direction;  // 37
    const std::uint8_t* best;       // 32
    const std::uint8_t* fitted;     // 33
    const std::uint8_t* strength;   // 114
    std::uint8_t* agreement;        // 115
    std::uint8_t* vx;               // 240 at level 3
    std::uint8_t* vy;               // 241 at level 3
    int topLevel;                   // L
    // Gradient weight per magnitude byte: the gain of the top level times the
    // weight curve at the magnitude scaled to the top level, formed once.
    int weight[256];
    // The least magnitude byte of a weight other than 0 (256 for none): a
    // row of a cell whose bytes all lie below it adds nothing.
    int weightedFrom;
    // Whether every weight lies in 0..255, so that the cells are added up
    // from the table of terms.
    bool tabled;
};

int agreementConstant(int type) {
    switch (type) {
    case kCore: return 75;
    case kDelta: return 80;
    default: return 85;
    }
}

// The pixel gradients of block (bx, by), whose cell of level-0 pixels starts
// at (cellX, cellY), against the direction the block's marks expect; the
// pixels of the level-0 frame take no part.
GradientAgreement blockGradients(const Codex& e, const PyramidState& p, int bx, int by, int cellX, int cellY) {
    const std::ptrdiff_t b = static_cast<std::ptrdiff_t>(by) * e.level[3].width + bx;
    const int type = p.type[b];
    const int expected = normaliseAngle((type == kWhorl || type == kCore) ? 2 * p.direction[b]
                                        : type == kDelta                  ? p.best[b] + 90
                                                                          : p.fitted[b] + 90);
    const Level& L0 = e.level[0];
    const int f = e.level[3].scale / L0.scale;
    const int x0 = cellX > 1 ? cellX : 1, x1 = cellX + f < L0.width - 1 ? cellX + f : L0.width - 1;
    const int y0 = cellY > 1 ? cellY : 1, y1 = cellY + f < L0.height - 1 ? cellY + f : L0.height - 1;
    const CellWeights weights{p.weight, p.weightedFrom, p.tabled};
    return cellAgreement(p.angle, p.magnitude, L0.width, L0.size, weights, x0, y0, x1, y1, expected);
}

void finishBlockVector(const Codex& e, const PyramidState& p, int bx, int by, const GradientAgreement& g) {
    const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(by) * e.level[3].width + bx;
    const int type = p.type[i];
    const int t = (type == kWhorl || type == kCore) ? 2 * p.direction[i] + 90
                  : type == kDelta                  ? p.best[i]
                                                    : p.fitted[i];
    const int K = agreementConstant(type);
    const std::int64_t total = g.along + g.across == 0 ? 1 : g.along + g.across;
    const int r = static_cast<int>(g.across * K / total);
    const int q = scaleSignedCos2(r, g.largest[3]) + 7;
    p.vx[i] = static_cast<std::uint8_t>(clampInt(scaledCos(2 * t, q) / 2 + 127, 0, 255));
    p.vy[i] = static_cast<std::uint8_t>(clampInt(scaledSin(2 * t, q) / 2 + 127, 0, 255));
    const int s = scaleSignedCos2(r, p.strength[i]);
    p.agreement[i] = static_cast<std::uint8_t>(clampInt(s, 0, 255));
}


// The vectors of a level from its vector planes, row by row: border pixels
// keep half their own vector, so orientations stay defined; interior pixels
// take the 3 x 3 binomial average (1 2 1 across, 1 2 1 down), summed as
// column sums across the row. For each row y: begin(y), then out(x, bx, by)
// with each vector's components biased by 127 (0..255), or eight(x, bx, by)
// with the components of the eight pixels from x as the low eight bytes of
// two vectors, then end(y).
template <class Begin, class Out, class Eight, class End>
void forEachLevelVector(const Level& L, const std::uint8_t* vx, const std::uint8_t* vy, Begin begin, Out out,
                        Eight eight, End end) {
    const int w = L.width, h = L.height;
    const auto halved = [vx, vy, &out](int x, std::ptrdiff_t j) {
        out(x, (vx[j] - 127) / 2 + 127, (vy[j] - 127) / 2 + 127);
    };
    for (int y = 0; y < h; ++y) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * w;
        begin(y);
        if (y == 0 || y == h - 1) {
            for (int x = 0; x < w; ++x) halved(x, at + x);
            end(y);
            continue;
        }
        halved(0, at);
        const std::uint8_t *xa = vx + at - w, *xb = vx + at, *xc = vx + at + w;
        const std::uint8_t *ya = vy + at - w, *yb = vy + at, *yc = vy + at + w;
        int start = 1;
        // Eight pixels to a step while the columns read (up to x + 8) lie in the row.
        for (; start + 9 <= w; start += 8) {
            eight(start, binomialEight(xa, xb, xc, start), binomialEight(ya, yb, yc, start));
        }
        if (start < w - 1) {
            const int s = start - 1;
            int x0 = xa[s] + 2 * xb[s] + xc[s], x1 = xa[s + 1] + 2 * xb[s + 1] + xc[s + 1];
            int y0 = ya[s] + 2 * yb[s] + yc[s], y1 = ya[s + 1] + 2 * yb[s + 1] + yc[s + 1];
            for (int x = start; x < w - 1; ++x) {
                const int x2 = xa[x + 1] + 2 * xb[x + 1] + xc[x + 1];
                const int y2 = ya[x + 1] + 2 * yb[x + 1] + yc[x + 1];
                out(x, (x0 + 2 * x1 + x2 + 8) >> 4, (y0 + 2 * y1 + y2 + 8) >> 4);
                x0 = x1;
                x1 = x2;
                y0 = y1;
                y1 = y2;
            }
        }
        if (w > 1) halved(w - 1, at + w - 1);
        end(y);
    }
}

// The orientation and magnitude planes of a level from its vector planes.
// With `fineX` and `fineY` (the vector planes of the next finer level), every
// pixel of that level also takes the vector of its parent (x >> 1, y >> 1):
// each component goes to its two pixels of the first fine row (clipped to
// the level), which is then copied to the second.
template <bool kFine>
void levelVectors(const Level& C, const Level* F, const std::uint8_t* vx, const std::uint8_t* vy,
                  std::uint8_t* orientation, std::uint8_t* magnitude, std::uint8_t* fineX, std::uint8_t* fineY) {
    const int fineWidth = kFine ? (F->width < 2 * C.width ? F->width : 2 * C.width) : 0;
    std::uint8_t *rowOrientation = nullptr, *rowMagnitude = nullptr, *rowX = nullptr, *rowY = nullptr;
    bool fine = false;
    forEachLevelVector(
        C, vx, vy,
        [&](int y) {
            rowOrientation = orientation + static_cast<std::ptrdiff_t>(y) * C.width;
            rowMagnitude = magnitude + static_cast<std::ptrdiff_t>(y) * C.width;
            fine = kFine && 2 * y < F->height;
            if (fine) {
                rowX = fineX + static_cast<std::ptrdiff_t>(2 * y) * F->width;
                rowY = fineY + static_cast<std::ptrdiff_t>(2 * y) * F->width;
            }
        },
        [&](int x, int bx, int by) {
            const int v = kLevelVectors.entry[bx][by];
            rowOrientation[x] = static_cast<std::uint8_t>(v & 0xFF);
            rowMagnitude[x] = static_cast<std::uint8_t>(v >> 8);
            if (kFine && fine) {
                for (int f = 2 * x; f < 2 * x + 2 && f < fineWidth; ++f) {
                    rowX[f] = static_cast<std::uint8_t>(bx);
                    rowY[f] = static_cast<std::uint8_t>(by);
                }
            }
        },
        [&](int x, __m128i bx, __m128i by) {
            storeSplit(levelVectorLanes(bx, by), rowOrientation + x, rowMagnitude + x);
            if (kFine && fine) {
                const __m128i pairsX = _mm_unpacklo_epi8(bx, bx), pairsY = _mm_unpacklo_epi8(by, by);
                if (2 * x + 16 <= fineWidth) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(rowX + 2 * x), pairsX);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(rowY + 2 * x), pairsY);
                } else {
                    alignas(16) std::uint8_t px[16], py[16];
                    _mm_store_si128(reinterpret_cast<__m128i*>(px), pairsX);
                    _mm_store_si128(reinterpret_cast<__m128i*>(py), pairsY);
                    for (int f = 2 * x; f < 2 * x + 16 && f < fineWidth; ++f) {
                        rowX[f] = px[f - 2 * x];
                        rowY[f] = py[f - 2 * x];
                    }
                }
            }
        },
        [&](int y) {
            if (!kFine || !fine) return;
            if (2 * y + 1 < F->height) {
                std::memcpy(rowX + F->width, rowX, static_cast<std::size_t>(fineWidth));
                std::memcpy(rowY + F->width, rowY, static_cast<std::size_t>(fineWidth));
            }
        });
}

// Level A into level A - 1. The orientation and magnitude planes of level
// A - 1 are made here but written when that level's own vectors are formed.
// Every plane of level A - 1 is written whole: each pixel of a level has its
// vector formed, and each fine pixel takes its parent's (the coarse level is
// half the fine one, rounded up).
void propagateBlockVector(Codex& e, int A) {
    const std::uint8_t* vx = e.planeIfExists(kVectorX, A);
    const std::uint8_t* vy = e.planeIfExists(kVectorY, A);
    std::uint8_t* orientation = outputPlane(e, spplane::kPyramidOrientation, A);
    std::uint8_t* magnitude = outputPlane(e, spplane::kVectorMagnitude, A);
    wholeOutputPlane(e, spplane::kPyramidOrientation, A - 1);
    wholeOutputPlane(e, spplane::kVectorMagnitude, A - 1);
    std::uint8_t* fineX = wholeOutputPlane(e, kVectorX, A - 1);
    std::uint8_t* fineY = wholeOutputPlane(e, kVectorY, A - 1);
    levelVectors<true>(e.level[A], &e.level[A - 1], vx, vy, orientation, magnitude, fineX, fineY);
}

}  // namespace

GradientAgreement cellAgreement(const std::uint8_t* angle, const std::uint8_t* magnitude, int stride,
                                std::ptrdiff_t size, const CellWeights& weights, int x0, int y0, int x1, int y1,
                                int expected) {
    GradientAgreement g;
    if (weights.weightedFrom > 255) return g;
    if (weights.tabled) {
        // The rows at either end that add nothing are left out.
        int top, bottom;
        weightedEndRows(magnitude, stride, size, weights.weightedFrom, x0, y0, x1, y1, top, bottom);
        if (top < bottom) addBlockAgreement(g, angle, magnitude, weights.weight, stride, x0, top, x1, bottom, expected);
        return g;
    }
    // Rows of up to eight pixels are tested at once where the eight bytes
    // read lie in the plane.
    const int n = x1 - x0;
    const bool rowTest = weights.weightedFrom > 0 && n > 0 && n <= 8;
    const auto unweighted = [&](int y) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * stride + x0;
        return rowTest && at + 8 <= size && allBelow(magnitude + at, n, weights.weightedFrom);
    };
    for (int y = y0; y < y1; ++y) {
        if (unweighted(y)) continue;
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = x0; x < x1; ++x) {
            // A weight of 0 adds nothing (the weak gradients of the background).
            const int w = weights.weight[magnitude[row + x]];
            if (w == 0) continue;
            // orientationDistance(2 angle, expected): 2 angle is 0..510, one turn at most.
            addAgreement(g, doubledAngleDistance(angle[row + x], expected), w);
        }
    }
    return g;
}

QuarterMagnitudeSteps::QuarterMagnitudeSteps() : run{} {
    const auto byte = [](std::int64_t n) { return (roundedSqrt(n) >> 2) & 0xFF; };
    for (std::int64_t r = kRoundedSqrtTableSize >> kShift; r < (kLimit >> kShift); ++r) {
        const std::int64_t first = r << kShift;
        std::int64_t lo = first > kRoundedSqrtTableSize ? first : kRoundedSqrtTableSize, hi = first + 1023;
        // Where a term n / K of the blend (K a product of its divisors 2..6)
        // leaves the root table, the root drops back: such runs take the root.
        bool drops = false;
        for (std::int64_t K = 2; K * kRoundedSqrtTableSize < kLimit && !drops; ++K)
            drops = K * kRoundedSqrtTableSize >= first && K * kRoundedSqrtTableSize <= hi;
        if (drops) {
            run[r] = kExact;
            continue;
        }
        const int before = byte(lo), after = byte(hi);
        std::int64_t change = first + 1024;
        if (before != after) {
            // The first n of the run past lo whose byte differs.
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (byte(mid) == before ? lo : hi) = mid;
            }
            change = hi;
        }
        run[r] = static_cast<std::uint32_t>((change - first) | before << 11 | after << 19);
    }
}
const QuarterMagnitudeSteps kQuarterMagnitudeSteps;

MagnitudeSteps::MagnitudeSteps() : step{} {
    constexpr int kRun = 1 << kFineShift;
    for (int k = 0; k < kCoarseFirst; ++k) {
        const std::int64_t first = std::int64_t{k} * kRun;
        const int before = quarterMagnitude(first);
        int after = before, change = kRun;
        bool single = true;
        for (int j = 1; j < kRun && single; ++j) {
            const int b = quarterMagnitude(first + j);
            if (change == kRun && b != before) {
                change = j;
                after = b;
            }
            single = b == (j < change ? before : after);
        }
        step[k] = single ? static_cast<std::uint32_t>(change | before << 11 | after << 19) : QuarterMagnitudeSteps::kExact;
    }
    // The runs of 1024 from 2^16 on are the steps' own.
    for (int r = 0; r < (QuarterMagnitudeSteps::kLimit >> QuarterMagnitudeSteps::kShift); ++r)
        step[kCoarseFirst + r] = kQuarterMagnitudeSteps.run[r];
}
const MagnitudeSteps kMagnitudeSteps;

LevelVectorTable::LevelVectorTable() {
    for (int x = -127; x <= 128; ++x)
        for (int y = -127; y <= 128; ++y) {
            const int orientation = gradientAngle(x, y) / 2;
            const int magnitude = clampInt(roundedSqrt(std::int64_t(x) * x + std::int64_t(y) * y), 0, 255);
            entry[x + 127][y + 127] = static_cast<std::uint16_t>(orientation | magnitude << 8);
        }
}
const LevelVectorTable kLevelVectors;

HalfAngleTable::HalfAngleTable() : angle{} {
    // gradientAngle's quadrant rule: base + sign t for the table angle t.
    static constexpr int kBase[2][4] = {{0, 360, 180, 180}, {90, 270, 90, 270}};
    static constexpr int kSign[2][4] = {{1, -1, -1, 1}, {-1, 1, 1, -1}};
    for (int steep = 0; steep < 2; ++steep)
        for (int q = 0; q < 4; ++q)
            for (int i = 1; i < 130; ++i)
                angle[(4 * steep + q) * 256 + i + 1] =
                    static_cast<std::uint8_t>((kBase[steep][q] + kSign[steep][q] * kVectorAngleTable[i]) / 2);
    // A zero component: along x (0 or 180 degrees) or along y (90 or 270);
    // the zero vector is at 0.
    angle[0 * 256 + 1] = 0;
    angle[2 * 256 + 1] = 90;
    angle[4 * 256 + 1] = 45;
    angle[5 * 256 + 1] = 135;
    angle[0] = 0;
}
const HalfAngleTable kHalfAngles;

DoubledAngleDistances::DoubledAngleDistances() {
    for (int i = 0; i < 2 * 255 + 360; ++i) {
        const int r = ((i - 359) % 180 + 180) % 180;
        distance[i] = static_cast<std::uint8_t>(r <= 90 ? r : 180 - r);
    }
}
const DoubledAngleDistances kDoubledAngleDistances;

ShortGradientTable::ShortGradientTable() {
    for (int hx = -64; hx < 64; ++hx)
        for (int vy = -64; vy < 64; ++vy)
            entry[(hx + 64) * 128 + vy + 64] =
                static_cast<std::uint16_t>(halfGradientAngle(-hx, vy) | quarterMagnitude(hx * hx + vy * vy) << 8);
}
const ShortGradientTable kShortGradients;

namespace {

// gradientBytes of eight pixels whose components all lie within +-1023, as
// the 16-bit lanes of `bytes`, from their larger and smaller component sizes,
// the octant rows of the half-angle table (plus 1 where the smaller is not
// 0) and the squared lengths (two vectors of four), every lane by the rule,
// except the magnitude byte of a lane whose square lies in a run the steps
// leave to the root: those lanes are returned (bit j for lane j).
int ruleBytesEight(__m128i big, __m128i small, __m128i row, __m128i squaredLow, __m128i squaredHigh,
                    __m128i& bytes) {
    const __m128i zero = _mm_setzero_si128();
    // The quotient index (big + 128 small) r >> 28, r the reciprocal of
    // big, as 64-bit products of the even lanes and of the odd lanes.
    alignas(16) std::uint16_t bigs[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(bigs), big);
    const std::uint32_t* const reciprocal = kGradientAngleTables.reciprocal;
    const auto quotients = [&](__m128i numerator, const std::uint16_t* b) {
        const __m128i r = _mm_setr_epi32(static_cast<int>(reciprocal[b[0]]), static_cast<int>(reciprocal[b[1]]),
                                         static_cast<int>(reciprocal[b[2]]), static_cast<int>(reciprocal[b[3]]));
        const __m128i even = _mm_srli_epi64(_mm_mul_epu32(numerator, r), 28);
        const __m128i odd = _mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(numerator, 32), _mm_srli_epi64(r, 32)), 28);
        return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
    };
    const auto numerator = [&](__m128i b, __m128i s) { return _mm_add_epi32(b, _mm_slli_epi32(s, 7)); };
    const __m128i index = _mm_packs_epi32(
        quotients(numerator(_mm_unpacklo_epi16(big, zero), _mm_unpacklo_epi16(small, zero)), bigs),
        quotients(numerator(_mm_unpackhi_epi16(big, zero), _mm_unpackhi_epi16(small, zero)), bigs + 4));
    alignas(16) std::uint16_t at[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi16(row, index));
    const std::uint8_t* const octants = kHalfAngles.angle;
    const __m128i angles = _mm_setr_epi16(octants[at[0]], octants[at[1]], octants[at[2]], octants[at[3]],
                                          octants[at[4]], octants[at[5]], octants[at[6]], octants[at[7]]);
    // quarterMagnitude of the squares (all below the steps' limit), each
    // from its run's step: runs of 32 below 2^16, of 1024 above.
    const std::uint32_t* const steps = kMagnitudeSteps.step;
    const auto magnitudes = [&](__m128i n, __m128i& exact) {
        const __m128i fine = _mm_cmpgt_epi32(_mm_set1_epi32(MagnitudeSteps::kFineLimit), n);
        const __m128i coarse = _mm_add_epi32(_mm_srli_epi32(n, QuarterMagnitudeSteps::kShift),
                                             _mm_set1_epi32(MagnitudeSteps::kCoarseFirst));
        const __m128i index =
            _mm_or_si128(_mm_and_si128(fine, _mm_srli_epi32(n, MagnitudeSteps::kFineShift)), _mm_andnot_si128(fine, coarse));
        const __m128i offset = _mm_and_si128(
            n, _mm_or_si128(_mm_and_si128(fine, _mm_set1_epi32((1 << MagnitudeSteps::kFineShift) - 1)),
                            _mm_andnot_si128(fine, _mm_set1_epi32((1 << QuarterMagnitudeSteps::kShift) - 1))));
        alignas(16) std::int32_t at[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
        const __m128i e = _mm_setr_epi32(static_cast<int>(steps[at[0]]), static_cast<int>(steps[at[1]]),
                                         static_cast<int>(steps[at[2]]), static_cast<int>(steps[at[3]]));
        exact = _mm_cmpeq_epi32(e, _mm_set1_epi32(static_cast<int>(QuarterMagnitudeSteps::kExact)));
        const __m128i beforeChange = _mm_cmpgt_epi32(_mm_and_si128(e, _mm_set1_epi32(0x7FF)), offset);
        return _mm_or_si128(_mm_and_si128(beforeChange, _mm_and_si128(_mm_srli_epi32(e, 11), _mm_set1_epi32(0xFF))),
                            _mm_andnot_si128(beforeChange, _mm_srli_epi32(e, 19)));
    };
    __m128i exactLow, exactHigh;
    const __m128i magnitude = _mm_packs_epi32(magnitudes(squaredLow, exactLow), magnitudes(squaredHigh, exactHigh));
    bytes = _mm_or_si128(angles, _mm_slli_epi16(magnitude, 8));
    const __m128i exact = _mm_packs_epi32(exactLow, exactHigh);
    return _mm_movemask_epi8(_mm_packs_epi16(exact, zero));
}

}  // namespace

void gradientBytesRow(const std::int16_t* hx, const std::int16_t* vy, int n, std::uint8_t* angle,
                      std::uint8_t* magnitude) {
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi16(64);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hx + x));
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vy + x));
        // Short pairs: both biased components within 0..127 (a component
        // that wraps past 32767 sets high bits too).
        const __m128i bh = _mm_add_epi16(h, bias), bv = _mm_add_epi16(v, bias);
        const int isShort =
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(bh, bv), _mm_set1_epi16(-128)), zero));
        const __m128i shortIndices = _mm_or_si128(_mm_slli_epi16(bh, 7), bv);
        if (isShort == 0xFFFF) {
            // Eight table entries into the lanes of one vector, whose low
            // bytes and high bytes are then stored as two runs of eight.
            storeSplit(gatherEight(kShortGradients.entry, shortIndices), angle + x, magnitude + x);
            continue;
        }
        // The angle of (-hx, vy): |components| (-32768 stays itself; a group
        // with it or any other component past 1023, which the operators never
        // give, takes the plain form throughout), the octant's table row and
        // whether the smaller component is not 0.
        const __m128i ax = _mm_max_epi16(h, _mm_sub_epi16(zero, h));
        const __m128i ay = _mm_max_epi16(v, _mm_sub_epi16(zero, v));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(_mm_or_si128(ax, ay), _mm_set1_epi16(-1024)), zero)) ==
            0xFFFF) {
            const __m128i big = _mm_max_epi16(ax, ay), small = _mm_min_epi16(ax, ay);
            const __m128i steep = _mm_cmpgt_epi16(ay, ax);
            const __m128i row = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(steep, _mm_set1_epi16(1024)),
                             _mm_and_si128(_mm_cmpgt_epi16(h, zero), _mm_set1_epi16(512))),
                _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi16(zero, v), _mm_set1_epi16(256)),
                             _mm_andnot_si128(_mm_cmpeq_epi16(small, zero), _mm_set1_epi16(1))));
            // hx^2 + vy^2 per pixel.
            const __m128i low = _mm_unpacklo_epi16(h, v), high = _mm_unpackhi_epi16(h, v);
            __m128i bytes;
            const int rootLanes =
                ruleBytesEight(big, small, row, _mm_madd_epi16(low, low), _mm_madd_epi16(high, high), bytes);
            storeSplit(bytes, angle + x, magnitude + x);
            // A square the steps leave to the root (a few in a hundred groups)
            // takes the root itself, in its own lane only.
            for (unsigned lanes = static_cast<unsigned>(rootLanes); lanes != 0; lanes &= lanes - 1) {
                const int j = x + __builtin_ctz(lanes);
                magnitude[j] = static_cast<std::uint8_t>(
                    quarterMagnitude(std::int64_t{hx[j]} * hx[j] + std::int64_t{vy[j]} * vy[j]));
            }
            continue;
        }
        alignas(16) std::uint16_t pixelBytes[8];
        for (int j = 0; j < 8; ++j) pixelBytes[j] = static_cast<std::uint16_t>(gradientBytes(hx[x + j], vy[x + j]));
        storeSplit(_mm_load_si128(reinterpret_cast<const __m128i*>(pixelBytes)), angle + x, magnitude + x);
    }
    for (; x < n; ++x) {
        const int bytes = gradientBytes(hx[x], vy[x]);
        angle[x] = static_cast<std::uint8_t>(bytes);
        magnitude[x] = static_cast<std::uint8_t>(bytes >> 8);
    }
}

void levelVectorBytesEight(const std::uint8_t* bx, const std::uint8_t* by, std::uint8_t* orientation,
                           std::uint8_t* magnitude) {
    storeSplit(levelVectorLanes(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bx)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(by))),
               orientation, magnitude);
}

int halfGradientAngleFar(int x, int y) { return gradientAngle(x, y) / 2; }

void pyramidStageBody(Codex& e, int finestLevel) {
    finestLevel = clampInt(finestLevel, 0, 3);
    const Level& L0 = e.level[0];
    const int w = L0.width, h = L0.height;
    e.Fill(0);
    // Angle and magnitude go straight into the planes the feature chain keeps;
    // every byte of both is written below (the frame, then the rows inside it).
    std::uint8_t* angle = wholeOutputPlane(e, plane::kSavedGradientAngle, 0);
    std::uint8_t* magnitude = wholeOutputPlane(e, plane::kSavedGradientMagnitude, 0);
    const std::int16_t* G0 = e.derivative[0];
    const std::int16_t* G2 = e.derivative[2];
    if (!G0 || !G2) throw -1;
    // The frame keeps angle and magnitude 0 and is not counted. Four counts
    // per bin, taken in turn along a row, so that a run of equal magnitudes
    // does not wait on its own count.
    for (std::uint8_t* plane : {angle, magnitude}) {
        std::memset(plane, 0, static_cast<std::size_t>(w));
        if (h > 1) std::memset(plane + static_cast<std::ptrdiff_t>(h - 1) * w, 0, static_cast<std::size_t>(w));
        for (int y = 1; y < h - 1; ++y) {
            plane[static_cast<std::ptrdiff_t>(y) * w] = 0;
            plane[static_cast<std::ptrdiff_t>(y) * w + w - 1] = 0;
        }
    }
    PartialCounts counts;
    for (int y = 1; y < h - 1; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * w;
        // Magnitudes of 1024 and more wrap around: they count as weak.
        gradientBytesRow(G0 + row + 1, G2 + row + 1, w - 2, angle + row + 1, magnitude + row + 1);
        counts.addBytes(magnitude + row + 1, static_cast<std::size_t>(w - 2));
    }
    for (int v = 0; v < 256; ++v) e.curve[v] += static_cast<std::int32_t>(counts.total(v));

    PyramidState p{};
    p.magnitude = magnitude;
    p.angle = angle;
    // One above the magnitude level of the top 3 percent; 256 is possible, so
    // the gain table is read clamped while the division keeps the value.
    p.topLevel = e.TopPercentBin(3) + 1;
    e.highMagnitudeLevel = p.topLevel;  // the feature chain weighs the saved gradients by it
    static const CurvePoint kWeight[3] = {{15, 0}, {64, 90}, {255, 255}};
    e.CurveThrough(kWeight, 3);
    e.SmoothCurve(7);
    e.LogGain(255);

    p.type = e.planeIfExists(plane::kSingularMark, 3);
    p.direction = e.planeIfExists(plane::kSingularDirection, 3);
    p.best = e.planeIfExists(plane::kBlockOrientation, 3);
    p.fitted = e.planeIfExists(spplane::kFittedOrientation, 3);
    p.strength = e.planeIfExists(spplane::kClippedStrength, 3);
    p.agreement = outputPlane(e, spplane::kAgreementStrength, 3);
    p.vx = outputPlane(e, kVectorX, 3);
    p.vy = outputPlane(e, kVectorY, 3);
    if (!p.type || !p.direction || !p.best || !p.fitted || !p.strength) throw -1;

    for (int m = 0; m < 256; ++m)
        p.weight[m] = asr32(e.gainAt(p.topLevel) * e.curve[clampInt(m * 256 / p.topLevel, 0, 255)], 8);
    p.weightedFrom = 0;
    while (p.weightedFrom < 256 && p.weight[p.weightedFrom] == 0) ++p.weightedFrom;
    p.tabled = true;
    for (int m = 0; m < 256; ++m) p.tabled = p.tabled && p.weight[m] >= 0 && p.weight[m] <= 255;

    // One call per block (cell mode 2), whose own loop adds up the cell's
    // pixels: the blocks, their cells and the visit state they leave are the
    // pixel visit's.
    e.visitCellsWith<0>(2, 0, 3, 0, cellPixels([&p](Codex& en) {
        finishBlockVector(en, p, en.x, en.y, blockGradients(en, p, en.x, en.y, en.fineX, en.fineY));
    }));

    for (int A = 3; A > finestLevel; --A) propagateBlockVector(e, A);

    const Level& F = e.level[finestLevel];
    const std::uint8_t* vx = e.planeIfExists(kVectorX, finestLevel);
    const std::uint8_t* vy = e.planeIfExists(kVectorY, finestLevel);
    std::uint8_t* orientation = outputPlane(e, spplane::kPyramidOrientation, finestLevel);
    std::uint8_t* mag = outputPlane(e, spplane::kVectorMagnitude, finestLevel);
    if (!vx || !vy) throw -1;
    levelVectors<false>(F, nullptr, vx, vy, orientation, mag, nullptr, nullptr);

    // The scratch planes 240..243 of every level are released, whoever made them.
    for (int level = 3; level >= 0; --level)
        for (int key = kVectorX; key <= plane::kScratchFirst + 3; ++key) e.releasePlane(key, level);
}

}  // namespace dy6t
