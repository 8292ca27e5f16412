// Scoring of one grown set of matched pairs: the alignment re-estimated from
// the set, pairs that do not fit pruned, unmatched minutiae that fall into
// place added, unmatched ones explained by low quality or by lying outside
// the other finger, and geometric, directional and neighbour-structure
// agreement turned into one score.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "fingerengine/templates/ccompar/CCompar.h"
#include "fingerengine/templates/ccompar/ComparPassDetail.h"

namespace dy6t {

namespace {

// Mask cells holding this value are background; every other value counts as foreground in
// foregroundAround.
constexpr int kBackground = 64;

// Layout correction by layout row and neighbour code.
constexpr int kLayoutCorrection[4][16] = {
    {0, 1, -1, 0, 0, 1, -1, -1, 0, 1, 0, 0, 0, 1, -1, 0},
    {0, -1, 1, 0, 0, -1, 1, 0, 0, 0, 1, -1, 0, -1, 1, 0},
    {0, 1, -1, 0, 0, 1, -1, -1, 0, 1, 0, 0, 0, 1, -1, 0},
    {0, -1, 1, 0, 0, -1, 1, 0, 0, 0, 1, -1, 0, -1, 1, 0},
};

// Subtracts 360 once only, so the result is in [0, 360) just when the input lies in [0, 720).
int wrap360(int a) { return a >= 360 ? a - 360 : a; }

// Foreground cells of a side's mask in the square of cells of radius r
// around (cx, cy); cells beyond the image's whole cells do not count.
int foregroundAround(const ComparSide& s, int cx, int cy, int r) {
    // Mask cells are 8 by 8 pixels; a cell is counted only if it lies inside both the mask and the
    // image's whole cells. For example, a 300-pixel-wide image gives 37 columns even if the mask
    // is wider.
    const int columns = std::min(s.record.width / 8, s.maskWidth);
    const int rows = std::min(s.record.height / 8, s.maskHeight);
    int n = 0;
    // The square holds (2r+1)^2 cells: 9 for r = 1 and 25 for r = 2. Cells that fall off the grid
    // add nothing, so minutiae near the border get lower counts.
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if (x >= 0 && y >= 0 && x < columns && y < rows && s.mask[y * s.maskWidth + x] != kBackground) ++n;
    return n;
}

}  // namespace

// Maps side-B minutia b into side A's frame using the current estimate. Its offset from the side-B
// centroid is rotated and scaled, then placed at the side-A centroid. The result goes into
// removedX/Y/Angle, which all later distance and angle tests read.
void CCompar::Remove(int b) {
    ComparMatchWork& w = work;
    const ComparEstimate& e = w.est;
    const compar::MovedPoint p = compar::movePoint(tables, w.movedX[b] - e.centroidBX, w.movedY[b] - e.centroidBY,
                                                   e.centroidAX, e.centroidAY, e.rotation, e.scale);
    w.removedX[b] = static_cast<std::int16_t>(p.x);
    w.removedY[b] = static_cast<std::int16_t>(p.y);
    // The angle is wrapped only once, so movedAngle plus rotation must stay below 720.
    w.removedAngle[b] = static_cast<std::int16_t>(wrap360(w.movedAngle[b] + e.rotation));
}

// With reestimate set, the centroids are recomputed from the current pairs before the estimate is
// refreshed. With moveAll set, every side-B minutia is remapped; otherwise only the matched ones
// are. Returns the estimate's scale.
float CCompar::EstimateFromPairs(int reestimate, int moveAll) {
    ComparMatchWork& w = work;
    const int n = w.matchCount;
    if (reestimate && n > 0) {
        int sbx = 0, sby = 0, sax = 0, say = 0;
        for (int i = 0; i < n; ++i) {
            sbx += w.movedX[w.match[i].b];
            sby += w.movedY[w.match[i].b];
            sax += sideA.x[w.match[i].a];
            say += sideA.y[w.match[i].a];
        }
        // Integer means truncate toward zero. For example, x sums of 301 over 4 pairs give 75.
        w.est.centroidBX = sbx / n;
        w.est.centroidBY = sby / n;
        w.est.centroidAX = sax / n;
        w.est.centroidAY = say / n;
        // The new centroids are written into est before this call.
        RefreshEstimate(20, true);
    }
    if (moveAll) {
        for (int b = 0; b < sideB.record.minutiaCount; ++b) Remove(b);
    } else {
        for (int i = 0; i < n; ++i) Remove(w.match[i].b);
    }
    return w.est.scale;
}

// Returns 1 when 6 or fewer of the 9 cells around the point are foreground on side A, i.e. the
// point lies outside side A's finger. The coordinates are in pixels and are shifted down to
// 8-pixel cells.
int CCompar::OutsideMaskA(int x, int y) const { return foregroundAround(sideA, x >> 3, y >> 3, 1) > 6 ? 0 : 1; }

// Sums the quality of side-A minutiae that stayed unmatched but map back onto side B's finger.
// These count against the score as minutiae the set should have explained. The sum is divided by
// 75.
float CCompar::MissedInOverlap() const {
    const ComparMatchWork& w = work;
    const ComparEstimate& e = w.est;
    const AlignmentHypothesis& h = hypotheses[currentHypothesis];
    const int period = sideA.record.ridgePeriod;
    int sum = 0;
    for (int a = 0; a < sideA.record.minutiaCount; ++a) {
        // Matched and near-singular minutiae are not counted.
        if (w.mapA[a] != kComparUnmatched || sideA.nearSingular[a]) continue;
        const int dx = sideA.x[a] - e.centroidAX, dy = sideA.y[a] - e.centroidAY;
        int r = tables.rootDistance(dx, dy);
        // Only minutiae within two ridge periods of the side-A centroid are counted (period*16/8 =
        // 2*period).
        if (r > (period * 16) / 8) continue;
        // Back into side B's own frame: the inverse of the estimate, then of
        // the hypothesis's translation.
        int angle = tables.angleOf(dx, dy) - e.rotation;
        if (angle < 0) angle += 360;
        // The distance is rescaled by the ratio of the radius sums, which undoes the scaling. The
        // step is skipped when radiusSumA is 0, so the division never runs on zero.
        if (e.radiusSumA > 0) r = static_cast<int>(static_cast<long long>(r) * e.radiusSumB / e.radiusSumA);
        const int x = e.centroidBX + tables.cosScaled(r, angle) - (h.destinationX - h.sourceX);
        const int y = e.centroidBY + tables.sinScaled(r, angle) - (h.destinationY - h.sourceY);
        // Counts only if more than 20 of the 25 cells around the point are foreground on side B.
        if (foregroundAround(sideB, x >> 3, y >> 3, 2) > 20) sum += sideA.quality[a];
    }
    return static_cast<float>(sum / 75.0);
}

// Scores, for the current pair (curB, curA) under slot permutation p, how each neighbour slot
// agrees with the set. The results go into variant v's counters and entry list. ScoreMatch must
// set curB and curA before calling it.
void CCompar::ClassifyNeighbours(int p, int v) {
    ComparMatchWork& w = work;
    const int b = w.curB, a = w.curA;
    const ComparSide& A = sideA;
    const ComparSide& B = sideB;
    const int nA = A.record.minutiaCount, nB = B.record.minutiaCount;
    const int pairQuality = A.quality[a] + B.quality[b];
    int& count = w.variantEntryCount[v];
    int& agree = w.variantAgree[v];
    int& disagree = w.variantDisagree[v];
    int& total = w.variantTotal[v];
    // The counters are reset on every call, so each variant's results stand alone.
    count = agree = disagree = total = 0;
    // +1 the neighbours correspond in the set and their codes agree, -1 the
    // set contradicts them, 0 nothing can be said.
    const auto classify = [&](int nb, int na, int cB, int cA, int table) {
        // Case order matters. A missing code or a side-B neighbour lying outside A gives 0. An
        // unmatched neighbour gives -1. A neighbour matched elsewhere gives -1 only if na is
        // itself matched. A neighbour matched to na is judged by the compatibility table. Any
        // other mark gives 0.
        if (cB == 0 || cA == 0 || w.mapB[nb] == kComparOutsideA) return 0;
        if (w.mapB[nb] == kComparUnmatched) return -1;
        if (w.mapB[nb] >= 0 && w.mapB[nb] != na) return w.mapA[na] >= 0 ? -1 : 0;
        if (w.mapB[nb] == na) return tables.compatible[table][cB * 16 + cA] ? 1 : -1;
        return 0;
    };
    for (int i = 0; i < A.slotListLength[a]; ++i) {
        const int h = A.slotList[a][i];
        // With p = -1 the side-A slot is used as the side-B slot directly; otherwise the
        // permutation maps it, and -1 there skips the slot.
        const int m = p < 0 ? h : tables.permutation[p][h];
        if (m < 0 || B.code[b][m] == 0) continue;
        int cB = B.code[b][m] & 15, cA = A.code[a][h] & 15;
        int nb = B.neighbour[b][m], na = A.neighbour[a][h];
        int r = classify(nb, na, cB, cA, 0);
        // If the direct comparison does not agree and the two slots' flags differ, the paired slot
        // on the side whose flag is 0 is tried instead. Only a positive result from that paired
        // slot, judged with compatibility table 1, replaces the outcome.
        if (r <= 0) {
            if (B.flag[b][m] == 1 && A.flag[a][h] == 0) {
                const int h2 = tables.pairedPermutation[A.type[a] + 6][h];
                if (h2 >= 0 && A.code[a][h2] != 0 && A.neighbour[a][h2] < nA && A.flag[a][h2] == 1) {
                    const int c2 = A.code[a][h2] & 15, na2 = A.neighbour[a][h2];
                    if (classify(nb, na2, cB, c2, 1) > 0) {
                        r = 1;
                        na = na2;
                        cA = c2;
                    }
                }
            } else if (B.flag[b][m] == 0 && A.flag[a][h] == 1) {
                const int m2 = tables.pairedPermutation[p >= 0 ? p : B.type[b] + 6][h];
                if (m2 >= 0 && B.code[b][m2] != 0 && B.neighbour[b][m2] < nB && B.flag[b][m2] == 1) {
                    const int c2 = B.code[b][m2] & 15, nb2 = B.neighbour[b][m2];
                    if (classify(nb2, na, c2, cA, 1) > 0) {
                        r = 1;
                        nb = nb2;
                        cB = c2;
                    }
                }
            }
        }
        // Slots with no verdict add no weight and no entry.
        if (r == 0) continue;
        const ComparSlotLayout la = tables.layout[6 + A.type[a]][h];
        const ComparSlotLayout lb = tables.layout[p >= 0 ? p : 6 + B.type[b]][m];
        const int layoutA = std::abs(kLayoutCorrection[la.a & 3][cA] + la.b);
        const int layoutB = std::abs(kLayoutCorrection[lb.a & 3][cB] + lb.b);
        // The weight sums the qualities of the two neighbours and of the pair itself, so
        // low-quality neighbours count for less.
        const int weight = A.quality[na] + B.quality[nb] + pairQuality;
        (r > 0 ? agree : disagree) += weight;
        total += weight;
        // Entries stop at kComparSlots, but agree, disagree and total keep growing past that cap.
        if (count < kComparSlots) w.variantEntry[v][count++] = {b, nb, cB, r, layoutA, layoutB, p};
    }
}

// Returns a layout score normalised by 5*nB. Through its pointers it also returns the number of
// agreeing structure entries and their summed layout difference. It rewrites entry signs in place,
// using the marks ScoreMatch set.
float CCompar::LayoutAgreement(int* agreeing, int* differenceSum) {
    ComparMatchWork& w = work;
    const int nB = sideB.record.minutiaCount;
    // A clear winner among a minutia's variants makes the entries of the
    // codes it swaps uninformative.
    for (int i = 0; i < w.structureCount; ++i) {
        ComparStructureEntry& e = w.structure[i];
        const int mark = w.markB[e.nb];
        // Marks 2 and 5 neutralise codes 2 and 5; marks 3 and 4 neutralise codes 1 and 6. Other
        // marks, including 0, 1 and -1, change nothing.
        if ((mark == 2 || mark == 5) && (e.code == 2 || e.code == 5)) e.sign = 0;
        if ((mark == 3 || mark == 4) && (e.code == 1 || e.code == 6)) e.sign = 0;
    }
    int dis = 0, a1 = 0, d1 = 0, n = 0;
    std::pair<int, int>* keyed = w.layoutKeyed;  // (minutia pair, difference)
    for (int i = 0; i < w.structureCount; ++i) {
        const ComparStructureEntry& e = w.structure[i];
        if (e.sign < 0) ++dis;
        if (e.sign <= 0) continue;
        const int diff = std::abs(e.layoutB - e.layoutA);
        ++a1;
        d1 += diff;
        // The key joins the two side-B indices in either order, so both directions of a neighbour
        // pair group together. The key is only unique while indices stay below 256.
        keyed[n++] = {std::min(e.b, e.nb) * 256 + std::max(e.b, e.nb), diff};
    }
    // Sorting brings equal keys together. Within a key the order does not matter, because only
    // sums and counts are taken.
    std::sort(keyed, keyed + n);
    int sumOf[kComparMaxSide] = {}, countOf[kComparMaxSide] = {};
    int distinct = 0;
    // At most kComparLayoutPairs distinct pairs are counted. Each pair's totals go to both of its
    // minutiae, or once if they are the same minutia.
    for (int i = 0; i < n && distinct < kComparLayoutPairs;) {
        const int key = keyed[i].first;
        int sum = 0, count = 0;
        for (; i < n && keyed[i].first == key; ++i) {
            sum += keyed[i].second;
            ++count;
        }
        ++distinct;
        const int m1 = key >> 8, m2 = key & 255;
        sumOf[m1] += sum;
        countOf[m1] += count;
        if (m2 != m1) {
            sumOf[m2] += sum;
            countOf[m2] += count;
        }
    }
    int good = 0, dSum = 0, cSum = 0;
    for (int m = 0; m < kComparMaxSide; ++m) {
        if (countOf[m] <= 0) continue;
        // A minutia is good when its mean layout difference is below 0.8.
        if (static_cast<float>(sumOf[m]) / static_cast<float>(countOf[m]) < 0.8f) ++good;
        dSum += sumOf[m];
        cSum += countOf[m];
    }
    *agreeing = a1;
    *differenceSum = d1;
    // Example: nB = 20, a1 = 10, good = 4, cSum = 20, dSum = 6 and dis = 5 give (20 + 12 + 20 - 12
    // - 1) / 100 = 0.39.
    return static_cast<float>(2 * a1 + 3 * good + cSum - 2 * dSum - (4 * dis) / nB) / static_cast<float>(5 * nB);
}

// Returns -1 when the set is rejected. Returns 0 when it is not better than the current score, or
// when a fast-pass result is under 50. Otherwise it stores the surviving pairs and returns the
// score.
int CCompar::ScoreMatch(int fromFastPass) {
    ComparMatchWork& w = work;
    const AlignmentHypothesis& h = hypotheses[currentHypothesis];
    const int nB = sideB.record.minutiaCount, nA = sideA.record.minutiaCount;
    const int period = sideA.record.ridgePeriod;
    const int p4 = period >> 2, p8 = period >> 3, p2 = period >> 1;
    // Truncates. For example, period 80 gives 80*2.9/8 = 29.
    const int dropLimit = static_cast<int>(period * 2.9 * 0.125);
    // Both early exits run before any work is done.
    if (w.matchCount < w.minimumPairs || nB <= 0) return -1;

    EstimateFromPairs(1, 0);
    const ComparEstimate& e = w.est;

    // Prune: pairs that the set's own alignment does not carry are dropped;
    // of the doubtful ones the worse half goes.
    struct Doubt {
        int badness;
        ComparMatchEntry entry;
    };
    Doubt doubt[kComparMatchCapacity];
    int kept = 0, doubtful = 0;
    for (int i = 0; i < w.matchCount; ++i) {
        const ComparMatchEntry m = w.match[i];
        const int dTheta = foldAngle(w.removedAngle[m.b] - sideA.angle[m.a]);
        const int err = tables.distanceApprox(w.removedX[m.b] - sideA.x[m.a], w.removedY[m.b] - sideA.y[m.a]);
        // The allowed error grows by 1 for every 16 units of distance from the side-A centroid.
        const int r16 = tables.distanceApprox(sideA.x[m.a] - e.centroidAX, sideA.y[m.a] - e.centroidAY) >> 4;
        // Clear fits are compacted in place. Near misses (up to 30 degrees and up to 6 more units
        // of error) become doubtful, with a badness that grows with angle and error.
        if (dTheta <= 22 && err <= r16 + p4 - 6)
            w.match[kept++] = m;
        else if (dTheta <= 30 && err <= r16 + p4)
            doubt[doubtful++] = {(dTheta - 22) / 2 - r16 - p4 + err + 6, m};
    }
    compar::selectionSort(doubt, doubtful, [](const Doubt& d) { return d.badness; });
    int half = doubtful / 2;
    // The sort puts the worst first, and the first half is dropped. With an odd count the middle
    // entry is dropped too if its badness exceeds 10. For example, 5 doubtful with
    // doubt[2].badness 12 drops 3 and keeps 2.
    if (doubtful % 2 == 1 && doubt[half].badness > 10) ++half;
    const bool allSurvived = half == 0 && kept + doubtful == w.matchCount;
    for (int i = half; i < doubtful; ++i) w.match[kept++] = doubt[i].entry;
    w.matchCount = kept;
    if (kept < w.minimumPairs) return -1;
    // If nothing was dropped, the estimate from the first call stands, and only all side-B
    // minutiae are remapped.
    const float estimatedScale = allSurvived ? EstimateFromPairs(0, 1) : EstimateFromPairs(1, 1);

    const float s = h.scale * estimatedScale / referenceScale;
    // The negated form also rejects a NaN scale.
    if (!(s >= 0.81 && s <= 1.19)) return -1;
    // The rotation is folded to 0..180 before it is compared with the hypothesis window plus 30.
    const int rotation = e.rotation > 179 ? 360 - e.rotation : e.rotation;
    if (rotation > h.angleWindow + 30) return -1;

    for (int b = 0; b < nB; ++b) w.mapB[b] = kComparUnmatched, w.markB[b] = -1;
    for (int a = 0; a < nA; ++a) w.mapA[a] = kComparUnmatched;
    for (int i = 0; i < w.matchCount; ++i) {
        w.mapB[w.match[i].b] = w.match[i].a;
        w.mapA[w.match[i].a] = w.match[i].b;
    }
    // An unmatched side-B minutia is explained by its quality or by lying
    // outside side A's finger.
    const auto explain = [&](int b) {
        // The quality test comes first, so a low-quality minutia is never tested against the mask.
        if (sideB.quality[b] < 18)
            w.mapB[b] = kComparLowQuality;
        else if (OutsideMaskA(w.removedX[b], w.removedY[b]))
            w.mapB[b] = kComparOutsideA;
        else
            w.mapB[b] = kComparUnmatched;
    };

    // Extension by unmatched minutiae that fall into place.
    int positionTolerance[kComparMaxSide], angleTolerance[kComparMaxSide];
    // The position tolerance is half a period plus one unit for every 8 units from the centroid.
    // Near-singular minutiae get 57 degrees of angle tolerance.
    for (int a = 0; a < nA; ++a) {
        positionTolerance[a] = (tables.distanceApprox(sideA.x[a] - e.centroidAX, sideA.y[a] - e.centroidAY) >> 3) + p2;
        angleTolerance[a] = sideA.nearSingular[a] ? 57 : extensionAngleTolerance;
    }
    // Every unmatched side-B minutia is paired with each free side-A minutia it fits, and each fit
    // becomes a scored candidate.
    int extensions = 0;
    for (int b = 0; b < nB; ++b) {
        if (w.mapB[b] != kComparUnmatched) continue;
        bool any = false;
        for (int a = 0; a < nA; ++a) {
            if (w.mapA[a] != kComparUnmatched) continue;
            const int dTheta = foldAngle(w.removedAngle[b] - sideA.angle[a]);
            if (dTheta > angleTolerance[a]) continue;
            const int d = tables.distanceApprox(w.removedX[b] - sideA.x[a], w.removedY[b] - sideA.y[a]);
            if (d > positionTolerance[a]) continue;
            int support = 0;
            // Proposals are read from proposalFirst onward for as long as their key stays b*256+a.
            // Each one whose neighbours are already paired in the set adds support.
            const int key = b * 256 + a;
            for (int i = w.proposalFirst[b][a]; i >= 0 && i < w.proposalCount && w.proposal[i].key == key; ++i)
                support += w.mapB[w.proposal[i].nb] == w.proposal[i].na;
            // Example: p2 = 10, d = 4, support 2, angle tolerance 30 and dTheta 10 give (2 +
            // 12)*50 + 20*40 = 1500.
            const int value = (support + (p2 - d) * 2) * 50 + (angleTolerance[a] - dTheta) * 40;
            w.extension[extensions++] = {static_cast<std::int16_t>(value), b, a};
            any = true;
        }
        // Only minutiae with no candidate are explained here. Those whose candidates lose below
        // stay kComparUnmatched.
        if (!any) explain(b);
    }
    compar::gappedSort(w.extension, extensions, [](const ComparCandidate& c) { return c.score; });
    // Pairs before this index existed before the extension; they make up the base count.
    const int coreCount = w.matchCount;
    if (extensions > 0) {
        // Candidates are taken greedily, best first, while they score at least a fifth of the
        // best. For example, a best of 1500 sets a floor of 300. Any b or a already taken is
        // skipped.
        const int limit = std::max(w.extension[0].score / 5, 0);
        for (int i = 0; i < extensions && w.extension[i].score >= limit; ++i) {
            const ComparCandidate& c = w.extension[i];
            if (w.mapB[c.b] != kComparUnmatched || w.mapA[c.a] != kComparUnmatched) continue;
            if (w.matchCount >= kComparMatchCapacity) break;
            w.match[w.matchCount++] = {c.score, c.b, c.a};
            w.mapB[c.b] = c.a;
            w.mapA[c.a] = c.b;
        }
    }

    // Structure check: how the neighbours of every pair sit in the set.
    w.structureCount = 0;
    for (int i = 0; i < w.matchCount; ++i) {
        const int b = w.match[i].b, a = w.match[i].a;
        // ClassifyNeighbours reads the current pair from these fields, so they must be set first.
        w.curB = b;
        w.curA = a;
        const compar::VariantPlan plan = compar::variantPlan(sideB.type[b], sideA.type[a]);
        for (int v = 0; v < plan.count; ++v) ClassifyNeighbours(plan.permutation[v], v);
        const int w0 = w.variantAgree[0], w1 = plan.count > 1 ? w.variantAgree[1] : 0,
                  w2 = plan.count > 2 ? w.variantAgree[2] : 0;
        int v = 0;
        if (plan.count == 3) {
            // A variant wins only with strictly more agreement than the others, so ties fall back
            // to variant 0. A variant with more than three times the others' agreement sets a mark
            // that LayoutAgreement later uses.
            v = w1 > w0 && w1 > w2 ? 1 : w2 > w0 && w2 > w1 ? 2 : 0;
            if (w1 > 3 * w0 && w1 > 3 * w2)
                w.markB[b] = 4;
            else if (w2 > 3 * w0 && w2 > 3 * w1)
                w.markB[b] = 5;
        } else if (plan.count == 2 && sideB.type[b] == 0) {
            // When the side-B type is 0, ties choose variant 0. In the other two-variant case,
            // ties choose variant 1.
            v = w0 < w1 ? 1 : 0;
            if (w1 > 3 * w0)
                w.markB[b] = 3;
            else if (w0 > 3 * w1)
                w.markB[b] = 2;
        } else if (plan.count == 2) {
            v = w1 < w0 ? 0 : 1;
            if (w0 > 3 * w1)
                w.markB[b] = 0;
            else if (w1 > 3 * w0)
                w.markB[b] = 1;
        }
        ComparPairRecord& rec = w.record[i];
        rec.error = tables.rootDistance(w.removedX[b] - sideA.x[a], w.removedY[b] - sideA.y[a]);
        // For near-singular side-B minutiae the angle difference is stored as -1, which keeps them
        // out of the angle average.
        rec.angleDiff = sideB.nearSingular[b] ? -1 : foldAngle(w.removedAngle[b] - sideA.angle[a]);
        rec.agree = w.variantAgree[v];
        rec.disagree = w.variantDisagree[v];
        rec.total = w.variantTotal[v];
        // Entries beyond kComparStructureCapacity are dropped.
        for (int k = 0; k < w.variantEntryCount[v] && w.structureCount < kComparStructureCapacity; ++k)
            w.structure[w.structureCount++] = w.variantEntry[v][k];
    }

    // Drop pairs too far off or contradicted by their neighbours.
    int survivors = 0, base = 0, angled = 0;
    long errorSum = 0, baseErrorSum = 0, angleSum = 0, totalSum = 0, agreeSum = 0;
    // Survivors are compacted in place. The i < coreCount test uses the original index, so base
    // still counts only pre-extension pairs.
    for (int i = 0; i < w.matchCount; ++i) {
        const ComparPairRecord rec = w.record[i];
        const ComparMatchEntry m = w.match[i];
        // A dropped pair frees its side-A minutia, and its side-B minutia is explained again.
        if (rec.error > dropLimit || (rec.agree > 0 && rec.disagree > 5 * rec.agree)) {
            w.mapA[m.a] = kComparUnmatched;
            explain(m.b);
            continue;
        }
        errorSum += rec.error;
        if (i < coreCount) {
            ++base;
            baseErrorSum += rec.error;
        }
        // Angle differences of 11 or more count only when both minutiae have quality above 16.
        if (rec.angleDiff >= 0 && (rec.angleDiff < 11 || (sideA.quality[m.a] > 16 && sideB.quality[m.b] > 16))) {
            ++angled;
            angleSum += rec.angleDiff;
        }
        totalSum += rec.total;
        agreeSum += rec.agree;
        w.match[survivors] = m;
        w.record[survivors] = rec;
        ++survivors;
    }
    w.matchCount = survivors;
    // Because base is at least 1 past this point, the means below never divide by zero.
    if (base == 0) return -1;
    const int k = survivors;
    const float meanError = static_cast<float>(errorSum) / static_cast<float>(k);
    const float baseError = static_cast<float>(baseErrorSum) / static_cast<float>(base);
    const float angleError = angled > 0 ? static_cast<float>(angleSum) / static_cast<float>(angled) : 0.0f;

    // Example: k = 20 gives f = 1.1, limitBase 14.52 and limitAll 16.06. The nB < 16 factor is
    // applied after these two limits, so it widens only the angle limit: nB = 10 gives f = 1.21
    // and limitAngle 22.385.
    float f = static_cast<float>(k - 20) / 144.0f + 1.1f;
    float limitBase = 13.2f * f, limitAll = 14.6f * f;
    if (nB < 16) f *= 1.3f - 0.02f * static_cast<float>(nB);
    const float limitAngle = 18.5f * f;
    if (period > 80) {
        limitBase *= static_cast<float>(period) / 80.0f;
        limitAll *= static_cast<float>(period) / 80.0f;
    }
    if (baseError > limitBase || meanError > limitAll || angleError > limitAngle) return -1;

    // Distance consistency between nearby pairs.
    const int near = (10 * period) / 8;
    long penalty = 0;
    int comparisons = 0;
    std::fill_n(w.inconsistent, k, std::uint8_t(0));
    for (int i = 0; i < k; ++i)
        for (int j = i + 1; j < k; ++j) {
            const int bi = w.match[i].b, bj = w.match[j].b, ai = w.match[i].a, aj = w.match[j].a;
            const int d1 = tables.rootDistance(w.removedX[bi] - w.removedX[bj], w.removedY[bi] - w.removedY[bj]);
            if (d1 > near) continue;
            const int d2 = tables.rootDistance(sideA.x[ai] - sideA.x[aj], sideA.y[ai] - sideA.y[aj]);
            const int diff = std::abs(d1 - d2);
            // Example: period 80 gives p4 = 20. With d1 = 60 and d2 = 40 the difference is 20,
            // under the limit of 25, so it adds only 10 to the penalty.
            if (diff > (d2 >> 3) + p4) {
                w.inconsistent[i] = w.inconsistent[j] = 1;
                penalty += (diff - p4) * 3;
            }
            penalty += diff / 2;
            ++comparisons;
        }
    // With no nearby pairs to compare, the summed position error stands in as the penalty.
    const float distancePenalty = comparisons > 0 ? static_cast<float>(penalty) / static_cast<float>(comparisons)
                                                  : static_cast<float>(errorSum);
    int inconsistentPairs = 0;
    for (int i = 0; i < k; ++i) inconsistentPairs += w.inconsistent[i];

    // How the side-B minutiae are accounted for.
    int matched = 0, unmatched = 0, low = 0, outside = 0;
    for (int b = 0; b < nB; ++b) {
        if (w.mapB[b] >= 0)
            ++matched;
        else if (w.mapB[b] == kComparUnmatched)
            ++unmatched;
        else if (w.mapB[b] == kComparLowQuality)
            ++low;
        else
            ++outside;
    }
    // Small sets need enough matched minutiae compared with unmatched ones. The test is repeated
    // below after adjusting for missed and inconsistent minutiae.
    if (nB < 60 && matched < 28 && matched < unmatched + 2) return -1;
    const float missed = MissedInOverlap();
    // Each inconsistent pair removes half a match and adds 0.8 of an unmatched minutia.
    const int matchedNet = matched - inconsistentPairs / 2;
    const float unmatchedNet = static_cast<float>(unmatched) + missed + 0.8f * static_cast<float>(inconsistentPairs);
    if (nB < 60 && matchedNet < 28 && static_cast<float>(matchedNet) < unmatchedNet - 3.0f) return -1;
    // This keeps the score's denominator from falling below 1.
    if (static_cast<float>(matchedNet) + unmatchedNet < 1.0f) return -1;

    int a1 = 0, d1 = 0;
    const float layout = LayoutAgreement(&a1, &d1);
    if (layout < 2.4f * density) return -1;
    if (a1 == 0) return -1;

    // g is positive while the combined error stays under half a period. dn is 1 at zero angle
    // error and turns negative above 12 degrees.
    const float g = (static_cast<float>(p2) - (0.5f * meanError + 0.4f * baseError + distancePenalty)) /
                    static_cast<float>(3 * p8);
    const float dn = (12.0f - angleError) / 12.0f;
    const float l = totalSum < 1 ? 0.0f : static_cast<float>(agreeSum) / static_cast<float>(totalSum);
    const float c = static_cast<float>(a1 - d1) / static_cast<float>(2 * nB);
    const float t1 = 130.0f * g + 30.0f * dn;
    const float t2 = 45.0f * layout + 40.0f * l + 66.0f * c;
    const float mNet = static_cast<float>(matchedNet);
    // The sum of terms is weighted by matches, with base pairs counted 2.7 times, against
    // unmatched minutiae. Low-quality and outside minutiae weigh far less than unmatched ones.
    float value = (t1 + t2) * (1.7f * static_cast<float>(base) + mNet) /
                  (2.0f * (mNet + 1.8f * unmatchedNet + 0.2f * (0.6f * static_cast<float>(low) + outside)));

    value = compar::adjustedScore(value, nB, nA, base, k, sideA.record.quality, sideB.record.quality);
    // Non-finite or huge values are rejected before the cast to int.
    if (!std::isfinite(value) || std::fabs(value) > 1.0e6f) return -1;

    const int result = static_cast<int>(value);
    // score holds the best result so far, so only a strict improvement overwrites pairs.
    if (result <= score || (fromFastPass && result < 50)) return 0;
    pairs.count = k;
    pairs.baseCount = base;
    for (int i = 0; i < k; ++i) {
        const int b = w.match[i].b;
        // Each stored pair keeps the side-B minutia's position and angle as mapped into side A's
        // frame.
        pairs.pair[i] = {static_cast<std::int16_t>(b), static_cast<std::int16_t>(w.match[i].a), w.removedX[b],
                         w.removedY[b], w.removedAngle[b]};
    }
    return result;
}

}  // namespace dy6t
