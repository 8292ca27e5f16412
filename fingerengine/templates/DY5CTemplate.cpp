/*
 * Builds and fills the in-memory DY5C template, where each minutia is stored in polar form around
 * a centre: a radial angle, a direction relative to it and half its distance. Angles are codes of
 * 4.5 degrees, 80 per turn. pointDirectionCode and minutiaPolarToCentre produce the polar form,
 * and minutiaDirection recovers a minutia's own direction from it. Each minutia has eight
 * neighbour slots, filled by findNeighbours or from record ridge-count triples through
 * fillSlotFromTriple, which needs both minutiae's polar fields set first. loadDY5CRecord copies a
 * stored template byte for byte after checking its count and neighbour indexes.
 */
#include "fingerengine/templates/DY5CTemplate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

namespace dy6t {

namespace {

// The result is 0..79 for either sign: -3 gives 77.
inline int mod80(long long v) {
    v %= 80;
    return static_cast<int>(v < 0 ? v + 80 : v);
}

}  // namespace

void clearSlots(DY5CMinutia& m) {
    for (DY5CSlot& s : m.slots) s = DY5CSlot{};
    std::memset(m.neighbours, kNoNeighbour, sizeof m.neighbours);
}

void clearDY5C(DY5CTemplate& t) {
    // The whole struct is zeroed, then every minutia's neighbour bytes, including those past
    // count, are marked empty.
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    for (DY5CMinutia& m : t.minutiae) clearSlots(m);
}

int minutiaDirection(const DY5CTemplate& t, const DY5CMinutia& m) {
    // This inverts minutiaPolarToCentre: the radial angle (record + g) plus the relative direction
    // (direction - g) minus record leaves direction mod 80.
    return mod80(static_cast<long long>(m.radialAngle) + m.relativeDirection - t.recordDirection);
}

std::uint16_t pointDirectionCode(int x1, int y1, int x2, int y2) {
    const int dx = static_cast<std::int16_t>(x2 - x1);
    const int dy = static_cast<std::int16_t>(y2 - y1);
    const int ax = std::abs(dx), ay = std::abs(dy);
    if (ax == 0 && ay == 0) return kNoDirection;
    // r is the angle within a quadrant, 0..20, taken from tenths of the smaller side over the
    // larger, rounded. dx 10, dy 5 give 5; dx 0, dy 10 give 20. The sign tests then place it in
    // 0..79: dx 10, dy -5 give 75 and dx -10, dy 5 give 35.
    const int r = ax >= ay ? (10 * ay + ax / 2) / ax : 20 - (10 * ax + ay / 2) / ay;
    int code;
    if (dx >= 0)
        code = dy >= 0 ? r : 80 - r;
    else
        code = dy < 0 ? 40 + r : 40 - r;
    return static_cast<std::uint16_t>(code);
}

void minutiaPolarToCentre(int centreX, int centreY, int recordDirection, int x, int y, int direction,
                          std::uint8_t* radialAngle, std::int8_t* relativeDirection,
                          std::int16_t* halfDistance) {
    // Example: centre (100,100), point (110,105), record 0: g is 5 and radialAngle 5; the distance
    // is 11.18, rounded to 11, and halfDistance is 5.
    const int g = pointDirectionCode(centreX, centreY, x, y);
    *relativeDirection = static_cast<std::int8_t>(wrapDifference(static_cast<long long>(direction) - g));
    *radialAngle = static_cast<std::uint8_t>(mod80(static_cast<long long>(recordDirection) + g));
    const std::int64_t dx = static_cast<std::int64_t>(x) - centreX;
    const std::int64_t dy = static_cast<std::int64_t>(y) - centreY;
    const int distance = static_cast<int>(std::sqrt(static_cast<float>(dx * dx + dy * dy)) + 0.5f);
    *halfDistance = static_cast<std::int16_t>(distance / 2);
}

void ansiMinutiaPolarToCentre(int centreX, int centreY, int recordDirection, int x, int y,
                              std::uint8_t angleByte, std::uint8_t* radialAngle,
                              std::int8_t* relativeDirection, std::int16_t* halfDistance) {
    // 2-degree steps turned into 4.5-degree steps, counter-clockwise into clockwise.
    int code = 80 - roundAddHalf(static_cast<float>(angleByte) * 2.0f * 0.22222222f);
    if (code < 0) code += 80;
    minutiaPolarToCentre(centreX, centreY, recordDirection, x, y, code, radialAngle, relativeDirection,
                         halfDistance);
}

int rawDirectionToCode(int direction) {
    // round(direction * 2 / 4.5) = round(8 d / 18); 8 d + 9 is odd, so no ties.
    const long long num = 8LL * direction;
    // 10 gives 89 / 18 = 4, -10 gives -4 and 90 gives 40.
    return static_cast<int>(num >= 0 ? (num + 9) / 18 : -((-num + 9) / 18));
}

int rawMinutiaeToDY5C(const RawMinutia* raw, int count, DY5CTemplate* out, int* size) {
    if (count < 0 || raw == nullptr) count = 0;
    if (count > kMaxDY5CMinutiae) count = kMaxDY5CMinutiae;
    clearDY5C(*out);
    // The directions are held aside because the polar form needs the centre, which is computed
    // from all positions first.
    int direction[kMaxDY5CMinutiae];
    for (int i = 0; i < count; ++i) {
        DY5CMinutia& m = out->minutiae[i];
        m.x = static_cast<std::int16_t>(raw[i].x);
        m.y = static_cast<std::int16_t>(raw[i].y);
        direction[i] = rawDirectionToCode(raw[i].direction);
        m.flags = raw[i].kind != 0 ? kFlagsEnding : kFlagsBifurcation;
        m.quality = raw[i].quality;
    }
    std::int16_t centre[2];
    minutiaeCentre(count, out->minutiae, centre);
    out->centreX = centre[0];
    out->centreY = centre[1];
    out->recordDirection = 0;
    // The flag is 1 here, while readCommon sets 0.
    out->recordFlag = 1;
    out->count = static_cast<std::int16_t>(count);
    for (int i = 0; i < count; ++i) {
        DY5CMinutia& m = out->minutiae[i];
        minutiaPolarToCentre(out->centreX, out->centreY, 0, m.x, m.y, direction[i], &m.radialAngle,
                             &m.relativeDirection, &m.halfDistance);
    }
    findNeighbours(*out);
    if (size) *size = dy5cSize(count);
    return 0;
}

namespace {

// One ridge-count triple into slot k of minutia `m` (both numbers 1-based and
// already checked against the record's count).
void fillSlotFromTriple(DY5CTemplate& t, int k, int m, int neighbour, std::uint8_t ridgeByte) {
    // The neighbour index is recorded even for a coincident pair, whose slot is left empty.
    DY5CMinutia& a = t.minutiae[m - 1];
    const DY5CMinutia& b = t.minutiae[neighbour - 1];
    a.neighbours[k] = static_cast<std::uint8_t>(neighbour - 1);
    DY5CSlot& slot = a.slots[k];
    if (a.x == b.x && a.y == b.y) {
        slot = DY5CSlot{};
        return;
    }
    const std::int64_t dx = std::int64_t(b.x) - a.x, dy = std::int64_t(b.y) - a.y;
    int distance = static_cast<int>(std::sqrt(static_cast<float>(dx * dx + dy * dy)) + 0.5f);
    if (distance > 255) distance = 255;
    const int da = minutiaDirection(t, a), db = minutiaDirection(t, b);
    const int bearing = wrapDifference(da - pointDirectionCode(a.x, a.y, b.x, b.y));
    // The bearing plus 5 is folded into 0..80. Slot k takes c from 10k to 10k+9; a c outside is
    // moved to that slot's edge facing it. Example: bearing 17 gives c 22, so k 2 gives position
    // 2, k 1 gives 19 (position 9) and k 3 gives 30 (position 0).
    int c = bearing + 5;
    if (c < 0) c += 80;
    if (c > 80) c -= 80;
    if (c / 10 != k) c = k < c / 10 ? 10 * k + 9 : 10 * k;  // keep the triple's slot
    slot.distance = static_cast<std::uint8_t>(distance);
    slot.ridgeCount = ridgeByte;
    slot.relativeDirection = static_cast<std::uint8_t>(mod80(wrapDifference(db - da)));
    slot.sectorPosition = static_cast<std::uint8_t>(c % 10);
}

}  // namespace

int fillSlotsFromIsoRidgeCounts(DY5CTemplate* t, const std::uint8_t* triples, std::size_t length) {
    if (t == nullptr || triples == nullptr) return 0;
    const int n = t->count;
    int used = 0;
    // Triples are taken as eight per minutia in order, so skipped triples still advance i. Counts
    // are stored plus one, so zero ridges still marks a used slot. The function returns the number
    // used.
    const std::size_t total = length / 3;
    for (std::size_t i = 0; i < total; ++i) {
        const int m = triples[3 * i], neighbour = triples[3 * i + 1];
        if (m == 0 || neighbour == 0 || m > n || neighbour > n) continue;
        fillSlotFromTriple(*t, static_cast<int>(i % 8), m, neighbour,
                           static_cast<std::uint8_t>(triples[3 * i + 2] + 1));
        ++used;
    }
    return used;
}

int fillSlotsFromAnsiRidgeCounts(DY5CTemplate* t, const std::uint8_t* fingerView, std::size_t viewLength) {
    if (t == nullptr) return -1;
    const ByteView view{fingerView, viewLength};
    if (!view.has(0, 4)) return -1;
    // These bounds match splitView in AnsiRecord.cpp.
    const std::size_t extAt = 4 + 6 * std::size_t(view.u8(3));
    if (!view.has(4, extAt - 4)) return -1;
    if (!view.has(extAt, 2)) {  // a view too short for the length field has no extended data
        findNeighbours(*t);
        return 0;
    }
    const std::size_t extLength = view.ube16(extAt);
    if (!view.has(extAt + 2, extLength)) return -1;

    // Blocks count their 4-byte head in their length. The first ridge-count
    // block decides; it is used only when it lists eight neighbours per minutia.
    const ByteView ext = view.sub(extAt + 2, extLength);
    std::size_t at = 0;
    while (at < ext.size) {
        if (!ext.has(at, 4)) return -1;
        const unsigned type = ext.ube16(at), length = ext.ube16(at + 2);
        // A length below 4 would leave at in place, so it is refused.
        if (length < 4 || !ext.has(at, length)) return -1;
        if (type == 0x0001) {
            // Only method byte 2 is used, returning 1 without computing neighbours; triples with a
            // zero index or zero count are skipped. Any other first ridge-count block ends the
            // walk.
            if (length >= 5 && ext.u8(at + 4) == 2) {
                const int n = t->count;
                const std::size_t triples = (length - 5) / 3;
                for (std::size_t i = 0; i < triples; ++i) {
                    const std::uint8_t* p = ext.data + at + 5 + 3 * i;
                    if (p[0] == 0 || p[1] == 0 || p[2] == 0 || p[0] > n || p[1] > n) continue;
                    fillSlotFromTriple(*t, static_cast<int>(i % 8), p[0], p[1], p[2]);
                }
                return 1;
            }
            break;
        }
        at += length;
    }
    findNeighbours(*t);
    return 0;
}

int loadDY5CRecord(const std::uint8_t* src, std::size_t length, DY5CTemplate* out, int* size) {
    const ByteView view{src, length};
    if (out == nullptr || !view.has(0, kDY5CHeadSize)) return -3;
    // The count is a little-endian int16 at offset 18; every failure returns -3.
    const int n = static_cast<std::int16_t>(view.ule16(18));
    if (n < 0 || n > kMaxDY5CMinutiae || !view.has(0, std::size_t(dy5cSize(n)))) return -3;
    clearDY5C(*out);
    // Zeroing first leaves bytes past dy5cSize(n) as a cleared template; the copy relies on the
    // record bytes matching the struct's layout.
    std::memcpy(static_cast<void*>(out), src, std::size_t(dy5cSize(n)));
    // Each neighbour byte must be empty or below n; a failure here leaves out already filled.
    for (int i = 0; i < n; ++i)
        for (std::uint8_t index : out->minutiae[i].neighbours)
            if (index != kNoNeighbour && index >= n) return -3;
    if (size) *size = dy5cSize(n);
    return 0;
}

}  // namespace dy6t
