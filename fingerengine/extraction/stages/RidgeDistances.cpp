// Ridge-distance votes: the working image is smoothed along the ridges, its
// Sobel gradients are normalised by contrast, and at every level-1 pixel the
// gradients met across the ridges tell how strongly the pattern repeats at
// each distance 3..12; the ten vote planes are averaged up to levels 2 and 3.
#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeDistances.h"
#include "fingerengine/extraction/stages/RidgeRows.h"

namespace dy6t {

const ProfileCosines& profileCosines() {
    static const ProfileCosines tables = [] {
        ProfileCosines t{};
        const EngineTables& e = engineTables();
        for (int d = -179; d <= 179; ++d) {
            const int c = e.cos2[(d + 180) % 180];
            t.at[d + 179] = std::int64_t{256} * c - (c < 0 ? 1 : 0);
        }
        for (int d = 359; d < 359 + 180; ++d) t.at[d] = kNoPartnerCosine;
        return t;
    }();
    return tables;
}

const HalfAngleTables& halfAngleTables() {
    static const HalfAngleTables tables = [] {
        HalfAngleTables t{};
        for (int a = 1; a <= kSobelLimit; ++a)
            t.reciprocal[a] = ((std::uint64_t{1} << 32) + static_cast<std::uint64_t>(a) - 1) / static_cast<std::uint64_t>(a);
        // vectorAngle's turns: the angle is base + v or base - v.
        static const int kBase[8] = {0, 180, 360, 180, 90, 90, 270, 270};
        static const int kTurn[8] = {1, -1, -1, 1, -1, 1, 1, -1};
        for (int octant = 0; octant < 8; ++octant)
            for (int q = 0; q < 130; ++q)
                t.half[octant * 130 + q] =
                    static_cast<std::uint8_t>((kBase[octant] + kTurn[octant] * kVectorAngleTable[q]) / 2);
        const int axes[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (int k = 0; k < 4; ++k)
            t.half[HalfAngleTables::kAxes + k] = static_cast<std::uint8_t>(sobelHalfAngle(t, axes[k][0], axes[k][1]));
        return t;
    }();
    return tables;
}

// ---- gradients and tallies (the row helpers of RidgeDistances.h) ----

const SideBySideRoots& sideBySideRoots() {
    static const SideBySideRoots roots = [] {
        SideBySideRoots r{};
        const LargeRoots& t = largeRoots();
        int steps = 0;
        while (t.start[steps] < LargeRoots::kLimit) ++steps;
        // The last start, kLimit, twice more, so that three starts can be
        // read past any step.
        r.start.assign(t.start, t.start + steps + 1);
        r.start.insert(r.start.end(), 2, LargeRoots::kLimit);
        r.value = t.value;
        r.atBucket = t.atBucket;
        return r;
    }();
    return roots;
}

namespace {

// The Sobel gradients of row y at x0 .. x0 + 7 and their squared magnitudes.
// Components are at most 4 * 255 in size, so they and their sums fit in 16
// bits; the squares are summed in 32.
inline void sobelEight(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, int x0,
                       __m128i& dx, __m128i& dy, std::int32_t* squared) {
    const __m128i zero = _mm_setzero_si128();
    const auto at = [zero](const std::uint8_t* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    const __m128i nw = at(up + x0 - 1), n = at(up + x0), ne = at(up + x0 + 1);
    const __m128i west = at(row + x0 - 1), east = at(row + x0 + 1);
    const __m128i sw = at(down + x0 - 1), so = at(down + x0), se = at(down + x0 + 1);
    const __m128i twiceX = _mm_slli_epi16(_mm_sub_epi16(east, west), 1);
    const __m128i twiceY = _mm_slli_epi16(_mm_sub_epi16(so, n), 1);
    dx = _mm_sub_epi16(_mm_add_epi16(twiceX, _mm_add_epi16(ne, se)), _mm_add_epi16(nw, sw));
    dy = _mm_sub_epi16(_mm_add_epi16(twiceY, _mm_add_epi16(sw, se)), _mm_add_epi16(nw, ne));
    const __m128i low = _mm_unpacklo_epi16(dx, dy), high = _mm_unpackhi_epi16(dx, dy);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(squared), _mm_madd_epi16(low, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(squared + 4), _mm_madd_epi16(high, high));
}

// The rounded roots of eight squared magnitudes.
inline void rootsOfEight(const SideBySideRoots& roots, const std::int32_t* squared, std::int16_t* magnitude) {
    // The roots past the table's end, about one in four and in no pattern,
    // are taken by their mask rather than a branch per pixel.
    const __m128i last = _mm_set1_epi32(kRoundedSqrtTableSize - 1);
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(squared));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(squared + 4));
    const __m128i lowLarge = _mm_cmpgt_epi32(low, last), highLarge = _mm_cmpgt_epi32(high, last);
    unsigned large = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lowLarge, highLarge)));
    // The table's roots side by side; those past its end (at most 1443 in
    // size, so they fit) are replaced below.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(magnitude), _mm_packs_epi32(smallRoots(low), smallRoots(high)));
    for (large &= 0x5555u; large != 0; large &= large - 1) {
        const int i = __builtin_ctz(large) / 2;
        magnitude[i] = static_cast<std::int16_t>(roots.root(squared[i]));
    }
}

// The Sobel components at x of the row between up and down.
inline void sobelAt(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, int x, int& dx,
                    int& dy) {
    const int nw = up[x - 1], n = up[x], ne = up[x + 1];
    const int west = row[x - 1], east = row[x + 1];
    const int sw = down[x - 1], so = down[x], se = down[x + 1];
    dx = 2 * (east - west) + (ne + se) - (nw + sw);
    dy = 2 * (so - n) + (sw + se) - (nw + ne);
}

}  // namespace

void sobelRow(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, int width, std::int16_t* gx,
              std::int16_t* gy, std::int16_t* magnitude) {
    int x = 1;
    for (; x + 8 <= width - 1; x += 8) {
        alignas(16) std::int32_t squared[8];
        __m128i dx, dy;
        sobelEight(up, row, down, x, dx, dy, squared);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gx + x), dx);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(gy + x), dy);
        for (int i = 0; i < 8; ++i) magnitude[x + i] = static_cast<std::int16_t>(roundedSqrt(squared[i]));
    }
    for (; x < width - 1; ++x) {
        int dx, dy;
        sobelAt(up, row, down, x, dx, dy);
        gx[x] = static_cast<std::int16_t>(dx);
        gy[x] = static_cast<std::int16_t>(dy);
        magnitude[x] = static_cast<std::int16_t>(roundedSqrt(dx * dx + dy * dy));
    }
}

void sobelAngleRow(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, int width,
                   std::int16_t* magnitude, std::uint8_t* angle) {
    if (width < 1) return;
    const SideBySideRoots& roots = sideBySideRoots();
    const HalfAngleTables& halves = halfAngleTables();
    angle[0] = 0;
    int x = 1;
    for (; x + 8 <= width - 1; x += 8) {
        alignas(16) std::int32_t squared[8];
        __m128i dx, dy;
        sobelEight(up, row, down, x, dx, dy, squared);
        // Every pixel's angle, whatever its strength: a table read costs
        // less than a branch on the strength, which follows no pattern.
        alignas(16) std::int16_t place[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(place), halfAnglePlaces(dx, dy));
        for (int i = 0; i < 8; ++i) angle[x + i] = halves.half[place[i]];
        rootsOfEight(roots, squared, magnitude + x);
    }
    const HalfAngleTables& plain = halfAngleTables();
    for (; x < width - 1; ++x) {
        int dx, dy;
        sobelAt(up, row, down, x, dx, dy);
        angle[x] = static_cast<std::uint8_t>(sobelHalfAngle(plain, dx, dy));
        magnitude[x] = static_cast<std::int16_t>(roundedSqrt(dx * dx + dy * dy));
    }
    angle[width - 1] = 0;
}

void strengthRow(const std::uint8_t* byMagnitude, const std::int16_t* magnitude, int width, std::uint8_t* angle,
                 std::uint8_t* strength) {
    if (width < 1) return;
    strength[0] = 0;
    for (int x = 1; x < width - 1; ++x) strength[x] = byMagnitude[magnitude[x]];
    strength[width - 1] = 0;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strength + x));
        __m128i* const a = reinterpret_cast<__m128i*>(angle + x);
        _mm_storeu_si128(a, _mm_andnot_si128(_mm_cmpeq_epi8(s, _mm_setzero_si128()), _mm_loadu_si128(a)));
    }
    for (; x < width; ++x)
        if (!strength[x]) angle[x] = 0;
}

void normaliseRow(const HalfAngleTables& halves, const std::uint8_t* byMagnitude, const std::int16_t* gx,
                  const std::int16_t* gy, const std::int16_t* magnitude, int width, std::uint8_t* angle,
                  std::uint8_t* strength) {
    if (width < 1) return;
    strength[0] = 0;
    for (int x = 1; x < width - 1; ++x) strength[x] = byMagnitude[magnitude[x]];
    strength[width - 1] = 0;
    // About half the pixels have no strength, in no pattern, so a branch per
    // pixel on it is a coin toss; the angles are taken instead by a mask of
    // sixteen strengths at a time.
    std::memset(angle, 0, static_cast<std::size_t>(width));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strength + x));
        unsigned kept = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(s, _mm_setzero_si128()))) & 0xFFFFu;
        for (; kept != 0; kept &= kept - 1) {
            const int i = x + __builtin_ctz(kept);
            angle[i] = static_cast<std::uint8_t>(sobelHalfAngle(halves, gx[i], gy[i]));
        }
    }
    for (; x < width; ++x)
        if (strength[x]) angle[x] = static_cast<std::uint8_t>(sobelHalfAngle(halves, gx[x], gy[x]));
}

namespace {

// Sixteen tallies turned into sixteen rows of one class each. Four rounds of
// interleaving rows 2i and 2i + 1 rotate the bits of (pixel, class) by four
// places with each index's bits reversed, so the tallies are loaded in
// bit-reversed order and class k comes out in row reverse(k).
constexpr int reverseFourBits(int i) { return (i & 1) << 3 | (i & 2) << 1 | (i & 4) >> 1 | (i & 8) >> 3; }

// (The index lists unroll the rounds, so the rows stay in registers.)
template <std::size_t... I>
inline void interleaveRows(__m128i (&row)[16], std::index_sequence<I...>) {
    const __m128i low[8] = {_mm_unpacklo_epi8(row[2 * I], row[2 * I + 1])...};
    const __m128i high[8] = {_mm_unpackhi_epi8(row[2 * I], row[2 * I + 1])...};
    ((row[I] = low[I], row[I + 8] = high[I]), ...);
}

// (Indexed at compile time, so the rows stay in registers.)
template <std::size_t... K>
inline void storeClasses(const __m128i (&row)[16], std::uint8_t* const* votes, std::ptrdiff_t p,
                         std::index_sequence<K...>) {
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(votes[K] + p), row[reverseFourBits(K)]), ...);
}

// Byte is std::uint8_t where the tallies read are cleared, else const.
template <class Byte, std::size_t... I>
inline void splitSixteenTallies(Byte* tally, std::uint8_t* const* votes, std::ptrdiff_t p, std::index_sequence<I...>) {
    static_assert(kTally == 16 && sizeof...(I) == 16, "a tally is one vector");
    __m128i row[16] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(tally + (p + reverseFourBits(I)) * kTally))...};
    if constexpr (!std::is_const_v<Byte>)
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(tally + (p + I) * kTally), _mm_setzero_si128()), ...);
    interleaveRows(row, std::make_index_sequence<8>{});
    interleaveRows(row, std::make_index_sequence<8>{});
    interleaveRows(row, std::make_index_sequence<8>{});
    interleaveRows(row, std::make_index_sequence<8>{});
    storeClasses(row, votes, p, std::make_index_sequence<period::kClasses>{});
}

template <class Byte>
void splitTalliesOf(Byte* tally, std::ptrdiff_t count, std::uint8_t* const* votes) {
    std::ptrdiff_t p = 0;
    for (; p + 16 <= count; p += 16) splitSixteenTallies(tally, votes, p, std::make_index_sequence<16>{});
    for (; p < count; ++p) {
        for (int k = 0; k < period::kClasses; ++k) votes[k][p] = tally[p * kTally + k];
        if constexpr (!std::is_const_v<Byte>) std::memset(tally + p * kTally, 0, kTally);
    }
}

}  // namespace

void splitTallies(const std::uint8_t* tally, std::ptrdiff_t count, std::uint8_t* const* votes) {
    splitTalliesOf(tally, count, votes);
}

void takeTallies(std::uint8_t* tally, std::ptrdiff_t count, std::uint8_t* const* votes) {
    splitTalliesOf(tally, count, votes);
}

void averageTallies(int fineWidth, int fineHeight, int width, int height, const std::uint8_t* fine,
                    std::uint8_t* coarse) {
    for (int y = 0; y < height; ++y) {
        const int y0 = clampInt(2 * y, 0, fineHeight - 1), y1 = clampInt(2 * y + 1, 0, fineHeight - 1);
        const std::uint8_t* top = fine + static_cast<std::ptrdiff_t>(y0) * fineWidth * kTally;
        const std::uint8_t* bottom = fine + static_cast<std::ptrdiff_t>(y1) * fineWidth * kTally;
        std::uint8_t* out = coarse + static_cast<std::ptrdiff_t>(y) * width * kTally;
        // Parents whose two children both exist need no clamping.
        const int paired = std::min(width, fineWidth / 2);
        for (int x = 0; x < width; ++x) {
            const std::ptrdiff_t x0 = (x < paired ? 2 * x : clampInt(2 * x, 0, fineWidth - 1)) * kTally;
            const std::ptrdiff_t x1 = (x < paired ? 2 * x + 1 : clampInt(2 * x + 1, 0, fineWidth - 1)) * kTally;
            // (sum + 2) >> 2 of the four tallies, byte by byte in 16-bit lanes.
            const auto load = [](const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            const __m128i a = load(top + x0), b = load(top + x1), c = load(bottom + x0), d = load(bottom + x1);
            const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
            const auto average = [zero, two](__m128i a, __m128i b, __m128i c, __m128i d, auto unpack) {
                const __m128i sum = _mm_add_epi16(_mm_add_epi16(unpack(a, zero), unpack(b, zero)),
                                                  _mm_add_epi16(unpack(c, zero), unpack(d, zero)));
                return _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
            };
            const __m128i low = average(a, b, c, d, [](__m128i v, __m128i z) { return _mm_unpacklo_epi8(v, z); });
            const __m128i high = average(a, b, c, d, [](__m128i v, __m128i z) { return _mm_unpackhi_epi8(v, z); });
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * kTally), _mm_packus_epi16(low, high));
        }
    }
}

void alongTurnsOfRow(const std::uint8_t* orientation, const std::uint8_t* side, const std::uint8_t* deviation,
                     int count, std::int16_t* first, std::int16_t* second) {
    // In 16-bit lanes: n = o + 90 on side 1, else o - 90; v / 5 as the high
    // half of v * 13108, which exceeds v / 5 by 0.8 v / 65536, less than the
    // 1/5 or more from v / 5 up to the next whole number (v < 16384). The
    // turns lie in -180..435, so one 360 added below 0 and one taken away
    // from 360 on wrap them.
    const __m128i zero = _mm_setzero_si128();
    const __m128i full = _mm_set1_epi16(360), top = _mm_set1_epi16(359);
    const auto wrap = [zero, full, top](__m128i t) {
        t = _mm_add_epi16(t, _mm_and_si128(_mm_cmplt_epi16(t, zero), full));
        return _mm_sub_epi16(t, _mm_and_si128(_mm_cmpgt_epi16(t, top), full));
    };
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const auto bytes = [zero, x](const std::uint8_t* p) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x)), zero);
        };
        const __m128i o = bytes(orientation), one = _mm_cmpeq_epi16(bytes(side), _mm_set1_epi16(1));
        const __m128i n = _mm_add_epi16(_mm_sub_epi16(o, _mm_set1_epi16(90)), _mm_and_si128(one, _mm_set1_epi16(180)));
        const __m128i fifth = _mm_mulhi_epu16(bytes(deviation), _mm_set1_epi16(13108));
        const __m128i quarter = _mm_set1_epi16(90);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + x), wrap(_mm_add_epi16(_mm_sub_epi16(n, fifth), quarter)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + x), wrap(_mm_sub_epi16(_mm_add_epi16(n, fifth), quarter)));
    }
    for (; x < count; ++x) {
        const int n = side[x] == 1 ? orientation[x] + 90 : orientation[x] - 90, v = deviation[x];
        first[x] = static_cast<std::int16_t>(wrapAngle(n - v / 5 + 90));
        second[x] = static_cast<std::int16_t>(wrapAngle(n + v / 5 - 90));
    }
}

void rankMeansOfRow(const std::uint8_t* const (&samples)[7], int width, std::uint8_t* out) {
    using ranklanes::load;
    const auto at = [&samples](int k, int x) { return load(samples[k] + x); };
    const auto sixteen = [&](int x) {
        ranklanes::store(out + x, ranklanes::rankMeans(at(0, x), at(1, x), at(2, x), at(3, x), at(4, x), at(5, x), at(6, x)));
    };
    int x = 0;
    for (; x + 16 <= width; x += 16) sixteen(x);
    // The last sixteen again, where a row has them (out is apart from the
    // samples, so its lanes are written twice with the same means).
    if (x < width && width >= 16) {
        sixteen(width - 16);
        return;
    }
    for (; x < width; ++x) {
        std::uint8_t v[7] = {samples[0][x], samples[1][x], samples[2][x], samples[3][x],
                             samples[4][x], samples[5][x], samples[6][x]};
        out[x] = static_cast<std::uint8_t>(rankMean7(v));
    }
}

namespace {

constexpr int kFiltered = plane::kScratchFirst;           // 240 at level 0
constexpr int kGradientAngle = plane::kScratchFirst + 1;  // 241 at level 0
constexpr int kGradientStrength = plane::kScratchFirst + 2;  // 242 at level 0
constexpr int kSingularBits = 0x0B;
constexpr int kFilterBorder = 3;
constexpr int kVoteBorder = 2;
constexpr int kAlongSteps = 8;    // walks along the ridge of the pre-filter
constexpr int kAlongSamples = 3;  // of which the first three steps are sampled
constexpr int kSpreadSteps = 8;   // walk across the ridges at the vote level
// Profile index = distance + 1 for distances 0..12; a 12-step line can end
// 13 pixels away (its vector is rounded), so two spare entries are never read.
constexpr int kProfile = 14;
constexpr int kProfileStore = 16;
// The buffer the magnitudes wait in for the normalisation; the others are
// left as they are (the singular-point chain's derivatives, buffers 0 and 2,
// should it run again).
constexpr int kBufferMagnitude = 4;
static_assert(period::kClasses <= kTally, "a tally holds the ten classes");

// The lines the stage walks from every cell depend only on their angle, so
// each is found once and kept with what the votes derive from it.
struct AlongLine {
    std::ptrdiff_t sample[kAlongSamples];
};
struct SpreadLine {
    // Only the steps that take votes (their order does not matter: a tally
    // keeps the largest vote it is given).
    LineOffset step[kSpreadSteps + 1];
    int firstClass[kSpreadSteps + 1];
    int count;
    int reachX, reachY;  // largest |dx| and |dy| of those steps
};

// What a thread keeps of the lines of one kind between runs. A line's steps
// depend on nothing but its angle, its length and the width of its level
// (the line vectors are the engine's fixed tables), so the lines are
// forgotten only when the level or its width changes.
template <class Line>
struct KeptLineArea {
    int level = -1, width = -1;
    bool whole = false;  // every angle's line ready
    std::vector<std::uint8_t> ready = std::vector<std::uint8_t>(360, 0);
    // (Left uninitialised: each line is derived before it is read.)
    std::unique_ptr<Line[]> lines{new Line[360]};
};

// Keeps, per angle, the line of one length at one level, in the thread's
// area. Runs that find their lines kept walk none: the walker is left where
// the last walk of the plain order would by `settle`.
template <class Line, int Steps>
class LinesByAngle {
public:
    LinesByAngle(const Codex& e, int length, int level, KeptLineArea<Line>& area)
        : length_(length), level_(level), ready_(area.ready.data()), lines_(area.lines.get()), whole_(&area.whole) {
        const int width = e.level[clampIndex(level, kLevelCount)].width;
        if (area.level == level && area.width == width) return;
        std::fill(area.ready.begin(), area.ready.end(), std::uint8_t{0});
        area.level = level;
        area.width = width;
        area.whole = false;
    }

    // Every angle's line, for a reader that reads them by angle (0..359)
    // itself and hands over the last angle it read (`lastRead`). Walks made
    // to ready them are out of the plain order, so the walker is put back.
    template <class Derive>
    const Line* whole(Codex& e, Derive derive) {
        if (!*whole_) {
            const WalkState walk = e.walk;
            std::uint8_t* const cursor = e.P;
            const int px = e.px, py = e.py;
            for (int a = 0; a < 360; ++a) {
                if (ready_[a]) continue;
                LineOffset steps[Steps + 1];
                const int count = lineSteps(e, a, length_, level_, steps, Steps + 1);
                derive(a, steps, count, lines_[a]);
                ready_[a] = 1;
            }
            e.walk = walk;
            e.P = cursor;
            e.px = px;
            e.py = py;
            *whole_ = true;
        }
        return lines_;
    }
    void lastRead(int a) { lastAngle_ = a; }

    bool used() const { return lastAngle_ >= 0; }
    void settle(Codex& e) const {
        LineOffset steps[Steps + 1];
        if (used()) lineSteps(e, lastAngle_, length_, level_, steps, Steps + 1);
    }

private:
    int length_, level_;
    int lastAngle_ = -1;
    std::uint8_t* ready_;
    Line* lines_;
    bool* whole_;
};

// The across lines keep no copy of their own: the walk only readies an
// angle, and the profile line itself is prepared into `profiles`.
struct NoLine {};

// The lines of the stage, kept for the thread's next run.
struct KeptLines {
    KeptLineArea<AlongLine> along;
    KeptLineArea<NoLine> across;
    KeptLineArea<SpreadLine> spread;
    ProfileLineStore profiles;
};

KeptLines& keptLines() {
    thread_local KeptLines lines;
    return lines;
}

// ---- pre-filter ----

// The rank filter works a row of cells at a time: the samples of the Cell
// level-0 rows under it are gathered into rows laid out as the image's
// (sample row k holds sample k of every pixel), so that the ranks are taken
// sixteen neighbours at a time and written as whole rows. Sample 0 is the
// pixel itself, read from the image's own row. A copied cell samples its
// pixel seven times, whose rank mean is the pixel: (12 g + 6) / 12 = g.
// Cells placed over the same pixels cannot clash: only a cell moved back at
// the level's far edge shares pixels with another, and with a border of two
// or more both are border cells, which copy the image.
static_assert(kFilterBorder >= 2, "the filtered cells never overlap");
static_assert(2 * kAlongSamples == 6, "seven samples");

template <int Cell>
class FilterRows {
public:
    // (Rows padded to whole vectors; the padding is never read.) The rows
    // live in `area`, kept by the thread and left as the last run left them:
    // a cell row's gathers write every column of its sample rows (the cells
    // cover the level, the last moved back to its edge) before they are
    // ranked.
    FilterRows(int width, std::vector<std::uint8_t>& area) : width_(width), stride_((width + 15) / 16 * 16) {
        const std::size_t bytes = static_cast<std::size_t>(6 * Cell * stride_);
        if (area.size() < bytes) area.resize(bytes);
        v_ = area.data();
    }

    // Samples 1..6 of the cell at column x whose first pixel is c (rows
    // `stride` apart): those of line `one` then of line `two` away from each
    // pixel. A cell row's samples lie side by side, so each is one copy of
    // Cell bytes.
    void gather(int x, const std::uint8_t* c, std::ptrdiff_t stride, const std::ptrdiff_t (&one)[kAlongSamples],
                const std::ptrdiff_t (&two)[kAlongSamples]) {
        // (Held apart from the byte copies, which may alias anything.)
        const std::ptrdiff_t a0 = one[0], a1 = one[1], a2 = one[2], a3 = two[0], a4 = two[1], a5 = two[2];
        std::uint8_t* const v = v_ + x;
        const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(Cell) * stride_;
        for (int i = 0; i < Cell; ++i) {
            const std::uint8_t* const r = c + static_cast<std::ptrdiff_t>(i) * stride;
            std::uint8_t* const row = v + static_cast<std::ptrdiff_t>(i) * stride_;
            std::memcpy(row, r + a0, Cell);
            std::memcpy(row + k, r + a1, Cell);
            std::memcpy(row + 2 * k, r + a2, Cell);
            std::memcpy(row + 3 * k, r + a3, Cell);
            std::memcpy(row + 4 * k, r + a4, Cell);
            std::memcpy(row + 5 * k, r + a5, Cell);
        }
    }
    void copy(int x, const std::uint8_t* c, std::ptrdiff_t stride) {
        static constexpr std::ptrdiff_t kHere[kAlongSamples] = {};
        gather(x, c, stride, kHere, kHere);
    }
    // The rank means of the Cell rows from `first` (rows `stride` apart in
    // the image and in `out`).
    void rank(const std::uint8_t* first, std::ptrdiff_t stride, std::uint8_t* out) const {
        for (int i = 0; i < Cell; ++i) {
            const std::uint8_t* const row = v_ + static_cast<std::ptrdiff_t>(i) * stride_;
            const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(Cell) * stride_;
            const std::uint8_t* const samples[7] = {first + i * stride, row,         row + k,    row + 2 * k,
                                                    row + 3 * k,        row + 4 * k, row + 5 * k};
            rankMeansOfRow(samples, width_, out + i * stride);
        }
    }

private:
    int width_, stride_;
    std::uint8_t* v_;  // [sample 1..6][row of the cell][stride_]
};

struct FilterState {
    const std::uint8_t* grey;      // 1 at level 0
    std::uint8_t* filtered;        // 240 at level 0
    const std::uint8_t* orientation;  // 36 at the vote level
    const std::uint8_t* side;         // 48
    const std::uint8_t* deviation;    // 49
    const std::uint8_t* mark;         // 129
    int width0, width;                // of level 0 and of the vote level
    const AlongLine* lines;  // by angle
    int lastTurn;            // of the last cell filtered, -1 before the first
    std::int16_t* turns[2];  // of the cells of the row being filtered
};

// The samples of a whole cell of Cell x Cell level-0 pixels, placed by
// `cell` (the row visit hands each cell its place); the row's last cell
// ranks the row.
template <int Cell>
void filterCell(FilterState& s, FilterRows<Cell>& rows, const CellPlace& cell, bool inside) {
    // A row's cells come in order, its first one first.
    if (cell.x == 0) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(cell.y) * s.width;
        alongTurnsOfRow(s.orientation + row, s.side + row, s.deviation + row, s.width, s.turns[0], s.turns[1]);
    }
    const std::ptrdiff_t corner = static_cast<std::ptrdiff_t>(cell.fineY) * s.width0 + cell.fineX;
    const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(cell.y) * s.width + cell.x;
    if (!inside || (s.mark[p] & kSingularBits)) {
        rows.copy(cell.fineX, s.grey + corner, s.width0);
    } else {
        const int second = s.turns[1][cell.x];
        s.lastTurn = second;
        rows.gather(cell.fineX, s.grey + corner, s.width0, s.lines[s.turns[0][cell.x]].sample, s.lines[second].sample);
    }
    if (cell.x == s.width - 1) {
        const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(cell.fineY) * s.width0;
        rows.rank(s.grey + first, s.width0, s.filtered + first);
    }
}

template <int Cell>
void filterCells(Codex& e, FilterState& s, LinesByAngle<AlongLine, kAlongSteps>& lines, int a) {
    s.lines = lines.whole(e, [](int, const LineOffset* steps, int count, AlongLine& l) {
        for (int k = 0; k < kAlongSamples; ++k) l.sample[k] = k < count ? steps[k].offset : 0;
    });
    s.lastTurn = -1;
    // (Work areas kept across runs; a row's turns are written at its first
    // cell, before any of its cells reads them.)
    thread_local std::vector<std::uint8_t> samples;
    thread_local std::vector<std::int16_t> turns;
    FilterRows<Cell> rows(s.width0, samples);
    if (turns.size() < 2 * static_cast<std::size_t>(s.width)) turns.resize(2 * static_cast<std::size_t>(s.width));
    s.turns[0] = turns.data();
    s.turns[1] = turns.data() + s.width;
    // The cells read no cursor, so none moves. Every row of cells ends with
    // its last column, inside or not.
    e.visitCellRowsWith(
        kFilterBorder, a, 0, [&s, &rows](const CellPlace& cell) { filterCell<Cell>(s, rows, cell, true); },
        [&s, &rows](const CellPlace& cell) { filterCell<Cell>(s, rows, cell, false); });
    // Each filtered cell reads its lines in turn order, the second last.
    if (s.lastTurn >= 0) lines.lastRead(s.lastTurn);
}

// ---- gradients ----

// The Sobel magnitudes of the filtered image into their buffer and the half
// angles into the angle plane (all rows but the first and last), with the
// histogram of magnitudes over a sparse inner grid.
void measureGradients(Codex& e, const std::uint8_t* f, std::int16_t* magnitude, std::uint8_t* angle) {
    const int W = e.level[0].width, H = e.level[0].height;
    // Alternate samples are counted in two arrays, so that neighbours falling
    // in one bin do not wait on each other, and in every bin a magnitude can
    // reach (1443 / 4 at most) to spare the test; bins 1..255 are kept.
    int counts[2][kSobelMagnitudes / 4] = {};
    for (int y = 1; y < H - 1; ++y) {
        const std::uint8_t* up = f + static_cast<std::ptrdiff_t>(y - 1) * W;
        const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(y) * W;
        sobelAngleRow(up, up + W, up + 2 * W, W, magnitude + base, angle + base);
        if ((y & 1) && y > 6 && y < H - 6) {
            int x = 7;
            for (; x + 2 < W - 6; x += 4) {
                ++counts[0][magnitude[base + x] >> 2];
                ++counts[1][magnitude[base + x + 2] >> 2];
            }
            for (; x < W - 6; x += 2) ++counts[0][magnitude[base + x] >> 2];
        }
    }
    for (int bin = 1; bin <= 255; ++bin) e.curve[bin] += counts[0][bin] + counts[1][bin];
}

// The normalised gradient image (of measureGradients' magnitudes and
// angles): strength A[i] * B[M] / 255 with i = magnitude * 64 / M clipped to
// 0..255, and the halved gradient angle.
// The angle is read only where the strength is not 0 (the votes skip every
// pixel without strength), so elsewhere it is left 0.
void normaliseGradients(Codex& e, int M, const std::int16_t* magnitude, std::uint8_t* angle,
                        std::uint8_t* strength) {
    const int W = e.level[0].width, H = e.level[0].height;
    const int gainM = e.gainAt(M);
    // The strength of every magnitude the operator can give (sqrt(2) 1020
    // at most), so the division is done once per value.
    std::uint8_t byMagnitude[kSobelMagnitudes];
    const auto strengthOf = [&e, M, gainM](int m) {
        const int k = clampInt(m * 64 / M, 0, 255);
        return static_cast<std::uint8_t>(e.curve[k] * gainM / 255);
    };
    for (int m = 0; m < kSobelMagnitudes; ++m) byMagnitude[m] = strengthOf(m);
    std::memset(angle, 0, static_cast<std::size_t>(W));
    std::memset(strength, 0, static_cast<std::size_t>(W));
    for (int y = 1; y < H - 1; ++y) {
        const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(y) * W;
        strengthRow(byMagnitude, magnitude + base, W, angle + base, strength + base);
    }
    if (H > 1) {
        std::memset(angle + static_cast<std::ptrdiff_t>(H - 1) * W, 0, static_cast<std::size_t>(W));
        std::memset(strength + static_cast<std::ptrdiff_t>(H - 1) * W, 0, static_cast<std::size_t>(W));
    }
}

// ---- votes ----

// The planes profileKeys writes.
struct PartnerPlanes {
    const std::uint16_t* key;
    const std::uint8_t* strength;
};

struct VoteState {
    ProfilePlanes profiles;           // 242 and 241 at level 0
    PartnerPlanes partners;           // what profileKeys makes of them
    const ProfileCosines* cosines;
    const std::uint8_t* orientation;  // 36 at the vote level
    const std::uint8_t* mark;         // 129
    std::uint8_t* tally;  // kTally bytes per vote-level pixel
    int width, height;    // of the vote level
    LinesByAngle<NoLine, kAcrossSteps>* acrossLines;
    LinesByAngle<SpreadLine, kSpreadSteps>* spreadLines;
    ProfileLineStore* profileLines;  // kept beside the across lines' ready marks
    const SpreadLine* spread;        // by angle, all of them ready
    int lastAcross;                  // of the last voting cell, -1 before the first
};

// The steps of the line that both partners of pixel (cx, cy) stay inside the
// level for: all of them away from the level's edges. The partners of a
// step (dx, dy) lie inside when |dx| and |dy| reach no further than the
// nearer edge on each axis.
int stepsInside(const ProfileLine& line, int cx, int cy, int width, int height) {
    const int roomX = cx < width - 1 - cx ? cx : width - 1 - cx, roomY = cy < height - 1 - cy ? cy : height - 1 - cy;
    if (line.reachX <= roomX && line.reachY <= roomY) return line.count;
    for (int k = 0; k < line.count; ++k)
        if (line.reach[k].x > roomX || line.reach[k].y > roomY) return k;
    return line.count;
}

// The best profile of a cell so far and its energy. The gaps of the profile
// are filled only for the cell's last best, the one whose votes it casts.
// The pixels are profiled strongest first, so a tie goes to the pixel that
// comes later in the cell (`index`), as it would in the cell's own order.
struct BestProfile {
    int energy = 0;
    int index = -1;
    bool found = false;
    alignas(16) std::int16_t profile[kProfileStore] = {};  // in lanes (see ProfileLine)
};

// Eight lanes of a profile as a vector of shorts.
typedef short Lanes __attribute__((vector_size(16)));
inline __m128i asVector(Lanes v) { return (__m128i)v; }

// Single-lane masks of a profile's 16 lanes, in two halves.
struct LaneMasks {
    alignas(16) std::int16_t of[16][16];
    constexpr LaneMasks() : of() {
        for (int lane = 0; lane < 16; ++lane) of[lane][lane] = -1;
    }
};
constexpr LaneMasks kLaneMasks{};

// A step's weight w taken at `lane` of a profile in two registers: the entry
// becomes w where it is 0 or below w.
inline void takeLargerWeight(__m128i& low, __m128i& high, int lane, int w) {
    const __m128i W = _mm_set1_epi16(static_cast<short>(w)), zero = _mm_setzero_si128();
    const auto take = [W, zero](__m128i v, const std::int16_t* mask) {
        const __m128i at = _mm_load_si128(reinterpret_cast<const __m128i*>(mask));
        const __m128i set = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi16(v, zero), _mm_cmplt_epi16(v, W)), at);
        return _mm_or_si128(_mm_andnot_si128(set, v), _mm_and_si128(set, W));
    };
    low = take(low, kLaneMasks.of[lane]);
    high = take(high, kLaneMasks.of[lane] + 8);
}

// The profile of the level-0 pixel at c (strength g > 0) across the ridges
// over its first `count` steps; it replaces the cell's best when its energy
// is at least as high. Only a pixel of full strength can meet a partner of
// full strength, whose weight is 0 rather than a product.
template <bool kFullStrength>
inline void profilePixel(const ProfilePlanes& planes, const PartnerPlanes& partners, const ProfileCosines& cosines,
                         const ProfileLine& line, std::ptrdiff_t c, int g, int count, int index, BestProfile& best) {
    const std::uint8_t* const S = planes.strength + c;
    const std::uint16_t* const K = partners.key + c;
    const std::uint8_t* const P = partners.strength + c;
    // cosine[b] is that of the doubled-angle distance of angle b from this pixel's.
    const std::int64_t* const cosine = cosines.at + 179 - K[0];
    // The weight of the step whose partners have keys k1, k2 and strengths g1, g2.
    const auto weight = [cosine, g](int k1, int k2, int g1, int g2) {
        int L1 = g1 < g ? g1 : g, L2 = g2 < g ? g2 : g;
        if (kFullStrength) {
            L1 = L1 == 255 ? 0 : L1;
            L2 = L2 == 255 ? 0 : L2;
        }
        const std::int64_t p1 = profileProduct(cosine[k1], L1), p2 = profileProduct(cosine[k2], L2);
        return profileWeight(p1 < p2 ? p1 : p2);
    };
    // Entries are weights of at most 254 in size: 16 bits hold them. The
    // profile is kept in lanes (see ProfileLine), in two registers rather
    // than memory: a wide read of entries just stored one by one waits for
    // the stores. Entry 0, the pixel's strength, comes before any reversal
    // and so is always cleared: no step reaches it, and it is left out.
    __m128i low, high;
    if (count == line.count) {
        // (As vectors of shorts, a lane is set by one insert.)
        Lanes firstLow = {}, firstHigh = {};
        // Where a step's partners have strength follows no pattern, so the
        // first steps store without a branch: a partner of no strength stores
        // 0, as the entry was. Their entries differ, so their order
        // does not matter, and they run unrolled from the last one.
        const auto first = [&](auto lane) {
            constexpr int k = decltype(lane)::value;
            const std::ptrdiff_t o = line.firstsOffset[k], back = line.firstsBack[k];
            const auto w = static_cast<short>(weight(K[back], K[o], P[back], P[o]));
            if constexpr (k < 8)
                firstLow[k] = w;
            else
                firstHigh[k - 8] = w;
        };
        using std::integral_constant;
        static_assert(kAcrossSteps + 1 == 13, "one case per step");
        switch (line.firsts) {
            case 13: first(integral_constant<int, 12>{}); [[fallthrough]];
            case 12: first(integral_constant<int, 11>{}); [[fallthrough]];
            case 11: first(integral_constant<int, 10>{}); [[fallthrough]];
            case 10: first(integral_constant<int, 9>{}); [[fallthrough]];
            case 9: first(integral_constant<int, 8>{}); [[fallthrough]];
            case 8: first(integral_constant<int, 7>{}); [[fallthrough]];
            case 7: first(integral_constant<int, 6>{}); [[fallthrough]];
            case 6: first(integral_constant<int, 5>{}); [[fallthrough]];
            case 5: first(integral_constant<int, 4>{}); [[fallthrough]];
            case 4: first(integral_constant<int, 3>{}); [[fallthrough]];
            case 3: first(integral_constant<int, 2>{}); [[fallthrough]];
            case 2: first(integral_constant<int, 1>{}); [[fallthrough]];
            case 1: first(integral_constant<int, 0>{}); [[fallthrough]];
            default: break;
        }
        low = asVector(firstLow);
        high = asVector(firstHigh);
        // A step with a partner of no strength is left out.
        for (int k = line.firsts; k < count; ++k) {
            const std::ptrdiff_t o = line.firstsOffset[k];
            const int g1 = S[-o], g2 = S[o];
            if (g1 != 0 && g2 != 0) takeLargerWeight(low, high, line.firstsLane[k], weight(K[-o], K[o], g1, g2));
        }
    } else {
        alignas(16) std::int16_t profile[kProfileStore] = {};
        for (int k = 0; k < count; ++k) {
            const std::ptrdiff_t o = line.offset[k];
            const int g1 = S[-o], g2 = S[o];
            if (g1 == 0 || g2 == 0) continue;
            const int w = weight(K[-o], K[o], g1, g2);
            std::int16_t& entry = profile[line.lane[k]];
            if (entry == 0 || entry < w) entry = static_cast<std::int16_t>(w);
        }
        low = _mm_load_si128(reinterpret_cast<const __m128i*>(profile));
        high = _mm_load_si128(reinterpret_cast<const __m128i*>(profile + 8));
    }
    // Only what lies beyond the first reversal of the gradient (the first
    // negative entry of 0..13) counts: the entries before it are cleared.
    const __m128i zero = _mm_setzero_si128();
    const unsigned negative =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmplt_epi16(low, zero), _mm_cmplt_epi16(high, zero)))) &
        line.readLanes;
    if (negative == 0) return;
    const __m128i first = _mm_set1_epi16(static_cast<short>(__builtin_ctz(negative)));
    low = _mm_andnot_si128(_mm_cmplt_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7), first), low);
    high = _mm_andnot_si128(_mm_cmplt_epi16(_mm_setr_epi16(8, 9, 10, 11, 12, 13, 14, 15), first), high);
    // The energy of entries 0..12.
    const __m128i lowTo12 = _mm_and_si128(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.energyLanes)));
    const __m128i highTo12 = _mm_and_si128(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.energyLanes + 8)));
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(lowTo12, lowTo12), _mm_madd_epi16(highTo12, highTo12));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    const int energy = _mm_cvtsi128_si32(sum);
    if (best.found && (energy < best.energy || (energy == best.energy && index < best.index))) return;
    best.energy = energy;
    best.index = index;
    best.found = true;
    _mm_store_si128(reinterpret_cast<__m128i*>(best.profile), low);
    _mm_store_si128(reinterpret_cast<__m128i*>(best.profile + 8), high);
}

// The ten votes of the best profile (entries 4..13, read from their lanes),
// its gaps among entries 3..12 filled from their neighbours first. The
// entries are filled and gathered into the votes one at a time in
// registers: a wide read of entries just stored one by one waits for the
// stores, and where the gaps lie follows no pattern.
template <int... K>
inline void fillAndGatherVotes(const BestProfile& best, const ProfileLine& line, __m128i& low, __m128i& high,
                               std::integer_sequence<int, K...>) {
    const std::int16_t* const p = best.profile;
    // (k - 1 once filled, k and k + 1 as they are.)
    int before = p[line.laneOfSlot[2]], at = p[line.laneOfSlot[3]];
    const auto entry = [&](auto slot) {
        constexpr int k = decltype(slot)::value;
        const int after = p[line.laneOfSlot[k + 1]];
        const int lesser = before < after ? before : after;
        const int filled = k <= 12 && at == 0 ? lesser : at;
        if constexpr (k >= 4 && k < 12)
            low = _mm_insert_epi16(low, filled, k - 4);
        else if constexpr (k >= 12)
            high = _mm_insert_epi16(high, filled, k - 12);
        before = filled;
        at = after;
    };
    (entry(std::integral_constant<int, K>{}), ...);
}

void bestVotes(const BestProfile& best, const ProfileLine& line, std::int16_t (&votes)[kTally]) {
    static_assert(period::kClasses == 10 && kProfile == 14, "entries 4..13");
    __m128i low = _mm_setzero_si128(), high = _mm_setzero_si128();
    fillAndGatherVotes(best, line, low, high, std::integer_sequence<int, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13>{});
    _mm_storeu_si128(reinterpret_cast<__m128i*>(votes), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(votes + 8), high);
}

// Keys sorted from the largest down, in registers: the four of a 2 x 2 cell
// by a network, the sixteen of a 4 x 4 cell by insertion.
inline void sortDescending(int (&k)[4]) {
    const auto order = [](int& a, int& b) {
        const int high = a > b ? a : b, low = a > b ? b : a;
        a = high;
        b = low;
    };
    order(k[0], k[1]);
    order(k[2], k[3]);
    order(k[0], k[2]);
    order(k[1], k[3]);
    order(k[1], k[2]);
}
inline void sortDescending(int (&k)[16]) {
    for (int i = 1; i < 16; ++i) {
        const int key = k[i];
        int j = i;
        for (; j > 0 && k[j - 1] < key; --j) k[j] = k[j - 1];
        k[j] = key;
    }
}

// Byte masks keeping the classes from k on.
struct ClassMasks {
    alignas(16) std::uint8_t from[period::kClasses][kTally];
    constexpr ClassMasks() : from() {
        for (int k = 0; k < period::kClasses; ++k)
            for (int j = 0; j < kTally; ++j) from[k][j] = j >= k && j < period::kClasses ? 0xFF : 0;
    }
};
constexpr ClassMasks kClassMasks{};

// Each tally keeps the larger of its vote and the masked cast.
inline void takeVotes(std::uint8_t* tally, __m128i cast, const std::uint8_t* mask) {
    __m128i* const t = reinterpret_cast<__m128i*>(tally);
    const __m128i votes = _mm_and_si128(cast, _mm_load_si128(reinterpret_cast<const __m128i*>(mask)));
    _mm_storeu_si128(t, _mm_max_epu8(_mm_loadu_si128(t), votes));
}

}  // namespace

void profileKeys(const std::uint8_t* strength, const std::uint8_t* angle, std::ptrdiff_t count, std::uint16_t* key,
                 std::uint8_t* partner) {
    std::ptrdiff_t i = 0;
    const __m128i zero = _mm_setzero_si128(), none = _mm_set1_epi16(kNoPartner);
    const __m128i noStrength = _mm_set1_epi8(static_cast<char>(kNoPartnerStrength));
    for (; i + 16 <= count; i += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strength + i));
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(angle + i));
        const __m128i weak = _mm_cmpeq_epi8(g, zero);
        const __m128i weakLow = _mm_unpacklo_epi8(weak, weak), weakHigh = _mm_unpackhi_epi8(weak, weak);
        const __m128i low = _mm_or_si128(_mm_andnot_si128(weakLow, _mm_unpacklo_epi8(a, zero)), _mm_and_si128(weakLow, none));
        const __m128i high =
            _mm_or_si128(_mm_andnot_si128(weakHigh, _mm_unpackhi_epi8(a, zero)), _mm_and_si128(weakHigh, none));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(key + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(key + i + 8), high);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(partner + i), _mm_or_si128(g, _mm_and_si128(weak, noStrength)));
    }
    for (; i < count; ++i) {
        key[i] = static_cast<std::uint16_t>(strength[i] != 0 ? angle[i] : kNoPartner);
        partner[i] = static_cast<std::uint8_t>(strength[i] != 0 ? strength[i] : kNoPartnerStrength);
    }
}

void prepareProfileLine(const LineOffset* steps, int count, ProfileLine& l) {
    const EngineTables& t = engineTables();
    l.count = count;
    l.reachX = l.reachY = 0;
    l.entries = 0;
    bool reached[kProfileStore] = {};
    for (int k = 0; k < count; ++k) {
        const int ax = steps[k].dx < 0 ? -steps[k].dx : steps[k].dx;
        const int ay = steps[k].dy < 0 ? -steps[k].dy : steps[k].dy;
        l.step[k] = steps[k];
        l.reach[k] = {ax, ay};
        l.offset[k] = steps[k].offset;
        l.slot[k] = t.distance[ay][ax] + 1;
        assert(l.slot[k] < kProfileStore);
        if (l.slot[k] <= 12 && !reached[l.slot[k]]) ++l.entries;
        reached[l.slot[k]] = true;
        l.reachX = ax > l.reachX ? ax : l.reachX;
        l.reachY = ay > l.reachY ? ay : l.reachY;
    }
    // The lanes: the entries reached, in rising order.
    int lanes = 0;
    l.readLanes = 0;
    std::fill(l.energyLanes, l.energyLanes + kProfileStore, std::int16_t{0});
    for (int slot = 0; slot < kProfileStore; ++slot) {
        l.laneOfSlot[slot] = reached[slot] ? lanes : ProfileLine::kZeroLane;
        if (!reached[slot]) continue;
        if (slot < kProfile) l.readLanes |= 1u << lanes;
        if (slot <= 12) l.energyLanes[lanes] = -1;
        ++lanes;
    }
    assert(lanes <= kAcrossSteps + 1);
    for (int k = 0; k < count; ++k) l.lane[k] = l.laneOfSlot[l.slot[k]];
    // Each entry's first step at its lane, then the later steps in line order.
    l.firsts = lanes;
    for (int k = 0, later = lanes; k < count; ++k) {
        const bool first = std::find(l.slot, l.slot + k, l.slot[k]) == l.slot + k;
        const int at = first ? l.lane[k] : later++;
        l.firstsOffset[at] = l.offset[k];
        l.firstsBack[at] = -l.offset[k];
        l.firstsLane[at] = l.lane[k];
    }
}

ProfileLineStore::ProfileLineStore() : lines_(new ProfileLine[360]) {
    for (int angle = 0; angle < 360; ++angle) lines_[angle].count = -1;  // none yet
}

const ProfileLine& ProfileLineStore::prepare(int angle, const LineOffset* steps, int count) {
    ProfileLine& line = lines_[angle];
    bool same = line.count == count;
    for (int k = 0; same && k < count; ++k)
        same = line.step[k].dx == steps[k].dx && line.step[k].dy == steps[k].dy && line.step[k].offset == steps[k].offset;
    if (!same) prepareProfileLine(steps, count, line);
    return line;
}

namespace {

// (Inlined into the cell visit, which it is most of.)
template <int Cell>
[[gnu::always_inline]] inline bool cellVotes(const ProfilePlanes& planes, const PartnerPlanes& partners,
                                             const ProfileCosines& cosines, const ProfileLine& line, int x0, int y0,
                                             std::int16_t (&votes)[kTally]) {
    // The pixels with strength, strongest first (ties: later first). Every
    // entry of a profile is a weight of at most the pixel's strength g in
    // size, and the energy counts the entries 1..12 at most (entry 0 starts at
    // 0 and lies before any reversal), so a pixel with entries * g^2 below the best energy
    // cannot win, nor can any weaker one.
    constexpr int kPixels = Cell * Cell;
    static_assert(kPixels <= 16, "a pixel's index fits in four bits");
    int order[kPixels];
    // The pixels without strength (keys below 16) sort last: n of them come first.
    int n = 0;
    for (int i = 0; i < Cell; ++i)
        for (int j = 0; j < Cell; ++j) {
            const int g = planes.strength[static_cast<std::ptrdiff_t>(y0 + i) * planes.width + x0 + j];
            order[i * Cell + j] = g << 4 | (i * Cell + j);
            n += g != 0;
        }
    sortDescending(order);
    BestProfile best;
    // Whether every pixel of the cell keeps all its steps inside the level.
    const bool whole = x0 >= line.reachX && x0 + Cell - 1 + line.reachX < planes.width &&
                       y0 >= line.reachY && y0 + Cell - 1 + line.reachY < planes.height;
    for (int i = 0; i < n; ++i) {
        const int g = order[i] >> 4, index = order[i] & 15;
        if (line.entries * g * g < best.energy) break;
        const int cx = x0 + index % Cell, cy = y0 + index / Cell;
        const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(cy) * planes.width + cx;
        const int count = whole ? line.count : stepsInside(line, cx, cy, planes.width, planes.height);
        if (g == 255)
            profilePixel<true>(planes, partners, cosines, line, c, g, count, index, best);
        else
            profilePixel<false>(planes, partners, cosines, line, c, g, count, index, best);
    }
    if (!best.found) return false;
    bestVotes(best, line, votes);
    return true;
}

}  // namespace

template <int Cell>
bool bestProfileVotes(const ProfilePlanes& planes, const ProfileLine& line, int x0, int y0,
                      std::int16_t (&votes)[kTally]) {
    // (Work areas kept across calls, written whole before they are read.)
    const std::size_t size = static_cast<std::size_t>(planes.width) * static_cast<std::size_t>(planes.height);
    thread_local std::vector<std::uint16_t> key;
    thread_local std::vector<std::uint8_t> partner;
    if (key.size() < size) {
        key.resize(size);
        partner.resize(size);
    }
    profileKeys(planes.strength, planes.angle, static_cast<std::ptrdiff_t>(size), key.data(), partner.data());
    return cellVotes<Cell>(planes, {key.data(), partner.data()}, profileCosines(), line, x0, y0, votes);
}
template bool bestProfileVotes<2>(const ProfilePlanes&, const ProfileLine&, int, int, std::int16_t (&)[kTally]);
template bool bestProfileVotes<4>(const ProfilePlanes&, const ProfileLine&, int, int, std::int16_t (&)[kTally]);

namespace {

// A whole cell at once (see filterCell): the profiles of its level-0 pixels,
// then the votes of the best, cast at the cell and spread across the ridges.
template <int Cell>
void voteCell(VoteState& s, const CellPlace& cell) {
    const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(cell.y) * s.width + cell.x;
    if (s.mark[p] & kSingularBits) return;
    const int across = s.orientation[p] + 90;
    // The profile and spread lines of every angle are ready (voteCells).
    const int angle = wrapAngle(across);
    s.lastAcross = angle;
    const ProfileLine& line = (*s.profileLines)[angle];
    const SpreadLine& spread = s.spread[angle];
    alignas(16) std::int16_t accumulator[kTally];
    if (!cellVotes<Cell>(s.profiles, s.partners, *s.cosines, line, cell.fineX, cell.fineY, accumulator)) return;

    // The votes clipped to 0..255; a vote below 2 is never taken: it casts 0,
    // which leaves every tally.
    const __m128i clipped = _mm_packus_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(accumulator)),
                                             _mm_load_si128(reinterpret_cast<const __m128i*>(accumulator + 8)));
    const __m128i belowTwo = _mm_cmpeq_epi8(_mm_min_epu8(clipped, _mm_set1_epi8(1)), clipped);
    const __m128i cast = _mm_andnot_si128(belowTwo, clipped);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(cast, _mm_setzero_si128())) == 0xFFFF) return;
    takeVotes(s.tally + p * kTally, cast, kClassMasks.from[0]);
    const int wa = s.width, ha = s.height;
    const auto inside = [wa, ha](int x, int y) { return x >= 0 && x < wa && y >= 0 && y < ha; };
    const int cx = cell.x, cy = cell.y;
    const bool allInside = cx >= spread.reachX && cx + spread.reachX < wa && cy >= spread.reachY && cy + spread.reachY < ha;
    for (int k = 0; k < spread.count; ++k) {
        const LineOffset& st = spread.step[k];
        if (!allInside && (!inside(cx - st.dx, cy - st.dy) || !inside(cx + st.dx, cy + st.dy))) continue;
        const std::uint8_t* mask = kClassMasks.from[spread.firstClass[k]];
        takeVotes(s.tally + (p - st.offset) * kTally, cast, mask);
        takeVotes(s.tally + (p + st.offset) * kTally, cast, mask);
    }
}

template <int Cell>
void voteCells(Codex& e, VoteState& s, int a) {
    // The partner planes, in work areas kept across runs (written whole
    // before they are read).
    thread_local std::vector<std::uint16_t> keys;
    thread_local std::vector<std::uint8_t> strengths;
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(s.profiles.width) * s.profiles.height;
    if (keys.size() < static_cast<std::size_t>(size)) {
        keys.resize(static_cast<std::size_t>(size));
        strengths.resize(static_cast<std::size_t>(size));
    }
    profileKeys(s.profiles.strength, s.profiles.angle, size, keys.data(), strengths.data());
    s.partners = {keys.data(), strengths.data()};
    // Every angle's lines readied at once: the profile lines come from the
    // thread's store, prepared when the walk readies their angle.
    ProfileLineStore& kept = *s.profileLines;
    s.acrossLines->whole(e, [&kept](int angle, const LineOffset* steps, int count, NoLine&) {
        kept.prepare(angle, steps, count);
    });
    const EngineTables& t = e.tables;
    s.spread = s.spreadLines->whole(e, [&t](int, const LineOffset* steps, int count, SpreadLine& l) {
        // Neighbours across the ridges take the votes for distances beyond them.
        static const int kFirstSpread[8] = {0, 0, 0, 1, 3, 5, 7, 9};
        l.count = 0;
        l.reachX = l.reachY = 0;
        for (int k = 0; k < count; ++k) {
            const int ax = steps[k].dx < 0 ? -steps[k].dx : steps[k].dx;
            const int ay = steps[k].dy < 0 ? -steps[k].dy : steps[k].dy;
            const int C = t.distance[ay][ax];
            if (C < 1 || C > 7) continue;
            l.step[l.count] = steps[k];
            l.firstClass[l.count++] = kFirstSpread[C];
            l.reachX = ax > l.reachX ? ax : l.reachX;
            l.reachY = ay > l.reachY ? ay : l.reachY;
        }
    });
    s.lastAcross = -1;
    // Pixels near the border cast no votes of their own.
    e.visitCellRowsWith(
        kVoteBorder, a, 0, [&s](const CellPlace& cell) { voteCell<Cell>(s, cell); }, [](const CellPlace&) {});
    // Each voting cell reads its across line, then its spread line.
    if (s.lastAcross >= 0) {
        s.acrossLines->lastRead(s.lastAcross);
        s.spreadLines->lastRead(s.lastAcross);
    }
}

// The vote planes of level lv from its tallies, which are cleared as they
// are read when `clear` is set.
void writeVotePlanes(Codex& e, int lv, std::uint8_t* tally, bool clear) {
    const std::ptrdiff_t size = e.level[lv].size;
    std::uint8_t* votes[period::kClasses];
    // (The split writes every byte of them.)
    for (int k = 0; k < period::kClasses; ++k) votes[k] = wholeOutputPlane(e, plane::kDistanceVoteFirst + k, lv);
    if (clear)
        takeTallies(tally, size, votes);
    else
        splitTallies(tally, size, votes);
}

// The tallies of the vote level are kept between a thread's runs and are all
// 0 between them: the split clears what it reads, so a run need not clear the
// whole area first. A run cut short leaves the clearing to the next one.
class TallyArea {
public:
    std::uint8_t* cleared(std::size_t bytes) {
        if (!clean_) std::fill(fine_.begin(), fine_.end(), std::uint8_t{0});
        if (fine_.size() < bytes) fine_.resize(bytes, 0);
        clean_ = false;
        return fine_.data();
    }
    // Once the split has cleared all of them again.
    void cleanAgain() { clean_ = true; }
    // The averages of the coarser levels, written whole before they are read.
    std::uint8_t* coarse(int k, std::size_t bytes) {
        assert(k >= 0 && k < 2);  // levels a + 1 .. 3 with a >= 1
        if (coarse_[k].size() < bytes) coarse_[k].resize(bytes);
        return coarse_[k].data();
    }

private:
    std::vector<std::uint8_t> fine_;
    bool clean_ = true;
    std::vector<std::uint8_t> coarse_[2];
};

TallyArea& tallyArea() {
    thread_local TallyArea area;
    return area;
}

}  // namespace

void ridgeDistanceStageBody(Codex& e, int finest) {
    const int a = clampInt(finest, 1, 2);
    const Level& L0 = e.level[0];
    e.Fill(0);

    const std::uint8_t* orientation = inputPlane(e, plane::kRefinedOrientation, a);
    const std::uint8_t* mark = inputPlane(e, plane::kSingularMark, a);
    // The three level-0 planes are written whole (every cell is filtered or
    // copied; every row of the gradient planes is written, ends included),
    // so they need no clearing when first handed out.
    std::uint8_t* filtered = wholeOutputPlane(e, kFiltered, 0);
    std::uint8_t* angle = wholeOutputPlane(e, kGradientAngle, 0);
    std::uint8_t* strength = wholeOutputPlane(e, kGradientStrength, 0);
    // Only the magnitudes wait in a buffer for the normalisation; the angles
    // go straight to their plane.
    std::int16_t* magnitude = e.derivative[kBufferMagnitude];
    if (!magnitude) throw -1;

    KeptLines& kept = keptLines();
    LinesByAngle<AlongLine, kAlongSteps> alongLines(e, kAlongSteps, 0, kept.along);
    {
        FilterState s{};
        s.grey = inputPlane(e, plane::kGrey, 0);
        s.filtered = filtered;
        s.orientation = orientation;
        s.side = inputPlane(e, plane::kDeviationSide, a);
        s.deviation = inputPlane(e, plane::kDeviation, a);
        s.mark = mark;
        s.width0 = L0.width;
        s.width = e.level[a].width;
        if (a == 1)
            filterCells<2>(e, s, alongLines, a);
        else
            filterCells<4>(e, s, alongLines, a);
    }

    measureGradients(e, filtered, magnitude, angle);
    // M can reach 257 while the gain table ends at 255: the division keeps M.
    const int M = e.TopPercentBin(2) + 2;
    static const CurvePoint kResponse[3] = {{4, 0}, {60, 68}, {255, 255}};
    e.CurveThrough(kResponse, 3);
    e.SmoothCurve(4);
    e.LogGain(255);
    normaliseGradients(e, M, magnitude, angle, strength);

    const Level& La = e.level[a];
    TallyArea& tallies = tallyArea();
    std::uint8_t* const tally = tallies.cleared(static_cast<std::size_t>(La.size) * kTally);
    LinesByAngle<NoLine, kAcrossSteps> acrossLines(e, kAcrossSteps, 0, kept.across);
    LinesByAngle<SpreadLine, kSpreadSteps> spreadLines(e, kSpreadSteps, a, kept.spread);
    {
        VoteState s{};
        s.profiles = {strength, angle, L0.width, L0.height};
        s.cosines = &profileCosines();
        s.orientation = orientation;
        s.mark = mark;
        s.tally = tally;
        s.width = La.width;
        s.height = La.height;
        s.acrossLines = &acrossLines;
        s.profileLines = &kept.profiles;
        s.spreadLines = &spreadLines;
        if (a == 1)
            voteCells<2>(e, s, a);
        else
            voteCells<4>(e, s, a);
    }
    // Each voting cell walks across then spread; the pre-filter walks before.
    if (spreadLines.used())
        spreadLines.settle(e);
    else
        alongLines.settle(e);

    // The vote planes of level a and their averages up to level 3; each level
    // is averaged into the next before its split (level a's clears it).
    std::uint8_t* fine = tally;
    for (int lv = a; lv <= 3; ++lv) {
        std::uint8_t* coarse = nullptr;
        if (lv < 3) {
            const Level& F = e.level[lv];
            const Level& C = e.level[lv + 1];
            coarse = tallies.coarse(lv - a, static_cast<std::size_t>(C.size) * kTally);
            averageTallies(F.width, F.height, C.width, C.height, fine, coarse);
        }
        writeVotePlanes(e, lv, fine, lv == a);
        fine = coarse;
    }
    tallies.cleanAgain();

    for (int key = kFiltered; key <= kGradientStrength; ++key) e.releasePlane(key, 0);
}

}  // namespace dy6t
