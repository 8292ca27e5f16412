// Ridge-distance votes: the working image is smoothed along the ridges, its
// Sobel gradients are normalised by contrast, and at every level-1 pixel the
// gradients met across the ridges tell how strongly the pattern repeats at
// each distance 3..12; the ten vote planes are averaged up to levels 2 and 3.
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

constexpr int kFiltered = plane::kScratchFirst;           // 240 at level 0
constexpr int kGradientAngle = plane::kScratchFirst + 1;  // 241 at level 0
constexpr int kGradientStrength = plane::kScratchFirst + 2;  // 242 at level 0
constexpr int kSingularBits = 0x0B;
constexpr int kFilterBorder = 3;
constexpr int kVoteBorder = 2;
constexpr int kAlongSteps = 8;    // walks along the ridge of the pre-filter
constexpr int kAlongSamples = 3;  // of which the first three steps are sampled
constexpr int kAcrossSteps = 12;  // walk across the ridges at level 0
constexpr int kSpreadSteps = 8;   // walk across the ridges at the vote level
// Profile index = distance + 1 for distances 0..12; a 12-step line can end
// 13 pixels away (its vector is rounded), so two spare entries are never read.
constexpr int kProfile = 14;
constexpr int kProfileStore = 16;
// The magnitude buffers: the singular-point chain's horizontal and vertical
// derivatives (buffers 0 and 2) stay as they are, should it run again.
constexpr int kBufferGx = 1, kBufferGy = 3, kBufferMagnitude = 4;

// The lines the stage walks from every cell depend only on their angle, so
// each is found once per run and kept with what the votes derive from it.
struct AlongLine {
    std::ptrdiff_t sample[kAlongSamples];
};
struct AcrossLine {
    LineOffset step[kAcrossSteps + 1];
    int slot[kAcrossSteps + 1];  // profile index of the step's distance
    int count;
    int reachX, reachY;  // largest |dx| and |dy| of the steps
};
struct SpreadLine {
    LineOffset step[kSpreadSteps + 1];
    int firstClass[kSpreadSteps + 1];  // -1: the step takes no votes
    int count;
};

// Keeps, per angle, the line of one length at one level. The lines leave the
// walker where the last walk of the plain order would (`settle`).
template <class Line, int Steps>
class LinesByAngle {
public:
    LinesByAngle(int length, int level) : length_(length), level_(level), ready_(360, false), lines_(360) {}

    template <class Derive>
    const Line& at(Codex& e, int t, Derive derive) {
        const int a = normaliseAngle(t);
        lastAngle_ = a;
        Line& line = lines_[static_cast<std::size_t>(a)];
        if (!ready_[static_cast<std::size_t>(a)]) {
            LineOffset steps[Steps + 1];
            const int count = lineSteps(e, a, length_, level_, steps, Steps + 1);
            derive(steps, count, line);
            ready_[static_cast<std::size_t>(a)] = true;
        }
        return line;
    }
    bool used() const { return lastAngle_ >= 0; }
    void settle(Codex& e) const {
        LineOffset steps[Steps + 1];
        if (used()) lineSteps(e, lastAngle_, length_, level_, steps, Steps + 1);
    }

private:
    int length_, level_;
    int lastAngle_ = -1;
    std::vector<bool> ready_;
    std::vector<Line> lines_;
};

struct DistanceState {
    const std::uint8_t* grey;      // 1 at level 0
    std::uint8_t* filtered;        // 240 at level 0
    const std::uint8_t* angle;     // 241 at level 0
    const std::uint8_t* strength;  // 242 at level 0
    const std::uint8_t* orientation;  // 36 at the vote level
    const std::uint8_t* side;         // 48
    const std::uint8_t* deviation;    // 49
    const std::uint8_t* mark;         // 129
    // The votes gathered with the ten classes of a pixel side by side, so a
    // cell's spread touches one cache line per neighbour rather than ten
    // planes; only the largest vote stays, so the order of writes is free.
    std::uint8_t* tally;
    int level;
    LinesByAngle<AlongLine, kAlongSteps>* alongLines;
    LinesByAngle<AcrossLine, kAcrossSteps>* acrossLines;
    LinesByAngle<SpreadLine, kSpreadSteps>* spreadLines;
    // Pre-filter of the current pixel: the offsets of the first steps of the
    // two walks along the ridge, or none.
    bool filter;
    std::ptrdiff_t along[2][kAlongSamples];
    // Votes of the current pixel.
    const AcrossLine* across;
    const SpreadLine* spread;
    int accumulator[period::kClasses];
    int bestEnergy;
};

std::ptrdiff_t pixelIndex(Codex& e, int level, int x, int y) {
    return static_cast<std::ptrdiff_t>(y) * e.level[level].width + x;
}

// ---- pre-filter ----

bool startFilteredPixel(Codex& e, DistanceState& s) {
    const std::ptrdiff_t p = pixelIndex(e, s.level, e.x, e.y);
    s.filter = (s.mark[p] & kSingularBits) == 0;
    if (!s.filter) return true;
    const int o = s.orientation[p], v = s.deviation[p];
    const int n = s.side[p] == 1 ? o + 90 : o - 90;
    const int turn[2] = {n - v / 5 + 90, n + v / 5 - 90};
    for (int w = 0; w < 2; ++w) {
        const AlongLine& line = s.alongLines->at(e, turn[w], [](const LineOffset* steps, int count, AlongLine& l) {
            for (int k = 0; k < kAlongSamples; ++k) l.sample[k] = k < count ? steps[k].offset : 0;
        });
        for (int k = 0; k < kAlongSamples; ++k) s.along[w][k] = line.sample[k];
    }
    return true;
}

void filterPixel(Codex& e, DistanceState& s) {
    const std::ptrdiff_t c = pixelIndex(e, 0, e.fineX, e.fineY);
    if (!s.filter) {
        s.filtered[c] = s.grey[c];
        return;
    }
    std::uint8_t v[1 + 2 * kAlongSamples];
    v[0] = s.grey[c];
    for (int w = 0; w < 2; ++w)
        for (int k = 0; k < kAlongSamples; ++k) v[1 + w * kAlongSamples + k] = s.grey[c + s.along[w][k]];
    s.filtered[c] = static_cast<std::uint8_t>(rankMean7(v));
}

// ---- votes ----

// round(L cos h) from the line vector table for h in 0..180 (doubled angle
// distances); a length of 255 reads 0.
int lineCosine(const EngineTables& t, int L, int h) { return (L >= 0 && L < kLineLengths) ? t.lineDx[L][h] : 0; }

// 0..180 for two angles of 0..180 (half polar angles).
int doubledAngleDistance(int a, int b) {
    int d = 2 * a - 2 * b;
    d = d < 0 ? -d : d;
    return d > 180 ? 360 - d : d;
}

bool startVotePixel(Codex& e, DistanceState& s) {
    const std::ptrdiff_t p = pixelIndex(e, s.level, e.x, e.y);
    if (s.mark[p] & kSingularBits) return false;
    for (auto& a : s.accumulator) a = 0;
    s.bestEnergy = 0;
    const int across = s.orientation[p] + 90;
    const EngineTables& t = e.tables;
    s.across = &s.acrossLines->at(e, across, [&t](const LineOffset* steps, int count, AcrossLine& l) {
        l.count = count;
        l.reachX = l.reachY = 0;
        for (int k = 0; k < count; ++k) {
            const int ax = steps[k].dx < 0 ? -steps[k].dx : steps[k].dx;
            const int ay = steps[k].dy < 0 ? -steps[k].dy : steps[k].dy;
            l.step[k] = steps[k];
            l.slot[k] = t.distance[ay][ax] + 1;
            l.reachX = ax > l.reachX ? ax : l.reachX;
            l.reachY = ay > l.reachY ? ay : l.reachY;
        }
    });
    s.spread = &s.spreadLines->at(e, across, [&t](const LineOffset* steps, int count, SpreadLine& l) {
        // Neighbours across the ridges take the votes for distances beyond them.
        static const int kFirstSpread[8] = {0, 0, 0, 1, 3, 5, 7, 9};
        l.count = count;
        for (int k = 0; k < count; ++k) {
            const int C = t.distance[steps[k].dy < 0 ? -steps[k].dy : steps[k].dy]
                                    [steps[k].dx < 0 ? -steps[k].dx : steps[k].dx];
            l.step[k] = steps[k];
            l.firstClass[k] = C < 1 || C > 7 ? -1 : kFirstSpread[C];
        }
    });
    return true;
}

void profilePixel(Codex& e, DistanceState& s) {
    const Level& L0 = e.level[0];
    const EngineTables& t = e.tables;
    const int cx = e.fineX, cy = e.fineY;
    const std::ptrdiff_t c = pixelIndex(e, 0, cx, cy);
    const int g = s.strength[c];
    if (g == 0) return;
    int profile[kProfileStore] = {};
    profile[0] = g;
    const AcrossLine& line = *s.across;
    const int a = s.angle[c];
    // Away from the level's edges no step of the line can leave it.
    const bool bounded = !(cx >= line.reachX && cx + line.reachX < L0.width && cy >= line.reachY &&
                           cy + line.reachY < L0.height);
    for (int k = 0; k < line.count; ++k) {
        const LineOffset& st = line.step[k];
        if (bounded && (!L0.inside(cx - st.dx, cy - st.dy) || !L0.inside(cx + st.dx, cy + st.dy))) break;
        const int g1 = s.strength[c - st.offset], g2 = s.strength[c + st.offset];
        if (g1 == 0 || g2 == 0) continue;
        const int h1 = doubledAngleDistance(s.angle[c - st.offset], a);
        const int h2 = doubledAngleDistance(s.angle[c + st.offset], a);
        const int w1 = lineCosine(t, g1 < g ? g1 : g, h1);
        const int w2 = lineCosine(t, g2 < g ? g2 : g, h2);
        const int w = w1 < w2 ? w1 : w2;
        const int slot = line.slot[k];
        if (profile[slot] == 0 || profile[slot] < w) profile[slot] = w;
    }
    // Only what lies beyond the first reversal of the gradient counts.
    int j = 0;
    while (j < kProfile && profile[j] >= 0) profile[j++] = 0;
    if (j == kProfile) return;
    int energy = 0;
    for (int k = 0; k <= 12; ++k) energy += profile[k] * profile[k];
    if (energy < s.bestEnergy) return;
    s.bestEnergy = energy;
    for (int k = 3; k <= 12; ++k)
        if (profile[k] == 0) profile[k] = profile[k - 1] < profile[k + 1] ? profile[k - 1] : profile[k + 1];
    for (int k = 0; k < period::kClasses; ++k) s.accumulator[k] = profile[k + 4];
}

void takeVotes(std::uint8_t* tally, const std::uint8_t cast[period::kClasses], int firstClass) {
    for (int k = firstClass; k < period::kClasses; ++k) tally[k] = tally[k] < cast[k] ? cast[k] : tally[k];
}

void finishVotePixel(Codex& e, DistanceState& s) {
    const Level& L = e.level[s.level];
    const std::ptrdiff_t p = pixelIndex(e, s.level, e.x, e.y);
    // A vote below 2 is never taken: it casts 0, which leaves every tally.
    std::uint8_t cast[period::kClasses];
    int strongest = 0;
    for (int k = 0; k < period::kClasses; ++k) {
        const int u = s.accumulator[k] > 255 ? 255 : s.accumulator[k];
        cast[k] = static_cast<std::uint8_t>(u >= 2 ? u : 0);
        strongest = u > strongest ? u : strongest;
    }
    if (strongest < 2) return;
    constexpr std::ptrdiff_t n = period::kClasses;
    takeVotes(s.tally + p * n, cast, 0);
    const SpreadLine& line = *s.spread;
    for (int k = 0; k < line.count; ++k) {
        const LineOffset& st = line.step[k];
        if (!L.inside(e.x - st.dx, e.y - st.dy) || !L.inside(e.x + st.dx, e.y + st.dy)) continue;
        if (line.firstClass[k] < 0) continue;
        takeVotes(s.tally + (p - st.offset) * n, cast, line.firstClass[k]);
        takeVotes(s.tally + (p + st.offset) * n, cast, line.firstClass[k]);
    }
}

}  // namespace

void ridgeDistanceStageBody(Codex& e, int finest) {
    const int a = clampInt(finest, 1, 2);
    const Level& L0 = e.level[0];
    const int W = L0.width, H = L0.height;
    e.Fill(0);

    DistanceState s{};
    s.level = a;
    LinesByAngle<AlongLine, kAlongSteps> alongLines(kAlongSteps, 0);
    LinesByAngle<AcrossLine, kAcrossSteps> acrossLines(kAcrossSteps, 0);
    LinesByAngle<SpreadLine, kSpreadSteps> spreadLines(kSpreadSteps, a);
    s.alongLines = &alongLines;
    s.acrossLines = &acrossLines;
    s.spreadLines = &spreadLines;
    s.grey = inputPlane(e, plane::kGrey, 0);
    s.orientation = inputPlane(e, plane::kRefinedOrientation, a);
    s.side = inputPlane(e, plane::kDeviationSide, a);
    s.deviation = inputPlane(e, plane::kDeviation, a);
    s.mark = inputPlane(e, plane::kSingularMark, a);
    s.filtered = outputPlane(e, kFiltered, 0);
    std::uint8_t* angle = outputPlane(e, kGradientAngle, 0);
    std::uint8_t* strength = outputPlane(e, kGradientStrength, 0);
    s.angle = angle;
    s.strength = strength;
    std::int16_t* gx = e.derivative[kBufferGx];
    std::int16_t* gy = e.derivative[kBufferGy];
    std::int16_t* magnitude = e.derivative[kBufferMagnitude];
    if (!gx || !gy || !magnitude) throw -1;

    // The callbacks read no cursor, so none moves.
    const auto filter = [&s](Codex& c) { filterPixel(c, s); };
    e.visitCellsWith<0>(0, kFilterBorder, a, 0,
                        cellCalls([&s](Codex& c) { return startFilteredPixel(c, s); }, filter, NoVisit{},
                                  [&s](Codex&) {
                                      s.filter = false;  // the border is copied as it is
                                      return true;
                                  },
                                  filter, NoVisit{}));

    // Sobel gradients of the filtered image, and the histogram of magnitudes
    // over a sparse inner grid.
    const std::uint8_t* f = s.filtered;
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * W + x;
            const int nw = f[i - W - 1], n = f[i - W], ne = f[i - W + 1];
            const int west = f[i - 1], east = f[i + 1];
            const int sw = f[i + W - 1], so = f[i + W], se = f[i + W + 1];
            const int dx = 2 * (east - west) + (ne + se) - (nw + sw);
            const int dy = 2 * (so - n) + (sw + se) - (nw + ne);
            const int m = roundedSqrt(dx * dx + dy * dy);
            gx[i] = static_cast<std::int16_t>(dx);
            gy[i] = static_cast<std::int16_t>(dy);
            magnitude[i] = static_cast<std::int16_t>(m);
            if ((x & 1) && (y & 1) && x > 6 && x < W - 6 && y > 6 && y < H - 6) {
                const int bin = m >> 2;
                if (bin >= 1 && bin <= 255) ++e.curve[bin];
            }
        }
    // M can reach 257 while the gain table ends at 255: the division keeps M.
    const int M = e.TopPercentBin(2) + 2;
    static const CurvePoint kResponse[3] = {{4, 0}, {60, 68}, {255, 255}};
    e.CurveThrough(kResponse, 3);
    e.SmoothCurve(4);
    e.LogGain(255);
    const int gainM = e.gainAt(M);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * W + x;
            if (x == 0 || y == 0 || x == W - 1 || y == H - 1) {
                angle[i] = strength[i] = 0;
                continue;
            }
            angle[i] = static_cast<std::uint8_t>(vectorAngle(gx[i], gy[i]) / 2);
            const int k = clampInt(magnitude[i] * 64 / M, 0, 255);
            strength[i] = static_cast<std::uint8_t>(e.curve[k] * gainM / 255);
        }

    const Level& La = e.level[a];
    std::uint8_t* votes[period::kClasses];
    for (int k = 0; k < period::kClasses; ++k) votes[k] = outputPlane(e, plane::kDistanceVoteFirst + k, a);
    std::vector<std::uint8_t> tally(static_cast<std::size_t>(La.size) * period::kClasses, 0);
    s.tally = tally.data();
    // Pixels near the border cast no votes of their own.
    e.visitCellsWith<0>(0, kVoteBorder, a, 0,
                        cellCalls([&s](Codex& c) { return startVotePixel(c, s); },
                                  [&s](Codex& c) { profilePixel(c, s); }, [&s](Codex& c) { finishVotePixel(c, s); },
                                  [](Codex&) { return false; }, NoVisit{}, NoVisit{}));
    for (int k = 0; k < period::kClasses; ++k)
        for (std::ptrdiff_t p = 0; p < La.size; ++p) votes[k][p] = tally[static_cast<std::size_t>(p * period::kClasses + k)];
    // Each voting cell walks across then spread; the pre-filter walks before.
    if (spreadLines.used())
        spreadLines.settle(e);
    else
        alongLines.settle(e);

    // Averages up to level 3; a parent on an odd side counts its last
    // children twice rather than reading past the level.
    for (int lv = a; lv < 3; ++lv) {
        const Level& F = e.level[lv];
        const Level& C = e.level[lv + 1];
        for (int k = 0; k < period::kClasses; ++k) {
            const std::uint8_t* fine = inputPlane(e, plane::kDistanceVoteFirst + k, lv);
            std::uint8_t* coarse = outputPlane(e, plane::kDistanceVoteFirst + k, lv + 1);
            for (int y = 0; y < C.height; ++y)
                for (int x = 0; x < C.width; ++x) {
                    const int x0 = clampInt(2 * x, 0, F.width - 1), x1 = clampInt(2 * x + 1, 0, F.width - 1);
                    const int y0 = clampInt(2 * y, 0, F.height - 1), y1 = clampInt(2 * y + 1, 0, F.height - 1);
                    const int sum = fine[y0 * F.width + x0] + fine[y0 * F.width + x1] + fine[y1 * F.width + x0] +
                                    fine[y1 * F.width + x1];
                    coarse[static_cast<std::ptrdiff_t>(y) * C.width + x] = static_cast<std::uint8_t>((sum + 2) / 4);
                }
        }
    }

    for (int key = kFiltered; key <= kGradientStrength; ++key) e.releasePlane(key, 0);
}

}  // namespace dy6t
