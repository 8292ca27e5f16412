/*
 * Turns the singular-point candidates (records with position, kind, direction, quality and value)
 * into the final singular-point list and a pattern class, changing the caller's array in place.
 * mergeCandidates joins or drops nearby pairs. selectCandidates then blends quality with value,
 * rejects weak candidates by setting kRejected in their kind, un-rejects those a lopsided pattern
 * lacks, and compacts the list. addReferencePoint appends or updates a reference record, and
 * classifyPattern reads the counts of unrejected whorls, cores and deltas. Merged-away records are
 * marked by quality 0 and removed by sorting and trimming the tail.
 */
#include "fingerengine/extraction/SingularPointList.h"

#include <cstdlib>
#include <cstring>

#include "fingerengine/extraction/EngineMath.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

namespace {

// Folded into -179..180.
int foldSigned(int a) {
    a = normaliseAngle(a);
    // With normaliseAngle giving 0..359, 270 becomes -90 and 180 stays 180.
    return a > 180 ? a - 360 : a;
}

// Folded into 0..180.
int foldDistance(int a, int b) {
    int d = normaliseAngle(a) - normaliseAngle(b);
    if (d < 0) d = -d;
    // For example 350 against 10 gives 340, folded to 20.
    return d > 180 ? 360 - d : d;
}

int distance(const EngineRecord& a, const EngineRecord& b) {
    // The squares are taken in 64 bits so that far-apart coordinates cannot overflow an int before
    // roundedSqrt.
    const std::int64_t dx = std::int64_t(a.x) - b.x, dy = std::int64_t(a.y) - b.y;
    return roundedSqrt(dx * dx + dy * dy);
}

// A whorl counts +2, a core +1 and a delta -1, so one core and one delta sum to 0.
// selectCandidates and addReferencePoint both test this sum against 0.
int balanceOf(int kind) { return kind == kWhorl ? 2 : kind == kCore ? 1 : kind == kDelta ? -1 : 0; }

// Stable insertion sort of whole records by quality, highest first.
void sortByQuality(EngineRecord* list, int count) {
    for (int i = 1; i < count; ++i) {
        const EngineRecord r = list[i];
        int j = i - 1;
        // The strict < leaves equal qualities in their input order.
        while (j >= 0 && list[j].quality < r.quality) {
            list[j + 1] = list[j];
            --j;
        }
        list[j + 1] = r;
    }
}

int dropTrailingZeros(const EngineRecord* list, int count) {
    while (count > 0 && list[count - 1].quality == 0) --count;
    return count;
}

void midpoint(EngineRecord& n, const EngineRecord& a) {
    // Summed in 64 bits; the halving truncates toward zero.
    n.x = static_cast<std::int32_t>((std::int64_t(a.x) + n.x) / 2);
    n.y = static_cast<std::int32_t>((std::int64_t(a.y) + n.y) / 2);
}

std::uint8_t maxQuality(const EngineRecord& a, const EngineRecord& b) {
    return a.quality > b.quality ? a.quality : b.quality;
}

// One merge rule for candidate i; true when it fired.
bool mergeOne(EngineRecord* list, int count, int i) {
    EngineRecord& a = list[i];
    if (!isSingular(a.kind)) return false;
    // Holds up to 256 candidates, which is why mergeCandidates clamps count to 256.
    int order[256];
    int dist[256];
    for (int j = 0; j < count; ++j) {
        order[j] = j;
        // Records of no singular kind sort last at 99999, so they are picked only when nothing
        // else is left.
        dist[j] = (list[j].kind & (kWhorl | kCore | kDelta)) ? distance(a, list[j]) : 99999;
    }
    // A stable insertion sort by distance. Ties keep index order, so a candidate j < i at exactly
    // i's position sorts ahead of i.
    for (int j = 1; j < count; ++j) {
        const int o = order[j], d = dist[j];
        int k = j - 1;
        while (k >= 0 && dist[k] > d) {
            order[k + 1] = order[k];
            dist[k + 1] = dist[k];
            --k;
        }
        order[k + 1] = o;
        dist[k + 1] = d;
    }
    // The nearest other candidate: normally the second entry, but a candidate
    // at the very same place may sort before this one, and a candidate is
    // never merged with itself.
    int at = 1;
    if (order[0] != i) at = 0;
    // A list of one has no neighbour.
    if (at >= count) return false;
    EngineRecord& n = list[order[at]];
    const int d = dist[at];
    // Each rule either drops a record by setting its quality to 0 or moves the survivor n. Whorls
    // closer than 34 merge into n. A core within 25 of a whorl is dropped. A core and a delta
    // closer than 7 are both dropped. Two cores closer than 28 and facing each other become one
    // whorl. Of two deltas closer than 25, the weaker is dropped.
    switch (a.kind) {
    case kWhorl:
        if (n.kind == kWhorl && d < 34) {
            midpoint(n, a);
            n.quality = maxQuality(a, n);
            a.quality = 0;
            return true;
        }
        if (n.kind == kCore && d < 25) {
            n.quality = 0;
            return true;
        }
        return false;
    case kCore:
        if (n.kind == kDelta && d < 7) {
            n.quality = 0;
            a.quality = 0;
            return true;
        }
        if (n.kind == kCore && d < 28) {
            const int e1 = std::abs(pointAngle(n, a)), e2 = std::abs(pointAngle(a, n));
            const int e = e1 < e2 ? e1 : e2;
            // Larger facing angles need a shorter distance. With e = 12, roundedSqrt(36) = 6, so d
            // must be at most 22. With e = 75 it gives 15, so d must be at most 13.
            if (28 - roundedSqrt(3 * e) >= d) {
                n.kind = kWhorl;
                midpoint(n, a);
                n.quality = maxQuality(a, n);
                a.quality = 0;
                return true;
            }
        }
        return false;
    case kDelta:
        if (n.kind == kDelta && d < 25) {
            // On equal quality, a is the one dropped.
            if (a.quality <= n.quality)
                a.quality = 0;
            else
                n.quality = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

int angleSeenFrom(const EngineRecord& from, const EngineRecord& to) { return vectorAngle(to.x - from.x, to.y - from.y); }

int scoreBetween(const EngineRecord& c, const EngineRecord& p, const EngineRecord& q) {
    // t is the angle at c between the rays to p and to q, 0..180. A negative scaled result counts
    // as 0.
    const int t = foldDistance(angleSeenFrom(c, q), angleSeenFrom(c, p));
    const int s = scaleSignedCos2(100 - t, c.quality);
    return s < 0 ? 0 : s;
}

int scoreSecondDelta(const EngineRecord& c, const EngineRecord& p, const EngineRecord& q) {
    // The same as scoreBetween, but the angle is taken at p, between the rays to q and to c.
    const int t = foldDistance(angleSeenFrom(p, q), angleSeenFrom(p, c));
    const int s = scaleSignedCos2(100 - t, c.quality);
    return s < 0 ? 0 : s;
}

int scoreCoreFromDelta(const EngineRecord& c, const EngineRecord& p, const EngineRecord&) {
    // Only how c lies relative to delta p counts; the third record is ignored. The argument falls
    // by 2 per degree of |pointAngle|.
    const int s = scaledCos(150 - 2 * std::abs(pointAngle(p, c)), c.quality);
    return s < 0 ? 0 : s;
}

int scoreDeltaFromCore(const EngineRecord& c, const EngineRecord& p, const EngineRecord&) {
    const int s = scaledCos(150 - 2 * std::abs(pointAngle(c, p)), c.quality);
    return s < 0 ? 0 : s;
}

using Score = int (*)(const EngineRecord& c, const EngineRecord& p, const EngineRecord& q);

// The n-th (0-based) unrejected candidate of `kind`, or -1.
int nthOfKind(const EngineRecord* list, int count, int kind, int n) {
    for (int i = 0; i < count; ++i)
        if (list[i].kind == kind && n-- == 0) return i;
    return -1;
}

int countOfKind(const EngineRecord* list, int count, int kind) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += list[i].kind == kind;
    return n;
}

// One recovery step: un-rejects the best rejected candidate of the kind the
// pattern lacks. True when it did.
bool recoverOne(EngineRecord* list, int count, int M) {
    // These counts are exact-kind, so rejected candidates are left out.
    const int C = countOfKind(list, count, kCore), W = countOfKind(list, count, kWhorl),
              D = countOfKind(list, count, kDelta);
    int wanted, p, q, threshold;
    Score score;
    // Each branch names the kind that would complete the present pattern and the anchors p and q
    // to score against. Any other combination stops the recovery.
    if (D == 1 && C == 2 && W == 0) {
        wanted = kDelta, p = nthOfKind(list, count, kCore, 0), q = nthOfKind(list, count, kDelta, 0);
        score = scoreSecondDelta, threshold = M / 4;
    } else if (D == 1 && C == 0 && W == 1) {
        wanted = kDelta, p = nthOfKind(list, count, kWhorl, 0), q = nthOfKind(list, count, kDelta, 0);
        score = scoreSecondDelta, threshold = M / 4;
    } else if (D == 1 && C == 0 && W == 0) {
        wanted = kCore, p = q = nthOfKind(list, count, kDelta, 0);
        score = scoreCoreFromDelta, threshold = M / 4;
    } else if (D == 2 && C == 1 && W == 0) {
        wanted = kCore, p = nthOfKind(list, count, kDelta, 0), q = nthOfKind(list, count, kDelta, 1);
        score = scoreBetween, threshold = M / 4;
    } else if (D == 2 && C == 0 && W == 0) {
        wanted = kWhorl, p = nthOfKind(list, count, kDelta, 0), q = nthOfKind(list, count, kDelta, 1);
        score = scoreBetween, threshold = M / 8;
    } else if (D == 0 && C == 1 && W == 0) {
        wanted = kDelta, p = q = nthOfKind(list, count, kCore, 0);
        score = scoreDeltaFromCore, threshold = M / 4;
    } else {
        return false;
    }
    // Starting at the threshold means only a strictly higher score qualifies. With M = 200 a delta
    // needs a score above 50, and a whorl between two deltas needs above 25. On equal scores the
    // earlier, higher-quality record wins.
    int best = -1, bestScore = threshold;
    for (int i = 0; i < count; ++i) {
        if (list[i].kind != (wanted | kRejected)) continue;
        const int s = score(list[i], list[p], list[q]);
        if (s > bestScore) {
            bestScore = s;
            best = i;
        }
    }
    if (best < 0) return false;
    // Clearing kRejected changes the counts, so the next call may choose a different branch.
    // selectCandidates repeats the step until it returns false.
    list[best].kind = static_cast<std::uint8_t>(wanted);
    return true;
}

int firstOfKind(const EngineRecord* list, int count, int kind) { return nthOfKind(list, count, kind, 0); }

int loopSide(const EngineRecord* list, int count) {
    const int d = firstOfKind(list, count, kDelta), c = firstOfKind(list, count, kCore);
    // Without both a delta and a core the side defaults to B.
    if (d < 0 || c < 0) return pattern::kLoopSideB;
    // Directions are stored as half-angles and doubled here. The sign of the delta's direction
    // relative to the core's picks the side.
    const int t = foldSigned(normaliseAngle(2 * list[d].direction) - normaliseAngle(2 * list[c].direction));
    return t < 0 ? pattern::kLoopSideA : pattern::kLoopSideB;
}

int referenceByte(const EngineRecord* list, int count) {
    const int r = firstOfKind(list, count, kReferencePoint);
    // 45 is also what addReferencePoint stores for a new reference record, whose direction starts
    // at 0.
    return r < 0 ? 45 : list[r].unused[0];
}

int coreClass(const EngineRecord* list, int count) {
    const int c = firstOfKind(list, count, kCore);
    if (c < 0) return pattern::kLoopSideB;
    const int t =
        foldSigned(normaliseAngle(2 * referenceByte(list, count)) - normaliseAngle(2 * list[c].direction));
    // An angle of exactly 0 counts as side B.
    return t <= 0 ? pattern::kLoopSideB : pattern::kLoopSideA;
}

int coreDeltaClass(const EngineRecord* list, int count) {
    const int d = firstOfKind(list, count, kDelta), c = firstOfKind(list, count, kCore);
    // classifyPattern calls this only with at least one core and one delta, so both indices are
    // valid. For example, e = 20 gives loopSide plus kTented.
    const int e = std::abs(pointAngle(list[d], list[c]));
    if (e < 14) return pattern::kTented;
    if (e < 34) return loopSide(list, count) + pattern::kTented;
    return loopSide(list, count);
}

int whorlClass(const EngineRecord* list, int count) {
    const int w = firstOfKind(list, count, kWhorl);
    if (w < 0) return pattern::kUndecided;
    // Only the first two deltas are tried. One more than 45 away gives kUndecided, and one between
    // 26 and 45 adds kUndecided as a flag to the side result.
    int nearest = -1, bound = 99;
    for (int n = 0; n < 2; ++n) {
        const int d = nthOfKind(list, count, kDelta, n);
        if (d < 0) break;
        const int dist = distance(list[w], list[d]);
        if (dist < bound) {
            bound = dist;
            nearest = d;
        }
    }
    if (bound > 45) return pattern::kUndecided;
    const int f = bound > 25 ? pattern::kUndecided : 0;
    EngineRecord copy[kSingularListCapacity + 1];
    const int n = count < kSingularListCapacity + 1 ? count : kSingularListCapacity + 1;
    std::memcpy(copy, list, sizeof(EngineRecord) * static_cast<std::size_t>(n));
    // In the copy the whorl becomes a core pointing at its nearest delta, and that delta is
    // removed. The copy is then classified as a loop, or as a lone core when no delta is left.
    copy[w].kind = kCore;
    copy[w].direction =
        static_cast<std::uint8_t>(vectorAngle(list[nearest].x - list[w].x, list[nearest].y - list[w].y) / 2);
    copy[nearest].kind = 0;
    const int s = countOfKind(copy, n, kDelta) == 1 ? loopSide(copy, n) : coreClass(copy, n);
    return f + (s == pattern::kLoopSideB ? pattern::kWhorlSideB : pattern::kWhorlSideA);
}

int twoCoreClass(const EngineRecord* list, int count) {
    const int a = nthOfKind(list, count, kCore, 0), b = nthOfKind(list, count, kCore, 1);
    const int d = distance(list[a], list[b]);
    // e is the summed facing angle of the two cores. For example, e = 40 and d = 45 give 1800 <
    // 2000, so the cores are twin cores.
    const int e = std::abs(pointAngle(list[a], list[b]) + pointAngle(list[b], list[a]));
    if (e < 30) return pattern::kUndecided;
    if (e < 50 && e * d < 2000) return pattern::kTwinCores;
    if (d > 45) return pattern::kTwoCoresApart;
    EngineRecord copy[kSingularListCapacity + 1];
    const int n = count < kSingularListCapacity + 1 ? count : kSingularListCapacity + 1;
    std::memcpy(copy, list, sizeof(EngineRecord) * static_cast<std::size_t>(n));
    copy[a].kind = kWhorl;
    copy[b].kind = 0;
    const int first = whorlClass(copy, n);
    std::memcpy(copy, list, sizeof(EngineRecord) * static_cast<std::size_t>(n));
    copy[b].kind = kWhorl;
    copy[a].kind = 0;
    // Each core in turn is treated as a whorl with the other removed, and the two class bits are
    // combined.
    return first | whorlClass(copy, n);
}

}  // namespace

int pointAngle(const EngineRecord& p, const EngineRecord& q) {
    // The direction of p as seen from q, relative to q's doubled direction, folded into -179..180.
    return foldSigned(vectorAngle(p.x - q.x, p.y - q.y) - normaliseAngle(2 * q.direction));
}

int mergeCandidates(EngineRecord* list, int count) {
    count = clampInt(count, 0, 256);
    while (count >= 2) {
        bool fired = false;
        // The scan restarts from the front after every merge, since sorting and trimming renumber
        // the list.
        for (int i = 0; i + 1 < count && !fired; ++i) fired = mergeOne(list, count, i);
        if (!fired) break;
        sortByQuality(list, count);
        count = dropTrailingZeros(list, count);
    }
    return count;
}

int selectCandidates(EngineRecord* list, int count, int R) {
    int M = 0;
    for (int i = 0; i < count; ++i) {
        EngineRecord& c = list[i];
        // Blends the two into 0..255. With quality 200 and value 100, (10000 + 20500) / 255 = 119.
        c.quality = static_cast<std::uint8_t>((50 * c.quality + 205 * c.value) / 255);
        if (c.quality > M) M = c.quality;
    }
    sortByQuality(list, count);
    int balance = 0;
    for (int i = 0; i < count; ++i) {
        EngineRecord& c = list[i];
        // Until the kept candidates have a nonzero balance, the bar is 56% of R (84 for R = 150);
        // after that it is 64% of M.
        const int threshold = balance == 0 ? 56 * R / 100 : 64 * M / 100;
        if (c.quality < threshold)
            c.kind |= kRejected;
        else
            balance += balanceOf(c.kind);
    }
    // When even the best is below 60% of R, every candidate is rejected. All counts are then 0, no
    // recovery branch fits, and nothing is recovered.
    if (M < 60 * R / 100)
        for (int i = 0; i < count; ++i) list[i].kind |= kRejected;
    while (recoverOne(list, count, M)) {
    }
    int n = 0;
    for (int i = 0; i < count && n < kSingularListCapacity; ++i) {
        if (!isSingular(list[i].kind)) continue;
        EngineRecord r = list[i];
        // Rescales 0..255 to 0..63: 255 becomes 63 and 119 becomes 29.
        r.quality = static_cast<std::uint8_t>(r.quality * 63 / 255);
        list[n++] = r;
    }
    return n;
}

void addReferencePoint(EngineRecord* list, int& count, int a) {
    int key = 0;
    // The reference point follows a whorl first, then a core, then a delta.
    if (firstOfKind(list, count, kWhorl) >= 0)
        key = kWhorl;
    else if (firstOfKind(list, count, kCore) >= 0)
        key = kCore;
    else if (firstOfKind(list, count, kDelta) >= 0)
        key = kDelta;
    int r = firstOfKind(list, count, kReferencePoint);
    if (r < 0) {
        // With a full list no reference record is added.
        if (count >= kSingularListCapacity) return;
        r = count++;
        list[r] = EngineRecord{};
        list[r].kind = kReferencePoint;
    }
    EngineRecord& ref = list[r];
    // A new record has direction 0, so this stores 45.
    ref.unused[0] = static_cast<std::uint8_t>(ref.direction + 45);
    int quality = a, balance = 0;
    for (int i = 0; i < count; ++i) {
        if (!isSingular(list[i].kind)) continue;
        if (list[i].quality < quality) quality = list[i].quality;
        balance += balanceOf(list[i].kind);
    }
    // The quality is the lowest of a and all singular qualities, plus 0x80 when whorls, cores and
    // deltas do not balance.
    ref.quality = static_cast<std::uint8_t>(quality + (balance != 0 ? 0x80 : 0));
    if (!key) return;
    // 181 exceeds any folded distance, so some record of the key kind is always chosen once key is
    // set.
    int best = -1, bestDistance = 181;
    for (int i = 0; i < count; ++i) {
        if (list[i].kind != key) continue;
        const int d = foldDistance(2 * list[i].direction, 2 * ref.unused[0]);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    ref.x = list[best].x;
    ref.y = list[best].y;
}

int classifyPattern(const EngineRecord* list, int count) {
    const int C = countOfKind(list, count, kCore), W = countOfKind(list, count, kWhorl),
              D = countOfKind(list, count, kDelta);
    // Allowed are no whorl with at most two cores, or one whorl with no core; in both cases at
    // most two deltas. Anything else is unclassifiable.
    if (!((C == 0 || W == 0) && C <= 2 && W <= 1 && D <= 2)) return pattern::kUnclassifiable;
    if (W == 1) return whorlClass(list, count);
    if (C == 2) return twoCoreClass(list, count);
    if (D == 2) return pattern::kUndecided;
    if (C >= 1 && D >= 1) return coreDeltaClass(list, count);
    if (C == 1) return coreClass(list, count);
    if (D == 1) return pattern::kUndecided;
    return pattern::kPlain;
}

std::uint8_t patternFlagsOf(int patternClass) {
    std::uint8_t flags = static_cast<std::uint8_t>(patternClass & 0xFF);
    // Any class bit in 0x0F80 sets 0x80 in the byte. For example, class 0x0100 gives flags 0x80.
    if (patternClass & 0x0F80) flags |= 0x80;
    return flags;
}

int foldPatternFlags(int patternClass, int flags) {
    // 0x40 is added only when the class has no bit in 0x0FC0. The lower flag pairs map to single
    // class bits, and the two lowest bits are copied.
    if ((flags & 0xC0) && !(patternClass & 0x0FC0)) patternClass |= 0x40;
    if (flags & 0x30) patternClass |= 0x10;
    if (flags & 0x0C) patternClass |= 0x04;
    patternClass |= flags & 0x03;
    return patternClass;
}

}  // namespace dy6t
