// Contextual enhancement and the ridge map: inside the usable area the
// working image is band-passed across the ridges at the local period (the
// response mapped through a contrast curve) and rank-smoothed along them,
// up to four times where the ridges are poor; the sign of a last band-pass
// then tells ridge (darker than its partners half a period away) from valley.
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Enhancement.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace enhancement {

namespace {

const std::uint8_t kWeights[kWeightRows][kWeightsPerRow] = {
    {0}, {0},
    {16},
    {16, 16},
    {1, 16, 1},
    {0, 16, 16},
    {0, 2, 16, 2},
    {0, 0, 16, 16},
    {0, 0, 3, 16, 3},
    {0, 0, 0, 16, 16},
    {0, 0, 0, 4, 16, 4},
    {0, 0, 0, 0, 16, 16},
    {0, 0, 0, 0, 5, 16, 5},
};

constexpr int kMaxWalk = 14;  // a walk of period class 12 has at most 13 steps
constexpr int kMemoCapacity = 16;  // what lineSteps records at most, plus its terminator
constexpr int kKeptPeriods = kShortLines - 1;  // periods whose walks are short lines

void setPartners(CrossFilter& f) {
    f.partners = 0;
    for (int k = 0; k < f.taps; ++k) f.partners += 2 * f.weight[k];
    f.reciprocal = f.partners > 0 ? reciprocalOf(f.partners) : 0;
}

int crossWalkAngle(int orientation, int side) { return side == 0 ? orientation - 90 : orientation + 90; }

}  // namespace

// Lines and cross filters with their offsets left out (they follow the
// level's width): about 300 KB per thread that extracts.
struct ShortLineMemo {
    struct Line {
        std::int8_t count = -1;  // -1: not formed yet
        std::int8_t dx[kMemoCapacity - 1];
        std::int8_t dy[kMemoCapacity - 1];
    };
    struct Filter {
        std::int8_t row = -1;  // -1: not formed yet
        std::int8_t taps = 0;
        std::int8_t dx[kMaxTaps];
        std::int8_t dy[kMaxTaps];
        std::int8_t weight[kMaxTaps];
    };
    Line line[kShortLines][360];
    Filter cross[kKeptPeriods][360];
};

ShortLineMemo& shortLineMemo() {
    thread_local ShortLineMemo memo;
    return memo;
}

int shortLineSteps(Codex& e, int t, int L, LineOffset* out, int capacity, ShortLineMemo& memo) {
    const int length = clampIndex(L, kLineLengths);
    if (length >= kShortLines) return lineSteps(e, t, L, 0, out, capacity);
    ShortLineMemo::Line& s = memo.line[length][normaliseAngle(t)];
    if (s.count < 0) {
        // lineSteps moves the walker; a kept line must not.
        const std::uint8_t* P = e.P;
        const int px = e.px, py = e.py;
        const WalkState walk = e.walk;
        LineOffset steps[kMemoCapacity];
        const int n = lineSteps(e, t, L, 0, steps, kMemoCapacity);
        for (int k = 0; k < n; ++k) {
            s.dx[k] = static_cast<std::int8_t>(steps[k].dx);
            s.dy[k] = static_cast<std::int8_t>(steps[k].dy);
        }
        s.count = static_cast<std::int8_t>(n);
        e.P = const_cast<std::uint8_t*>(P);
        e.px = px;
        e.py = py;
        e.walk = walk;
    }
    if (capacity <= 0) return 0;
    const int limit = (capacity < kMemoCapacity ? capacity : kMemoCapacity) - 1;
    const int n = s.count < limit ? s.count : limit;
    const int width = e.level[0].width;
    for (int k = 0; k < n; ++k)
        out[k] = LineOffset{s.dx[k], s.dy[k], static_cast<std::ptrdiff_t>(s.dy[k]) * width + s.dx[k]};
    return n;
}

void replayCrossFilterLine(Codex& e, int orientation, int side, int period) {
    LineOffset walk[kMaxWalk];
    lineSteps(e, crossWalkAngle(orientation, side), period + 1, 0, walk, kMaxWalk + 1);
}

const std::uint8_t* weightRow(int row) { return kWeights[clampIndex(row, kWeightRows)]; }

CrossFilter crossFilter(Codex& e, int orientation, int side, int period, ShortLineMemo& memo) {
    if (period < 0 || period >= kKeptPeriods) return formCrossFilter(e, orientation, side, period, memo);
    ShortLineMemo::Filter& kept = memo.cross[period][normaliseAngle(crossWalkAngle(orientation, side))];
    if (kept.row < 0) {
        const CrossFilter f = formCrossFilter(e, orientation, side, period, memo);
        for (int k = 0; k < f.taps; ++k) {
            kept.dx[k] = static_cast<std::int8_t>(f.step[k].dx);
            kept.dy[k] = static_cast<std::int8_t>(f.step[k].dy);
            kept.weight[k] = static_cast<std::int8_t>(f.weight[k]);
        }
        kept.taps = static_cast<std::int8_t>(f.taps);
        kept.row = static_cast<std::int8_t>(f.row);
    }
    CrossFilter f;
    f.row = kept.row;
    f.taps = kept.taps;
    const int width = e.level[0].width;
    for (int k = 0; k < f.taps; ++k) {
        f.step[k] = LineOffset{kept.dx[k], kept.dy[k], static_cast<std::ptrdiff_t>(kept.dy[k]) * width + kept.dx[k]};
        f.weight[k] = kept.weight[k];
    }
    setPartners(f);
    return f;
}

CrossFilter formCrossFilter(Codex& e, int orientation, int side, int period, ShortLineMemo& memo) {
    CrossFilter f;
    LineOffset walk[kMaxWalk];
    const int steps = shortLineSteps(e, crossWalkAngle(orientation, side), period + 1, walk, kMaxWalk + 1, memo);
    // The last step of the walk within the period (the walk's own last step
    // does not count).
    int n = 0;
    for (int i = 1; i <= steps - 1; ++i) {
        const LineOffset& s = walk[i - 1];
        if (roundedSqrt(static_cast<std::int64_t>(s.dx) * s.dx + static_cast<std::int64_t>(s.dy) * s.dy) <= period) n = i;
    }
    // A period of 12 along an axis has its twelfth step within the period:
    // the table's last row serves it.
    f.row = (steps > 1 && n > 0) ? (n + 1 < kWeightRows - 1 ? n + 1 : kWeightRows - 1) : 0;
    const std::uint8_t* w = weightRow(f.row);
    for (int i = 1; i <= steps && i <= kWeightsPerRow; ++i) {
        if (w[i - 1] == 0) {
            if (f.taps > 0) break;
            continue;
        }
        if (f.taps == kMaxTaps) break;
        f.step[f.taps] = walk[i - 1];
        f.weight[f.taps] = w[i - 1];
        ++f.taps;
    }
    setPartners(f);
    return f;
}

int crossRidgeMean(const CrossFilter& f, const std::uint8_t* plane, std::ptrdiff_t c) {
    int S = 0;
    for (int k = 0; k < f.taps; ++k) S += f.weight[k] * (plane[c + f.step[k].offset] + plane[c - f.step[k].offset]);
    const int W = f.partners;
    // S + W / 2 <= 255.5 W, far below 2^32 / W.
    return W == 0 ? plane[c] : plane[c] - divideByReciprocal(S + W / 2, f.reciprocal);
}

int crossRidgeMeanBounded(const CrossFilter& f, const std::uint8_t* plane, const Level& L0, int x, int y) {
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y) * L0.width + x;
    int S = 0, W = 0;
    for (int k = 0; k < f.taps; ++k) {
        const LineOffset& s = f.step[k];
        if (L0.inside(x + s.dx, y + s.dy)) {
            S += f.weight[k] * plane[c + s.offset];
            W += f.weight[k];
        }
        if (L0.inside(x - s.dx, y - s.dy)) {
            S += f.weight[k] * plane[c - s.offset];
            W += f.weight[k];
        }
    }
    return W == 0 ? plane[c] : plane[c] - (S + W / 2) / W;
}

RidgeWalks ridgeWalks(Codex& e, int orientation, int side, int deviation, int length, int keep,
                      ShortLineMemo& memo) {
    RidgeWalks w;
    const int n = side == 1 ? orientation + 90 : orientation - 90;
    const int along[2] = {n - deviation / 5 + 90, n + deviation / 5 - 90};
    const int capacity = (keep < kMaxWalkSteps ? keep : kMaxWalkSteps) + 1;
    for (int k = 0; k < 2; ++k) w.count[k] = shortLineSteps(e, along[k], length, w.step[k], capacity, memo);
    return w;
}

RankTaps rankTaps(const RidgeWalks& w) {
    RankTaps t;
    int n = 0;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 3; ++i) t.offset[n++] = i < w.count[k] ? w.step[k][i].offset : 0;
    return t;
}

int ridgeRankSmooth(const RankTaps& t, const std::uint8_t* plane, std::ptrdiff_t c) {
    std::uint8_t v[7];
    v[0] = plane[c];
    for (int n = 0; n < 6; ++n) v[n + 1] = plane[c + t.offset[n]];
    return rankMean7(v);
}

int ridgeRankSmooth(const RidgeWalks& w, const std::uint8_t* plane, std::ptrdiff_t c) {
    return ridgeRankSmooth(rankTaps(w), plane, c);
}

int ridgeMean(const RidgeWalks& w, const std::uint8_t* plane, const Level& L0, int x, int y) {
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(y) * L0.width + x;
    int sum = plane[c], n = 1;
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < w.count[k]; ++i) {
            const LineOffset& s = w.step[k][i];
            if (!L0.inside(x + s.dx, y + s.dy)) break;
            sum += plane[c + s.offset];
            ++n;
        }
    return (sum + n / 2) / n;
}

int squareRankSmooth(const std::uint8_t* plane, std::ptrdiff_t c, int stride) {
    std::uint8_t v[9];
    int n = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) v[n++] = plane[c + dy * stride + dx];
    sortNeighbourhood(v, less);
    return (v[0] + v[1] + 2 * (v[2] + v[3]) + 4 * v[4] + 2 * (v[5] + v[6]) + v[7] + v[8] + 8) >> 4;
}

}  // namespace enhancement

namespace {

using namespace enhancement;

constexpr int kQualityExcess = plane::kScratchFirst;  // 240 at level 1
constexpr int kNearSingular = 2, kNormal = 8, kOutside = 16;
constexpr int kFinished = 0x01;
constexpr int kSingularBits = 0x0B;
constexpr int kBandPassBorder = 5;
constexpr int kSmoothingBorder = 2;
constexpr int kIterations = 4;
constexpr int kAlongLength = 8;
constexpr std::uint8_t kRidge = 3, kValley = 128, kOutsideArea = 255;

struct Level1Planes {
    const std::uint8_t* flags;        // 128
    const std::uint8_t* mark;         // 129
    const std::uint8_t* orientation;  // 36
    const std::uint8_t* side;         // 48
    const std::uint8_t* deviation;    // 49
    const std::uint8_t* period;       // 56
    std::uint8_t* cls;                // 161
    std::uint8_t* budget;             // 163
};

bool withinBorder(const Level& L, int x, int y, int border) {
    return x < border || y < border || x > L.width - border - 1 || y > L.height - border - 1;
}

// Calls fn(x, y, index) for the working pixels of level-1 pixel (x1, y1).
template <class Fn>
void forEachWorkingPixel(const Level& L0, int x1, int y1, Fn fn) {
    for (int y = 2 * y1; y < 2 * y1 + 2; ++y)
        for (int x = 2 * x1; x < 2 * x1 + 2; ++x) fn(x, y, static_cast<std::ptrdiff_t>(y) * L0.width + x);
}

// The band-pass of a working pixel: bounded near the border.
int bandPass(const CrossFilter& f, const std::uint8_t* plane, const Level& L0, bool nearBorder, int x, int y,
             std::ptrdiff_t c) {
    return nearBorder ? crossRidgeMeanBounded(f, plane, L0, x, y) : crossRidgeMean(f, plane, c);
}

}  // namespace

void enhancementStageBody(Codex& e, int) {
    const Level& L0 = e.level[0];
    const Level& L1 = e.level[1];
    e.setWindowToLevel(1);

    static const CurvePoint kContrast[3] = {{0, 30}, {30, 24}, {127, 127}};
    e.OddCurveThrough(kContrast, 3);
    e.SmoothCurve(9);
    static const CurvePoint kBudget[3] = {{16, 0}, {32, 48}, {255, 255}};
    e.GainThrough(kBudget, 3);
    e.SmoothGain(9);
    for (auto& g : e.gain) g *= 4;

    Level1Planes p;
    p.flags = inputPlane(e, plane::kBlockFlags, 1);
    p.mark = inputPlane(e, plane::kSingularMark, 1);
    p.orientation = inputPlane(e, plane::kRefinedOrientation, 1);
    p.side = inputPlane(e, plane::kDeviationSide, 1);
    p.deviation = inputPlane(e, plane::kDeviation, 1);
    p.period = inputPlane(e, plane::kPeriodClass, 1);
    p.cls = inputPlane(e, plane::kPixelClass, 1);
    const std::uint8_t* reliability = inputPlane(e, plane::kRidgeReliability, 1);
    // Pixels outside the area get no budget; they read 0.
    p.budget = outputPlane(e, plane::kSmoothingBudget, 1);
    std::memset(p.budget, 0, static_cast<std::size_t>(L1.size));
    std::uint8_t* excess = outputPlane(e, kQualityExcess, 1);

    int Q = 1;
    for (int i = 0; i < L1.size; ++i) {
        const int x = reliability[i] > 127 ? reliability[i] - 127 : 0;
        excess[i] = static_cast<std::uint8_t>(x);
        Q = x > Q ? x : Q;
    }
    for (int y = 0; y < L1.height; ++y)
        for (int x = 0; x < L1.width; ++x) {
            const int i = y * L1.width + x;
            if ((p.flags[i] & blockflag::kUsable) && L1.strictlyInside(x, y)) {
                p.cls[i] = (p.mark[i] & kSingularBits) ? kNearSingular : kNormal;
                p.budget[i] = static_cast<std::uint8_t>(4 - e.gainAt(excess[i] * 255 / Q) / 255);
            } else {
                p.cls[i] = kOutside;
            }
        }

    ShortLineMemo& memo = shortLineMemo();
    // Neighbouring blocks mostly share orientation, side and period (or
    // deviation): the previous block's filter or taps serve again.
    std::uint32_t filterKey = ~0u, tapsKey = ~0u;
    CrossFilter filter;
    RankTaps taps;
    auto filterOf = [&](int i) -> const CrossFilter& {
        const std::uint32_t key = std::uint32_t(p.orientation[i]) | std::uint32_t(p.side[i]) << 8 |
                                  std::uint32_t(p.period[i]) << 16;
        if (key != filterKey) {
            filter = crossFilter(e, p.orientation[i], p.side[i], p.period[i], memo);
            filterKey = key;
        }
        return filter;
    };
    auto tapsOf = [&](int i) -> const RankTaps& {
        const std::uint32_t key = std::uint32_t(p.orientation[i]) | std::uint32_t(p.side[i]) << 8 |
                                  std::uint32_t(p.deviation[i]) << 16;
        if (key != tapsKey) {
            taps = rankTaps(ridgeWalks(e, p.orientation[i], p.side[i], p.deviation[i], kAlongLength, kRankSteps, memo));
            tapsKey = key;
        }
        return taps;
    };
    const std::uint8_t* grey = inputPlane(e, plane::kGrey, 0);
    std::uint8_t* band = inputPlane(e, plane::kBandPass, 0);
    std::uint8_t* smooth = inputPlane(e, plane::kRankSmooth, 0);
    std::uint8_t* map3 = inputPlane(e, plane::kRidgeMap, 0);
    std::uint8_t* map4 = inputPlane(e, plane::kRidgeMap2, 0);
    const int W0 = L0.width;

    e.enhancementIterations = 0;
    for (int k = 0; k < kIterations; ++k) {
        ++e.enhancementIterations;
        const std::uint8_t* source = k == 0 ? grey : smooth;
        for (int y1 = 0; y1 < L1.height; ++y1)
            for (int x1 = 0; x1 < L1.width; ++x1) {
                const int i = y1 * L1.width + x1;
                if (p.cls[i] & kFinished) continue;
                if (p.cls[i] == kOutside) {
                    forEachWorkingPixel(L0, x1, y1, [&](int, int, std::ptrdiff_t c) { band[c] = 127; });
                    continue;
                }
                const CrossFilter& f = filterOf(i);
                const bool nearBorder = withinBorder(L1, x1, y1, kBandPassBorder);
                forEachWorkingPixel(L0, x1, y1, [&](int x, int y, std::ptrdiff_t c) {
                    const int r = bandPass(f, source, L0, nearBorder, x, y, c);
                    band[c] = static_cast<std::uint8_t>(e.curve[clampIndex(127 + r / 2, 256)]);
                });
            }
        bool more = false;
        for (int y1 = 0; y1 < L1.height; ++y1)
            for (int x1 = 0; x1 < L1.width; ++x1) {
                const int i = y1 * L1.width + x1;
                std::uint8_t& cls = p.cls[i];
                if (cls & kFinished) continue;
                if (cls == kNearSingular) {
                    forEachWorkingPixel(L0, x1, y1, [&](int, int, std::ptrdiff_t c) {
                        smooth[c] = static_cast<std::uint8_t>(squareRankSmooth(band, c, W0));
                    });
                } else if (cls == kNormal) {
                    if (withinBorder(L1, x1, y1, kSmoothingBorder)) {
                        const RidgeWalks w = ridgeWalks(e, p.orientation[i], p.side[i], p.deviation[i],
                                                        p.period[i] / 2 + 1, kMaxWalkSteps, memo);
                        forEachWorkingPixel(L0, x1, y1, [&](int x, int y, std::ptrdiff_t) {
                            smooth[static_cast<std::ptrdiff_t>(y) * W0 + x] = static_cast<std::uint8_t>(ridgeMean(w, band, L0, x, y));
                        });
                    } else {
                        // The rank smoothing reads three steps of each walk.
                        const RankTaps& t = tapsOf(i);
                        forEachWorkingPixel(L0, x1, y1, [&](int, int, std::ptrdiff_t c) {
                            smooth[c] = static_cast<std::uint8_t>(ridgeRankSmooth(t, band, c));
                        });
                    }
                } else {
                    forEachWorkingPixel(L0, x1, y1, [&](int, int, std::ptrdiff_t c) { smooth[c] = band[c]; });
                }
                if (cls == kOutside || k >= p.budget[i])
                    cls |= kFinished;
                else
                    more = true;
            }
        if (!more) break;
    }

    int lastFiltered = -1;
    for (int y1 = 0; y1 < L1.height; ++y1)
        for (int x1 = 0; x1 < L1.width; ++x1) {
            const int i = y1 * L1.width + x1;
            p.cls[i] &= static_cast<std::uint8_t>(~kFinished);
            if (p.cls[i] == kOutside) {
                forEachWorkingPixel(L0, x1, y1, [&](int, int, std::ptrdiff_t c) { map3[c] = map4[c] = kOutsideArea; });
                continue;
            }
            lastFiltered = i;
            const CrossFilter& f = filterOf(i);
            const bool nearBorder = withinBorder(L1, x1, y1, kBandPassBorder);
            forEachWorkingPixel(L0, x1, y1, [&](int x, int y, std::ptrdiff_t c) {
                map3[c] = map4[c] = bandPass(f, smooth, L0, nearBorder, x, y, c) < 0 ? kRidge : kValley;
            });
        }

    // The memoised lines leave the walker where it was; later stages find it
    // where the last line of this one left it.
    if (lastFiltered >= 0)
        replayCrossFilterLine(e, p.orientation[lastFiltered], p.side[lastFiltered], p.period[lastFiltered]);

    e.releasePlane(kQualityExcess, 1);
}

}  // namespace dy6t
