// Consistency analysis, alignment, final pair selection and the raw score of
// the neighbour matcher.
#include <algorithm>
#include <cstdlib>
#include <functional>

#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

namespace dy6t {

namespace {

// Absolute coordinate differences go to roundedDistance, so the length of a segment does not
// depend on which end comes first.
inline int lengthBetween(int x1, int y1, int x2, int y2) {
    return roundedDistance(static_cast<std::uint16_t>(std::abs(x1 - x2)), static_cast<std::uint16_t>(std::abs(y1 - y2)));
}

// |wrapDifference(d)|, or 81 when d lies beyond a half turn either way (one
// of its terms was the "no direction" code).
inline int circular(int d) { return std::abs(d) > 80 ? 81 : std::abs(wrapDifference(d)); }

// |wrap(wrap(a) - b)| with the same rule on both differences.
inline int circularOfWrapped(int a, int b) {
    if (std::abs(a) > 80) return 81;
    return circular(wrapDifference(a) - b);
}

using DirectionRoutine = std::int16_t (*)(std::uint32_t, std::uint32_t);

// The routine is always the signed code: called directly it is inlined.
inline int directionBetween(DirectionRoutine direction, int x1, int y1, int x2, int y2) {
    const std::uint32_t a = packPoint(x1, y1), b = packPoint(x2, y2);
    return direction == signedDirectionCode ? signedDirectionCode(a, b) : direction(a, b);
}

// Clamps an index into 0..7, the row and column range of the consistency weight table; a
// difference of 12 reads row or column 7.
inline int cell(int v) { return v < 0 ? 0 : (v > 7 ? 7 : v); }

}  // namespace

// All results are cleared first, so a refused match (fewer than two minutiae on either side)
// reports no pairs and a score of 0. FinalScore runs only when the fine pass left support;
// otherwise rawScore stays 0.
void NeighbourMatcher::Match() {
    supportSum = 0;
    rawScore = 0;
    pairCount = 0;
    finalPairs = 0;
    seedCount = 0;
    if (gallery.count < 2 || probe.count < 2) return;
    RunPasses();
    if (supportSum != 0) FinalScore();
}

// Negative entries mean not yet measured. Both (a, b) and (b, a) are filled at once because length
// is symmetric, so the reverse look-up never measures again.
int NeighbourMatcher::galleryLengthOf(int a, int b) {
    const int n = gallery.count;
    std::int32_t& v = galleryLength[a * n + b];
    if (v < 0) {
        const DY5CMinutia &ma = gallery.minutiae[a], &mb = gallery.minutiae[b];
        v = lengthBetween(ma.x, ma.y, mb.x, mb.y);
        galleryLength[b * n + a] = v;
    }
    return v;
}

// Only entry (a, b) is filled; the (b, a) entry is measured on its own when it is first read.
int NeighbourMatcher::galleryDirectionOf(int a, int b) {
    std::int16_t& v = galleryDirection[a * gallery.count + b];
    if (v == kSegmentUnknown) {
        const DY5CMinutia &ma = gallery.minutiae[a], &mb = gallery.minutiae[b];
        v = static_cast<std::int16_t>(directionBetween(directionRoutine, ma.x, ma.y, mb.x, mb.y));
    }
    return v;
}

// Builds the symmetric length-agreement matrix of every pair of pairs, with the diagonal set to 1.
// Gallery lengths come from the cache using 0-based indices. Probe lengths are measured from the
// coordinates stored in each pair. The probe direction cache is then reset so that this
// consolidation's pairs are measured afresh; segmentDirectionG needs no reset because it is read
// only after its P entry has been formed.
void NeighbourMatcher::measureSegmentLengths(int n) {
    for (int i = 0; i < n; ++i) {
        const PairEntry& a = pairs[i];
        segmentAgree[i * n + i] = 1;
        for (int j = i + 1; j < n; ++j) {
            const PairEntry& b = pairs[j];
            const int dG = galleryLengthOf(a.galleryIndex - 1, b.galleryIndex - 1);
            const int dP = lengthBetween(a.probeX, a.probeY, b.probeX, b.probeY);
            segmentAgree[i * n + j] = segmentAgree[j * n + i] = lengthsAgree(dG, dP) ? 1 : 0;
        }
    }
    std::fill(segmentDirectionP, segmentDirectionP + n * n, kSegmentUnknown);
}

// The probe entry doubles as the "not yet measured" flag, so the gallery entry is written in the
// same step and is valid whenever the probe entry is.
void NeighbourMatcher::segmentDirectionsOf(int i, int j, int n, int& aG, int& aP) {
    std::int16_t& p = segmentDirectionP[i * n + j];
    if (p == kSegmentUnknown) {
        const PairEntry &a = pairs[i], &b = pairs[j];
        p = static_cast<std::int16_t>(directionBetween(directionRoutine, a.probeX, a.probeY, b.probeX, b.probeY));
        segmentDirectionG[i * n + j] = static_cast<std::int16_t>(galleryDirectionOf(a.galleryIndex - 1, b.galleryIndex - 1));
    }
    aG = segmentDirectionG[i * n + j];
    aP = p;
}

// The coarse pass runs with the coarse windows, and with no seed it stops here, leaving supportSum
// 0 and the score 0. Otherwise the probe is aligned, six parameters are saved, the fine values are
// swapped in and the fine steps run. The pops restore the saved values in the reverse order of the
// pushes, so the next match starts from the coarse values again. currentCandidateRule is not saved
// because every run sets it anew.
void NeighbourMatcher::RunPasses() {
    ExpandProbe(true);
    currentCandidateRule = params.candidateRule;
    if (!CoarsePass()) return;
    AlignProbe();

    pushParameter(params.directionWindow);
    pushParameter(params.positionWindow);
    pushParameter(params.positionWindowY);
    pushParameter(params.positionWindowSum);
    pushParameter(params.minNeighbourMatches);
    // matcherFlags is saved with the windows, so whatever the fine steps do to it is undone by the
    // pops below.
    pushParameter(static_cast<std::int16_t>(params.matcherFlags));
    params.directionWindow = params.fineDirectionWindow;
    params.positionWindow = params.finePositionWindow;
    params.positionWindowY = params.finePositionWindow;
    params.positionWindowSum = params.finePositionWindowSum;
    params.minNeighbourMatches = params.fineMinNeighbourMatches;
    currentCandidateRule = params.fineCandidateRule;

    ExpandProbe(false);
    PairCandidates();
    AddNeighbourPairs();
    ConsolidatePairs(2);
    SelectFinalPairs();
    SumSupport();

    params.matcherFlags = static_cast<std::uint16_t>(popParameter());
    params.minNeighbourMatches = popParameter();
    params.positionWindowSum = popParameter();
    params.positionWindowY = popParameter();
    params.positionWindow = popParameter();
    params.directionWindow = popParameter();
}

// The first guess has no rotation and maps the probe minutiae centre onto the gallery centre. The
// result is false when no candidate pair exists or consolidation finds no seed.
bool NeighbourMatcher::CoarsePass() {
    directionRotation = 0;
    positionRotation = 0;
    galleryRefX = galleryCentreX;
    galleryRefY = galleryCentreY;
    std::int16_t centre[2];
    minutiaeCentre(probe.count, probe.minutiae, centre);
    probeRefX = centre[0];
    probeRefY = centre[1];
    translationX = static_cast<std::int16_t>(galleryRefX - probeRefX);
    translationY = static_cast<std::int16_t>(galleryRefY - probeRefY);
    PairCandidates();
    if (pairCount == 0) return false;
    ConsolidatePairs(1);
    return seedCount != 0;
}

void NeighbourMatcher::ConsolidatePairs(int pass) {
    supportSum = 0;
    seedCount = 0;
    const int n = pairCount;
    if (n == 0) return;
    if (n == 1) {
        pairs[0].level = 1;
        seedCount = 1;
        return;
    }
    // K is the number of largest supporter values that count. It is 5 when the wanted count is
    // below 5, and otherwise the wanted count capped at n - 1. With the default -10: n = 30 gives
    // K = 10 and D = 500, while n = 4 gives K = 3 and D = 150.
    const int wanted = -params.supportCountParam;
    const int K = wanted < 5 ? 5 : std::min(wanted, n - 1);
    const std::uint32_t D = 50u * static_cast<std::uint32_t>(K);
    const MatcherParameters& pp = params;

    measureSegmentLengths(n);
    std::uint32_t support[kMaxPairs];
    std::uint32_t values[kMaxPairs];
    int bestPair = 0;
    std::uint32_t bestSupport = 0;

    for (int i = 0; i < n; ++i) {
        PairEntry& pi = pairs[i];
        pi.level = 0;

        // Rotation vote of the segments to every other pair that agree in
        // length and in their angle to pair i's minutiae.
        int h[80] = {};
        int best = 0, bestBin = 0;
        for (int j = 0; j < n; ++j) {
            if (j == i || !segmentLengthsAgree(i, j, n)) continue;
            int aG, aP;
            segmentDirectionsOf(i, j, n, aG, aP);
            const int d1 = pi.galleryDirection - aG, d2 = pi.probeDirection - aP;
            // e compares the angle between pair i's minutia direction and the segment in the
            // gallery with the same angle in the probe. It is 81 when any term is beyond a half
            // turn.
            const int e = (std::abs(d1) > 80 || std::abs(d2) > 80) ? 81 : circular(wrapDifference(d1) - wrapDifference(d2));
            if (e > pp.segmentAngleTolerance) continue;
            // t is the segment's turn shifted into bin 0..79. A "no direction" turn gives t = 81,
            // whose three bins all exceed 79, so every one of its votes lands in bin 0.
            const int t = std::abs(aG - aP) > 80 ? 81 : wrapDifference(aG - aP) + 39;
            const int offsets[3] = {-1, 0, 1}, votes[3] = {5, 7, 5};
            for (int v = 0; v < 3; ++v) {
                int b = t + offsets[v];
                // Bin -1 wraps to 79 and bin 80 wraps to 0, so each vote of 5, 7, 5 stays inside
                // the histogram.
                if (b < 0) b = 79;
                if (b > 79) b = 0;
                h[b] += votes[v];
                // Selected without a branch: the outcome is hard to predict.
                const bool higher = h[b] > best;
                best = higher ? h[b] : best;
                bestBin = higher ? b : bestBin;
            }
        }
        // Bin 45 gives a rotation of 6. Bin 0, which is also the result when nothing voted, gives
        // -78.
        const int rot = bestBin == 0 ? -78 : bestBin - 39;
        pairRotation[i] = static_cast<std::int16_t>(rot);

        // Supporters: pairs that agree in direction difference and whose
        // segment to pair i turns by pair i's rotation.
        int supporters = 0;
        // After the first supporter, each new supporter must also agree in length with the
        // previous one, so the supporters form a chain.
        int last = -1;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const PairEntry& pj = pairs[j];
            const int dd = circular(pi.directionDifference - pj.directionDifference);
            // The tests are independent; the cheap length look-ups go first.
            if (dd > pp.supportDirTolerance || !segmentLengthsAgree(i, j, n)) continue;
            if (last >= 0 && !segmentLengthsAgree(j, last, n)) continue;
            int aG, aP;
            segmentDirectionsOf(i, j, n, aG, aP);
            // sr is how far the segment's own turn, aG - aP wrapped, departs from pair i's voted
            // rotation.
            const int sr = circularOfWrapped(aG - aP, rot);
            if (sr > pp.segmentRotationTolerance) continue;
            // The value is the table weight times the supporter's weight. With dd = 0 and sr = 0
            // it is 10 times that weight. dd of 6 or 7 passes the default tolerance of 7 but reads
            // a zero row, so such a supporter adds nothing.
            values[supporters++] =
                static_cast<std::uint32_t>(pp.consistencyWeights[cell(dd)][cell(sr)]) * pj.weight;
            last = j;
        }

        // A pair with no supporters keeps its own weight. Otherwise support is round(weight × T /
        // D): weight 4 with T = 250 and D = 500 gives 2.
        std::uint32_t sup = pi.weight;
        if (supporters > 0) {
            // The K largest values, in any order: their sum is all that is read.
            const int take = std::min(supporters, K);
            if (take < supporters)
                std::nth_element(values, values + take, values + supporters, std::greater<std::uint32_t>());
            std::uint32_t T = 0;
            for (int v = 0; v < take; ++v) T += values[v];
            const std::uint32_t product = static_cast<std::uint32_t>(pi.weight) * T;
            sup = static_cast<std::uint32_t>(static_cast<double>(product) / D + 0.5);
        }
        support[i] = sup;
        // The strict comparison keeps the first pair among equal supports.
        if (i == 0 || sup > bestSupport) {
            bestSupport = sup;
            bestPair = i;
        }
    }
    for (int i = 0; i < n; ++i) pairs[i].support = static_cast<std::uint16_t>(support[i]);

    // Seed chain: from the best-supported pair, each next seed is the
    // strongest pair that agreed with every seed so far.
    const std::uint32_t minSeed = static_cast<std::uint32_t>(pass == 1 ? pp.minSeedSupportCoarse : pp.minSeedSupportFine);
    // The loop stops at maxSeeds, when a seed's support is below minSeed (3 coarse, 4 fine), or
    // when no next seed was found. In that last case candidate is set back to the current seed,
    // which equals previous.
    int candidate = bestPair;
    int previous = -1;
    while (seedCount < pp.maxSeeds) {
        if (candidate == previous || support[candidate] < minSeed) break;
        ++seedCount;
        // Seeds are marked 100 + place and are skipped as later candidates. Because every level
        // starts at 0 in this call, a non-seed's level counts the seeds it agreed with.
        pairs[candidate].level = static_cast<std::uint8_t>(100 + seedCount);
        const int s = candidate;
        previous = s;
        const PairEntry& ps = pairs[s];
        std::uint32_t best = 0;
        int next = -1;
        for (int j = 0; j < n; ++j) {
            PairEntry& pj = pairs[j];
            // Pairs with support 1 or less are never counted or chosen. Pairs with the same
            // coordinates as the seed are skipped as well, since their segment to it has no
            // direction.
            if (pj.level >= 100 || support[j] <= 1) continue;
            if (pj.galleryX == ps.galleryX && pj.galleryY == ps.galleryY && pj.probeX == ps.probeX &&
                pj.probeY == ps.probeY)
                continue;
            if (circular(ps.directionDifference - pj.directionDifference) > pp.seedDirTolerance) continue;
            // Once a next seed has been picked, later pairs must also agree in length with that
            // pick before they are counted.
            if (!segmentLengthsAgree(s, j, n) || (next >= 0 && !segmentLengthsAgree(j, next, n))) continue;
            int aG, aP;
            segmentDirectionsOf(s, j, n, aG, aP);
            if (circularOfWrapped(aG - aP, pairRotation[s]) > pp.seedRotationTolerance) continue;
            ++pj.level;
            // level == seedCount means the pair agreed with every seed so far; among those, the
            // highest support becomes the next seed.
            if (pj.level == seedCount && support[j] > best) {
                next = j;
                best = support[j];
            }
        }
        candidate = next >= 0 ? next : s;
    }
}

// Computes the support-weighted mean positions of the accepted pairs' minutiae. It reads the
// slots' current coordinates, so after RotateProbe it sees the rotated probe. The integer
// divisions truncate toward zero.
void NeighbourMatcher::PairCentres() {
    long long w = 0, gx = 0, gy = 0, px = 0, py = 0;
    for (int i = 0; i < pairCount; ++i) {
        const PairEntry& p = pairs[i];
        if (!accepted(p)) continue;
        const DY5CMinutia& g = gallery.minutiae[p.galleryIndex - 1];
        const DY5CMinutia& q = probe.minutiae[p.probeIndex - 1];
        w += p.support;
        gx += static_cast<long long>(p.support) * g.x;
        gy += static_cast<long long>(p.support) * g.y;
        px += static_cast<long long>(p.support) * q.x;
        py += static_cast<long long>(p.support) * q.y;
    }
    // Accepted pairs with no support at all leave the references where the
    // previous estimate put them.
    if (w == 0) return;
    galleryRefX = static_cast<std::int16_t>(gx / w);
    galleryRefY = static_cast<std::int16_t>(gy / w);
    probeRefX = static_cast<std::int16_t>(px / w);
    probeRefY = static_cast<std::int16_t>(py / w);
}

// directionRotation is the rounded mean direction difference of every pair that agreed with at
// least one seed. positionRotation is the mean of the bearing differences from the references,
// each weighted by the pair's squared probe distance. Pairs lying on a reference have no bearing
// and are left out of that mean.
void NeighbourMatcher::AlignProbe() {
    PairCentres();
    long long sumR = 0, b = 0, t = 0;
    int i = 0, j = 0;
    const std::uint32_t gref = packPoint(galleryRefX, galleryRefY);
    const std::uint32_t pref = packPoint(probeRefX, probeRefY);
    for (int k = 0; k < pairCount; ++k) {
        const PairEntry& p = pairs[k];
        if (p.level < 1) continue;
        sumR += p.directionDifference;
        ++i;
        if ((p.probeX == probeRefX && p.probeY == probeRefY) || (p.galleryX == galleryRefX && p.galleryY == galleryRefY))
            continue;
        const int lg = directionRoutine(gref, packPoint(p.galleryX, p.galleryY));
        const int lp = directionRoutine(pref, packPoint(p.probeX, p.probeY));
        const long long u = lengthBetween(p.probeX, p.probeY, probeRefX, probeRefY);
        b += u * u;
        t += u * u * wrapDifference(lp - lg);
        ++j;
    }
    if (i > 0) directionRotation = static_cast<std::int16_t>(roundHalfAway(static_cast<double>(sumR) / i));
    if (b > 0)
        positionRotation = static_cast<std::int16_t>(roundHalfAway(static_cast<double>(t) / static_cast<double>(b)));
    else if (j > 0)
        positionRotation = 0;
    // If the two estimates differ by more than 1, the direction estimate wins. With
    // directionRotation 3, a positionRotation of -2 is kept (difference 1), but 1 is replaced by
    // -3.
    if (std::abs(-directionRotation - positionRotation) > 1) positionRotation = static_cast<std::int16_t>(-directionRotation);
    if (positionRotation != 0) {
        // The probe turns about its own reference, and the centres are recomputed from the rotated
        // minutiae before the translation is formed.
        RotateProbe(probeRefX, probeRefY, positionRotation);
        PairCentres();
    }
    translationX = static_cast<std::int16_t>(galleryRefX - probeRefX);
    translationY = static_cast<std::int16_t>(galleryRefY - probeRefY);
}

// Rotates every probe minutia about (x, y) in steps of 4.5 degrees. s is read from |20 - |q||,
// which gives the sine. For q = 10 (45 degrees), c and s are both 71, and the results are
// truncated toward zero.
void NeighbourMatcher::RotateProbe(int x, int y, int rotation) {
    // A rotation of a half turn or more is the same as its wrapped value;
    // the cosine table covers 0..40 only.
    const int q = std::abs(rotation) > 40 ? wrapDifference(rotation) : rotation;
    const int aq = std::abs(q);
    const int c = kCosine100[aq];
    int s = kCosine100[std::abs(20 - aq)];
    if (q < 0) s = -s;
    for (int i = 0; i < probe.count; ++i) {
        DY5CMinutia& m = probe.minutiae[i];
        const int dx = m.x - x, dy = m.y - y;
        const int nx = (s * dy + c * dx) / 100 + x;
        const int ny = (c * dy - s * dx) / 100 + y;
        // A minutia rotated outside 0..32766 is moved to (0, 0) and its slots are cleared.
        if (nx < 0 || nx > 32766 || ny < 0 || ny > 32766) {
            m.x = 0;
            m.y = 0;
            for (DY5CSlot& slot : m.slots) slot = DY5CSlot{};
            continue;
        }
        m.x = static_cast<std::int16_t>(nx);
        m.y = static_cast<std::int16_t>(ny);
    }
}

// One-to-one filtering runs first, so confirmation only sees pairs that survived it.
void NeighbourMatcher::SelectFinalPairs() {
    if (seedCount == 0) return;
    EnforceOneToOne();
    ConfirmByNeighbours();
}

// Example: if pairs 2 and 5 share gallery minutia 7 with supports 9 and 12, pair 2 loses and pair
// 5 stays. A pair dropped on the gallery side takes no part in the probe side.
void NeighbourMatcher::EnforceOneToOne() {
    // Per minutia, the accepted pair with the highest support stays (the
    // first among equals); gallery minutiae first, then probe minutiae.
    for (int side = 0; side < 2; ++side) {
        int owner[kMaxDY5CMinutiae];
        std::fill(owner, owner + kMaxDY5CMinutiae, -1);
        for (int i = 0; i < pairCount; ++i) {
            PairEntry& p = pairs[i];
            if (!accepted(p)) continue;
            const int m = (side == 0 ? p.galleryIndex : p.probeIndex) - 1;
            if (m < 0 || m >= kMaxDY5CMinutiae) continue;
            if (owner[m] < 0) {
                owner[m] = i;
            } else if (p.support > pairs[owner[m]].support) {
                pairs[owner[m]].level = 0;
                owner[m] = i;
            } else {
                p.level = 0;
            }
        }
    }
}

// Each accepted pair's gallery minutia is mapped to its pair. A pair is confirmed when one of its
// links names a gallery minutia owned by another accepted pair, and that other pair is confirmed
// too. Unconfirmed pairs drop in a single sweep, so a drop never withdraws a confirmation already
// granted.
void NeighbourMatcher::ConfirmByNeighbours() {
    int owner[kMaxDY5CMinutiae];
    std::fill(owner, owner + kMaxDY5CMinutiae, -1);
    for (int i = 0; i < pairCount; ++i)
        if (accepted(pairs[i])) owner[pairs[i].galleryIndex - 1] = i;
    bool confirmed[kMaxPairs] = {};
    for (int i = 0; i < pairCount; ++i) {
        if (!accepted(pairs[i])) continue;
        for (const NeighbourLink& l : pairs[i].links) {
            if (l.gallery == kNoLink || l.gallery >= gallery.count) continue;
            const int other = owner[l.gallery];
            if (other < 0 || other == i) continue;
            confirmed[i] = confirmed[other] = true;
            break;
        }
    }
    for (int i = 0; i < pairCount; ++i)
        if (accepted(pairs[i]) && !confirmed[i]) pairs[i].level = 0;
}

// S is the total support of the accepted pairs, and k is their count.
void NeighbourMatcher::SumSupport() {
    supportSum = 0;
    finalPairs = 0;
    if (seedCount == 0) return;
    for (int i = 0; i < pairCount; ++i) {
        if (!accepted(pairs[i])) continue;
        supportSum += pairs[i].support;
        ++finalPairs;
    }
}

// The score is scoreScale × S / (gallery count + probe count - k), rounded. For example, 30 + 25 -
// 10 = 45, and S = 90 gives 100 × 90 / 45 = 200. A zero divisor is replaced by 1.
void NeighbourMatcher::FinalScore() {
    std::uint16_t n = static_cast<std::uint16_t>(gallery.count - finalPairs + probe.count);
    if (n == 0) n = 1;
    rawScore = static_cast<std::int32_t>(static_cast<double>(scoreScale) * supportSum / n + 0.5);
}

}  // namespace dy6t
