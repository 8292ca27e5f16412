// Alignment hypotheses from singular points: cores paired by their polar
// descriptions about the reference points, deltas paired about a core pair
// (or the reference points), or by the deltas' own positions when the cores
// say nothing.
#include <algorithm>
#include <cstdlib>

#include "fingerengine/templates/ccompar/ComparCheckSupport.h"

namespace dy6t {

using namespace check;

namespace {

// Own angles of the delta tests: 0 and -1 both mean "no usable angle".
bool allPositive(std::initializer_list<int> angles) {
    for (int a : angles)
        if (a <= 0) return false;
    return true;
}

void addSet(ComparIntegralWork& w, std::initializer_list<std::pair<int, int>> pairs) {
    // Once kIntegralMaxSets sets are stored, further sets are dropped without notice, so setCount
    // never passes that limit.
    if (w.setCount >= kIntegralMaxSets) return;
    // Each pair is stored as (side-B index, side-A index), and the number of pairs given becomes
    // the set's size.
    int n = 0;
    for (const auto& p : pairs) {
        w.sets[w.setCount][n][0] = p.first;
        w.sets[w.setCount][n][1] = p.second;
        ++n;
    }
    w.setSize[w.setCount++] = n;
}

}  // namespace

// ---- core tests ----

int CCompar::CoreTest(int i, int j) {
    const ComparIntegralWork& w = integralWork;
    // Returns 0 when side-B core i and side-A core j agree in radius, direction and own angle
    // about their reference points, and -1 otherwise.
    const ComparPolar &b = w.coresB[i], &a = w.coresA[j];
    const int t = allowedTurn(std::min(a.radius, b.radius), w.W);
    // The radius tolerance grows with side A's radius. For example, a.radius 80 and T 10 allow a
    // difference of 20+15+10 = 45.
    if (std::abs(b.radius - a.radius) > (a.radius >> 2) + 15 + w.T) return -1;
    if (fold(a.direction - b.direction) > 3 * t / 2) return -1;
    const bool bothAtReference = a.radius == 0 && b.radius == 0;
    // A wide allowed turn ends the test before the own-angle check, unless both cores sit on their
    // reference points.
    if (t >= 100 && !bothAtReference) return 0;
    // With both radii 0 the direction means nothing, so the own angles are compared directly.
    const int c = bothAtReference ? 0 : wrap360(a.direction - b.direction);
    const int h = fold(c + b.ownAngle - a.ownAngle);
    // The own-angle difference, corrected by the turn that the directions imply, must stay within
    // 1.5W.
    return h > 3 * w.W / 2 ? -1 : 0;
}

int CCompar::CoreTestLoose(int i, int j) {
    const ComparIntegralWork& w = integralWork;
    // Unlike CoreTest, this has no radius check, takes t rather than 1.5t for the direction, and
    // takes W + W/8 rather than 1.5W for the own angle. For example, W 16 allows 18 instead of 24.
    const ComparPolar &b = w.coresB[i], &a = w.coresA[j];
    const int t = allowedTurn(std::min(a.radius, b.radius), w.W);
    if (fold(a.direction - b.direction) > t) return -1;
    const bool bothAtReference = a.radius == 0 && b.radius == 0;
    if (t >= 100 && !bothAtReference) return 0;
    const int c = bothAtReference ? 0 : wrap360(a.direction - b.direction);
    const int h = fold(c + b.ownAngle - a.ownAngle);
    return h > w.W + w.W / 8 ? -1 : 0;
}

int CCompar::CorePairTest(int i1, int j1, int i2, int j2) {
    // Only the straight pairing of equal indices on both sides uses the stricter CoreTest; any
    // crossed pairing uses CoreTestLoose.
    if (i1 == j1 && i2 == j2) return CoreTest(i1, j1) == 0 && CoreTest(i2, j2) == 0 ? 0 : -1;
    return CoreTestLoose(i1, j1) == 0 && CoreTestLoose(i2, j2) == 0 ? 0 : -1;
}

// ---- core correspondence sets ----

int CCompar::EnumerateB3() {
    ComparIntegralWork& w = integralWork;
    // Indexes side-B cores 0 to 2, so it relies on three side-B cores being described, and it
    // branches on side A's core count.
    switch (w.a.cores) {
    case 0:
        // With no side-A cores, no set is added and 0 is returned.
        return 0;
    case 1:
        // Each of the three side-B cores may match the single side-A core, giving up to three
        // one-pair sets.
        for (int i = 0; i < 3; ++i)
            if (CoreTestLoose(i, 0) == 0) addSet(w, {{i, 0}});
        break;
    case 2:
        // Side-B core 0 is tied to side-A core 0, and side-A core 1 is tried against side-B cores
        // 1 and 2.
        if (CorePairTest(0, 0, 1, 1) == 0) addSet(w, {{0, 0}, {1, 1}});
        if (CorePairTest(0, 0, 2, 1) == 0) addSet(w, {{0, 0}, {2, 1}});
        break;
    default:
        // With three or more side-A cores, the straight pairing and the pairing with cores 1 and 2
        // swapped are tried.
        if (CoreTest(0, 0) == 0 && CoreTest(1, 1) == 0 && CoreTest(2, 2) == 0) addSet(w, {{0, 0}, {1, 1}, {2, 2}});
        if (CoreTest(0, 0) == 0 && CoreTest(1, 2) == 0 && CoreTest(2, 1) == 0) addSet(w, {{0, 0}, {1, 2}, {2, 1}});
        break;
    }
    // Returns the total set count in the work area, or -1 when it is zero.
    return w.setCount ? w.setCount : -1;
}

int CCompar::EnumerateA3() {
    ComparIntegralWork& w = integralWork;
    // Mirrors EnumerateB3 with the sides exchanged, indexing side-A cores 0 to 2.
    switch (w.b.cores) {
    case 0:
        return 0;
    case 1:
        for (int j = 0; j < 3; ++j)
            if (CoreTestLoose(0, j) == 0) addSet(w, {{0, j}});
        break;
    default: {
        // Each row maps side-B cores 0 and 1 onto one of the side-A pairs {0,1}, {0,2} or {1,2}.
        // The first three rows keep the order and the last three swap it.
        static const int rows[6][4] = {{0, 0, 1, 1}, {0, 0, 1, 2}, {0, 1, 1, 2},
                                       {1, 0, 0, 1}, {1, 0, 0, 2}, {1, 1, 0, 2}};
        for (const auto& q : rows)
            if (CorePairTest(q[0], q[1], q[2], q[3]) == 0) addSet(w, {{q[0], q[1]}, {q[2], q[3]}});
        break;
    }
    }
    return w.setCount ? w.setCount : -1;
}

int CCompar::Enumerate22() {
    ComparIntegralWork& w = integralWork;
    // The straight pairing uses CoreTest and the crossed one CoreTestLoose. Either or both may add
    // a set.
    if (CoreTest(0, 0) == 0 && CoreTest(1, 1) == 0) addSet(w, {{0, 0}, {1, 1}});
    if (CoreTestLoose(0, 1) == 0 && CoreTestLoose(1, 0) == 0) addSet(w, {{0, 1}, {1, 0}});
    // When no set is added, -1 is returned without building any hypothesis.
    return w.setCount ? BuildFromSets(1) : -1;
}

int CCompar::EnumerateSmall() {
    ComparIntegralWork& w = integralWork;
    const int b = w.b.cores, a = w.a.cores;
    // When the core counts differ, the strict 0-0 match is tried first. Failing that, the first
    // core of the side with fewer cores is tried loosely against the other side's second core.
    if (b != a) {
        if (CoreTest(0, 0) == 0)
            addSet(w, {{0, 0}});
        else if (b < a ? CoreTestLoose(0, 1) == 0 : CoreTestLoose(1, 0) == 0)
            addSet(w, {b < a ? std::make_pair(0, 1) : std::make_pair(1, 0)});
        // Without a set, BuildFromSets(0) falls back to delta positions.
        return BuildFromSets(w.setCount ? 1 : 0);
    }
    if (CoreTest(0, 0) == 0) addSet(w, {{0, 0}});
    if (w.setCount) return BuildFromSets(1);
    // When both sides require a match, a failed 0-0 test rejects outright; otherwise delta
    // positions decide.
    return w.needB && w.needA ? -1 : BuildFromSets(0);
}

// ---- hypotheses ----

int CCompar::BuildFromSets(int useSets) {
    ComparIntegralWork& w = integralWork;
    const ComparFingerRecord &A = sideA.record, &B = sideB.record;
    // Any reference delta, or useSets 0, sends the work to delta positions with the work area's D
    // and W.
    if (w.refDeltaB != -1 || w.refDeltaA != -1 || !useSets) return DeltaPositionHypotheses(w.D, w.W);
    // With no core sets, deltas are paired about the reference points with no rotation.
    if (w.setCount == 0) return DeltaHypotheses(refOf(B), refOf(A), 0, 1.0f, w.D, w.W);
    bool someAnswered = false;
    for (int s = 0; s < w.setCount; ++s) {
        // Only the first pair of each set defines the transform: its cores give the centres, and
        // the difference of their angles gives the rotation.
        const int i = w.sets[s][0][0], j = w.sets[s][0][1];
        const int rho = wrap360(A.cores[j].angle - B.cores[i].angle);
        // When R is 0, sets whose rotation exceeds 1.5W are skipped, and they count as unanswered.
        if (w.R == 0 && fold(rho) > 3 * w.W / 2) continue;
        const ComparPoint source = pointOf(B.cores[i]), destination = pointOf(A.cores[j]);
        const int result = DeltaHypotheses(source, destination, rho, 1.0f, w.D, kIntegralAngle);
        if (result >= 0) someAnswered = true;
        // A result of 0 means the deltas neither confirmed nor refuted, so the core transform is
        // added by itself.
        if (result == 0) addHypothesis(*this, source, destination, rho, 1.0f, w.T, kIntegralAngle);
    }
    // Returns 1 when any hypothesis exists, 0 when some set was answered without one, and -1 when
    // every set was skipped or refuted.
    if (hypothesisCount) return 1;
    return someAnswered ? 0 : -1;
}

int CCompar::DeltaHypotheses(ComparPoint source, ComparPoint destination, int rotation, float scale, int D, int W) {
    ComparIntegralWork& w = integralWork;
    const ComparFingerRecord &A = sideA.record, &B = sideB.record;
    const int K = w.b.deltas, M = w.a.deltas;
    // K counts side-B deltas and M side-A deltas. If either side has none, the deltas say nothing
    // and 0 is returned.
    if (!K || !M) return 0;

    // Side B's deltas turned by the rotation and scaled into side A's frame.
    const int turn = rotation == 0 ? 0 : 360 - rotation;
    // turn is 360 - rotation, with 0 kept as 0. For example, rotation 30 gives turn 330. Side B is
    // also scaled by scale * k, while side A stays unturned at scale 1.
    for (int i = 0; i < K; ++i)
        w.deltaTableB[i] = describe(tables, pointOf(B.deltas[i]), B.deltas[i].angle, source, turn, scale * w.k);
    for (int j = 0; j < M; ++j)
        w.deltaTableA[j] = describe(tables, pointOf(A.deltas[j]), A.deltas[j].angle, destination, 0, 1.0f);

    const auto add = [&](int turnBy, float scaleBy) {
        // The extra turn is added to the base rotation. For example, rotation 350 plus 20 gives
        // 10.
        return addHypothesis(*this, source, destination, wrap360(turnBy + rotation), scaleBy, w.T, kIntegralAngle);
    };
    const auto addPair = [&](int i, int j) {
        const ComparPolar &b = w.deltaTableB[i], &a = w.deltaTableA[j];
        // The radius ratio is used only when side B's radius is at least 10. For example, radii 60
        // over 50 give scale * 1.2.
        const float s = b.radius >= 10 ? scale * static_cast<float>(a.radius) / static_cast<float>(b.radius) : scale;
        return add(wrap360(a.direction - b.direction), s);
    };
    // Pairs of side-B delta i with side-A delta j, each that passes adding
    // its hypothesis; whether any was added.
    const auto pairEach = [&](bool overB) {
        bool added = false;
        // Every delta of one side is paired against delta 0 of the other side. With overB set, the
        // side-B index runs.
        for (int n = 0; n < (overB ? K : M); ++n) {
            const int i = overB ? n : 0, j = overB ? 0 : n;
            if (DeltaPairTest(i, j, D, W) == 0 && addPair(i, j)) added = true;
        }
        return added;
    };
    const auto twoEach = [&](const int (*rows)[4]) {
        bool added = false;
        for (int n = 0; n < 3; ++n) {
            int rot = 0;
            float s = 1.0f;
            if (TwoDeltaTest(rows[n][0], rows[n][1], rows[n][2], rows[n][3], D, W, &rot, &s) == 0 && add(rot, s * scale))
                added = true;
        }
        // Returns the hypothesis count when any row added a hypothesis, and -1 otherwise.
        return added ? hypothesisCount : -1;
    };

    int rot = 0;
    float s = 1.0f;
    // One side-B delta: a success returns the count. A failure is -1 when both sides require a
    // match. Otherwise it is 0 only if side A has a single delta; for example, K 1 and M 2 give
    // -1.
    if (K == 1) {
        if (pairEach(false)) return hypothesisCount;
        if (w.needB && w.needA) return -1;
        return M < 2 ? 0 : -1;
    }
    // With several side-B deltas and one side-A delta, a failure is tolerated only when K is 3 and
    // side A does not require a match.
    if (M == 1) {
        if (pairEach(true)) return hypothesisCount;
        return K == 3 && !w.needA ? 0 : -1;
    }
    // Two deltas on each side are tried only in the straight pairing. The result is 1 or 0
    // depending on whether addHypothesis accepted the transform.
    if (K == 2 && M == 2) {
        if (TwoDeltaTest(0, 0, 1, 1, D, W, &rot, &s) != 0) return -1;
        return add(rot, s * scale) ? 1 : 0;
    }
    // Side-B deltas 0 and 1 are matched in order against side-A pairs {0,1}, {0,2} and {1,2}.
    if (K == 2) {
        static const int rows[3][4] = {{0, 0, 1, 1}, {0, 0, 1, 2}, {0, 1, 1, 2}};
        return twoEach(rows);
    }
    // Side-A deltas 0 and 1 are matched in order against side-B pairs {0,1}, {0,2} and {1,2}.
    if (M == 2) {
        static const int rows[3][4] = {{0, 0, 1, 1}, {0, 0, 2, 1}, {1, 0, 2, 1}};
        return twoEach(rows);
    }
    // Three or more deltas on both sides: only the straight pairing of deltas 0 to 2 is tested,
    // and 1 is returned whether or not the hypothesis was added.
    if (ThreeDeltaTest(D, W, &rot, &s) != 0) return -1;
    add(rot, s * scale);
    return 1;
}

int CCompar::DeltaPositionHypotheses(int D, int W) {
    ComparIntegralWork& w = integralWork;
    const ComparFingerRecord &A = sideA.record, &B = sideB.record;
    const int K = w.b.deltas, M = w.a.deltas;
    // Works on the deltas' raw positions and own angles instead of the polar tables built by
    // DeltaHypotheses.
    const bool anyReferenceDelta = w.refDeltaB != -1 || w.refDeltaA != -1;
    // Without a usable delta pairing the reference hypothesis stands alone,
    // with a wide window.
    const auto open = [&] {
        w.D = 300;
        return 0;
    };
    if (!K || !M) return anyReferenceDelta ? open() : 0;
    // A side whose reference is a delta and which requires a match leaves only the open window.
    if ((w.refDeltaB != -1 && w.needB) || (w.refDeltaA != -1 && w.needA)) return open();

    // When K and M are both 1, the loop runs once over side A's single delta.
    if (K == 1 || M == 1) {
        // One delta on a side: each compatible delta of the other side gives
        // a hypothesis, when the reference points agree with it.
        const int n = K == 1 ? M : K;
        for (int e = 0; e < n; ++e) {
            const int i = K == 1 ? 0 : e, j = K == 1 ? e : 0;
            // Only a verdict of -1, meaning the deltas lie on opposite sides, skips the pair; an
            // undecided 0 passes.
            if (DeltaSideTest(i, j) == -1) continue;
            const int rho = wrap360(A.deltas[j].angle - B.deltas[i].angle);
            const ComparPoint source = pointOf(B.deltas[i]), destination = pointOf(A.deltas[j]);
            // A reference mismatch returns -1 at once, and hypotheses already added stay counted.
            if (!anyReferenceDelta && ReferenceConsistency(refOf(B), source, destination, refOf(A), rho, w.k) != 0)
                return -1;
            // Each hypothesis uses the caller's window D and at least kIntegralAngle as its angle.
            addHypothesis(*this, source, destination, rho, 1.0f, D, std::max(kIntegralAngle, W));
        }
        // A single side-B delta facing several side-A deltas must yield a hypothesis. Other shapes
        // may return 0.
        if (K == 1 && M > 1 && hypothesisCount == 0) return -1;
        return hypothesisCount;
    }

    ComparPoint source{}, destination{};
    int rot = 0;
    float s = 1.0f;
    const auto addTransform = [&] { addHypothesis(*this, source, destination, rot, s, w.T, kIntegralAngle); };
    if (K == 2 && M == 2) {
        if (TwoDeltaTransform(0, 0, 1, 1, &source, &destination, &rot, &s) < 0) return -1;
        addTransform();
        return hypothesisCount;
    }
    if (K == 3 && M == 3) {
        // All three pairings must pass. Only the last transform, the one about deltas 0 and 2, is
        // added, because each call overwrites the outputs.
        static const int rows[3][4] = {{0, 0, 1, 1}, {1, 1, 2, 2}, {0, 0, 2, 2}};
        for (const auto& q : rows)
            if (TwoDeltaTransform(q[0], q[1], q[2], q[3], &source, &destination, &rot, &s) < 0) return -1;
        addTransform();
        return hypothesisCount;
    }
    static const int rowsB2[3][4] = {{0, 0, 1, 1}, {0, 1, 1, 2}, {0, 0, 1, 2}};
    static const int rowsB3[3][4] = {{0, 0, 1, 1}, {1, 0, 2, 1}, {0, 0, 2, 1}};
    // When K is 2, the two side-B deltas are mapped onto side-A pairs; otherwise side A's first
    // two deltas are mapped onto side-B pairs. Each passing row adds its own hypothesis.
    for (const auto& q : K == 2 ? rowsB2 : rowsB3)
        if (TwoDeltaTransform(q[0], q[1], q[2], q[3], &source, &destination, &rot, &s) >= 0) addTransform();
    return hypothesisCount ? hypothesisCount : -1;
}

// ---- delta tests ----

int CCompar::DeltaPairTest(int i, int j, int D, int W) {
    const ComparIntegralWork& w = integralWork;
    const ComparPolar &b = w.deltaTableB[i], &a = w.deltaTableA[j];
    // The radius tolerance never falls below 65. For example, D 40 still allows 65.
    if (std::abs(b.radius - a.radius) > std::max(D, 65)) return -1;
    const int t = allowedTurn(std::min(a.radius, b.radius), W);
    if (fold(a.direction - b.direction) > t) return -1;
    // Own angles are compared only when both are usable and the allowed turn is below 240.
    if (b.ownAngle > 0 && a.ownAngle > 0 && t < 240) {
        const int h = fold(wrap360(a.direction - b.direction) + b.ownAngle - a.ownAngle);
        if (h > kIntegralAngleWide) return -1;
    }
    return 0;
}

int CCompar::TwoDeltaTest(int i1, int j1, int i2, int j2, int D, int W, int* rotation, float* scale) {
    const ComparIntegralWork& w = integralWork;
    if (DeltaPairTest(i1, j1, D, W) != 0 || DeltaPairTest(i2, j2, D, W) != 0) return -1;
    const ComparPolar &b1 = w.deltaTableB[i1], &b2 = w.deltaTableB[i2];
    const ComparPolar &a1 = w.deltaTableA[j1], &a2 = w.deltaTableA[j2];
    // The angle between the two deltas, as seen from the centre, must agree on both sides; only
    // side A's radii gate this check.
    if (a1.radius > 20 && a2.radius > 20 &&
        std::abs(wrap180(a1.direction - a2.direction) - wrap180(b1.direction - b2.direction)) > kIntegralAngleWide)
        return -1;
    if (DeltaRigidityTest(i1, j1, i2, j2) != 0) return -1;
    // The rotation is the mean of the two direction differences, moved into 0 to 359. For example,
    // 10 and -30 give -10, then 350.
    int r = (wrap180(a1.direction - b1.direction) + wrap180(a2.direction - b2.direction)) / 2;
    if (r < 0) r += 360;
    *rotation = r;
    const int below = b1.radius + b2.radius;
    *scale = below >= 20 ? static_cast<float>(a1.radius + a2.radius) / static_cast<float>(below) : 1.0f;
    return 0;
}

int CCompar::ThreeDeltaTest(int D, int W, int* rotation, float* scale) {
    const ComparIntegralWork& w = integralWork;
    const ComparPolar* b = w.deltaTableB;
    const ComparPolar* a = w.deltaTableA;
    for (int k = 0; k < 3; ++k)
        if (DeltaPairTest(k, k, D, W) != 0) return -1;
    static const int pairs[3][2] = {{0, 1}, {1, 2}, {0, 2}};
    for (const auto& p : pairs) {
        const int u = p[0], v = p[1];
        // Each pair of deltas is checked only when all four radii exceed 20.
        if (a[u].radius > 20 && a[v].radius > 20 && b[u].radius > 20 && b[v].radius > 20 &&
            std::abs(wrap180(a[u].direction - a[v].direction) - wrap180(b[u].direction - b[v].direction)) >
                kIntegralAngleWide)
            return -1;
    }
    // Rigidity is checked for delta pairs {0,1} and {0,2}, but not {1,2}.
    if (DeltaRigidityTest(0, 0, 1, 1) != 0 || DeltaRigidityTest(0, 0, 2, 2) != 0) return -1;
    int r = 0, above = 0, below = 0;
    for (int k = 0; k < 3; ++k) {
        r += wrap180(a[k].direction - b[k].direction);
        above += a[k].radius;
        below += b[k].radius;
    }
    // For example, differences 5, 10 and -30 sum to -15, giving -5, then 355.
    r /= 3;
    if (r < 0) r += 360;
    *rotation = r;
    *scale = below >= 20 ? static_cast<float>(above) / static_cast<float>(below) : 1.0f;
    return 0;
}

int CCompar::DeltaRigidityTest(int i1, int j1, int i2, int j2) {
    const ComparIntegralWork& w = integralWork;
    const ComparPolar &b1 = w.deltaTableB[i1], &b2 = w.deltaTableB[i2];
    const ComparPolar &a1 = w.deltaTableA[j1], &a2 = w.deltaTableA[j2];
    // When all four own angles are usable, the difference between the two deltas' own angles must
    // agree across the sides.
    const bool angled = allPositive({b1.ownAngle, b2.ownAngle, a1.ownAngle, a2.ownAngle});
    if (angled && fold(wrap360(b1.ownAngle - b2.ownAngle) - wrap360(a1.ownAngle - a2.ownAngle)) > kIntegralAngleWide)
        return -1;
    // The two deltas of each side must lie as far apart, and their segment
    // must make the same angles with their own directions.
    const auto at = [this](const ComparPolar& e) {
        // Rebuilds each delta's offset from the centre out of its polar description, so that the
        // lengths of the segments can be compared.
        return ComparPoint{tables.cosScaled(e.radius, e.direction), tables.sinScaled(e.radius, e.direction)};
    };
    const ComparPoint pb1 = at(b1), pb2 = at(b2), pa1 = at(a1), pa2 = at(a2);
    const int lengthB = tables.rootDistance(pb2.x - pb1.x, pb2.y - pb1.y);
    const int lengthA = tables.rootDistance(pa2.x - pa1.x, pa2.y - pa1.y);
    // The lengths may differ by an eighth of side A's length plus T. For example, lengthA 80 and T
    // 10 allow 20.
    if (std::abs(lengthB - lengthA) > (lengthA >> 3) + w.T) return -1;
    // Without usable own angles, matching lengths are enough.
    if (!angled) return 0;
    const int sB = tables.angleOf(pb2.x - pb1.x, pb2.y - pb1.y);
    const int sA = tables.angleOf(pa2.x - pa1.x, pa2.y - pa1.y);
    // The segment's angle, measured from each end delta's own angle, must agree across the sides
    // for both ends.
    if (fold(wrap360(sB - b1.ownAngle) - wrap360(sA - a1.ownAngle)) > kIntegralAngleWide) return -1;
    if (fold(wrap360(sB - b2.ownAngle) - wrap360(sA - a2.ownAngle)) > kIntegralAngleWide) return -1;
    return 0;
}

int CCompar::DeltaSideTest(int i, int j) {
    const ComparIntegralWork& w = integralWork;
    // The side of the finger a delta lies on: 1, 2, or 0 when undecided.
    const auto declared = [](const ComparFingerRecord& r, const ComparIntegralCounts& c, int index) {
        // A value of 1 or 2 in headByte5 decides directly. A single delta is decided by
        // patternFlags: bits in mask 12 alone give 1, bits in mask 48 alone give 2, and anything
        // else gives 0.
        if (r.headByte5 == 1 || r.headByte5 == 2) return r.headByte5;
        if (c.deltas == 1) {
            const int f = r.patternFlags;
            if ((f & 12) && !(f & 48)) return 1;
            if ((f & 48) && !(f & 12)) return 2;
            return 0;
        }
        // With several deltas, the first is taken as side 1, the last as side 2, and any middle
        // delta stays undecided.
        if (index == 0) return 1;
        if (index == c.deltas - 1) return 2;
        return 0;
    };
    const auto seen = [this](const ComparFingerRecord& r, int index) {
        if (!usableReference(r)) return 0;
        const ComparSingularPoint& d = r.deltas[index];
        const std::int64_t dx = d.x - r.refX, dy = d.y - r.refY;
        // Deltas within 50 of the reference point, whose squared distance is at most 2500, are
        // undecided.
        if (dx * dx + dy * dy <= 2500) return 0;
        const int a = wrap360(tables.angleOf(d.x - r.refX, d.y - r.refY) - r.refAngle);
        // The angle is taken from the reference angle. Below 80 or above 280 gives 2, and 101 to
        // 259 gives 1. For example, 30 gives 2, 180 gives 1, and 90 stays 0.
        if (a < 80 || a > 280) return 2;
        if (a >= 101 && a <= 259) return 1;
        return 0;
    };
    int onB = declared(sideB.record, w.b, i), onA = declared(sideA.record, w.a, j);
    // When neither side declares a side, the geometry is not consulted and the pair is undecided.
    if (!onB && !onA) return 0;
    if (!onB) onB = seen(sideB.record, i);
    if (!onA) onA = seen(sideA.record, j);
    if (!onB || !onA) return 0;
    return onB == onA ? 1 : -1;
}

int CCompar::ReferenceConsistency(ComparPoint bRef, ComparPoint source, ComparPoint destination, ComparPoint aRef,
                                  int rotation, float scale) {
    const ComparIntegralWork& w = integralWork;
    // The rotation must first carry side B's reference angle onto side A's, within W + W/8.
    if (fold(wrap360(rotation + sideB.record.refAngle) - sideA.record.refAngle) > w.W + w.W / 8) return -1;
    // Side B's reference point carried by the transform must land near side A's.
    const int dx = bRef.x - source.x, dy = bRef.y - source.y;
    const int u = static_cast<int>(static_cast<float>(tables.rootDistance(dx, dy)) * scale);
    const int a = wrap360(tables.angleOf(dx, dy) + rotation);
    const int mx = destination.x + tables.cosScaled(u, a), my = destination.y + tables.sinScaled(u, a);
    // The tolerance is an eighth of the scaled offset plus D. For example, u 160 and D 30 allow
    // 50.
    return tables.rootDistance(mx - aRef.x, my - aRef.y) > (u >> 3) + w.D ? -1 : 0;
}

int CCompar::TwoDeltaTransform(int i1, int j1, int i2, int j2, ComparPoint* source, ComparPoint* destination,
                               int* rotation, float* scale) {
    const ComparIntegralWork& w = integralWork;
    const ComparFingerRecord &A = sideA.record, &B = sideB.record;
    const ComparSingularPoint &b1 = B.deltas[i1], &b2 = B.deltas[i2], &a1 = A.deltas[j1], &a2 = A.deltas[j2];
    // Side B's segment is scaled by k before the lengths are compared.
    const int lengthB = static_cast<int>(static_cast<float>(tables.rootDistance(b2.x - b1.x, b2.y - b1.y)) * w.k);
    const int lengthA = tables.rootDistance(a2.x - a1.x, a2.y - a1.y);
    if (std::abs(lengthB - lengthA) > (lengthA >> 3) + w.T) return -1;
    const int sB = tables.angleOf(b2.x - b1.x, b2.y - b1.y);
    const int sA = tables.angleOf(a2.x - a1.x, a2.y - a1.y);
    // The own-angle checks use the narrow tolerance and run only when all four own angles are
    // usable.
    if (allPositive({b1.angle, b2.angle, a1.angle, a2.angle})) {
        if (fold(wrap360(b1.angle - b2.angle) - wrap360(a1.angle - a2.angle)) > kIntegralAngleNarrow) return -1;
        if (fold(wrap360(sB - b1.angle) - wrap360(sA - a1.angle)) > kIntegralAngleNarrow) return -1;
        if (fold(wrap360(sB - b2.angle) - wrap360(sA - a2.angle)) > kIntegralAngleNarrow) return -1;
    }
    *source = ComparPoint{(b1.x + b2.x) / 2, (b1.y + b2.y) / 2};
    *destination = ComparPoint{(a1.x + a2.x) / 2, (a1.y + a2.y) / 2};
    *rotation = wrap360(sA - sB);
    *scale = lengthB > 9 ? static_cast<float>(lengthA) / static_cast<float>(lengthB) : 1.0f;
    // With any reference delta, the reference-point check is skipped.
    if (w.refDeltaB != -1 || w.refDeltaA != -1) return 0;
    // The combined scale, the segment ratio times k, is used to carry side B's reference point.
    return ReferenceConsistency(refOf(B), *source, *destination, refOf(A), *rotation, *scale * w.k);
}

}  // namespace dy6t
