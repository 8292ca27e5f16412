// The CCompar object: gallery slots and their snapshots, loading, and the
// per-finger match driver with its two role assignments.
#include "fingerengine/templates/ccompar/CCompar.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dy6t {

namespace {

// Walks a snapshot's arrays in data order, copying each to or from a side.
template <typename Copy>
void eachSnapshotArray(ComparSide& s, int n, Copy copy) {
    // The order of these calls is the snapshot's data layout. LoadFingers writes through it,
    // RestoreSlot reads through it and MoveProbe copies through it, so adding or reordering an
    // array changes all three together. Only the first n minutiae of each array are touched.
    const std::size_t un = static_cast<std::size_t>(n);
    const std::size_t slots = un * kComparSlots;
    copy(s.x, un * sizeof s.x[0]);
    copy(s.y, un * sizeof s.y[0]);
    copy(s.angle, un * sizeof s.angle[0]);
    copy(s.quality, un);
    copy(s.type, un);
    copy(&s.code[0][0], slots);
    copy(&s.neighbour[0][0], slots);
    copy(&s.flag[0][0], slots);
    copy(&s.distance[0][0], slots * sizeof s.distance[0][0]);
    copy(s.usedSlots, un);
    copy(s.nearSingular, un);
    copy(&s.present[0][0], un * kComparBitSetPairs * sizeof s.present[0][0]);
    copy(&s.filtered[0][0], un * kComparBitSetPairs * sizeof s.filtered[0][0]);
}

// One byte per mask cell, 225 bytes per minutia (which must equal what eachSnapshotArray copies
// for one minutia), then the density float. E.g. a 20 by 24 mask with 30 minutiae gives 480 + 6750
// + 4 = 7234 bytes.
std::size_t snapshotBytes(int cells, int n) { return std::size_t(cells) + 225 * std::size_t(n) + sizeof(float); }

// Reads the quality at byte 31 and the minutia count, little-endian, at bytes 11 and 12 straight
// from the payload, without decoding; MatchFinger uses them only to choose sides.
int headQuality(const std::uint8_t* payload) { return payload[21 + 10]; }
int headMinutiaCount(const std::uint8_t* payload) { return payload[11] | payload[12] << 8; }

}  // namespace

// Every slot record and work area starts zeroed with no snapshot held, so Unload and the
// destructor can run on an object that never loaded.
CCompar::CCompar() {
    for (ComparSlot& s : slots) {
        std::memset(static_cast<void*>(&s.record), 0, sizeof s.record);
        s.snapshot = nullptr;
    }
    std::memset(static_cast<void*>(integral), 0, sizeof integral);
    std::memset(static_cast<void*>(&sideA), 0, sizeof sideA);
    std::memset(static_cast<void*>(&sideB), 0, sizeof sideB);
    std::memset(static_cast<void*>(hypotheses), 0, sizeof hypotheses);
    std::memset(static_cast<void*>(&pairs), 0, sizeof pairs);
    std::memset(static_cast<void*>(&unpacker), 0, sizeof unpacker);
}

CCompar::~CCompar() { Unload(); }

// Frees each snapshot's data and then the snapshot, both from malloc. It zeroes the records and
// clears the marker so MatchFinger refuses every slot until the next full load.
void CCompar::Unload() {
    for (int i = kComparGallerySlots - 1; i >= 0; --i) {
        ComparSlot& s = slots[i];
        if (s.snapshot) {
            std::free(s.snapshot->data);
            std::free(s.snapshot);
            s.snapshot = nullptr;
        }
        std::memset(static_cast<void*>(&s.record), 0, sizeof s.record);
    }
    loadedMarker = 0;
}

int CCompar::LoadFingers(const void* const payloads[kComparGallerySlots]) {
    // Any earlier gallery is released first; the load either succeeds for all slots or leaves
    // nothing loaded.
    Unload();
    for (int i = 0; i < kComparGallerySlots; ++i) {
        ComparSlot& slot = slots[i];
        const auto* p = static_cast<const std::uint8_t*>(payloads[i]);
        // A NULL payload leaves an empty slot with no snapshot, which MatchFinger rejects.
        if (!p) {
            std::memset(static_cast<void*>(&slot.record), 0, sizeof slot.record);
            continue;
        }
        int rc = DecodeFingerHead(p, &slot.record);
        // Each finger is decoded onto side B, the side ComputeDensity works on, so the snapshot
        // captures B's arrays and the density member.
        if (rc == 0) rc = DecodeMinutiae(p, &slot.record, ComparSideId::B);
        // Only a negative status fails. It also frees the fingers already stored.
        if (rc < 0) {
            Unload();
            return rc;
        }
        sideB.record = slot.record;
        ComputeDensity();
        const int n = sideB.record.minutiaCount;
        const int cells = sideB.maskWidth * sideB.maskHeight;
        auto* snap = static_cast<ComparSnapshot*>(std::malloc(sizeof(ComparSnapshot)));
        std::uint8_t* data = snap ? static_cast<std::uint8_t*>(std::malloc(snapshotBytes(cells, n))) : nullptr;
        if (!data) {
            std::free(snap);
            Unload();
            return kComparNoMemory;
        }
        snap->maskWidth = sideB.maskWidth;
        snap->maskHeight = sideB.maskHeight;
        snap->minutiaCount = n;
        snap->size = snapshotBytes(cells, n);
        snap->data = data;
        std::uint8_t* at = data;
        std::memcpy(at, sideB.mask, std::size_t(cells));
        at += cells;
        eachSnapshotArray(sideB, n, [&at](const void* from, std::size_t bytes) {
            std::memcpy(at, from, bytes);
            at += bytes;
        });
        // Density goes after the arrays, where RestoreSlot reads it back.
        std::memcpy(at, &density, sizeof density);
        slot.snapshot = snap;
    }
    // Set only after every slot has succeeded.
    loadedMarker = kComparLoaded;
    return 0;
}

// The slot must hold a snapshot; MatchFinger checks this before each call.
void CCompar::RestoreSlot(int slot, ComparSideId to) {
    ComparSide& s = side(to);
    const ComparSlot& g = slots[slot];
    const ComparSnapshot* snap = g.snapshot;
    s.record = g.record;
    s.maskWidth = snap->maskWidth;
    s.maskHeight = snap->maskHeight;
    const std::uint8_t* at = snap->data;
    const int cells = snap->maskWidth * snap->maskHeight;
    std::memcpy(s.mask, at, std::size_t(cells));
    at += cells;
    eachSnapshotArray(s, snap->minutiaCount, [&at](void* into, std::size_t bytes) {
        std::memcpy(into, at, bytes);
        at += bytes;
    });
    // Density is restored only onto side B. When the gallery goes to A, B holds the probe, whose
    // density ComputeDensity has just produced.
    if (to == ComparSideId::B) std::memcpy(&density, at, sizeof density);
}

void CCompar::MoveProbe(ComparSideId from, ComparSideId to) {
    ComparSide& f = side(from);
    ComparSide& t = side(to);
    const int n = f.record.minutiaCount;
    t.record = f.record;
    t.maskWidth = f.maskWidth;
    t.maskHeight = f.maskHeight;
    std::memcpy(t.mask, f.mask, std::size_t(f.maskWidth) * std::size_t(f.maskHeight));
    // Both sides share one layout: copy array by array for the probe's count.
    const std::uint8_t* base = reinterpret_cast<const std::uint8_t*>(&f);
    std::uint8_t* into = reinterpret_cast<std::uint8_t*>(&t);
    eachSnapshotArray(f, n, [&](const void* from, std::size_t bytes) {
        // Each array's offset in the source side is reused on the target side, so this relies on
        // both sides being ComparSide objects.
        const std::ptrdiff_t offset = static_cast<const std::uint8_t*>(from) - base;
        std::memcpy(into + offset, from, bytes);
    });
}

int CCompar::DecodeProbe(const std::uint8_t* payload, ComparSideId to) {
    ComparSide& s = side(to);
    int rc = DecodeFingerHead(payload, &s.record);
    if (rc == 0) rc = DecodeMinutiae(payload, &s.record, to);
    return rc;
}

// Sets up one hypothesis that maps side B's centroid onto side A's with no rotation and unit
// scale. It clears score and pairs so nothing from an earlier pass carries over.
void CCompar::SetUpFirstHypothesis(int displacement, int angle) {
    AlignmentHypothesis& h = hypotheses[0];
    h.sourceX = sideB.record.centroidX;
    h.sourceY = sideB.record.centroidY;
    h.destinationX = sideA.record.centroidX;
    h.destinationY = sideA.record.centroidY;
    h.rotation = 0;
    h.scale = 1.0f;
    h.displacementWindow = displacement;
    h.angleWindow = angle;
    hypothesisCount = 1;
    currentHypothesis = 0;
    referenceScale = 1.0f;
    neighbourAngleTolerance = 35;
    extensionAngleTolerance = 38;
    score = 0;
    pairs.count = 0;
    pairs.baseCount = 0;
}

int CCompar::RunPass() {
    // A hook replaces both the match pass and refinement, and its effect is read only through
    // score.
    if (passHook) {
        passHook(*this, passHookContext);
        return score;
    }
    const int rc = MatchPass();
    if (rc < 0) return rc;
    Refine();
    return score;
}

void CCompar::StoreResult(ComparMatchResult* out) const {
    out->score = score;
    // Pairs are capped at the result's room, and a negative count reports none. Each pair is
    // stored gallery first, then probe, whichever side the probe was on.
    const int n = std::min(pairs.count, kComparResultPairs);
    out->pairCount = std::max(n, 0);
    for (int i = 0; i < out->pairCount; ++i) {
        const ComparPair& p = pairs.pair[i];
        const int gallery = probeOnB ? p.a : p.b;
        const int probe = probeOnB ? p.b : p.a;
        out->pairs[i][0] = static_cast<std::uint8_t>(gallery);
        out->pairs[i][1] = static_cast<std::uint8_t>(probe);
    }
}

int CCompar::MatchFinger(int /*finger*/, const void* probePayload, int displacement, int angle, int threshold,
                         int slot, ComparMatchResult* out) {
    // Clearing first means every early return leaves an empty result.
    out->score = 0;
    out->pairCount = 0;
    if (loadedMarker != kComparLoaded) return kComparNotLoaded;
    if (slot < 0 || slot >= kComparGallerySlots || !slots[slot].snapshot) return kComparNotLoaded;
    matchSearchMode = searchMode;
    // Search windows are never smaller than 30.
    displacement = std::max(displacement, 30);
    angle = std::max(angle, 30);
    const auto* probe = static_cast<const std::uint8_t*>(probePayload);
    const ComparFingerRecord& g = slots[slot].record;

    // The finger with the smaller quality plus minutia count goes on side B. E.g. a probe of
    // quality 40 with 25 minutiae (65) against a gallery finger of 60 and 30 (90) puts the probe
    // on B.
    probeOnB = headQuality(probe) + headMinutiaCount(probe) < g.quality + g.minutiaCount;
    int rc;
    if (probeOnB) {
        rc = DecodeProbe(probe, ComparSideId::B);
        if (rc < 0) return rc;
        ComputeDensity();
        RestoreSlot(slot, ComparSideId::A);
    } else {
        rc = DecodeProbe(probe, ComparSideId::A);
        if (rc < 0) return rc;
        // A probe on A gets its bit sets built here; a gallery on B gets them from its snapshot.
        BuildBitSets(ComparSideId::A);
        RestoreSlot(slot, ComparSideId::B);
    }
    BuildSlotLists(ComparSideId::A);
    SetUpFirstHypothesis(displacement, angle);
    rc = RunPass();
    if (rc < 0) return rc;
    int best = score;
    if (best > 0) StoreResult(out);

    // A second pass with the sides swapped runs when a threshold is given and not reached, or,
    // with no threshold, when the score is in 1..179. E.g. with threshold 0, a first score of 150
    // runs it and 200 does not.
    const bool second = threshold > 0 ? best < threshold : (best > 0 && best < 180);
    if (!second) return best;

    const ComparSideId from = probeOnB ? ComparSideId::B : ComparSideId::A;
    const ComparSideId to = probeOnB ? ComparSideId::A : ComparSideId::B;
    // The probe moves to the other side and the gallery is restored where the probe was. probeOnB
    // flips so StoreResult keeps gallery and probe in order.
    MoveProbe(from, to);
    RestoreSlot(slot, from);
    probeOnB = !probeOnB;
    BuildSlotLists(ComparSideId::A);
    SetUpFirstHypothesis(displacement, angle);
    rc = RunPass();
    if (rc < 0) return rc;
    // The result is replaced only by a strictly higher second score.
    if (score > best) {
        best = score;
        StoreResult(out);
    }
    return best;
}

}  // namespace dy6t
