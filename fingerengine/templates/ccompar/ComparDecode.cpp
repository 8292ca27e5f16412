// Decoding of a native payload (finger head, then engine template) into the
// matcher's finger record and one working side.
#include <algorithm>
#include <cstring>
#include <utility>

#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/templates/ccompar/CCompar.h"

namespace dy6t {

namespace {

// The engine template starts this many bytes into the payload. The head fields before it
// (reference angle at byte 8, minutia count at byte 11, signed byte 5) are read straight from the
// payload.
constexpr int kFingerHead = 21;
// Values of EngineRecord::kind that DecodeFingerHead sorts into whorl, core, delta and reference
// point; records of any other kind are skipped.
constexpr int kSingularWhorl = 1;
constexpr int kSingularCore = 2;
constexpr int kSingularDelta = 8;
constexpr int kSingularReference = 16;
// A singular-point section of at most 255 bytes cannot hold more records.
constexpr int kSingularScan = 2048;

// Little-endian 16-bit read.
int get16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
// Little-endian 32-bit read; it gives the template's total size, which is checked before any other
// template field is trusted.
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Keeps a period in 40..136; for example, a head byte of 120 plus 32 gives 152, which is held at
// 136.
int clampPeriod(int v) { return std::min(std::max(v, 40), 136); }

// Singular points of the template: their count, kComparTooManySingular when
// there are more than kComparMaxSingular, or kUnpackSingularBad.
int readSingularPoints(const std::uint8_t* e, std::uint32_t total, EngineRecord* out) {
    // The first call has room for only kComparMaxSingular records. When it fails, a second call
    // with room for kSingularScan records tells a section that only holds too many points apart
    // from one that fails in any case.
    const int n = unpackSingularPoints(out, kComparMaxSingular, e, total);
    if (n >= 0) return n;
    EngineRecord scan[kSingularScan];
    const int all = unpackSingularPoints(scan, kSingularScan, e, total);
    return all > kComparMaxSingular ? kComparTooManySingular : kUnpackSingularBad;
}

// Sorts the two or three deltas by ascending x. For three deltas, the smallest x is first moved to
// index 0 and then the last two are ordered; for example, x = 50, 10, 30 becomes 10, 50, 30 and
// then 10, 30, 50.
void orderDeltas(ComparFingerRecord& r) {
    ComparSingularPoint* d = r.deltas;
    if (r.deltaCount == 2) {
        if (d[1].x < d[0].x) std::swap(d[0], d[1]);
    } else if (r.deltaCount == 3) {
        if (d[1].x < d[0].x && d[1].x < d[2].x)
            std::swap(d[0], d[1]);
        else if (d[2].x < d[0].x && d[2].x < d[1].x)
            std::swap(d[0], d[2]);
        if (d[2].x < d[1].x) std::swap(d[1], d[2]);
    }
}

// Moves the leading core to index 0. That is the core lying on the reference point if there is
// one. Otherwise, when some core angle lies in 1..179, it is the core whose folded angle
// difference to refAngle + 90 is smallest (refAngle 300 gives target 30). Otherwise it is the core
// with the smallest x. It is only called with at least two cores.
void chooseLeadingCore(ComparFingerRecord& r) {
    ComparSingularPoint* c = r.cores;
    const int n = r.coreCount;
    int lead = -1;
    for (int i = 0; i < n && lead < 0; ++i)
        if (c[i].x == r.refX && c[i].y == r.refY) lead = i;
    if (lead < 0) {
        int target = r.refAngle + 90;
        if (target >= 360) target -= 360;
        bool anyInside = false;
        for (int i = 0; i < n; ++i) anyInside = anyInside || (c[i].angle >= 1 && c[i].angle <= 179);
        if (anyInside) {
            int best = 1000;
            for (int i = 0; i < n; ++i) {
                const int d = foldAngle(c[i].angle - target);
                if (d < best) {
                    best = d;
                    lead = i;
                }
            }
        } else {
            lead = 0;
            for (int i = 1; i < n; ++i)
                if (c[i].x < c[lead].x) lead = i;
        }
    }
    // A single swap, so the other cores keep no particular order.
    if (lead > 0) std::swap(c[0], c[lead]);
}

}  // namespace

int CCompar::DecodeFingerHead(const std::uint8_t* payload, ComparFingerRecord* out) {
    ComparFingerRecord& r = *out;
    // Zeroing matters: counts start at 0 for the appends below, and a refX still at 0 later means
    // no reference record was read.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    const std::uint8_t* e = payload + kFingerHead;
    const std::uint32_t total = get32(e);
    if (total < std::uint32_t(kComparMinTemplate) || total > std::uint32_t(kComparMaxTemplate)) return kUnpackHeadBad;
    r.width = get16(e + 31);
    r.height = get16(e + 33);
    r.formatLetter = e[4];
    if (r.formatLetter != 'H' && r.formatLetter != 'I' && r.formatLetter != 'P') return kComparBadFormat;
    r.quality = e[10];
    // A zero byte gives the default period 85; any other value has 32 added and is clamped, so 60
    // gives 92.
    r.ridgePeriod = e[11] == 0 ? 85 : clampPeriod(e[11] + 32);
    r.patternFlags = e[12];
    r.headByte15 = e[15];
    r.headByte16 = e[16];
    // Read as a signed byte, so values of 128 and above become negative.
    r.headByte5 = static_cast<std::int8_t>(payload[5]);

    EngineRecord points[kComparMaxSingular];
    const int count = readSingularPoints(e, total, points);
    // Both kComparTooManySingular and the unpacker's error code are passed to the caller
    // unchanged.
    if (count < 0) return count;
    for (int i = 0; i < count; ++i) {
        const EngineRecord& p = points[i];
        // A point's own value counts as its period only above 32; otherwise the finger's ridge
        // period stands in. Quality is raised to at least 2.
        const int period = clampPeriod(p.value > 32 ? p.value : r.ridgePeriod);
        const int quality = std::max<int>(p.quality, 2);
        ComparSingularPoint* list = nullptr;
        std::int32_t* listCount = nullptr;
        switch (p.kind) {
        case kSingularWhorl:
            // Only the first whorl record is kept; later ones are ignored.
            if (r.whorlCount == 0) {
                r.whorlX = p.x;
                r.whorlY = p.y;
                r.whorlPeriod = period;
                r.whorlQuality = quality;
                r.whorlCount = 1;
            }
            break;
        case kSingularCore:
            list = r.cores;
            listCount = &r.coreCount;
            break;
        case kSingularDelta:
            list = r.deltas;
            listCount = &r.deltaCount;
            break;
        // A reference record sets the reference point, but a whorl or a leading core can replace
        // it after the loop.
        case kSingularReference:
            r.refX = p.x;
            r.refY = p.y;
            break;
        default:
            break;
        }
        // Cores and deltas beyond three are dropped. Directions are doubled to fill the degree
        // field.
        if (list && *listCount < 3) {
            ComparSingularPoint& s = list[(*listCount)++];
            s = ComparSingularPoint{};
            s.x = p.x;
            s.y = p.y;
            s.angle = 2 * p.direction;
            s.quality = quality;
            s.period = period;
        }
    }
    // The reference angle and minutia count come from the payload head, not from the template.
    r.refAngle = payload[8];
    r.minutiaCount = get16(payload + 11);
    orderDeltas(r);
    // A whorl always becomes the reference. Without one, the leading core is chosen first, and it
    // becomes the reference only when no reference record set refX.
    if (r.whorlCount) {
        r.refX = r.whorlX;
        r.refY = r.whorlY;
    } else {
        if (r.coreCount >= 2) chooseLeadingCore(r);
        if (r.coreCount >= 1 && r.refX == 0) {
            r.refX = r.cores[0].x;
            r.refY = r.cores[0].y;
        }
    }
    return 0;
}

int CCompar::DecodeMinutiae(const std::uint8_t* payload, ComparFingerRecord* record, ComparSideId which) {
    ComparSide& s = side(which);
    // The unpacker writes the mask straight into the side and keeps the minutiae in its own
    // workspace, which the loop below copies.
    const int rc = unpacker.Unpack(s.mask, payload + kFingerHead);
    if (rc < 0) return rc;
    s.maskWidth = unpacker.maskWidth;
    s.maskHeight = unpacker.maskHeight;
    const int n = unpacker.minutiaCount;
    // The count from the unpacked template replaces whatever DecodeFingerHead read from the head.
    record->minutiaCount = n;
    std::int64_t sumX = 0, sumY = 0;
    for (int i = 0; i < n; ++i) {
        const ComparMinutiaRecord& m = unpacker.minutiae[i];
        s.x[i] = static_cast<std::int16_t>(m.x);
        s.y[i] = static_cast<std::int16_t>(m.y);
        s.angle[i] = static_cast<std::int16_t>(2 * m.direction);
        int q = m.qualityByte & 63;
        // The low 6 bits are the raw quality. With bit 7 set it is halved and capped at 15 (byte
        // 0x9E: 30 → 15); otherwise it is held in 25..63 (byte 0x0A: 10 → 25).
        q = (m.qualityByte & 0x80) ? std::min(q / 2, 15) : std::min(std::max(q, 25), 63);
        s.quality[i] = static_cast<std::uint8_t>(q);
        // Bit 6 of the same byte marks a minutia as near a singular point.
        s.nearSingular[i] = static_cast<std::uint8_t>((m.qualityByte >> 6) & 1);
        s.type[i] = m.type;
        int used = 0;
        for (int j = 0; j < kComparSlots; ++j) {
            s.code[i][j] = m.neighbourCode[j];
            s.neighbour[i][j] = static_cast<std::uint8_t>(m.neighbourIndex[j]);
            s.flag[i][j] = m.neighbourFlag[j];
            s.distance[i][j] = m.neighbourDistance[j];
            // usedSlots ends up one past the last non-zero code, so empty slots before it still
            // count; codes in slots 0 and 3 give 4.
            if (m.neighbourCode[j] != 0) used = j + 1;
        }
        s.usedSlots[i] = static_cast<std::uint8_t>(used);
        sumX += s.x[i];
        sumY += s.y[i];
    }
    // The centroid is the mean minutia position; with no minutiae it falls back to the image
    // centre.
    record->centroidX = n > 0 ? static_cast<std::int32_t>(sumX / n) : record->width / 2;
    record->centroidY = n > 0 ? static_cast<std::int32_t>(sumY / n) : record->height / 2;
    return 0;
}

}  // namespace dy6t
