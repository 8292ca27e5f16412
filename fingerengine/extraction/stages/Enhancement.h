#pragma once
// The per-pixel filters of the contextual enhancement (stage 8), apart from
// its passes: a band-pass across the ridges (the pixel minus the mean of the
// pixels about half a ridge period away on both sides) and rank smoothings
// along the ridges or over the 3 x 3 neighbourhood.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/extraction/stages/FeatureStages.h"

namespace dy6t {

class Codex;
struct Level;

namespace enhancement {

constexpr int kWeightRows = 13;
constexpr int kWeightsPerRow = 10;
constexpr int kMaxTaps = 7;  // the longest row weighs steps 5..7

// lineSteps at level 0 for lines shorter than kShortLines, kept per engine
// and angle and length: a line's steps depend on nothing but those (the line
// tables are process-wide), and the enhancement asks for the same few
// hundred lines at every pixel. Unlike lineSteps it leaves the walker alone;
// longer lines go through lineSteps.
constexpr int kShortLines = 16;
int shortLineSteps(Codex& e, int t, int L, LineOffset* out, int capacity);

// What an engine keeps for its enhancements (about 380 KB, formed on first
// use): the short lines, and the filters and taps of the current level-0
// width.
struct ShortLineMemo;
struct ReleaseMemo {
    void operator()(ShortLineMemo* memo) const;
};
using MemoSlot = std::unique_ptr<ShortLineMemo, ReleaseMemo>;

// The lineSteps call behind crossFilter(e, orientation, side, period), for a
// stage that must leave the walker as the plain calls would.
void replayCrossFilterLine(Codex& e, int orientation, int side, int period);

// Row `row` (clamped to 0..12) of the cross-ridge weights: the weights of
// steps 1, 2, ... of the walk.
const std::uint8_t* weightRow(int row);

// The band-pass of a level-1 pixel: the weighted steps of its walk across the
// ridges (orientation + 90 degrees, or - 90 on side 0) for period class P.
struct CrossFilter {
    int row = 0;   // weight row in use (0: no weights, the band-pass is the pixel)
    int taps = 0;
    LineOffset step[kMaxTaps] = {};
    int weight[kMaxTaps] = {};
    int partners = 0;             // the weight of all partners: twice the taps' weights
    std::uint64_t reciprocal = 0; // reciprocalOf(partners)
};

// n / d for 0 <= n < 2^32 / d (and d >= 2) as a multiply: ceil(2^32 / d) is
// within d of 2^32 / d, so n times it over 2^32 keeps the quotient.
constexpr std::uint64_t reciprocalOf(int d) {
    return ((std::uint64_t{1} << 32) + std::uint64_t(d) - 1) / std::uint64_t(d);
}
constexpr int divideByReciprocal(int n, std::uint64_t reciprocal) {
    return static_cast<int>((static_cast<std::uint64_t>(n) * reciprocal) >> 32);
}

// n / d for 0 <= n <= 255 d + d / 2 (a band-pass numerator) in sixteen bits:
// the high half of n times `multiplier`, shifted right by `shift`. With
// m = ceil(2^k / d) = (2^k + e) / d, n m / 2^k is n / d plus n e / (d 2^k),
// which keeps the quotient while n e < 2^k. Multiplier 0 where no k up to
// 31 serves with m below 2^16 (d = 1; every d from 2 to 128 has one); for
// d = 0 it is 0 too, as the quotient of a band-pass without partners.
struct LaneDivisor {
    std::uint16_t multiplier = 0;
    std::uint8_t shift = 0;
};
constexpr LaneDivisor laneDivisorOf(int d) {
    if (d < 1) return {};
    const std::uint64_t largest = 255 * static_cast<std::uint64_t>(d) + static_cast<std::uint64_t>(d / 2);
    for (int k = 16; k < 32; ++k) {
        const std::uint64_t m = ((std::uint64_t{1} << k) + static_cast<std::uint64_t>(d) - 1) / static_cast<std::uint64_t>(d);
        if (m >= (std::uint64_t{1} << 16)) break;
        const std::uint64_t e = m * static_cast<std::uint64_t>(d) - (std::uint64_t{1} << k);
        if (largest * e < (std::uint64_t{1} << k)) return {static_cast<std::uint16_t>(m), static_cast<std::uint8_t>(k - 16)};
    }
    return {};
}
// Neither form moves the walker; crossFilter reads the engine's kept filters
// for the periods of short walks (formCrossFilter is the rule).
CrossFilter crossFilter(Codex& e, int orientation, int side, int period);
CrossFilter formCrossFilter(Codex& e, int orientation, int side, int period);

// A cross filter as the stage reads it: no weight row has more than three
// weights in a run, so three taps, those past the filter's own weighing 0 at
// offset 0. Kept per engine for periods 0..kShortLines - 2 and the current
// level-0 width.
constexpr int kBandTaps = 3;
struct BandTaps {
    std::int32_t offset[kBandTaps];
    std::uint32_t reciprocal;  // reciprocalOf(partners), 0 without partners
    std::uint32_t stamp;       // the width it was formed for
    std::uint16_t partners;
    std::int8_t dx[kBandTaps], dy[kBandTaps];
    std::uint8_t weight[kBandTaps];
    std::uint8_t row, taps;
    std::uint16_t terms[4];    // the weights and partners / 2, as the lanes take them
    LaneDivisor divisor;       // laneDivisorOf(partners)
};
// Null for a period without kept filters.
const BandTaps* bandTaps(Codex& e, int orientation, int side, int period);
// crossRidgeMean of the same filter.
inline int bandPassAt(const BandTaps& t, const std::uint8_t* plane, std::ptrdiff_t c) {
    static_assert(kBandTaps == 3, "one term per tap");
    const int S = t.weight[0] * (plane[c + t.offset[0]] + plane[c - t.offset[0]]) +
                  t.weight[1] * (plane[c + t.offset[1]] + plane[c - t.offset[1]]) +
                  t.weight[2] * (plane[c + t.offset[2]] + plane[c - t.offset[2]]);
    const int W = t.partners;
    return W == 0 ? plane[c] : plane[c] - divideByReciprocal(S + W / 2, t.reciprocal);
}

// The pixel at index c (level 0, position x, y) minus the rounded weighted
// mean of the partner pixels at +- each step; the bounded form counts only
// partners inside the level.
int crossRidgeMean(const CrossFilter& f, const std::uint8_t* plane, std::ptrdiff_t c);
int crossRidgeMeanBounded(const CrossFilter& f, const std::uint8_t* plane, const Level& L0, int x, int y);

// The two walks along the ridge from a pixel, bent towards the side of the
// curvature by a fifth of the deviation, each of `length` steps of a line.
constexpr int kMaxWalkSteps = 8;
struct RidgeWalks {
    int count[2] = {};
    LineOffset step[2][kMaxWalkSteps] = {};
};
// Only the first `keep` steps of each walk are formed.
RidgeWalks ridgeWalks(Codex& e, int orientation, int side, int deviation, int length, int keep = kMaxWalkSteps);

// Rank mean of the pixel and the first three steps of both walks; RankTaps
// holds their offsets (the pixel itself standing in for a missing step).
constexpr int kRankSteps = 3;
struct RankTaps {
    std::int32_t offset[2 * kRankSteps] = {};
};
RankTaps rankTaps(const RidgeWalks& w);
int ridgeRankSmooth(const RankTaps& t, const std::uint8_t* plane, std::ptrdiff_t c);
int ridgeRankSmooth(const RidgeWalks& w, const std::uint8_t* plane, std::ptrdiff_t c);
// rankTaps(ridgeWalks(e, orientation, side, deviation, 8, kRankSteps)) from
// the engine's kept steps of the current level-0 width.
RankTaps alongTaps(Codex& e, int orientation, int side, int deviation);

// ridgeRankSmooth of the four working pixels of blocks (at c, c + 1,
// c + width and c + width + 1), four blocks at once: their values are
// gathered into lanes and sorted side by side. Results go to `out` at the
// same indices when the batch is full and on flush.
class RankBatch {
public:
    static constexpr int kBlocks = 4;
    RankBatch(const std::uint8_t* plane, int width, std::uint8_t* out) : plane_(plane), width_(width), out_(out) {}
    void add(std::ptrdiff_t c, const RankTaps& t) {
        at_[blocks_] = c;
        taps_[blocks_] = t;
        if (++blocks_ == kBlocks) flush();
    }
    void flush();

private:
    const std::uint8_t* plane_;
    std::ptrdiff_t width_;
    std::uint8_t* out_;
    std::ptrdiff_t at_[kBlocks] = {};
    RankTaps taps_[kBlocks] = {};
    int blocks_ = 0;
};

// bandPassAt of the four working pixels of four blocks side by side, each
// block with its own filter: r[4 j + q] for pixel q (c, c + 1, c + width,
// c + width + 1) of the block at c[j] with filter *t[j].
void bandPassFour(const std::uint8_t* plane, std::ptrdiff_t width, const std::ptrdiff_t c[4],
                  const BandTaps* const t[4], std::int16_t r[16]);

// The same rules along a run of n >= kRunBlocks neighbouring blocks of a
// row that share their filter or taps, from the block at c: eight pixels of
// both rows at a time. bandPassRun gives r[q] for pixel c + q and r[2 n + q]
// for pixel c + width + q (q < 2 n); rankSmoothRun writes the rank means to
// `out` at the pixels' own indices.
constexpr int kRunBlocks = 4;
void bandPassRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const BandTaps& t,
                 std::int16_t* r);
void rankSmoothRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const RankTaps& t,
                   std::uint8_t* out);
// The same for a shorter run (1 <= n < kRunBlocks), its rows read eight
// pixels wide from c: those pixels' partners must lie in the plane too.
// bandPassShortRun writes r[0 .. 2 n + 8) (the run's responses where
// bandPassRun puts them); rankSmoothShortRun writes the run's pixels only.
void bandPassShortRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const BandTaps& t,
                      std::int16_t* r);
void rankSmoothShortRun(const std::uint8_t* plane, std::ptrdiff_t width, std::ptrdiff_t c, int n, const RankTaps& t,
                        std::uint8_t* out);

// The number of bytes from p (at most n) before the first that is not v.
int runOf(const std::uint8_t* p, int n, std::uint8_t v);

// excess[q] = max(0, reliability[q] - 127) for q < n; returns the largest
// of them and 1.
int reliabilityExcess(const std::uint8_t* reliability, int n, std::uint8_t* excess);

// The classes of n level-1 pixels off the frame: kOutsideClass without the
// usable flag, else kNearSingularClass with any of kSingularMarkBits of the
// singular mark, else kNormalClass.
constexpr int kNearSingularClass = 2, kNormalClass = 8, kOutsideClass = 16;
constexpr int kSingularMarkBits = 0x0B;
void blockClasses(const std::uint8_t* flags, const std::uint8_t* mark, int n, std::uint8_t* cls);

// The ridge map of n responses into a and b: kRidgeByte for a negative
// response, else kValleyByte.
constexpr std::uint8_t kRidgeByte = 3, kValleyByte = 128;
void ridgeMapRow(const std::int16_t* r, int n, std::uint8_t* a, std::uint8_t* b);
// The same for both rows of a run of n = 2, 4 or 6 pixels (r[q] for pixel q
// of the upper row, r[n + q] of the lower, rows `width` apart), reading
// r[0 .. n + 8).
void ridgeMapShortRows(const std::int16_t* r, int n, std::uint8_t* a, std::uint8_t* b, std::ptrdiff_t width);
// The same for the working pixels of blocks c[0 .. n) (n <= 4), as
// bandPassFour gives their responses in r[0 .. 16).
void ridgeMapBlocks(const std::int16_t* r, const std::ptrdiff_t* c, int n, std::uint8_t* a, std::uint8_t* b,
                    std::ptrdiff_t width);

// Rounded mean of the pixel and the steps of both walks up to each walk's
// first step outside the level.
int ridgeMean(const RidgeWalks& w, const std::uint8_t* plane, const Level& L0, int x, int y);
// A working pixel's partners inside the level, found once for the passes of
// a stage: their offsets and weights, and the weights' total.
constexpr int kMaxTerms = 1 + 2 * kMaxWalkSteps;
static_assert(2 * kMaxTaps <= kMaxTerms, "room for both partners of every tap");
struct PixelTerms {
    std::int32_t offset[kMaxTerms];
    std::uint8_t weight[kMaxTerms];
    std::uint8_t count;
    std::uint16_t total;
};
// crossRidgeMeanBounded's partners of level-0 pixel (x, y), and that rule
// over them at index c.
PixelTerms boundedTerms(const CrossFilter& f, const Level& L0, int x, int y);
inline int boundedBandPass(const PixelTerms& t, const std::uint8_t* plane, std::ptrdiff_t c) {
    int S = 0;
    for (int k = 0; k < t.count; ++k) S += t.weight[k] * plane[c + t.offset[k]];
    const int W = t.total;
    return W == 0 ? plane[c] : plane[c] - (S + W / 2) / W;
}
// ridgeMean's pixels (the pixel itself and the steps up to each walk's
// first outside, all of weight 1), and that rule over them.
PixelTerms ridgeMeanTerms(const RidgeWalks& w, const Level& L0, int x, int y);
inline int meanOfTerms(const PixelTerms& t, const std::uint8_t* plane, std::ptrdiff_t c) {
    int sum = 0;
    for (int k = 0; k < t.count; ++k) sum += plane[c + t.offset[k]];
    const int n = t.count;
    return (sum + n / 2) / n;
}

// Rank mean of the 3 x 3 neighbourhood (rows of `stride` bytes).
int squareRankSmooth(const std::uint8_t* plane, std::ptrdiff_t c, int stride);
// squareRankSmooth of the four working pixels of blocks c[0..n) (1 <= n <= 4),
// side by side, written to `out` at the pixels' own indices.
void squareRankSmoothBlocks(const std::uint8_t* plane, std::ptrdiff_t width, const std::ptrdiff_t* c, int n,
                            std::uint8_t* out);

}  // namespace enhancement
}  // namespace dy6t
