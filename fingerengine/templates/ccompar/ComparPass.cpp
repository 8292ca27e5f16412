// One match pass of the CCompar matcher: side B moved by the current
// hypothesis, the choice between the fast and the thorough pass, the
// neighbourhood comparison of two minutiae, and the growth of a set of
// matched pairs under a running estimate of rotation, scale and centroids.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fingerengine/templates/ccompar/CCompar.h"
#include "fingerengine/templates/ccompar/ComparPassDetail.h"

namespace dy6t {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Subtracts 360 at most once, so it only brings back sums of two angles in 0..359 (for example 350
// + 20 = 370 becomes 10); anything at 720 or above stays out of range.
int wrap360(int a) { return a >= 360 ? a - 360 : a; }

// Both sides good enough for the fast pass alone.
bool bothGood(int nB, int nA, int qB, int qA) {
    // The quality bar drops as both sides carry more minutiae: for example 27 minutiae on each
    // side with qualities 63 and 64 pass through the third clause, while 20 minutiae need
    // qualities above 70 on both sides.
    return (qB > 70 && qA > 70) || (nB > 24 && nA > 24 && qB > 65 && qA > 65) ||
           (nB > 26 && nA > 26 && qB > 62 && qA > 62) || (nB > 28 && nA > 28 && qB > 58 && qA > 58);
}

}  // namespace

// Moves side B by the current hypothesis, sets the shared windows, then runs either the fast pass
// or the thorough chain; each path returns the member score, which only a pass that finds a better
// set raises.
int CCompar::MatchPass() {
    ComparMatchWork& w = work;
    const AlignmentHypothesis& h = hypotheses[currentHypothesis];
    const int nB = sideB.record.minutiaCount;
    const int nA = sideA.record.minutiaCount;
    // A hypothesis with no rotation and a scale strictly between 0.9 and 1.1 is applied as a pure
    // shift, with the scale ignored: source (100, 50) and destination (110, 40) add 10 to x and
    // -10 to y, and angles stay unchanged.
    if (h.rotation == 0 && h.scale > 0.9f && h.scale < 1.1f) {
        const int tx = h.destinationX - h.sourceX, ty = h.destinationY - h.sourceY;
        for (int b = 0; b < nB; ++b) {
            w.movedX[b] = static_cast<std::int16_t>(sideB.x[b] + tx);
            w.movedY[b] = static_cast<std::int16_t>(sideB.y[b] + ty);
            w.movedAngle[b] = sideB.angle[b];
        }
    } else {
        ApplyHypothesis(currentHypothesis);
    }
    const int period = sideA.record.ridgePeriod;
    // For example, a ridge period of 10 gives a neighbour tolerance of 6; FastPass sets the same
    // value again along with its own tolerances.
    w.neighbourTolerance = period * 5 / 8;
    w.displacementWindow = h.displacementWindow;
    w.angleWindow = h.angleWindow;
    w.signatureCheck = true;
    w.attemptLimit = 6;
    // Only mode 72 sends the thorough neighbourhood comparison into its angle-weighted branch; the
    // fast pass ignores the mode.
    w.readingMode = sideA.record.formatLetter == 'H' || sideB.record.formatLetter == 'H' ? 72 : 73;
    // listed[c] is nonzero when side-B code c is compatible with at least one nonzero side-A code
    // (e runs 1..15). CompareNeighbourhoods uses it to drop codes that could never match.
    for (int c = 0; c < 16; ++c) {
        w.listed[c] = 0;
        for (int e = 1; e < 16; ++e) w.listed[c] |= tables.compatible[0][c * 16 + e];
    }

    // Mode 2 forces the fast pass, mode 1 uses it only for two good sides, and any other mode
    // takes the thorough chain.
    const bool fast = matchSearchMode == 2 ||
                      (matchSearchMode == 1 && bothGood(nB, nA, sideB.record.quality, sideA.record.quality));
    if (fast) return FastPass();
    // A failed candidate search or coverage check leaves the score as it was;
    // the refinement still runs after it.
    if (FindCandidates() < 0) return score;
    if (ScoreCandidates() < 0) return score;
    return GrowAndScore();
}

// Takes each side-B minutia's offset from the hypothesis source and passes it, with the
// destination, rotation and scale, to compar::movePoint. Angles are turned by the rotation and
// wrapped, which relies on rotations in 0..359.
void CCompar::ApplyHypothesis(int k) {
    ComparMatchWork& w = work;
    const AlignmentHypothesis& h = hypotheses[k];
    for (int b = 0; b < sideB.record.minutiaCount; ++b) {
        const compar::MovedPoint p = compar::movePoint(tables, sideB.x[b] - h.sourceX, sideB.y[b] - h.sourceY,
                                                       h.destinationX, h.destinationY, h.rotation, h.scale);
        w.movedX[b] = static_cast<std::int16_t>(p.x);
        w.movedY[b] = static_cast<std::int16_t>(p.y);
        w.movedAngle[b] = static_cast<std::int16_t>(wrap360(sideB.angle[b] + h.rotation));
    }
}

// Compares the turn from b to nb on moved side B with the turn from a to na on side A. Each
// difference is first brought into 0..359: moved angles 100 and 40 give 60, and side-A angles 30
// and 350 give 40, so foldAngle receives 20.
int CCompar::RelativeAngle(int b, int nb, int a, int na) const {
    int dB = work.movedAngle[b] - work.movedAngle[nb];
    if (dB < 0) dB += 360;
    int dA = sideA.angle[a] - sideA.angle[na];
    if (dA < 0) dA += 360;
    return foldAngle(dB - dA);
}

// Walks side A's slot list for minutia a, maps each slot h to the side-B slot m through
// permutation p (p < 0 means identity), and records in variant v each neighbour pair whose codes,
// distances and, in mode 72, relative angles agree. Hits, misses and weights feed the choice of
// variant and ExpandFromPair's acceptance tests.
void CCompar::CompareNeighbourhoods(int p, int v) {
    ComparMatchWork& w = work;
    ComparVariant& var = w.variant[v];
    var.count = var.hits = var.misses = var.weightSum = var.mean = 0;
    const int b = w.curB, a = w.curA;
    const ComparSide& A = sideA;
    const ComparSide& B = sideB;
    const int nA = A.record.minutiaCount, nB = B.record.minutiaCount;
    const int qSum = A.quality[a] + B.quality[b];
    const int tol = w.neighbourTolerance;
    const bool thorough = w.thorough;
    // In the fast pass, weights are divided by 8, so their scale is not comparable with
    // thorough-pass weights.
    const int shift = thorough ? 0 : 3;
    const int nearTolerance = neighbourAngleTolerance;
    // The fast pass lets through any pair with a signature, the thorough one
    // only its candidate pairs.
    const auto gate = [&](int nb, int na) {
        const int e = w.pairMatrix[nb][na];
        return thorough ? e == 1 : e != 0;
    };
    const int listLength = A.slotListLength[a];
    int skipped = 0;
    var.usedSlots = A.usedSlots[a];
    for (int i = 0; i < listLength; ++i) {
        const int h = A.slotList[a][i];
        const int m = p < 0 ? h : tables.permutation[p][h];
        // Slots with no side-B counterpart or no side-B code count as neither hit nor miss; they
        // are added to ignored at the end.
        if (m < 0 || B.code[b][m] == 0) {
            ++skipped;
            continue;
        }
        const int cB = B.code[b][m] & 15, cA = A.code[a][h] & 15;
        int nb = B.neighbour[b][m], na = A.neighbour[a][h];
        const int dB = B.distance[b][m], dA = A.distance[a][h];
        int weight = 0;
        // Thorough mode 72: code classes 1 and 2 never pair, and the angle tolerance doubles near
        // a singular point. The weight rewards small turns and small distance errors: with tol 5,
        // diff 9 and k 2 the factor is 5 + 13 - 2 = 16, multiplied by the four qualities. The
        // distance limit grows by dA/8, so dA 40 allows k up to tol + 5.
        if (thorough && w.readingMode == 72) {
            const int classB = tables.codeClass[cB], classA = tables.codeClass[cA];
            if (!((classB == 1 && classA == 2) || (classB == 2 && classA == 1)) && gate(nb, na)) {
                const bool near = B.nearSingular[b] || B.nearSingular[nb] || A.nearSingular[a] || A.nearSingular[na];
                const int diff = RelativeAngle(b, nb, a, na);
                const int k = std::abs(dB - dA);
                if (diff <= (near ? 2 * nearTolerance : nearTolerance) && k <= tol + dA / 8)
                    weight = (A.quality[na] + B.quality[nb] + qSum) * (tol + ((35 - diff) >> 1) - k);
            }
        } else if (w.listed[cB] && gate(nb, na) && tables.compatible[0][cB * 16 + cA]) {
            const int k = std::abs(dB - dA);
            // For example, with tol 5, k 3 and a quality sum of 200, the weight is 200 * 2 = 400,
            // which becomes 50 after the fast pass's shift. A k at or above tol gives no positive
            // weight in this branch.
            if (k <= tol + dA / 8) weight = ((A.quality[na] + B.quality[nb] + qSum) * (tol - k)) >> shift;
        }
        if (weight <= 0) {
            // A neighbour may have been recorded in the slot of its flagged
            // twin on one side only.
            if (B.flag[b][m] == 1 && A.flag[a][h] == 0) {
                // A flagged side-B neighbour against an unflagged side-A one: the paired slot h2
                // on side A, chosen by A's type, is tried instead. It must be flagged and pass the
                // second compatibility table, and its distance error must be strictly below tol.
                const int h2 = tables.pairedPermutation[A.type[a] + 6][h];
                if (h2 >= 0 && A.code[a][h2] != 0) {
                    const int c2 = A.code[a][h2] & 15, na2 = A.neighbour[a][h2];
                    // na2 must be a real side-A minutia before it indexes pairMatrix and the
                    // quality array.
                    if (na2 < nA && A.flag[a][h2] == 1 && gate(nb, na2) && tables.compatible[1][cB * 16 + c2]) {
                        const int o = std::abs(dB - A.distance[a][h2]);
                        if (o < tol) {
                            const int w2 = ((A.quality[na2] + B.quality[nb] + qSum) * (tol - o)) >> shift;
                            if (w2 > 0) {
                                weight = w2;
                                na = na2;
                            }
                        }
                    }
                }
            } else if (B.flag[b][m] == 0 && A.flag[a][h] == 1) {
                // The mirror case looks up side B's paired slot through the variant's permutation
                // when there is one, otherwise through B's type, and replaces nb instead of na.
                const int m2 = tables.pairedPermutation[p >= 0 ? p : B.type[b] + 6][h];
                if (m2 >= 0 && B.code[b][m2] != 0) {
                    const int c2 = B.code[b][m2] & 15, nb2 = B.neighbour[b][m2];
                    if (nb2 < nB && B.flag[b][m2] == 1 && gate(nb2, na) && tables.compatible[1][c2 * 16 + cA]) {
                        const int r = std::abs(dA - B.distance[b][m2]);
                        if (r < tol) {
                            const int w2 = ((B.quality[nb2] + A.quality[na] + qSum) * (tol - r)) >> shift;
                            if (w2 > 0) {
                                weight = w2;
                                nb = nb2;
                            }
                        }
                    }
                }
            }
        }
        // Packs weight << 16 | nb << 8 | na, so sorting on the whole word sorts by weight. For
        // example, weight 50, nb 3 and na 7 pack to 3277575. Once the array is full, hits and
        // weightSum still count further correspondences.
        if (weight > 0) {
            if (var.count < kComparSlots)
                var.corr[var.count++] = std::uint32_t(weight) << 16 | std::uint32_t(nb) << 8 | std::uint32_t(na);
            ++var.hits;
            var.weightSum += weight;
        } else if (++var.misses > 6 && var.hits < 2) {
            var.count = 0;
            var.hits = 0;
            var.misses = 16;
            var.ignored = 0;
            var.mean = 0;
            return;
        }
    }
    // Slots that side A uses but does not list, plus the slots skipped above, count as ignored;
    // ExpandFromPair subtracts them from its agreement count.
    var.ignored = A.usedSlots[a] - listLength + skipped;
    // For example, 4 hits with a weight sum of 200 and 1 miss give 4 * 200 / 5 = 160; a list with
    // no examined slot gives 0.
    var.mean = var.hits + var.misses ? var.hits * var.weightSum / (var.hits + var.misses) : 0;
}

// curB and curA must be set first because CompareNeighbourhoods reads them. Returns the variant
// index that compar::chooseByHits picks from the hit counts, passing 0 for variants the plan does
// not have.
int CCompar::CompareVariants(int b, int a) {
    work.curB = b;
    work.curA = a;
    const compar::VariantPlan plan = compar::variantPlan(sideB.type[b], sideA.type[a]);
    for (int v = 0; v < plan.count; ++v) CompareNeighbourhoods(plan.permutation[v], v);
    const ComparVariant* var = work.variant;
    return compar::chooseByHits(plan.count, var[0].hits, plan.count > 1 ? var[1].hits : 0,
                                plan.count > 2 ? var[2].hits : 0);
}

// An unweighted variant of the neighbourhood comparison for seeding: it keeps each distinct (nb,
// na) pair whose codes pass the first compatibility table and whose distances differ by at most
// seedTolerance, and the number kept serves as the hit count.
void CCompar::SeedCompare(int p, int v) {
    ComparMatchWork& w = work;
    ComparVariant& var = w.variant[v];
    var.count = var.hits = var.misses = var.ignored = var.weightSum = var.mean = 0;
    const int b = w.curB, a = w.curA;
    for (int i = 0; i < sideA.slotListLength[a]; ++i) {
        const int h = sideA.slotList[a][i];
        const int m = p < 0 ? h : tables.permutation[p][h];
        if (m < 0) continue;
        const int cB = sideB.code[b][m] & 15, cA = sideA.code[a][h] & 15;
        if (cB == 0 || !tables.compatible[0][cB * 16 + cA]) continue;
        if (std::abs(sideB.distance[b][m] - sideA.distance[a][h]) > w.seedTolerance) continue;
        const std::uint32_t pair = std::uint32_t(sideB.neighbour[b][m]) << 8 | sideA.neighbour[a][h];
        bool seen = false;
        for (int k = 0; k < var.count && !seen; ++k) seen = var.corr[k] == pair;
        if (!seen) var.corr[var.count++] = pair;
    }
    var.hits = var.count;
}

void CCompar::MergeVariant(int v) {
    ComparMatchWork& w = work;
    ComparVariant& var = w.variant[v];
    // Sorting in descending order handles the heaviest correspondence first, so in any clash the
    // lighter one is the one counted as a conflict.
    std::sort(var.corr, var.corr + var.count, [](std::uint32_t x, std::uint32_t y) { return x > y; });
    w.mergedCount = 0;
    w.conflicts = 0;
    for (int i = 0; i < var.count; ++i) {
        const int weight = int(var.corr[i] >> 16), nb = int(var.corr[i] >> 8 & 255), na = int(var.corr[i] & 255);
        int k = 0;
        while (k < w.mergedCount && w.merged[k].nb != nb && w.merged[k].na != na) ++k;
        // An entry is merged with the first earlier entry that shares its nb or its na. Both equal
        // adds the weight; only one equal is a conflict and is dropped. For example, (3,7,50),
        // then (3,9,40), then (3,7,20) leave (3,7) with 70 and one conflict.
        if (k == w.mergedCount)
            w.merged[w.mergedCount++] = {nb, na, weight};
        else if (w.merged[k].nb == nb && w.merged[k].na == na)
            w.merged[k].weight += weight;
        else
            ++w.conflicts;
    }
}

// Must run before each growth: it clears the used marks, the pairs, the coordinate sums, the
// candidate list and the estimate, whose scale goes back to 1.
void CCompar::ResetGrowth() {
    ComparMatchWork& w = work;
    std::memset(w.usedB, 0, sizeof w.usedB);
    std::memset(w.usedA, 0, sizeof w.usedA);
    w.matchCount = 0;
    w.sumBX = w.sumBY = w.sumAX = w.sumAY = 0;
    w.est = ComparEstimate{0, 0, 0, 0, 0, 0, 0, 0.0f, 1.0f};
    w.candCount = 0;
}

void CCompar::AddPair(int b, int a, int pairScore) {
    ComparMatchWork& w = work;
    // A full list ignores the pair completely, so the used marks and sums stay in step with match.
    if (w.matchCount >= kComparMatchCapacity) return;
    w.match[w.matchCount++] = {pairScore, b, a};
    w.usedB[b] = 1;
    w.usedA[a] = 1;
    w.sumBX += w.movedX[b];
    w.sumBY += w.movedY[b];
    w.sumAX += sideA.x[a];
    w.sumAY += sideA.y[a];
    // Centroids are integer means over all pairs. Below three pairs the estimate is left as reset,
    // and PairFits accepts any pair.
    if (w.matchCount >= 3) {
        const int n = w.matchCount;
        w.est.centroidBX = w.sumBX / n;
        w.est.centroidBY = w.sumBY / n;
        w.est.centroidAX = w.sumAX / n;
        w.est.centroidAY = w.sumAY / n;
        RefreshEstimate(30, false);
    }
}

// Radius sums, rotation and scale of the match list about the centroids
// already in the estimate. Pairs close to a centroid do not vote for the
// rotation: their direction from it is too uncertain.
void CCompar::RefreshEstimate(int voteRadius, bool zeroScale) {
    ComparMatchWork& w = work;
    ComparEstimate& e = w.est;
    int radiusB = 0, radiusA = 0, kept = 0, inside = 0;
    int votes[kComparMatchCapacity];
    for (int i = 0; i < w.matchCount; ++i) {
        const int b = w.match[i].b, a = w.match[i].a;
        const int bx = w.movedX[b] - e.centroidBX, by = w.movedY[b] - e.centroidBY;
        const int ax = sideA.x[a] - e.centroidAX, ay = sideA.y[a] - e.centroidAY;
        const int rB = tables.rootDistance(bx, by), rA = tables.rootDistance(ax, ay);
        radiusB += rB;
        radiusA += rA;
        // A pair votes only when it lies beyond voteRadius from both centroids.
        if (rB > voteRadius && rA > voteRadius) {
            int d = tables.angleOf(ax, ay) - tables.angleOf(bx, by);
            if (d < -180) d += 360;
            if (d > 180) d -= 360;
            votes[kept++] = d;
            if (d > -90 && d < 90) ++inside;
        }
    }
    e.radiusSumB = radiusB;
    e.radiusSumA = radiusA;
    if (kept > 0) {
        int sum = 0;
        // If all but at most one vote lie strictly within ±90, the signed votes are averaged.
        // Otherwise negative votes are lifted by 360, so votes clustered near ±180 do not cancel:
        // 170 and -170 average to 180 instead of 0.
        for (int i = 0; i < kept; ++i) sum += inside >= kept - 1 || votes[i] >= 0 ? votes[i] : votes[i] + 360;
        int rotation = sum / kept;
        // The radian value is taken before the degrees are moved into 0..359, so it can be
        // negative.
        e.rotationRad = static_cast<float>(rotation * kPi / 180.0);
        if (rotation < 0) rotation += 360;
        e.rotation = wrap360(rotation);
    } else {
        e.rotation = 0;
        e.rotationRad = 0.0f;
    }
    // For example, a radius sum of 300 on side A and 250 on side B gives a scale of 1.2. When side
    // B's sum is 0, the old scale stays unless zeroScale asks for 0.
    if (radiusB > 0)
        e.scale = static_cast<float>(radiusA) / static_cast<float>(radiusB);
    else if (zeroScale)
        e.scale = 0.0f;
}

// Predicts where b should land on side A by turning and scaling its offset from side B's centroid
// about side A's centroid. A pair fails with -100 when the angles differ by more than 36 or the
// error exceeds pairTolerance plus one eighth of a's distance from the centroid. For example,
// pairTolerance 3, dTheta 8, error 2 and rA 80 pass the limit of 13 and return 3 - 2 - 2 + 25 =
// 24.
int CCompar::PairFits(int b, int a) {
    const ComparMatchWork& w = work;
    if (w.matchCount < 3) return 1;
    const ComparEstimate& e = w.est;
    const int dTheta = foldAngle(wrap360(w.movedAngle[b] + e.rotation) - sideA.angle[a]);
    if (dTheta > 36) return -100;
    const int dx = w.movedX[b] - e.centroidBX, dy = w.movedY[b] - e.centroidBY;
    const int angle = wrap360(tables.angleOf(dx, dy) + e.rotation);
    int r = tables.distanceApprox(dx, dy);
    if (e.radiusSumB > 0) r = static_cast<int>(static_cast<float>(r) * e.scale);
    const int px = e.centroidAX + tables.cosScaled(r, angle), py = e.centroidAY + tables.sinScaled(r, angle);
    const int err = tables.distanceApprox(px - sideA.x[a], py - sideA.y[a]);
    const int rA = tables.distanceApprox(sideA.x[a] - e.centroidAX, sideA.y[a] - e.centroidAY);
    if (err <= w.pairTolerance + (rA >> 3)) return w.pairTolerance - dTheta / 4 - err + 25;
    return -100;
}

// Proposals are computed once per (b, a): Unknown becomes None, and only an accepted comparison
// stores the index of its first proposal. Proposals with the same key are appended in one run, so
// they stay contiguous.
void CCompar::ExpandFromPair(int b, int a) {
    ComparMatchWork& w = work;
    const int key = b * 256 + a;
    if (w.proposalFirst[b][a] == kComparProposalUnknown) {
        w.proposalFirst[b][a] = kComparProposalNone;
        const int v = CompareVariants(b, a);
        const ComparVariant& var = w.variant[v];
        // Hits must be at least a quarter of the misses: 2 hits against 8 misses still pass.
        if (var.hits > 0 && 4 * var.hits >= var.misses) {
            MergeVariant(v);
            // For example, 12 used slots, 2 ignored, 3 misses and 1 conflict give an agreement of
            // 6 against 4, which passes. Each proposal's weight is then multiplied by that
            // agreement.
            const int agree = sideA.usedSlots[a] - var.ignored - var.misses - w.conflicts;
            const int against = var.misses + w.conflicts;
            if (3 * agree >= against && agree >= against) {
                for (int i = 0; i < w.mergedCount && w.proposalCount < kComparProposalCapacity; ++i) {
                    const ComparMerged& c = w.merged[i];
                    const bool near = sideB.nearSingular[b] || sideB.nearSingular[c.nb] || sideA.nearSingular[a] ||
                                      sideA.nearSingular[c.na];
                    const int tol = near ? 2 * neighbourAngleTolerance : neighbourAngleTolerance;
                    if (RelativeAngle(b, c.nb, a, c.na) > tol) continue;
                    // The index fits in int16 because the proposal capacity is 5000.
                    if (w.proposalFirst[b][a] < 0) w.proposalFirst[b][a] = static_cast<std::int16_t>(w.proposalCount);
                    w.proposal[w.proposalCount++] = {key, c.nb, c.na, c.weight * agree};
                }
            }
        }
    }
    const int first = w.proposalFirst[b][a];
    if (first < 0) return;
    for (int i = first; i < w.proposalCount && w.proposal[i].key == key; ++i) {
        const ComparProposal& q = w.proposal[i];
        if (w.usedB[q.nb] || w.usedA[q.na]) continue;
        int k = 0;
        while (k < w.candCount && w.cand[k].b != q.nb && w.cand[k].a != q.na) ++k;
        // A proposal that shares only its side-B or only its side-A minutia with a listed
        // candidate adds its weight to that candidate instead of being listed separately.
        if (k < w.candCount)
            w.cand[k].score += q.weight;
        else if (w.candCount < kComparMatchCapacity)
            w.cand[w.candCount++] = {q.weight, q.nb, q.na};
    }
}

int CCompar::FastPass() {
    ComparMatchWork& w = work;
    const int nB = sideB.record.minutiaCount, nA = sideA.record.minutiaCount;
    const int period = sideA.record.ridgePeriod;
    // For example, a period of 10 gives a pair tolerance of 3, a neighbour tolerance of 6 and a
    // seed tolerance of 5. The cache and pairMatrix are reset only over the nB by nA corner in
    // use.
    w.pairTolerance = period * 24 / 80;
    w.neighbourTolerance = period * 5 / 8;
    w.seedTolerance = period * 4 / 8;
    w.minimumPairs = compar::minimumPairs(nB);
    w.thorough = false;
    w.proposalCount = 0;
    for (int b = 0; b < nB; ++b) {
        std::fill_n(w.proposalFirst[b], nA, std::int16_t(kComparProposalUnknown));
        std::memset(w.pairMatrix[b], 0, std::size_t(nA));
    }
    w.seedCount = 0;

    // Signature stage: which side-B minutiae have a side-A minutia with a
    // like neighbourhood inside the windows.
    w.fastCandCount = 0;
    for (int b = 0; b < nB; ++b) {
        // Starting best at 3 means only a minutia with some signature of 4 or more becomes a fast
        // candidate, and its score is its best signature.
        int best = 3;
        for (int a = 0; a < nA; ++a) {
            if (std::abs(sideA.x[a] - w.movedX[b]) > w.displacementWindow ||
                std::abs(sideA.y[a] - w.movedY[b]) > w.displacementWindow ||
                foldAngle(w.movedAngle[b] - sideA.angle[a]) > w.angleWindow)
                continue;
            const int f = SignatureOf(b, a);
            if (f < 1) continue;
            w.pairMatrix[b][a] = static_cast<std::uint8_t>(f);
            best = std::max(best, f);
        }
        if (best >= 4) w.fastCand[w.fastCandCount++] = {best, b, 0};
    }
    if (w.fastCandCount == 0) return score;
    compar::selectionSort(w.fastCand, w.fastCandCount, [](const ComparCandidate& c) { return c.score; });
    const int top = w.fastCand[0].score;
    // A best signature below 8 ends the pass, because seeding uses only partners of 8 or more.
    if (top < 8) return score;

    // Seeds: the best-signed side-B minutiae against their strong partners,
    // weighed by the signatures of the neighbours they bring along.
    const int tried = std::min(std::min(nB / 4, 6), w.fastCandCount);
    for (int i = 0; i < tried && w.fastCand[i].score >= top / 2; ++i) {
        const int b = w.fastCand[i].b;
        for (int a = 0; a < nA; ++a) {
            const int f = w.pairMatrix[b][a];
            if (f < 8) continue;
            w.curB = b;
            w.curA = a;
            const compar::VariantPlan plan = compar::variantPlan(sideB.type[b], sideA.type[a]);
            for (int v = 0; v < plan.count; ++v) SeedCompare(plan.permutation[v], v);
            const int v = compar::chooseByHits(plan.count, w.variant[0].hits, plan.count > 1 ? w.variant[1].hits : 0,
                                               plan.count > 2 ? w.variant[2].hits : 0);
            // A seed's strength is its own signature plus the signatures of the neighbour pairs
            // its chosen variant brings. Seeds below 5 are dropped, and no more than
            // kComparMaxSide are kept.
            int u = f;
            for (int k = 0; k < w.variant[v].count; ++k)
                u += w.pairMatrix[w.variant[v].corr[k] >> 8 & 255][w.variant[v].corr[k] & 255];
            if (u >= 5 && w.seedCount < kComparMaxSide) w.seed[w.seedCount++] = {u, b, a};
        }
    }
    compar::gappedSort(w.seed, w.seedCount, [](const ComparCandidate& c) { return c.score; });
    if (w.seedCount == 0) return score;

    // seed[0] is taken as the strongest seed. With a top score of 40, the primaries are up to 4
    // seeds of 20 or more, and the secondaries are the following seeds of 10 or more, which
    // GrowFast may bridge to.
    const int y = w.seed[0].score;
    int primary = 0;
    while (primary < w.seedCount && primary < 4 && w.seed[primary].score >= y / 2) ++primary;
    int secondaryEnd = primary;
    while (secondaryEnd < w.seedCount && w.seed[secondaryEnd].score >= y / 4) ++secondaryEnd;

    int bestCount = 0;
    // Growth starts only from primaries of at least 12. A set is scored once it reaches
    // minimumPairs and at least two thirds of the largest set scored so far: after a set of 30,
    // the next needs 20. A score of 160 ends the search.
    for (int s = 0; s < primary && w.seed[s].score >= 12; ++s) {
        GrowFast(w.seed[s], primary, secondaryEnd);
        const int count = w.matchCount;
        if (count >= w.minimumPairs && 3 * count >= 2 * bestCount) {
            const int setScore = ScoreMatch(1);
            bestCount = std::max(bestCount, count);
            if (setScore > score) score = setScore;
            if (score >= 160) break;
        }
    }
    return score;
}

// Hands out the matched pairs first, in order, each exactly once through *expanded. After that it
// takes the highest-scoring candidate and marks it spent, returning false only when no candidate
// is listed.
bool CCompar::NextExpansion(int* expanded, int* pb, int* pa) {
    ComparMatchWork& w = work;
    if (*expanded < w.matchCount) {
        *pb = w.match[*expanded].b;
        *pa = w.match[*expanded].a;
        ++*expanded;
        return true;
    }
    if (w.candCount == 0) return false;
    int best = 0;
    for (int k = 1; k < w.candCount; ++k)
        if (w.cand[k].score > w.cand[best].score) best = k;
    *pb = w.cand[best].b;
    *pa = w.cand[best].a;
    w.cand[best].score = kComparSpent;
    return true;
}

void CCompar::KeepFreeCandidates() {
    ComparMatchWork& w = work;
    int kept = 0;
    for (int k = 0; k < w.candCount; ++k)
        if (w.cand[k].score >= 0 && !w.usedB[w.cand[k].b] && !w.usedA[w.cand[k].a]) w.cand[kept++] = w.cand[k];
    w.candCount = kept;
}

// Each round expands one pair's proposals into candidates and accepts the best candidate that fits
// the estimate. Every candidate tried before the accepted one is marked spent and then dropped,
// even if a later estimate would accept it. Growth ends when the list is full or no bridge is
// found.
void CCompar::GrowFast(const ComparCandidate& seed, int secondaryBegin, int secondaryEnd) {
    ComparMatchWork& w = work;
    ResetGrowth();
    AddPair(seed.b, seed.a, seed.score);
    int expanded = 0;
    while (w.matchCount < kComparMatchCapacity) {
        int pb, pa;
        if (!NextExpansion(&expanded, &pb, &pa)) {
            // Nothing left to expand: bridge to a secondary seed that fits.
            if (w.matchCount < 3 || w.matchCount > 50) return;
            int bestFit = 0, bestSeed = -1;
            for (int s = secondaryBegin; s < secondaryEnd; ++s) {
                const ComparCandidate& c = w.seed[s];
                if (w.usedB[c.b] || w.usedA[c.a]) continue;
                const int fit = PairFits(c.b, c.a);
                if (fit > bestFit) {
                    bestFit = fit;
                    bestSeed = s;
                }
            }
            if (bestSeed < 0) return;
            // Because bestFit starts at 0, only a seed that fits (a PairFits result of at least 1)
            // can bridge; the pair enters with its fit as its score.
            AddPair(w.seed[bestSeed].b, w.seed[bestSeed].a, bestFit);
            continue;
        }
        ExpandFromPair(pb, pa);
        if (w.candCount >= 2)
            compar::selectionSort(w.cand, w.candCount, [](const ComparCandidate& c) { return c.score; });
        for (int k = 0; k < w.candCount; ++k) {
            ComparCandidate& c = w.cand[k];
            const int candidateScore = c.score;
            c.score = kComparSpent;
            if (!w.usedB[c.b] && !w.usedA[c.a] && PairFits(c.b, c.a) >= 1) {
                AddPair(c.b, c.a, candidateScore);
                break;
            }
        }
        KeepFreeCandidates();
    }
}

}  // namespace dy6t
