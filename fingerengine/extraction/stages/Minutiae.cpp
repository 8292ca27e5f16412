// Minutia detection: ridge ends and junctions of the skeleton become engine
// records with a direction taken from the traced branches and the local
// orientation; when a template is built, minutiae facing each other closely
// or lying near a singular point are flagged, and the image quality and ridge
// spacing of the template head are computed.
#include <cstdlib>
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Skeleton.h"

namespace dy6t {

namespace {

// A mark or record kind with any of the bits 0x01, 0x02 or 0x08 counts as singular here.
// Directions then follow the traced chord rather than the local orientation.
constexpr int kSingularBits = 0x0b;

// Wraps a difference of directions into -179..180.
int wrapSigned(int d) {
    // After normalising, a difference of -90 becomes 270 and then -90, while 180 stays 180.
    d = normaliseAngle(d);
    return d > 180 ? d - 360 : d;
}

// Puts the walker cursor on skeleton pixel (x, y) at level 0 and clears every Q cursor, so branch
// tracing starts fresh from this pixel.
void walkerAt(Codex& e, std::uint8_t* skeleton, int x, int y) {
    e.P = skeleton + std::ptrdiff_t(y) * e.level[0].width + x;
    e.px = x;
    e.py = y;
    for (auto& q : e.Q) q = nullptr;
    e.walk.level = 0;
    e.skeleton.level = 0;
}

// Traces at radius R, starting at the period class and shrinking while the first chord is more
// than 45 from the orientation. Period 7 tries R = 7, 6, 5, 4, 3 at most. A singular cell keeps
// the chord; elsewhere the result is the orientation or its reverse, whichever lies on the chord's
// side.
int endDirection(Codex& e, int period, int orientation, int singular) {
    int d = 0;
    for (int R = period;;) {
        branchDirections16(e, R);
        d = e.skeleton.record[0].chordDirection;
        --R;
        if (R <= 2 || orientationDistance(d, orientation) <= 45) break;
    }
    if (singular & kSingularBits) return normaliseAngle(d);
    return sameHalfPlane(d, orientation) ? orientation : normaliseAngle(orientation + 180);
}

// For up to four branches, compares cyclically adjacent chords and bisects the closest pair, with
// ties going to the later pair. For example, a = 10 and b = 350 give diff 20 and m = 0. The radius
// schedule matches endDirection.
int junctionDirection(Codex& e, int period, int orientation, int singular) {
    int m = 0;
    for (int R = period;;) {
        branchDirections16(e, R);
        const int n = e.skeleton.recordCount < 4 ? e.skeleton.recordCount : 4;
        int best = 1000;
        for (int i = 0; i < n; ++i) {
            const int a = e.skeleton.record[i].chordDirection;
            const int b = e.skeleton.record[(i + 1) % n].chordDirection;
            const int diff = wrapSigned(a - b);
            if (std::abs(diff) <= best) {
                best = std::abs(diff);
                m = normaliseAngle(a - diff / 2);
            }
        }
        --R;
        if (R < 3 || orientationDistance(m, orientation) <= 45) break;
    }
    // After the final +180, a singular cell yields m itself. Otherwise it yields the orientation
    // when m is on its side, or the reverse when it is not.
    int c;
    if (singular & kSingularBits)
        c = m + 180;
    else
        c = sameHalfPlane(m, orientation) ? orientation + 180 : orientation;
    return normaliseAngle(c + 180);
}

}  // namespace

// For example, 7000 level-1 pixels give 500, capped at 255 for 'F'. Fewer than 14 pixels, or any
// other letter, give 0, so nothing is recorded.
int minutiaCapacity(int level1Pixels, int scanLetter) {
    const int n = level1Pixels / 14;
    if (scanLetter == 'F' || scanLetter == 'L') return n < 255 ? n : 255;
    if (scanLetter == 'P' || scanLetter == 'S') return n < 2550 ? n : 2550;
    return 0;
}

void minutiaStageBody(Codex& e, int) {
    const Level& L0 = e.level[0];
    const Level& L1 = e.level[1];
    std::uint8_t* ridge = inputPlane(e, plane::kRidgeMap, 0);
    std::uint8_t* skeleton = inputPlane(e, plane::kRidgeMap2, 0);
    const std::uint8_t* ends = inputPlane(e, plane::kEndNearFrame, 1);
    const std::uint8_t* filter = inputPlane(e, plane::kPeriodFilterMean, 1);
    const std::uint8_t* singular = inputPlane(e, plane::kSingularMark, 1);
    const std::uint8_t* orientation = inputPlane(e, plane::kRefinedOrientation, 1);
    const std::uint8_t* quality = inputPlane(e, plane::kRidgeQuality, 1);
    const std::uint8_t* period = inputPlane(e, plane::kPeriodClass, 1);
    const std::uint8_t* flags = inputPlane(e, plane::kBlockFlags, 1);
    // The list plane is reinterpreted as records, and the engine's minutiae pointer and count
    // refer to it from here on.
    auto* list = reinterpret_cast<EngineRecord*>(outputPlane(e, plane::kMinutiaList, 1));
    e.minutiae = list;
    e.minutiaCount = 0;
    const int capacity = minutiaCapacity(L1.size, e.scanLetter);

    // Weighted sums over every cell (integers, so their order is free).
    std::int64_t s57 = 0, s147 = 0, n = 0;
    // Background or unreliable cells weigh 1 and the others 16. For example, an excluded cell with
    // filter 10 and a kept cell with filter 20 give the sum 10 + 320 over n = 17.
    for (int i1 = 0; i1 < L1.size; ++i1) {
        const bool excluded = (flags[i1] & (blockflag::kBackground | blockflag::kUnreliable)) != 0;
        const int weight = excluded ? 1 : 16;
        s57 += weight * filter[i1];
        s147 += weight * quality[i1];
        n += weight;
    }
    // The minutiae of a cell with ridge ends or junctions, in raster order.
    auto cellMinutiae = [&](int i1) {
        if ((flags[i1] & (blockflag::kBackground | blockflag::kUnreliable)) != 0) return;
        const int y1 = i1 / L1.width, x1 = i1 - y1 * L1.width;
        for (int y = 2 * y1; y < 2 * y1 + 2 && y < L0.height; ++y) {
            for (int x = 2 * x1; x < 2 * x1 + 2 && x < L0.width; ++x) {
                const std::ptrdiff_t i0 = std::ptrdiff_t(y) * L0.width + x;
                const int v = skeleton[i0];
                // Only skeleton values below 3 are candidates; larger values are passed over.
                if (v >= 3) continue;
                // Cells marked 8 get their candidates overwritten with 3 in both maps and receive
                // no record.
                if (ends[i1] == 8) {
                    ridge[i0] = skeleton[i0] = 3;
                    continue;
                }
                // Once the list is full, later candidates are dropped rather than overwriting
                // earlier ones.
                if (e.minutiaCount >= capacity) continue;
                const int P = period[i1], o = orientation[i1], s = singular[i1];
                walkerAt(e, skeleton, x, y);
                const int b = v == kRidgeEnd ? endDirection(e, P, o, s) : junctionDirection(e, P, o, s);
                EngineRecord& r = list[e.minutiaCount++];
                r = EngineRecord{};
                r.x = x;
                r.y = y;
                r.kind = static_cast<std::uint8_t>(v);
                r.value = filter[i1];
                // Cells marked 4 get bit 0x80. The direction is stored halved, so 0..359 fits in a
                // byte.
                r.quality = static_cast<std::uint8_t>(quality[i1] | (ends[i1] == 4 ? 0x80 : 0));
                r.direction = static_cast<std::uint8_t>(b / 2);
            }
        }
    };
    // Most cells hold neither (mark 0): eight of them are passed over at once.
    int i1 = 0;
    // Reads eight marks as one 64-bit word, and a zero word skips all eight. Cells inside a group
    // are still visited in raster order, as in the tail loop.
    for (; i1 + 8 <= L1.size; i1 += 8) {
        std::uint64_t marks;
        std::memcpy(&marks, ends + i1, sizeof marks);
        if (marks == 0) continue;
        for (int k = 0; k < 8; ++k)
            if (ends[i1 + k] != 0) cellMinutiae(i1 + k);
    }
    for (; i1 < L1.size; ++i1)
        if (ends[i1] != 0) cellMinutiae(i1);
    // Without writeSwitch, the pair flags, image quality and ridge spacing are left untouched.
    if (!e.writeSwitch) return;

    for (int i = 0; i < e.minutiaCount; ++i) {
        EngineRecord& a = list[i];
        // k grows with the filter mean. For example, value 40 gives k = 9, so a partner must lie
        // within squared distance 243, about 15.6 pixels.
        const std::int64_t k = a.value / 8 + 4;
        for (int j = 0; j < e.minutiaCount; ++j) {
            if (j == i) continue;
            EngineRecord& b = list[j];
            // turn doubles the difference of the halved directions, so 90..269 means roughly
            // opposite headings. The first close partner found marks both records with 0x80 and
            // ends the search.
            const int turn = normaliseAngle(2 * b.direction - 2 * a.direction);
            const std::int64_t dx = b.x - a.x, dy = b.y - a.y;
            if (turn >= 90 && turn <= 269 && dx * dx + dy * dy < 3 * k * k) {
                b.quality |= 0x80;
                a.quality |= 0x80;
                break;
            }
        }
        // A singular point within squared distance 5k² sets 0x40. For example, k = 9 allows up to
        // about 20 pixels.
        for (int j = 0; j < e.singularCount; ++j) {
            const EngineRecord& sp = e.singularPoints[j];
            const std::int64_t dx = sp.x - a.x, dy = sp.y - a.y;
            if ((sp.kind & kSingularBits) && dx * dx + dy * dy < 5 * k * k) {
                a.quality |= 0x40;
                break;
            }
        }
    }
    // s147 / 43 is truncated before scaling, then the result is clamped to 0..100. If every kept
    // cell has quality 43, the result is exactly 100.
    const std::int64_t q = n > 0 ? (s147 / 43) * 100 / n : 0;
    e.imageQuality = static_cast<std::uint8_t>(q < 0 ? 0 : (q > 100 ? 100 : q));
    // Mean rounded half away from zero (the sums are never negative).
    const auto m = static_cast<std::uint8_t>(n > 0 ? (2 * s57 + n) / (2 * n) : 0);
    // Scales the rounded mean by 50/35 and rounds again. For example, a mean of 35 gives 50 and a
    // mean of 20 gives 29.
    e.ridgeSpacing = static_cast<std::uint8_t>(static_cast<int>(m * 50.0 / 35.0 + 0.5));
}

}  // namespace dy6t
