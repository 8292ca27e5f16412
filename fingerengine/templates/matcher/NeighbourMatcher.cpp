// The matcher object: defaults, tolerance tables, slots and the three entry
// points the engine exports call.
#include "fingerengine/templates/matcher/NeighbourMatcher.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

namespace dy6t {

// Rows are the difference dd of two pairs' direction differences, and columns the segment rotation
// disagreement sr. Weights fall as either grows; rows 6 and 7 and column 7 are zero.
const std::int16_t kConsistencyWeights[8][8] = {
    {10, 10, 10, 6, 3, 1, 1, 0}, {10, 10, 6, 4, 2, 1, 1, 0}, {6, 6, 4, 3, 2, 1, 1, 0},
    {4, 4, 3, 2, 1, 1, 1, 0},    {3, 2, 2, 1, 1, 1, 1, 0},   {1, 1, 1, 1, 1, 1, 1, 0},
    {0, 0, 0, 0, 0, 0, 0, 0},    {0, 0, 0, 0, 0, 0, 0, 0},
};

// Index 20 is 0 and index 40 is -100. RotateProbe reads a sine from index |20 - k|.
const std::int16_t kCosine100[41] = {100, 100, 99,  97,  95,  92,  89,  85,  81,  76,  71,  65,  59,  52,
                                     45,  38,  31,  23,  16,  8,   0,   -8,  -16, -23, -31, -38, -45, -52,
                                     -59, -65, -71, -76, -81, -85, -89, -92, -95, -97, -99, -100, -100};

// The slot's head is the first 16 bytes of the record head; the centre is read as two 16-bit
// values at bytes 0 and 2.
std::int16_t MatcherSlot::centreX() const { return static_cast<std::int16_t>(le16(head + 0)); }
std::int16_t MatcherSlot::centreY() const { return static_cast<std::int16_t>(le16(head + 2)); }
std::int16_t MatcherSlot::recordDirection() const { return static_cast<std::int16_t>(le16(head + 4)); }

// A nonzero result from AllocateTables frees the object, so the caller gets null rather than a
// half-built matcher.
NeighbourMatcher* NeighbourMatcher::Create() {
    NeighbourMatcher* m = new (std::nothrow) NeighbourMatcher();
    if (m == nullptr) return nullptr;
    m->SetDefaults();
    if (m->AllocateTables() != 0) {
        Destroy(m);
        return nullptr;
    }
    return m;
}

void NeighbourMatcher::Destroy(NeighbourMatcher* matcher) { delete matcher; }

// The slots point at the object's own minutia arrays, which FillSlot copies into. directionRoutine
// is set to signedDirectionCode, so directionBetween takes its direct call.
void NeighbourMatcher::SetDefaults() {
    for (ExpandedMinutia& e : probeExpanded) e = ExpandedMinutia{};
    tablesAllocated = false;
    params = MatcherParameters{};
    probe = MatcherSlot{};
    gallery = MatcherSlot{};
    probe.minutiae = probeMinutiae;
    gallery.minutiae = galleryMinutiae;
    rawScore = 0;
    supportSum = 0;
    pairCount = 0;
    finalPairs = 0;
    galleryRefX = galleryRefY = probeRefX = probeRefY = 0;
    galleryCentreX = galleryCentreY = 0;
    translationX = translationY = 0;
    directionRotation = positionRotation = 0;
    seedCount = 0;
    std::memset(distanceTolerance, 0, sizeof distanceTolerance);
    std::memset(segmentTolerance, 0, sizeof segmentTolerance);
    directionRoutine = signedDirectionCode;
    scoreScale = 100;
    currentCandidateRule = params.candidateRule;
    saveDepth = 0;
}

// This must run after SetDefaults, which resets params and with it the consistency weights copied
// in here. The flag makes later calls do nothing.
int NeighbourMatcher::AllocateTables() {
    if (tablesAllocated) return 0;
    // The work areas live inside the object, so only the layout steps remain.
    ResetGallery();
    BuildToleranceTables();
    std::memcpy(params.consistencyWeights, kConsistencyWeights, sizeof kConsistencyWeights);
    tablesAllocated = true;
    return 0;
}

void NeighbourMatcher::ResetGallery() {
    std::memset(gallery.head, 0, sizeof gallery.head);
    gallery.count = 0;
    PrepareGallery();
    MakeDirectionsRelative();
}

// With d = 100: e = 78; dt = round(K × (8 + 5)) = 17, under the clamp of 21; st = round(K × (16 +
// 5)) = 27, under 40.
void NeighbourMatcher::BuildToleranceTables() {
    const double K = 1.2820512820512822;  // 500 / 390
    const auto round = [](double x) { return std::floor(x + 0.5); };
    for (int d = 0; d < kToleranceTableSize; ++d) {
        const double e = 0.78 * d;
        const double dt = round(K * (round(e * 10 / 100) + params.tableDistanceOffset));
        const double st = round(K * (round(e / 5) + params.tableDistanceOffset));
        distanceTolerance[d] = static_cast<std::uint8_t>(dt < params.tableDistanceClamp ? dt : params.tableDistanceClamp);
        segmentTolerance[d] = static_cast<std::uint8_t>(st < 40 ? st : 40);
    }
    for (int d = -255; d <= 255; ++d)
        thetaTwoAgrees[d + 255] = std::abs(wrapDifference(d)) <= params.thetaTwoTolerance ? 1 : 0;
}

// Pushes beyond the stack depth still count but store nothing, and their pops return 0, so pushes
// and pops stay balanced.
void NeighbourMatcher::pushParameter(std::int16_t value) {
    if (saveDepth < kSaveStackDepth) saveStack[saveDepth] = value;
    ++saveDepth;
}

std::int16_t NeighbourMatcher::popParameter() {
    if (saveDepth <= 0) return 0;
    --saveDepth;
    return saveDepth < kSaveStackDepth ? saveStack[saveDepth] : 0;
}

// A count outside 0..250 is refused before anything is written. Otherwise the head copy, the count
// and count × kDY5CMinutiaSize minutia bytes go into the slot's own array.
bool NeighbourMatcher::FillSlot(const DY5CTemplate& record, MatcherSlot& slot) {
    if (record.count < 0 || record.count > kMaxDY5CMinutiae) return false;
    slot.mark = 32;
    std::memcpy(slot.tag, "KWM1.00x", 8);
    slot.zero = 0;
    std::memcpy(slot.head, &record, sizeof slot.head);
    std::memset(slot.zeros, 0, sizeof slot.zeros);
    slot.count = record.count;
    std::memcpy(static_cast<void*>(slot.minutiae), record.minutiae, std::size_t(kDY5CMinutiaSize) * record.count);
    return true;
}

namespace {

bool countAcceptable(const DY5CTemplate* r) {
    return r != nullptr && r->count >= 0 && r->count <= kMaxDY5CMinutiae;
}

}  // namespace

std::int16_t matchDY5CRecords(const DY5CTemplate* a, const DY5CTemplate* b, std::int32_t* rawScore,
                              NeighbourMatcher* matcher) {
    if (matcher == nullptr) return kMatchNoMemory;
    // Both records are checked before either slot changes: a gallery slot
    // refilled without its preparation would be read against the index of
    // the previous gallery.
    if (!countAcceptable(a) || !countAcceptable(b)) return kMatchBadCount;
    // The slots copy the records' 20 + 52 n bytes and nothing more, so a
    // caller may hand over a record stored at its own length; a comparison
    // allocates nothing.
    NeighbourMatcher::FillSlot(*a, matcher->gallery);
    // The gallery is prepared again for every pair of records, then MakeDirectionsRelative runs
    // after the match, as ResetGallery runs it after preparing.
    NeighbourMatcher::FillSlot(*b, matcher->probe);
    matcher->PrepareGallery();
    matcher->Match();
    matcher->MakeDirectionsRelative();
    if (rawScore != nullptr) *rawScore = matcher->rawScore;
    return kMatchOk;
}

// Unlike matchDY5CRecords, this does not call MakeDirectionsRelative, so the gallery stays as
// PrepareGallery left it for later matchProbeRecord calls.
std::int16_t loadGalleryRecord(const DY5CTemplate* a, NeighbourMatcher* matcher) {
    if (matcher == nullptr) return kMatchNoMemory;
    if (!countAcceptable(a)) return kMatchBadCount;
    NeighbourMatcher::FillSlot(*a, matcher->gallery);
    matcher->PrepareGallery();
    return kMatchOk;
}

std::int16_t matchProbeRecord(const DY5CTemplate* b, std::int32_t* rawScore, NeighbourMatcher* matcher) {
    if (matcher == nullptr) return kMatchNoMemory;
    if (!countAcceptable(b)) {
        if (rawScore != nullptr) *rawScore = 0;
        return kMatchBadCount;
    }
    // The gallery is not prepared again here, so the cached gallery segment lengths and directions
    // carry over from earlier probes.
    NeighbourMatcher::FillSlot(*b, matcher->probe);
    matcher->Match();
    if (rawScore != nullptr) *rawScore = matcher->rawScore;
    return kMatchOk;
}

}  // namespace dy6t
