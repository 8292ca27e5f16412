// The integral list and its singular-point check: whether the whorl, cores,
// deltas, reference point and pattern flags of two fingers can belong to one
// finger, answered from head records alone. Doubtful configurations are
// reinterpreted by fixed rules first; every consistent pairing becomes an
// alignment hypothesis.
#include <algorithm>
#include <iterator>
#include <cstdlib>

#include "fingerengine/templates/ccompar/ComparCheckSupport.h"

namespace dy6t {

using namespace check;

namespace {

// patternFlags and the counts' flags hold four two-bit class fields. These two masks pick out the
// top field (bits 6–7) and the bottom field (bits 0–1).
constexpr int kHighBits = 0xC0;  // the whorl class field
constexpr int kLowBits = 3;      // the arch class field

// Clamps a record's counts to what its arrays hold, so that a hand-made or
// damaged record cannot send the check outside them.
ComparIntegralCounts countsOf(const ComparFingerRecord& r) {
    return {std::clamp(r.whorlCount, 0, 1), std::clamp(r.coreCount, 0, 3), std::clamp(r.deltaCount, 0, 3),
            r.patternFlags};
}

// The period that scales a side: its ridge period drawn towards the period at
// its main singular point.
int sidePeriod(const ComparFingerRecord& r, const ComparIntegralCounts& c) {
    // The point period is the whorl's period, or the first core's period, or the ridge period when
    // there are neither. With point 100 and ridge 80, the mix is 0.34·100 + 0.67·80 = 87.6, which
    // becomes 87.
    const int point = c.whorls ? r.whorlPeriod : c.cores == 0 ? r.ridgePeriod : r.cores[0].period;
    int period = r.ridgePeriod;
    if (point >= 50 && point <= 136) {
        const int mixed = static_cast<int>(0.34 * point + 0.67 * r.ridgePeriod);
        if (mixed >= 50 && mixed <= 136) period = mixed;
    }
    return std::clamp(period, 50, 136);
}

// Rewrites the side's core descriptions about its current reference point and reference angle.
// Radii are scaled by integralWork.k on both sides.
void describeCores(CCompar& m, const SideView& s) {
    const float k = m.integralWork.k;
    for (int i = 0; i < s.counts.cores; ++i)
        s.cores[i] = describe(m.tables, pointOf(s.record.cores[i]), s.record.cores[i].angle, refOf(s.record),
                              s.record.refAngle, k);
}

void describeDeltas(CCompar& m, const SideView& s) {
    const float k = m.integralWork.k;
    for (int i = 0; i < s.counts.deltas; ++i)
        s.deltas[i] = describe(m.tables, pointOf(s.record.deltas[i]), s.record.deltas[i].angle, refOf(s.record),
                               s.record.refAngle, k);
}

// A whorl 15 pixels from the side's first core along that core's angle
// replaces the core.
void whorlBesideCore(CCompar& m, ComparSideId id) {
    const SideView s = view(m, id);
    // The record is saved before it changes, so restoreRecords can undo the change. The counts are
    // changed together with the record, so later rules see the new shape.
    saveRecord(m, id);
    ComparFingerRecord& r = s.record;
    const ComparSingularPoint core = r.cores[0];
    r.whorlX = core.x + m.tables.cosScaled(15, core.angle);
    r.whorlY = core.y + m.tables.sinScaled(15, core.angle);
    r.whorlPeriod = core.period;
    r.whorlQuality = core.quality;
    r.refX = r.whorlX;
    r.refY = r.whorlY;
    r.whorlCount = s.counts.whorls = 1;
    r.coreCount = s.counts.cores = 0;
}

}  // namespace

int CCompar::AddIntegral(const void* payload, int tag) {
    // When the list is full, or the head fails to decode, the list stays unchanged.
    if (integralCount >= kComparIntegralCapacity) return kIntegralFull;
    ComparFingerRecord record;
    const int rc = DecodeFingerHead(static_cast<const std::uint8_t*>(payload), &record);
    if (rc < 0) return rc;
    record.tag = tag;
    integral[integralCount++] = record;
    return 0;
}

int CCompar::MatchIntegral(const void* probePayload, int probeOnA) {
    ComparFingerRecord& decoded = probeOnA ? sideA.record : sideB.record;
    const int rc = DecodeFingerHead(static_cast<const std::uint8_t*>(probePayload), &decoded);
    if (rc < 0) return rc;
    // A copy is kept because each compatibility test overwrites both side records.
    const ComparFingerRecord probe = decoded;
    // Side B takes the first record. A pair counts as compatible only when the check succeeds and
    // leaves at least one hypothesis.
    const auto compatible = [this](const ComparFingerRecord& b, const ComparFingerRecord& a) {
        sideB.record = b;
        sideA.record = a;
        return IntegralCompare() >= 0 && hypothesisCount > 0;
    };
    for (int k = 0; k < integralCount; ++k) {
        // With the probe on side A, each listed record is tried only as side B. Otherwise a listed
        // record with tag other than 1 is tried on B first, and then the probe is tried on B. The
        // first compatible pairing returns 1.
        if (probeOnA) {
            if (compatible(integral[k], probe)) return 1;
            continue;
        }
        if (integral[k].tag != 1 && compatible(integral[k], probe)) return 1;
        if (compatible(probe, integral[k])) return 1;
    }
    return 0;
}

void CCompar::WhorlToCore(ComparSideId x) {
    const SideView s = view(*this, x);
    ComparFingerRecord& r = s.record;
    const int P = integralWork.P;
    int chosen = -1;
    // Picks a delta near the reference. A single delta must lie within 7/8 of P (70 for P = 80).
    // Of two deltas, one must lie within P and be under half the other's radius, so radii 130 and
    // 60 with P = 80 choose delta 1.
    if (s.counts.deltas == 1) {
        if (s.deltas[0].radius < P * 7 / 8) chosen = 0;
    } else if (s.counts.deltas == 2) {
        const int r0 = s.deltas[0].radius, r1 = s.deltas[1].radius;
        if (r1 < P && 2 * r1 < r0)
            chosen = 1;
        else if (r0 < P && 2 * r0 < r1)
            chosen = 0;
    }
    if (chosen < 0) return;
    const ComparPoint delta = pointOf(r.deltas[chosen]);
    if (samePoint(delta, refOf(r))) return;
    const int g = tables.angleOf(delta.x - r.refX, delta.y - r.refY);
    saveRecord(*this, x);
    // The whorl becomes a single core at the whorl's position, pointing at the chosen delta. That
    // delta is removed, and a remaining delta moves to index 0.
    r.cores[0] = ComparSingularPoint{r.whorlX, r.whorlY, g, 0, 0, r.whorlQuality, r.whorlPeriod, 0};
    r.whorlCount = s.counts.whorls = 0;
    r.coreCount = s.counts.cores = 1;
    const int own = wrap360(g - r.refAngle);
    s.cores[0] = ComparPolar{own, 0, 0};
    if (s.counts.deltas == 1) {
        r.deltaCount = s.counts.deltas = 0;
    } else {
        if (chosen == 0) {
            r.deltas[0] = r.deltas[1];
            s.deltas[0] = s.deltas[1];
        }
        r.deltaCount = s.counts.deltas = 1;
    }
    // The low six bits of flags are kept and bits 12 or 48 are added, depending on whether the
    // core's angle relative to refAngle lies within 90 degrees of zero.
    s.counts.flags = (s.counts.flags & 63) | (own < 90 || own > 270 ? 12 : 48);
}

void CCompar::MergeCoresIntoWhorl(ComparSideId x) {
    const SideView s = view(*this, x);
    ComparFingerRecord& r = s.record;
    if (s.counts.cores < 2) return;
    // Two cores close together and turned against each other are the two
    // halves of one whorl.
    const auto pairDistance = [&](int i, int j) {
        const ComparSingularPoint &a = r.cores[i], &b = r.cores[j];
        const int d = tables.rootDistance(a.x - b.x, a.y - b.y);
        if (d >= r.ridgePeriod * 6 / 8) return -1;
        if ((a.x != b.x || a.y != b.y) && fold(a.angle - b.angle) < 120) return -1;
        return d;
    };
    int first = -1, second = -1;
    if (s.counts.cores == 2) {
        if (pairDistance(0, 1) > 0) {
            first = 0;
            second = 1;
        }
    } else {
        const int candidates[3][2] = {{0, 1}, {0, 2}, {1, 2}};
        int best = 0;
        for (const auto& c : candidates) {
            const int d = pairDistance(c[0], c[1]);
            if (d > 0 && (first < 0 || d < best)) {
                first = c[0];
                second = c[1];
                best = d;
            }
        }
        // Of three cores, the closest qualifying pair is merged, and only when it lies closer than
        // 100.
        if (first >= 0 && best >= 100) first = -1;
    }
    if (first < 0) return;
    saveRecord(*this, x);
    const ComparSingularPoint &a = r.cores[first], &b = r.cores[second];
    s.counts.flags |= kHighBits;
    r.whorlX = (a.x + b.x) / 2;
    r.whorlY = (a.y + b.y) / 2;
    // Period and quality come from cores[0] even when that core is not one of the merged pair.
    r.whorlPeriod = r.cores[0].period;
    r.whorlQuality = r.cores[0].quality;
    r.refX = r.whorlX;
    r.refY = r.whorlY;
    r.whorlCount = s.counts.whorls = 1;
    if (s.counts.cores == 2) {
        r.coreCount = s.counts.cores = 0;
    } else {
        // 3 - first - second is the index of the core left out of the pair: (0,1) leaves 2, (0,2)
        // leaves 1 and (1,2) leaves 0.
        r.cores[0] = r.cores[3 - first - second];
        r.coreCount = s.counts.cores = 1;
        describeCores(*this, s);
    }
    // The reference has moved to the whorl's midpoint, so the delta descriptions are recomputed
    // about it.
    describeDeltas(*this, s);
}

void CCompar::DropCloseCoreDelta(ComparSideId x) {
    const SideView s = view(*this, x);
    ComparFingerRecord& r = s.record;
    if (s.counts.cores < 1 || s.counts.deltas < 1) return;
    const ComparSingularPoint &core = r.cores[0], &delta = r.deltas[0];
    // The rule goes on when the reference shares either coordinate with the first core.
    if (r.refX != core.x && r.refY != core.y) return;
    // The first delta must lie within half of P of the reference (40 for P = 80). Then core and
    // delta are both removed and the arch field is set, while the whorl field is kept.
    if (tables.rootDistance(r.refX - delta.x, r.refY - delta.y) >= integralWork.P * 4 / 8) return;
    saveRecord(*this, x);
    r.coreCount = s.counts.cores = 0;
    r.deltaCount = s.counts.deltas = 0;
    s.counts.flags = (s.counts.flags & kHighBits) | kLowBits;
}

void CCompar::ArchByCoreDirection(ComparSideId x, int limit) {
    const SideView s = view(*this, x);
    const ComparFingerRecord& r = s.record;
    // Only the flags change here, so the record needs no saving. An arch field already set, a core
    // not on the reference, or a delta on the reference each stop the rule.
    if (s.counts.flags & kLowBits) return;
    if (s.counts.cores < 1 || s.counts.deltas < 1) return;
    if (!samePoint(pointOf(r.cores[0]), refOf(r))) return;
    const ComparPoint delta = pointOf(r.deltas[0]);
    if (samePoint(delta, refOf(r))) return;
    // A core that points at its delta is the tented top of an arch.
    const int e = wrap360(tables.angleOf(delta.x - r.refX, delta.y - r.refY) - r.refAngle);
    if (fold(s.cores[0].ownAngle - e) < limit) s.counts.flags |= kLowBits;
}

int CCompar::IntegralCompare() {
    ComparIntegralWork& w = integralWork;
    ComparFingerRecord& A = sideA.record;
    ComparFingerRecord& B = sideB.record;
    const SideView sa = view(*this, ComparSideId::A), sb = view(*this, ComparSideId::B);

    // Set-up.
    w.savedA = w.savedB = false;
    w.P = A.ridgePeriod;
    // P is side A's ridge period, and T is 5/8 of it: 80 gives 50.
    w.T = w.P * 5 / 8;
    hypothesisCount = 0;
    currentHypothesis = 0;
    // R is the rotation from B's reference angle to A's; it is used by the fallback hypothesis.
    w.R = wrap360(A.refAngle - B.refAngle);
    w.a = countsOf(A);
    w.b = countsOf(B);
    std::fill(std::begin(w.coresA), std::end(w.coresA), ComparPolar{});
    std::fill(std::begin(w.coresB), std::end(w.coresB), ComparPolar{});
    std::fill(std::begin(w.deltasA), std::end(w.deltasA), ComparPolar{});
    std::fill(std::begin(w.deltasB), std::end(w.deltasB), ComparPolar{});
    const bool pointsA = hasSingularPoints(w.a), pointsB = hasSingularPoints(w.b);
    const bool usableA = usableReference(A), usableB = usableReference(B);

    // Windows: a listed template's own head windows, or fixed ones when both
    // sides are listed.
    if (A.tag == 1 && B.tag == 1) {
        w.D = 40;
        w.W = 42;
    } else if (B.tag != 0) {
        w.D = A.headByte15;
        w.W = A.headByte16;
    } else if (A.tag != 0) {
        w.D = B.headByte15;
        w.W = B.headByte16;
    } else {
        w.D = std::max(A.headByte15, B.headByte15);
        w.W = std::max(A.headByte16, B.headByte16);
    }

    // Widening: the less a side says about where the finger lies, the wider
    // the windows.
    const auto opening = [&] {
        // When side B has singular points, D is raised to at least 250 and a W below 60 becomes
        // 80. Otherwise fixed windows of 300 and 180 are used.
        if (pointsB) {
            w.D = std::max(w.D, 250);
            if (w.W < 60) w.W = 80;
        } else {
            w.D = 300;
            w.W = 180;
        }
    };
    // When both sides can place themselves, the windows widen only if one of the reference points
    // is unusable.
    if ((pointsA || usableA) && (pointsB || usableB)) {
        if (!usableA || !usableB) opening();
    } else {
        const auto placed = [](const ComparFingerRecord& r, const ComparIntegralCounts& c) {
            // A side is placed when it has any class flag outside the arch field or a reference x
            // of at least 20.
            return (c.flags & ~kLowBits) != 0 || r.refX >= 20;
        };
        if (placed(A, w.a) && placed(B, w.b)) {
            opening();
        } else {
            w.D = std::max(w.D, 260);
            w.W = std::max(w.W, 40);
            // Unusable references move to the image centre. They are saved first, so the caller
            // gets them back unchanged.
            for (ComparSideId id : {ComparSideId::A, ComparSideId::B}) {
                ComparFingerRecord& r = side(id).record;
                if (usableReference(r)) continue;
                saveRecord(*this, id);
                r.refX = r.width / 2;
                r.refY = r.height / 2;
            }
        }
    }
    // These are floors. With P = 80, T = 50, so D is at least 50, and at least 75 when either side
    // has neither whorl nor core. W is at least 33.
    w.D = std::max(w.D, w.T);
    if ((!w.a.whorls && !w.a.cores) || (!w.b.whorls && !w.b.cores)) w.D = std::max(w.D, w.T * 3 / 2);
    w.W = std::max(w.W, 33);

    // Period ratio.
    w.k = static_cast<float>(sidePeriod(A, w.a)) / static_cast<float>(sidePeriod(B, w.b));
    referenceScale = w.k;

    // Polar descriptions about each side's reference point.
    describeCores(*this, sb);
    describeDeltas(*this, sb);
    describeCores(*this, sa);
    describeDeltas(*this, sa);

    // Reinterpretation rules, in order.
    if (w.b.whorls) {
        if (w.a.cores >= 2) MergeCoresIntoWhorl(ComparSideId::A);
        if (w.b.whorls && w.b.deltas && !w.a.whorls && w.a.cores == 1) WhorlToCore(ComparSideId::B);
    }
    if (!w.b.whorls && w.b.cores == 1 && w.b.deltas == 1 && !hasSingularPoints(w.a) && (w.a.flags & kLowBits))
        DropCloseCoreDelta(ComparSideId::B);
    bool skipToSideA = false;
    // B's cores merge here only when A has a whorl. An A whorl with deltas becomes a core when B
    // has one core; when B has a whorl, the two B-side rules below are skipped.
    if (!(w.b.cores >= 2 && !w.a.whorls)) {
        if (w.b.cores >= 2) MergeCoresIntoWhorl(ComparSideId::B);
        if (w.a.whorls && w.a.deltas) {
            if (w.b.whorls)
                skipToSideA = true;
            else if (w.b.cores == 1)
                WhorlToCore(ComparSideId::A);
        }
    }
    if (!skipToSideA && !w.b.whorls) {
        if (!w.b.cores && !w.b.deltas && !w.a.whorls && w.a.cores == 1 && w.a.deltas == 1 && (w.b.flags & kLowBits))
            DropCloseCoreDelta(ComparSideId::A);
        if (!w.b.whorls && w.b.cores == 1 && w.b.deltas == 1) ArchByCoreDirection(ComparSideId::B, 25);
    }
    if (!w.a.whorls && w.a.cores == 1 && w.a.deltas == 1) ArchByCoreDirection(ComparSideId::A, 27);
    // b0 holds B's whorl count from before these two rules, so at most one of them can fire: the
    // first needs it at 1, the second at 0.
    const int b0 = w.b.whorls;
    if (b0 == 1 && !w.b.cores && !w.a.whorls && w.a.cores == 1 && (A.patternFlags & kHighBits))
        whorlBesideCore(*this, ComparSideId::A);
    if (w.a.whorls && !w.a.cores && b0 == 0 && w.b.cores == 1 && (B.patternFlags & kHighBits))
        whorlBesideCore(*this, ComparSideId::B);

    // Class agreement: side B's classes count in full.
    for (int shift = 0; shift < 8; shift += 2)
        if ((w.b.flags >> shift) & 3) w.b.flags |= 3 << shift;
    if ((w.b.flags & w.a.flags) == 0) {
        restoreRecords(*this);
        return -1;
    }

    // When either side has the arch class, the windows are raised to at least kIntegralAngle and
    // 40.
    if ((w.a.flags | w.b.flags) & kLowBits) {
        w.W = std::max(w.W, kIntegralAngle);
        w.D = std::max(w.D, 40);
    }
    const bool bothWhorlClass = (w.a.flags & kHighBits) && (w.b.flags & kHighBits);
    // When both sides are in the whorl class, a side needs a whorl or two cores plus two deltas.
    // Otherwise it needs a whorl or a core plus a delta.
    const auto need = [bothWhorlClass](const ComparIntegralCounts& c) {
        if (bothWhorlClass) return (c.whorls || c.cores >= 2) && c.deltas >= 2 ? 1 : 0;
        return (c.whorls || c.cores >= 1) && c.deltas >= 1 ? 1 : 0;
    };
    w.needA = need(w.a);
    w.needB = need(w.b);
    // Gives the index of the side's delta lying on its reference point, or -1 if there is none.
    const auto deltaAtReference = [](const ComparFingerRecord& r, const ComparIntegralCounts& c) {
        for (int i = 0; i < c.deltas; ++i)
            if (samePoint(pointOf(r.deltas[i]), refOf(r))) return i;
        return -1;
    };
    w.refDeltaA = deltaAtReference(A, w.a);
    w.refDeltaB = deltaAtReference(B, w.b);
    w.setCount = 0;

    // Dispatch: pair what both sides have; -2 gives up.
    const auto cannotBeWhorl = [](const ComparIntegralCounts& c) { return c.flags < 64 || c.cores; };
    // Pairs the whorl-and-core configurations first, then a whorl on either side, then three cores
    // on either side, two cores against two, and at least one core each. When neither side has a
    // whorl or core, only the reference is used.
    const auto dispatch = [&]() -> int {
        constexpr int kGiveUp = -2;
        if (w.b.whorls && w.b.cores == 1) {
            if (!w.a.whorls && cannotBeWhorl(w.a)) return kGiveUp;
            if (w.a.whorls && w.a.cores == 1 && CoreTest(0, 0) != 0) return kGiveUp;
            return BuildFromSets(1);
        }
        if (w.b.whorls) {
            if (w.a.whorls) return BuildFromSets(1);
            return cannotBeWhorl(w.a) ? kGiveUp : BuildFromSets(0);
        }
        if (w.a.whorls) return cannotBeWhorl(w.b) ? kGiveUp : BuildFromSets(0);
        const int b = w.b.cores, a = w.a.cores;
        if (b == 3 || a == 3) {
            const int sets = b == 3 ? EnumerateB3() : EnumerateA3();
            // A failed enumeration gives up, as does finding no sets when both sides need them.
            if (sets < 0 || (w.setCount == 0 && w.needB && w.needA)) return kGiveUp;
            return BuildFromSets(1);
        }
        if (b == 2 && a == 2) return Enumerate22();
        if (b >= 1 && a >= 1) return EnumerateSmall();
        return BuildFromSets(0);
    };
    const int r = dispatch();

    // When dispatch succeeds but leaves no hypothesis, one fallback maps B's reference onto A's
    // with rotation R, scale 1 and both windows at least 60. Giving up (-2) gets no fallback.
    if (r == 0 && hypothesisCount == 0)
        addHypothesis(*this, refOf(B), refOf(A), w.R, 1.0f, std::max(w.D, 60), std::max(w.W, 60));

    if (hypothesisCount == 0) {
        restoreRecords(*this);
        return -1;
    }
    // Each scale is averaged with k: (s·k + k)/2, so with k = 1.2 a scale of 1 becomes 1.2 and 0.9
    // becomes 1.14.
    for (int i = 0; i < hypothesisCount; ++i) hypotheses[i].scale = (hypotheses[i].scale * w.k + w.k) / 2;
    // The changed records are put back on every return, while the hypotheses stay in the table for
    // the match.
    restoreRecords(*this);
    return hypothesisCount;
}

}  // namespace dy6t
