// The thorough pass of the CCompar matcher: candidate partners for every
// side-B minutia inside the hypothesis windows, a full neighbourhood
// comparison of each, growth from the strongest candidates, and the
// refinement that re-aligns a middling result on its own pairs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fingerengine/templates/ccompar/CCompar.h"
#include "fingerengine/templates/ccompar/ComparPassDetail.h"

namespace dy6t {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

namespace {

// Empties the candidate lists, the pair matrix and the proposal cache.
void clearCandidates(ComparMatchWork& w, int nB, int nA) {
    // Each side-B minutia owns a fixed block of kComparMaxSide entries in candEntry starting at b
    // * kComparMaxSide; its pair-matrix row and proposal starts are cleared over the nA side-A
    // minutiae.
    w.proposalCount = 0;
    for (int b = 0; b < nB; ++b) {
        w.candFirst[b] = b * kComparMaxSide;
        w.candNumber[b] = w.candNumberCopy[b] = 0;
        std::memset(w.pairMatrix[b], 0, std::size_t(nA));
        std::fill_n(w.proposalFirst[b], nA, std::int16_t(kComparProposalUnknown));
    }
}

void addCandidate(ComparMatchWork& w, int b, int a, int weight) {
    // Marks the pair in pairMatrix, which GrowThorough tests instead of searching the list; each
    // caller visits a given (b, a) once per clearing, so no pair is listed twice. candNumberCopy
    // keeps the full count after ScoreCandidates shortens candNumber.
    ComparCandidateEntry& e = w.candEntry[w.candFirst[b] + w.candNumber[b]++];
    e.a = static_cast<std::int16_t>(a);
    e.weight = static_cast<std::int16_t>(weight);
    w.candNumberCopy[b] = w.candNumber[b];
    w.pairMatrix[b][a] = 1;
}

}  // namespace

int CCompar::FindCandidates() {
    ComparMatchWork& w = work;
    const int nB = sideB.record.minutiaCount, nA = sideA.record.minutiaCount;
    const int d = std::max(w.displacementWindow, 40);
    clearCandidates(w, nB, nA);
    for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a) {
            const int dx = sideA.x[a] - w.movedX[b], dy = sideA.y[a] - w.movedY[b];
            if (std::abs(dx) > d || std::abs(dy) > d || foldAngle(w.movedAngle[b] - sideA.angle[a]) > w.angleWindow)
                continue;
            // Weight falls with distance from 2d: d 40 and offset (10, 0) give 80 - 10 = 70; for d
            // of 100 or more every candidate weighs a flat 100.
            addCandidate(w, b, a, 2 * d > 198 ? 100 : 2 * d - tables.distanceApprox(dx, dy));
        }
    return CheckCoverage(d);
}

int CCompar::CheckCoverage(int window) {
    const ComparMatchWork& w = work;
    const int nB = sideB.record.minutiaCount;
    int withCandidates = 0;
    for (int b = 0; b < nB; ++b) withCandidates += w.candNumber[b] > 0;
    if (withCandidates <= 3) return -2;
    // A side-B minutia without partners is excused when it is poor or falls
    // where side A shows little finger.
    const int r = std::max(window / 12, 2);
    const int side = 2 * r + 1;
    const int columns = sideA.maskWidth - 1, rows = sideA.maskHeight - 1;
    int excused = 0;
    for (int b = 0; b < nB; ++b) {
        if (w.candNumber[b] > 0) continue;
        if (sideB.quality[b] <= 21) {
            ++excused;
            continue;
        }
        const int cx = w.movedX[b] / 8, cy = w.movedY[b] / 8;
        int foreground = 0;
        for (int yy = cy - r; yy <= cy + r; ++yy)
            for (int xx = cx - r; xx <= cx + r; ++xx)
                if (xx >= 0 && yy >= 0 && xx < columns && yy < rows && sideA.mask[yy * sideA.maskWidth + xx] != 64)
                    ++foreground;
        if (2 * foreground < side * side) ++excused;
    }
    // Passes when minutiae with candidates are at least half, rounded down, of those not excused:
    // 20 minutiae with 8 excused need 6.
    return (nB - excused) / 2 <= withCandidates ? 0 : -3;
}

int CCompar::ScoreCandidates() {
    ComparMatchWork& w = work;
    const int nB = sideB.record.minutiaCount;
    w.neighbourTolerance = sideA.record.ridgePeriod * 5 / 8;
    w.thorough = true;
    // Below 11 side-B minutiae, proposals are stored when q is within 2 of the evidence against,
    // otherwise within 1.
    const int slack = nB < 11 ? 2 : 1;
    for (int b = 0; b < nB; ++b) {
        ComparCandidateEntry* list = w.candEntry + w.candFirst[b];
        const int n = w.candNumber[b];
        std::uint8_t rejected[kComparMaxSide];
        int rejectedCount = 0;
        for (int i = 0; i < n; ++i) {
            rejected[i] = 0;
            const int a = list[i].a;
            // In reading mode 73 with the signature check on, a pair whose signature is below 4 is
            // neither scored nor rejected and keeps its distance weight.
            if (w.readingMode == 73 && w.signatureCheck && SignatureOf(b, a) < 4) continue;
            const int v = CompareVariants(b, a);
            const ComparVariant& var = w.variant[v];
            const int qualities = sideB.quality[b] + sideA.quality[a];
            int weight = list[i].weight;
            // Accepted when the variant has a hit and at most three misses per hit. Example: q 5,
            // 2 ignored and qualities 60 add (82 * 60) >> 3 = 615.
            if (var.hits > 0 && 3 * var.hits >= var.misses) {
                MergeVariant(v);
                const int q = sideA.usedSlots[a] - var.ignored - var.misses - w.conflicts;
                const int against = var.misses + w.conflicts;
                weight += ((q * 16 + var.ignored) * qualities) >> 3;
                if (3 * q < against) {
                    rejected[i] = 1;
                } else if (q >= against - slack && w.mergedCount > 0) {
                    // Proposals for one (b, a) are appended in one run whose start goes to
                    // proposalFirst, so GrowThorough reads them by walking forward while the key
                    // matches.
                    const int key = b * 256 + a;
                    for (int k = 0; k < w.mergedCount && w.proposalCount < kComparProposalCapacity; ++k) {
                        const ComparMerged& c = w.merged[k];
                        // Outside reading mode 72, a neighbour pair whose relative angle exceeds
                        // the tolerance, doubled when any of the four minutiae lies near a
                        // singular point, is not proposed.
                        if (w.readingMode != 72) {
                            const bool near = sideB.nearSingular[b] || sideB.nearSingular[c.nb] ||
                                              sideA.nearSingular[a] || sideA.nearSingular[c.na];
                            const int tol = near ? 2 * neighbourAngleTolerance : neighbourAngleTolerance;
                            if (RelativeAngle(b, c.nb, a, c.na) > tol) continue;
                        }
                        if (w.proposalFirst[b][a] < 0)
                            w.proposalFirst[b][a] = static_cast<std::int16_t>(w.proposalCount);
                        w.proposal[w.proposalCount++] = {key, c.nb, c.na, c.weight * q};
                    }
                }
            } else {
                rejected[i] = 1;
                // Lowers the weight unless ignored + 16 * hits reaches 32: no hits, 4 ignored and
                // qualities 50 give 50 * -28 * 4 / 32 = -175.
                weight += (qualities * (var.ignored + 16 * var.hits - 32) * 4) / 32;
            }
            list[i].weight = static_cast<std::int16_t>(weight);
            rejectedCount += rejected[i];
        }
        // Kept entries move to the front in their order; rejected ones follow them in the block
        // beyond the shortened count.
        if (rejectedCount > 0) {
            int kept = 0, out = 0;
            for (int i = 0; i < n; ++i)
                if (!rejected[i]) list[kept++] = list[i];
                else w.candRejected[out++] = list[i];
            std::copy(w.candRejected, w.candRejected + out, list + kept);
            w.candNumber[b] = kept;
        }
    }
    return CheckCoverage(hypotheses[currentHypothesis].displacementWindow) < 0 ? -1 : 0;
}

int CCompar::GrowAndScore() {
    ComparMatchWork& w = work;
    const int nB = sideB.record.minutiaCount;
    w.seedCount = 0;
    for (int b = 0; b < nB && w.seedCount < kComparThoroughSeeds; ++b) {
        const ComparCandidateEntry* list = w.candEntry + w.candFirst[b];
        if (w.candNumber[b] == 0) continue;
        // For each side-B minutia with a positive best weight, every candidate above half of it
        // becomes a seed: best 300 admits 300 and 160 but not 100.
        int e = list[0].weight;
        for (int i = 1; i < w.candNumber[b]; ++i) e = std::max(e, int(list[i].weight));
        if (e <= 0) continue;
        for (int i = 0; i < w.candNumber[b] && w.seedCount < kComparThoroughSeeds; ++i)
            if (list[i].weight > e / 2) w.seed[w.seedCount++] = {list[i].weight, b, list[i].a};
    }
    compar::gappedSort(w.seed, w.seedCount, [](const ComparCandidate& c) { return c.score; });
    if (w.seedCount == 0) return score;
    if (matchSearchMode == 2 && w.seed[0].score < 1000) return score;

    // seed[0] is taken as the strongest; primary seeds hold at least half its score, secondary
    // ones at least a quarter, so top 1200 keeps 600 and up as primary and 300 and up as
    // secondary.
    const int top = w.seed[0].score;
    int primary = 0;
    while (primary < w.seedCount && w.seed[primary].score >= top / 2) ++primary;
    int secondaryEnd = primary;
    while (secondaryEnd < w.seedCount && w.seed[secondaryEnd].score >= top / 4) ++secondaryEnd;
    w.pairTolerance = sideA.record.ridgePeriod * 24 / 80;
    w.minimumPairs = compar::minimumPairs(nB);
    std::fill_n(w.seedUsable, w.seedCount, std::uint8_t(1));

    int attempts = 0, bestCount = 0;
    for (int s = 0; s < primary; ++s) {
        if (!w.seedUsable[s]) continue;
        GrowThorough(s, secondaryEnd);
        const int count = w.matchCount;
        // Seeds the grown set already holds need no growth of their own.
        for (int i = 0; i < count * 2 / 3; ++i)
            for (int t = s + 1; t < w.seedCount; ++t)
                if (w.seed[t].b == w.match[i].b && w.seed[t].a == w.match[i].a) w.seedUsable[t] = 0;
        // A set is scored only at the minimum pair count and when not much smaller than the
        // largest scored so far: 8 pairs after a best of 13 are skipped, as 8 * 3 / 2 = 12.
        if (count >= w.minimumPairs && count * 3 / 2 >= bestCount) {
            const int setScore = ScoreMatch(0);
            if (setScore > score) score = setScore;
            ++attempts;
            bestCount = std::max(bestCount, count);
            if (attempts > w.attemptLimit || score >= 160) break;
        }
    }
    return score;
}

void CCompar::GrowThorough(int seedIndex, int secondaryEnd) {
    ComparMatchWork& w = work;
    const ComparEstimate& e = w.est;
    const int tol = w.neighbourTolerance;
    // Direction and position of a candidate against the running estimate
    // (the test of PairFits with this pass's direction limit).
    const auto fit = [&](int b, int a, int* value) {
        // The moved angle is turned by the rotation and must lie within 35 degrees. The position
        // relative to side B's centroid is turned, scaled once a radius sum exists, and placed on
        // side A's centroid; its miss may grow by an eighth of a's distance from that centroid.
        // pairTolerance 12, dTheta 8 and a miss of 5 give 12 - 2 - 5 + 25 = 30.
        const int dTheta = foldAngle((w.movedAngle[b] + e.rotation) % 360 - sideA.angle[a]);
        if (dTheta > 35) return false;
        const int dx = w.movedX[b] - e.centroidBX, dy = w.movedY[b] - e.centroidBY;
        const int angle = (tables.angleOf(dx, dy) + e.rotation) % 360;
        int r = tables.distanceApprox(dx, dy);
        if (e.radiusSumB > 0) r = static_cast<int>(static_cast<float>(r) * e.scale);
        const int err = tables.distanceApprox(e.centroidAX + tables.cosScaled(r, angle) - sideA.x[a],
                                              e.centroidAY + tables.sinScaled(r, angle) - sideA.y[a]);
        const int rA = tables.distanceApprox(sideA.x[a] - e.centroidAX, sideA.y[a] - e.centroidAY);
        if (err > w.pairTolerance + (rA >> 3)) return false;
        *value = w.pairTolerance - dTheta / 4 - err + 25;
        return true;
    };

    ResetGrowth();
    AddPair(w.seed[seedIndex].b, w.seed[seedIndex].a, w.seed[seedIndex].score);
    int expanded = 0;
    while (w.matchCount < kComparMatchCapacity) {
        int pb, pa;
        if (!NextExpansion(&expanded, &pb, &pa)) {
            // With nothing left to expand, sets of 3 to 35 pairs add the free secondary seed of
            // best positive fit and growth resumes from it; other sets stop.
            if (w.matchCount < 3 || w.matchCount > 35) return;
            int bestFit = 0, bestSeed = -1, fits = 0;
            for (int s = 0; s < secondaryEnd && fits < kComparMatchCapacity; ++s) {
                const ComparCandidate& c = w.seed[s];
                int value = 0;
                if (w.usedB[c.b] || w.usedA[c.a] || !fit(c.b, c.a, &value) || value <= 0) continue;
                ++fits;
                if (value > bestFit) {
                    bestFit = value;
                    bestSeed = s;
                }
            }
            if (bestSeed < 0) return;
            AddPair(w.seed[bestSeed].b, w.seed[bestSeed].a, bestFit);
            continue;
        }

        // The expansion point's stored proposals that are candidate pairs
        // and keep their distance to it on both sides.
        const int first = w.proposalFirst[pb][pa];
        const int key = pb * 256 + pa;
        // An unknown start is negative and ends the walk at once; only pairs whose pair-matrix
        // entry is 1, as addCandidate sets it, qualify.
        for (int i = first; i >= 0 && i < w.proposalCount && w.proposal[i].key == key; ++i) {
            if (w.candCount >= kComparMatchCapacity) break;
            const ComparProposal& q = w.proposal[i];
            if (w.pairMatrix[q.nb][q.na] != 1) continue;
            const bool near = sideB.nearSingular[pb] || sideB.nearSingular[q.nb] || sideA.nearSingular[pa] ||
                              sideA.nearSingular[q.na];
            const int diff = RelativeAngle(pb, q.nb, pa, q.na);
            if (diff > (near ? 2 * neighbourAngleTolerance : neighbourAngleTolerance)) continue;
            const int dB = tables.distanceApprox(w.movedX[q.nb] - w.movedX[pb], w.movedY[q.nb] - w.movedY[pb]);
            const int dA = tables.distanceApprox(sideA.x[q.na] - sideA.x[pa], sideA.y[q.na] - sideA.y[pa]);
            const int f = std::abs(dB - dA);
            // The gap between the two points must agree on both sides within tol plus dA / 256.
            // Example: diff 10, tol 10, f 3 and weight 2560 score 12 + 28 + 10 = 50.
            if (f > tol + (dA >> 8)) continue;
            w.cand[w.candCount++] = {((35 - diff) >> 1) + (tol - f) * 4 + (q.weight >> 8), q.nb, q.na};
        }
        compar::selectionSort(w.cand, w.candCount, [](const ComparCandidate& c) { return c.score; });
        // At most one pair is added per round: the first free candidate in sorted order, marked
        // spent, with the fit test waived below 3 pairs. A candidate already in the set adds its
        // score to that pair; one whose b or a is taken by another pair is passed over; a negative
        // score ends the scan.
        for (int k = 0; k < w.candCount; ++k) {
            ComparCandidate& c = w.cand[k];
            if (c.score < 0) break;
            if (w.usedB[c.b] || w.usedA[c.a]) {
                for (int m = 0; m < w.matchCount; ++m)
                    if (w.match[m].b == c.b && w.match[m].a == c.a) {
                        w.match[m].score += c.score;
                        break;
                    }
                continue;
            }
            const int candidateScore = c.score;
            c.score = kComparSpent;
            int value = 0;
            if (w.matchCount < 3 || fit(c.b, c.a, &value)) {
                AddPair(c.b, c.a, candidateScore);
                break;
            }
        }
        KeepFreeCandidates();
    }
}

void CCompar::Refine() {
    if (score < 50 || score >= 160) return;
    ComparMatchWork& w = work;
    w.signatureCheck = false;
    const int nB = sideB.record.minutiaCount, nA = sideA.record.minutiaCount;

    // A new hypothesis from the base pairs of the best set, on the unmoved
    // side-B positions.
    const int n = pairs.baseCount;
    if (n <= 0) return;
    long sumBX = 0, sumBY = 0, sumAX = 0, sumAY = 0;
    for (int i = 0; i < n; ++i) {
        sumBX += sideB.x[pairs.pair[i].b];
        sumBY += sideB.y[pairs.pair[i].b];
        sumAX += sideA.x[pairs.pair[i].a];
        sumAY += sideA.y[pairs.pair[i].a];
    }
    const int cBX = int(sumBX / n), cBY = int(sumBY / n), cAX = int(sumAX / n), cAY = int(sumAY / n);
    double votes[kComparMatchCapacity];
    int kept = 0, inside = 0;
    long radiusB = 0, radiusA = 0;
    for (int i = 0; i < n; ++i) {
        const int bx = sideB.x[pairs.pair[i].b] - cBX, by = sideB.y[pairs.pair[i].b] - cBY;
        const int ax = sideA.x[pairs.pair[i].a] - cAX, ay = sideA.y[pairs.pair[i].a] - cAY;
        const int rB = tables.rootDistance(bx, by), rA = tables.rootDistance(ax, ay);
        radiusB += rB;
        radiusA += rA;
        // Pairs within 25 of either centroid count toward the radius sums but cast no vote; each
        // vote is side A's direction minus side B's, wrapped into -pi..pi.
        if (rB <= 25 || rA <= 25) continue;
        double d = std::atan2(double(ay), double(ax)) - std::atan2(double(by), double(bx));
        if (d < -kPi) d += 2 * kPi;
        if (d > kPi) d -= 2 * kPi;
        votes[kept++] = d;
        if (d > -kPi / 2 && d < kPi / 2) ++inside;
    }
    int rotation = 0;
    if (kept > 0) {
        double sum = 0;
        // When at least two votes lie outside plus or minus 90 degrees, negative votes move up by
        // 2 pi, so 170 and -170 degrees average 180 rather than 0; the mean is truncated to whole
        // degrees and brought into 0..359.
        for (int i = 0; i < kept; ++i) sum += inside < kept - 1 && votes[i] < 0 ? votes[i] + 2 * kPi : votes[i];
        rotation = static_cast<int>(sum / kept * 180.0 / kPi);
        if (rotation < 0) rotation += 360;
        if (rotation >= 360) rotation -= 360;
    }
    const float ratio = radiusB > 0 ? float(radiusA) / float(radiusB) : 1.0f;
    AlignmentHypothesis& h = hypotheses[0];
    h.sourceX = cBX;
    h.sourceY = cBY;
    h.destinationX = cAX;
    h.destinationY = cAY;
    h.rotation = rotation;
    // Mean of the ridge-period ratio and the radius-sum ratio: periods 80 and 100 with radius sums
    // 900 and 1000 give (0.8 + 0.9) / 2 = 0.85.
    h.scale = (float(sideA.record.ridgePeriod) / float(sideB.record.ridgePeriod) + ratio) * 0.5f;
    h.displacementWindow = 50;
    h.angleWindow = 42;
    currentHypothesis = 0;
    // Applied before the search below, which reads w.movedX, movedY and movedAngle.
    ApplyHypothesis(0);
    w.attemptLimit = 6;
    w.displacementWindow = h.displacementWindow;
    w.angleWindow = h.angleWindow;

    // Candidates within a window that widens with the distance from the
    // new destination, weighed by closeness in ridge periods.
    const int window = h.displacementWindow + 10;
    const int step = sideA.record.ridgePeriod / 8;
    clearCandidates(w, nB, nA);
    int reach[kComparMaxSide];
    for (int a = 0; a < nA; ++a)
        reach[a] = tables.distanceApprox(sideA.x[a] - h.destinationX, sideA.y[a] - h.destinationY) + window;
    for (int b = 0; b < nB; ++b)
        for (int a = 0; a < nA; ++a) {
            const int d = tables.distanceApprox(w.movedX[b] - sideA.x[a], w.movedY[b] - sideA.y[a]);
            if (d > reach[a] || foldAngle(w.movedAngle[b] - sideA.angle[a]) > h.angleWindow) continue;
            // Period 80 gives step 10, so distance 25 weighs (120 / 10 - 25 / 10) * 16 = (12 - 2)
            // * 16 = 160.
            addCandidate(w, b, a, ((2 * window) / step - d / step) * 16);
        }
    if (CheckCoverage(window) < 0) return;
    // ScoreCandidates checks coverage again with the hypothesis window of 50, and GrowAndScore
    // raises score only when a grown set beats it.
    if (ScoreCandidates() < 0) return;
    GrowAndScore();
}

}  // namespace dy6t
