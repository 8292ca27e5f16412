// Decoding into the CCompar matcher's records and sides: the head rules,
// singular-point ordering, quality bytes, the round trip on extracted
// payloads and the gallery snapshots.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ComparFixtures.h"
#include "fingerengine/templates/ccompar/CCompar.h"
#include "planedump/relationscheck.h"

using namespace dy6t;
using compar_test::Synth;
using compar_test::SynthMinutia;
using compar_test::SynthPoint;

namespace {

// Each test builds its own CCompar, so no side, slot or snapshot state carries over between tests.
std::unique_ptr<CCompar> matcher() { return std::make_unique<CCompar>(); }

// The smallest payload the tests change: one minutia at (50, 60) and every other Synth field at
// its default, so each case differs by exactly one field.
Synth oneMinutia() {
    Synth s;
    s.minutiae.resize(1);
    s.minutiae[0].x = 50;
    s.minutiae[0].y = 60;
    return s;
}

}  // namespace

// Each case changes one field and gives two codes: the head decoder's, and the minutiae decoder's,
// which is checked only when the head passes. Scan letter, kernel size and ridge spacing pass the
// head and are refused by DecodeMinutiae at the bounds shown (kernel 5..17, spacing up to 72),
// while a bad format letter or more than 10 singular points is refused by the head itself.
TEST(ComparDecode, HeadChecks) {
    struct Case {
        const char* name;
        void (*change)(Synth&);
        int head, minutiae;  // DecodeFingerHead's code, then DecodeMinutiae's
    };
    const Case cases[] = {
        {"scan letter F", [](Synth& s) { s.scan = 'F'; }, 0, 0},
        {"scan letter L", [](Synth& s) { s.scan = 'L'; }, 0, 0},
        {"scan letter P", [](Synth& s) { s.scan = 'P'; }, 0, 0},
        {"scan letter S", [](Synth& s) { s.scan = 'S'; }, 0, 0},
        {"scan letter G", [](Synth& s) { s.scan = 'G'; }, 0, kUnpackHeadBad},
        {"kernel size 4", [](Synth& s) { s.kernel = 4; }, 0, kUnpackHeadBad},
        {"kernel size 17", [](Synth& s) { s.kernel = 17; }, 0, 0},
        {"kernel size 18", [](Synth& s) { s.kernel = 18; }, 0, kUnpackHeadBad},
        {"ridge spacing 72", [](Synth& s) { s.spacing = 72; }, 0, 0},
        {"ridge spacing 73", [](Synth& s) { s.spacing = 73; }, 0, kUnpackHeadBad},
        {"format letter H", [](Synth& s) { s.format = 'H'; }, 0, 0},
        {"format letter P", [](Synth& s) { s.format = 'P'; }, 0, 0},
        {"format letter Q", [](Synth& s) { s.format = 'Q'; }, kComparBadFormat, 0},
        {"ten singular points", [](Synth& s) { s.points.assign(10, SynthPoint{}); }, 0, 0},
        {"eleven singular points", [](Synth& s) { s.points.assign(11, SynthPoint{}); }, kComparTooManySingular, 0},
    };
    auto m = matcher();
    for (const Case& c : cases) {
        Synth s = oneMinutia();
        c.change(s);
        const std::vector<std::uint8_t> p = s.build();
        ComparFingerRecord r;
        EXPECT_EQ(m->DecodeFingerHead(p.data(), &r), c.head) << c.name;
        // DecodeMinutiae is given the record that DecodeFingerHead filled, so it is only run after
        // a head that passed.
        if (c.head == 0) {
            EXPECT_EQ(m->DecodeMinutiae(p.data(), &r, ComparSideId::A), c.minutiae) << c.name;
        }
    }
}

TEST(ComparDecode, QualityBytesAndRecordFields) {
    Synth s;
    s.spacing = 0;
    for (int q : {0x8A, 0x05, 0x7F, 0x3F, 0xBF}) {
        SynthMinutia m;
        // x spreads by q % 50 so the centroid below averages distinct values: 48, 15, 37, 23 and
        // 51.
        m.x = 10 + q % 50;
        m.y = 20;
        m.qualityByte = q;
        m.direction = 45;
        s.minutiae.push_back(m);
    }
    const std::vector<std::uint8_t> p = s.build();
    auto c = matcher();
    ComparFingerRecord r;
    ASSERT_EQ(c->DecodeFingerHead(p.data(), &r), 0);
    EXPECT_EQ(r.ridgePeriod, 85);  // spacing byte 0
    EXPECT_EQ(r.width, 160);
    EXPECT_EQ(r.formatLetter, 'I');
    ASSERT_EQ(c->DecodeMinutiae(p.data(), &r, ComparSideId::B), 0);
    const ComparSide& b = c->sideB;
    // Quality and the nearSingular flag for each byte in push order; only 0x7F sets the flag, and
    // direction 45 reads back as angle 90.
    const int quality[] = {5, 25, 63, 63, 15};
    const int flag[] = {0, 0, 1, 0, 0};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(b.quality[i], quality[i]) << i;
        EXPECT_EQ(b.nearSingular[i], flag[i]) << i;
        EXPECT_EQ(b.angle[i], 90);
    }
    EXPECT_EQ(r.minutiaCount, 5);
    int sum = 0;
    for (int i = 0; i < 5; ++i) sum += b.x[i];
    // The centroid is an integer mean: 48 + 15 + 37 + 23 + 51 = 174, and 174 / 5 gives 34.
    EXPECT_EQ(r.centroidX, sum / 5);
    EXPECT_EQ(r.centroidY, 20);

    // Spacing 8 gives 40; no minutiae put the centroid in the middle.
    Synth empty;
    empty.spacing = 100 - 32;
    const std::vector<std::uint8_t> e = empty.build();
    ASSERT_EQ(c->DecodeFingerHead(e.data(), &r), 0);
    EXPECT_EQ(r.ridgePeriod, 100);
    ASSERT_EQ(c->DecodeMinutiae(e.data(), &r, ComparSideId::B), 0);
    // With no minutiae the centroid is the frame's middle: 80 across the 160-wide record, 60 down.
    EXPECT_EQ(r.centroidX, 80);
    EXPECT_EQ(r.centroidY, 60);
}

// Each case gives the singular points written, a reference angle patched into the payload, the x
// order the decoder must leave cores and deltas in, and the refX it picks. Deltas come out in
// rising x. A core at the reference point leads, or else the core whose angle is nearest refAngle
// + 90 modulo 360 (300 + 90 gives 30, so angle 100 beats 170), or else the smallest x. A lone core
// or a whorl gives refX.
TEST(ComparDecode, DeltaOrderAndLeadingCore) {
    struct Case {
        const char* name;
        std::vector<SynthPoint> points;
        int refAngle;
        std::vector<int> coreX, deltaX;
        int refX;
    };
    // The last SynthPoint field is half the angle (SingularPointValues shows 45 decoding as 90);
    // in these cases type 2 is a core, 8 a delta, 16 the reference point and 1 a whorl.
    auto core = [](int x, int angle) { return SynthPoint{x, 100, 2, 40, 20, angle / 2}; };
    auto delta = [](int x) { return SynthPoint{x, 50, 8, 40, 20, 0}; };
    auto reference = [](int x, int y) { return SynthPoint{x, y, 16, 40, 20, 0}; };
    const Case cases[] = {
        {"two deltas swapped", {delta(90), delta(30)}, 0, {}, {30, 90}, 0},
        {"three deltas, middle smallest", {delta(50), delta(10), delta(30)}, 0, {}, {10, 30, 50}, 0},
        {"three deltas, last smallest", {delta(50), delta(40), delta(10)}, 0, {}, {10, 40, 50}, 0},
        {"three deltas, no strict minimum", {delta(20), delta(20), delta(30)}, 0, {}, {20, 20, 30}, 0},
        {"one core becomes the reference", {core(70, 90)}, 0, {70}, {}, 70},
        {"core at the reference point leads", {core(70, 90), core(40, 90), reference(40, 100)}, 0, {40, 70}, {}, 40},
        {"core angle closest to reference + 90", {core(70, 20), core(40, 100)}, 10, {40, 70}, {}, 40},
        {"target wraps past 360", {core(70, 100), core(40, 170)}, 300, {70, 40}, {}, 70},
        {"no angle in 1..179: smallest x", {core(70, 0), core(40, 200)}, 0, {40, 70}, {}, 40},
        {"whorl is the reference", {core(70, 90), SynthPoint{33, 44, 1, 40, 20, 0}}, 0, {70}, {}, 33},
    };
    auto c = matcher();
    for (const Case& k : cases) {
        Synth s = oneMinutia();
        s.points = k.points;
        std::vector<std::uint8_t> p = s.build();
        // Byte 8 of the built payload holds the reference angle and is overwritten directly after
        // build.
        p[8] = std::uint8_t(k.refAngle);
        ComparFingerRecord r;
        ASSERT_EQ(c->DecodeFingerHead(p.data(), &r), 0) << k.name;
        ASSERT_EQ(r.coreCount, int(k.coreX.size())) << k.name;
        for (std::size_t i = 0; i < k.coreX.size(); ++i) EXPECT_EQ(r.cores[i].x, k.coreX[i]) << k.name;
        ASSERT_EQ(r.deltaCount, int(k.deltaX.size())) << k.name;
        for (std::size_t i = 0; i < k.deltaX.size(); ++i) EXPECT_EQ(r.deltas[i].x, k.deltaX[i]) << k.name;
        EXPECT_EQ(r.refX, k.refX) << k.name;
    }
}

TEST(ComparDecode, SingularPointValues) {
    Synth s = oneMinutia();
    s.spacing = 20;  // ridge period 52
    s.points = {SynthPoint{10, 20, 2, 30, 1, 45}, SynthPoint{30, 40, 2, 150, 9, 10}};
    const std::vector<std::uint8_t> p = s.build();
    auto c = matcher();
    ComparFingerRecord r;
    ASSERT_EQ(c->DecodeFingerHead(p.data(), &r), 0);
    ASSERT_EQ(r.coreCount, 2);
    // The cores are told apart by x rather than by index, as the decoder may reorder them.
    const ComparSingularPoint* first = r.cores[0].x == 10 ? &r.cores[0] : &r.cores[1];
    const ComparSingularPoint* second = first == &r.cores[0] ? &r.cores[1] : &r.cores[0];
    EXPECT_EQ(first->angle, 90);
    EXPECT_EQ(first->period, 52);    // strength 30 is not above 32
    EXPECT_EQ(first->quality, 2);    // raised to 2
    EXPECT_EQ(second->period, 136);  // clamped
    EXPECT_EQ(second->quality, 9);
}

// Each real payload unpacks from 21 bytes in to more than 10 minutiae, matches
// relationDifferences' reading of the same bytes, and links more neighbour codes than it has
// minutiae, so the neighbour data is really filled.
TEST(ComparDecode, ExtractedPayloadsDecodeToWhatTheEngineWrote) {
    const auto& payloads = compar_test::suitePayloads();
    ASSERT_FALSE(payloads.empty());
    auto u = std::make_unique<ComparTemplateUnpacker>();
    std::vector<std::uint8_t> mask(kComparMaskCells);
    for (const auto& p : payloads) {
        ASSERT_EQ(u->Unpack(mask.data(), p.data() + 21), 0);
        EXPECT_GT(u->minutiaCount, 10);
        std::string notes;
        EXPECT_EQ(planedump::relationDifferences(*u, mask.data(), p.data(), &notes), 0) << notes;
        int linked = 0;
        for (int i = 0; i < u->minutiaCount; ++i)
            for (int k = 0; k < kComparSlots; ++k) linked += u->minutiae[i].neighbourCode[k] != 0;
        EXPECT_GT(linked, u->minutiaCount);
    }
}

// Loading gallery slots 0 and 3 leaves slot 1 without a snapshot. Restoring a slot onto side A
// must match, byte for byte, a fresh decode of the same payload on side B, and restoring onto B
// must give the density computed from that fresh decode.
TEST(ComparDecode, RestoredSlotEqualsAFreshDecode) {
    const auto& payloads = compar_test::suitePayloads();
    ASSERT_GE(payloads.size(), 2u);
    auto c = matcher();
    const void* gallery[kComparGallerySlots] = {};
    gallery[0] = payloads[0].data();
    gallery[3] = payloads[1].data();
    ASSERT_EQ(c->LoadFingers(gallery), 0);
    EXPECT_EQ(c->loadedMarker, kComparLoaded);
    EXPECT_EQ(c->slots[1].snapshot, nullptr);
    for (int slot : {0, 3}) {
        const auto* p = static_cast<const std::uint8_t*>(gallery[slot]);
        // A fresh decode on side B, then the slot restored onto side A.
        ComparFingerRecord r;
        ASSERT_EQ(c->DecodeFingerHead(p, &r), 0);
        ASSERT_EQ(c->DecodeMinutiae(p, &r, ComparSideId::B), 0);
        // The decode filled r rather than sideB.record, so r is copied in before ComputeDensity,
        // which works on side B.
        c->sideB.record = r;
        c->ComputeDensity();
        const float density = c->density;
        c->RestoreSlot(slot, ComparSideId::A);
        const ComparSide& a = c->sideA;
        const ComparSide& b = c->sideB;
        const std::size_t n = std::size_t(r.minutiaCount);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(std::memcmp(&a.record, &b.record, sizeof a.record), 0);
        EXPECT_EQ(a.maskWidth, b.maskWidth);
        EXPECT_EQ(a.maskHeight, b.maskHeight);
        EXPECT_EQ(std::memcmp(a.mask, b.mask, std::size_t(a.maskWidth * a.maskHeight)), 0);
        EXPECT_EQ(std::memcmp(a.x, b.x, n * 2), 0);
        EXPECT_EQ(std::memcmp(a.y, b.y, n * 2), 0);
        EXPECT_EQ(std::memcmp(a.angle, b.angle, n * 2), 0);
        EXPECT_EQ(std::memcmp(a.quality, b.quality, n), 0);
        EXPECT_EQ(std::memcmp(a.type, b.type, n), 0);
        EXPECT_EQ(std::memcmp(a.code, b.code, n * kComparSlots), 0);
        EXPECT_EQ(std::memcmp(a.neighbour, b.neighbour, n * kComparSlots), 0);
        EXPECT_EQ(std::memcmp(a.flag, b.flag, n * kComparSlots), 0);
        EXPECT_EQ(std::memcmp(a.distance, b.distance, n * kComparSlots * 2), 0);
        EXPECT_EQ(std::memcmp(a.usedSlots, b.usedSlots, n), 0);
        EXPECT_EQ(std::memcmp(a.nearSingular, b.nearSingular, n), 0);
        EXPECT_EQ(std::memcmp(a.present, b.present, n * 20), 0);
        EXPECT_EQ(std::memcmp(a.filtered, b.filtered, n * 20), 0);
        const ComparSnapshot& snap = *c->slots[slot].snapshot;
        // A snapshot holds the mask cells, 225 bytes per minutia and 4 more; a 40 x 30 mask with
        // 20 minutiae gives 1200 + 4500 + 4 = 5704.
        EXPECT_EQ(snap.size, std::size_t(a.maskWidth * a.maskHeight) + 225 * n + 4);
        c->RestoreSlot(slot, ComparSideId::B);
        EXPECT_EQ(c->density, density);
    }
    // Unload resets the loaded marker to 0 and leaves the slot snapshots null.
    c->Unload();
    EXPECT_EQ(c->loadedMarker, 0);
    EXPECT_EQ(c->slots[0].snapshot, nullptr);
}

TEST(ComparDecode, SideDataFromNeighbourSlots) {
    // Minutia 0 (junction) uses slots 0, 2 and 4; minutia 1 (ridge end) none.
    Synth s;
    s.format = 'P';
    s.minutiae.resize(3);
    s.minutiae[0].type = 0;
    s.minutiae[0].slots = {{5, 0, 1}, {0, 0, 0}, {1, 0, 2}, {0, 0, 0}, {3, 1, 2}};
    s.minutiae[1].type = 1;
    s.minutiae[2].type = 1;
    s.minutiae[2].slots = {{2, 0, 0}};
    for (int i = 0; i < 3; ++i) s.minutiae[i].x = 10 + 20 * i;
    const std::vector<std::uint8_t> p = s.build();
    auto c = matcher();
    ComparFingerRecord& r = c->sideA.record;
    // The head is decoded straight into side A's record, which BuildBitSets and ComputeDensity
    // then read.
    ASSERT_EQ(c->DecodeFingerHead(p.data(), &r), 0);
    ASSERT_EQ(c->DecodeMinutiae(p.data(), &r, ComparSideId::A), 0);
    const ComparSide& a = c->sideA;
    EXPECT_EQ(a.usedSlots[0], 5);
    EXPECT_EQ(a.usedSlots[1], 0);
    // BuildBitSets fills the present and filtered masks for the decoded side; BuildSlotLists lists
    // the slots with a nonzero code, here 0, 2 and 4 for minutia 0 and none for minutia 1.
    c->BuildBitSets(ComparSideId::A);
    c->BuildSlotLists(ComparSideId::A);
    // Ridge-end neighbours add bit 3: 5 -> 13 and 3 -> 11 pass the filter, 1 -> 9 does not.
    EXPECT_EQ(a.present[0][0], 0x15u);
    // present 0x15 has bits 0, 2 and 4 for the three slots in use; filtered 0x11 drops bit 2, the
    // slot whose code became 9.
    EXPECT_EQ(a.filtered[0][0], 0x11u);
    EXPECT_EQ(a.code[0][2], 9);
    // A permuted pair: bit j stands for slot p[j].
    std::uint32_t expected = 0;
    // The permutation row maps bit j to a slot, with a negative entry meaning no slot, so the
    // expected mask is rebuilt from the tables rather than fixed.
    const std::int8_t* perm = c->tables.permutation[2];
    for (int j = 0; j < 5; ++j)
        if (perm[j] >= 0 && a.code[0][perm[j]]) expected |= 1u << j;
    EXPECT_EQ(a.present[0][1], expected);
    EXPECT_EQ(a.present[1][0], 0u);
    EXPECT_EQ(a.slotListLength[0], 3);
    EXPECT_EQ(a.slotList[0][0], 0);
    EXPECT_EQ(a.slotList[0][1], 2);
    EXPECT_EQ(a.slotList[0][2], 4);
    EXPECT_EQ(a.slotListLength[1], 0);
    // Ridge ends use two permuted pairs, the rest stay clear.
    EXPECT_EQ(a.present[2][3], 0u);

    // 'H' templates get cleared sets.
    c->sideA.record.formatLetter = 'H';
    c->BuildBitSets(ComparSideId::A);
    EXPECT_EQ(a.present[0][0], 0u);

    // Density of side B: 2 of 3 minutiae with slots, 5 + 1 slots used.
    c->sideB = c->sideA;
    c->sideB.record.formatLetter = 'P';
    c->ComputeDensity();
    const int rate = 2 * 100 / 6;
    EXPECT_FLOAT_EQ(c->density, static_cast<float>((rate * 5 / 3 + 25) * 0.9 / 110));
    EXPECT_EQ(c->sideB.present[0][0], 0x15u);
}
