#pragma once
// The neighbour matcher: compares two internal minutiae records by the local
// structure around each minutia (its eight sector neighbours) and by the
// global consistency of the minutia pairs that this structure suggests, and
// yields one integer, the raw score.
//
// The object holds two slots: the gallery (prepared once, reusable for any
// number of probes) and the probe. A match runs a coarse pass under a
// translation guessed from the two records' centres, aligns the probe by the
// pairs it found, and runs a fine pass with narrower windows.
//
// Everything a match computes (pairs, levels, supports, references,
// rotations, score) stays in the object until the next match, so the state
// is kept as plain public members.
#include <cstdint>

#include "fingerengine/templates/DY5CTemplate.h"

namespace dy6t {

// Result codes of the entry points.
constexpr std::int16_t kMatchOk = 0;
constexpr std::int16_t kMatchNoMemory = 2;
constexpr std::int16_t kMatchBadCount = 14;

constexpr int kMaxPairs = 300;
constexpr int kToleranceTableSize = 1101;  // distances 0..1100
constexpr int kDirectionCodes = 162;       // bucket codes -80..81
constexpr int kSaveStackDepth = 16;
constexpr std::uint8_t kNoLink = 255;

// One neighbour of a minutia as the matcher compares it (5 bytes).
struct NeighbourEntry {
    std::uint8_t Index = 0;       // the neighbour's 0-based minutia index
    std::uint8_t Distance = 0;    // pixels
    std::int8_t Theta2 = 0;       // neighbour direction - own direction, 0..79
    std::int8_t Theta1 = 0;       // bearing position inside the sector, 0..9
    std::uint8_t RidgeCount = 0;  // 0 = empty entry
};

// A probe neighbour in the form the comparisons read: Theta1 widened,
// 255 - Theta2 (the index base of the Theta2 table), and the distance and
// ridge-count tests as intervals of gallery values, low + 0..span (the
// distance interval empty for an empty entry, the ridge-count one open for a
// count of 15).
struct NeighbourKey {
    std::int32_t theta1 = 0, theta2Base = 255;
    std::int32_t distanceLow = 1000;
    std::uint32_t distanceSpan = 0;
    std::int32_t ridgeCountLow = 1000;
    std::uint32_t ridgeCountSpan = 0;
};

struct ExpandedMinutia {
    DY5CMinutia minutia;
    NeighbourEntry neighbours[8];
    NeighbourKey keys[8];
};

// One comparison of a gallery neighbour (row: its sector) with the probe
// neighbour of sector `column`: the bearing delta is Theta1 (gallery) -
// Theta1 (probe) + offset and must lie in a range lo..hi, tested as
// delta - lo = deltaBase - Theta1 (probe) in 0..deltaSpan.
struct NeighbourTest {
    std::uint8_t row = 0, column = 0;
    std::int16_t offset = 0;
    std::int32_t deltaBase = 0;
    std::uint32_t deltaSpan = 0;
    // The gallery neighbour's fields, widened; a ridge count of 15 agrees
    // with any.
    std::int32_t theta2 = 0, distance = 0, ridgeCount = 0, anyRidgeCount = 0;
};

// A gallery minutia as prepared: its relative-direction byte holds the
// absolute direction (-39..40).
struct GalleryNode {
    DY5CMinutia minutia;
    std::uint8_t index = 0;    // 1-based gallery index
    std::int16_t next = -1;    // next node (0-based) of the same direction bucket, -1 = end
    std::uint8_t masks[8] = {};
    NeighbourEntry neighbours[8];
    // The comparisons the masks call for, by row: the same sector, then the
    // sector before or after when the neighbour lies near that edge.
    std::uint8_t testCount = 0;
    NeighbourTest tests[16];
};

struct NeighbourLink {
    std::uint8_t gallery = kNoLink;  // 0-based minutia indices
    std::uint8_t probe = kNoLink;
    std::uint8_t ridgeDifference = kNoLink;
};

struct PairEntry {
    std::uint8_t galleryIndex = 0;  // 1-based
    std::uint8_t probeIndex = 0;    // 1-based
    std::int8_t directionDifference = 0;  // gallery - probe direction, -39..40 (81: none)
    std::int16_t galleryX = 0, galleryY = 0;
    std::int16_t probeX = 0, probeY = 0;  // as they stood in the probe slot when the pair was made
    std::int8_t galleryDirection = 0;
    std::int8_t probeDirection = 0;  // with the rotation correction of the pass
    std::uint8_t level = 0;          // 100 + place for seeds, else seeds agreed with
    std::uint8_t weight = 0;         // the candidate weight, kept
    std::uint8_t matched = 0;        // matched-neighbour count
    std::uint16_t support = 0;       // the weight, replaced by the support
    NeighbourLink links[8];
};

// The head copy is the first 16 bytes of the record's head: centre, record
// direction, reserved bytes, record flag and the delta bytes.
struct MatcherSlot {
    std::uint8_t mark = 32;
    char tag[8] = {'K', 'W', 'M', '1', '.', '0', '0', 'x'};
    std::uint8_t zero = 0;
    std::uint8_t head[16] = {};
    std::uint8_t zeros[4] = {};
    std::int16_t count = 0;  // 0..250
    DY5CMinutia* minutiae = nullptr;

    std::int16_t centreX() const;
    std::int16_t centreY() const;
    std::int16_t recordDirection() const;
    std::uint8_t recordFlag() const { return head[9]; }
};

// The values the matching steps read. The block is fixed: nothing in the
// system changes it, and every match starts from these defaults.
struct MatcherParameters {
    std::uint8_t matcherMode = 8;
    // Candidate search (coarse values; the fine pass swaps in its own).
    std::int16_t directionWindow = 8;
    std::int16_t positionWindow = 192;
    std::int16_t positionWindowY = 0;    // derived at preparation
    std::int16_t positionWindowSum = 0;  // derived: (141 positionWindow + 50) / 100
    std::int16_t minNeighbourMatches = 3;
    std::int16_t sameTypeBonus = 2;
    std::int16_t minPairWeight = 3;
    std::int16_t ridgeCountTolerance = 1;
    std::uint8_t candidateRule = 2;
    std::int16_t fineDirectionWindow = 4;
    std::int16_t finePositionWindow = 46;
    std::int16_t finePositionWindowSum = 0;  // derived
    std::int16_t fineMinNeighbourMatches = 1;
    std::uint8_t fineCandidateRule = 3;
    std::uint16_t matcherFlags = 0x6F88;  // bit 1: keep the gallery centre at preparation
    // Neighbour comparison.
    std::int16_t thetaTwoTolerance = 6;
    std::int16_t thetaOneTolerance = 4;
    // Consistency and seeding.
    std::int16_t supportDirTolerance = 7;
    std::int16_t segmentAngleTolerance = 7;
    std::int16_t segmentRotationTolerance = 5;
    std::int16_t seedDirTolerance = 7;
    std::int16_t seedRotationTolerance = 5;
    std::int16_t supportCountParam = -10;
    std::int16_t minSeedSupportCoarse = 3;
    std::int16_t minSeedSupportFine = 4;
    std::int16_t maxSeeds = 8;
    std::int16_t tableDistanceOffset = 5;
    std::int16_t tableDistanceClamp = 21;
    std::int16_t consistencyWeights[8][8] = {};  // copied in when the tables are built
};

// Weight of a supporter by the difference of two pairs' direction
// differences (row) and the rotation disagreement of their segment (column).
extern const std::int16_t kConsistencyWeights[8][8];
// round(100 cos(4.5 k degrees)), k = 0..40.
extern const std::int16_t kCosine100[41];

// Score of one candidate pair from the ridge-count differences, the spread
// of the neighbours' bearing deltas and the number of matched neighbours.
std::uint16_t neighbourScore(std::uint16_t ridgeSum, float angleError, std::uint16_t matched);

class NeighbourMatcher {
public:
    // Null when memory is short.
    static NeighbourMatcher* Create();
    static void Destroy(NeighbourMatcher* matcher);

    void SetDefaults();
    int AllocateTables();
    void ResetGallery();
    void BuildToleranceTables();
    static bool FillSlot(const DY5CTemplate& record, MatcherSlot& slot);

    // Gallery preparation and candidate pairs.
    void MakeDirectionsAbsolute();
    void MakeDirectionsRelative();
    void PrepareGallery();
    void ExpandProbe(bool withNeighbours);
    void PairCandidates();
    void AddNeighbourPairs();

    // Consistency, alignment and score.
    void Match();
    void RunPasses();
    bool CoarsePass();
    void ConsolidatePairs(int pass);
    void AlignProbe();
    void PairCentres();
    void RotateProbe(int x, int y, int rotation);
    void SelectFinalPairs();
    void EnforceOneToOne();
    void ConfirmByNeighbours();
    void SumSupport();
    void FinalScore();

    // Tolerances by distance; distances beyond the tables take their last
    // value, negative ones the first.
    int distanceToleranceAt(int d) const {
        return distanceTolerance[d < 0 ? 0 : (d >= kToleranceTableSize ? kToleranceTableSize - 1 : d)];
    }
    int segmentToleranceAt(int d) const {
        return segmentTolerance[d < 0 ? 0 : (d >= kToleranceTableSize ? kToleranceTableSize - 1 : d)];
    }
    // The length test of a segment seen in the gallery (dG) and the probe (dP).
    bool lengthsAgree(int dG, int dP) const {
        const int diff = dG > dP ? dG - dP : dP - dG;
        return diff <= segmentToleranceAt(dG > dP ? dG : dP);
    }

    // The comparison of a gallery neighbour (sector `row`) with the probe
    // neighbour of the same sector or of the one before or after, in the
    // forms the candidate search reads; and the comparison itself.
    static constexpr int kSameSector = 0, kSectorBefore = 1, kSectorAfter = 2;
    NeighbourTest neighbourTestOf(const NeighbourEntry& GN, int row, int kind) const;
    NeighbourKey neighbourKeyOf(const NeighbourEntry& PN) const;
    // Formed without branches: the outcomes are too irregular to predict.
    int neighboursAgree(const NeighbourTest& T, const NeighbourKey& K) const {
        return thetaTwoAgrees[T.theta2 + K.theta2Base] &
               (static_cast<std::uint32_t>(T.deltaBase - K.theta1) <= T.deltaSpan) &
               (static_cast<std::uint32_t>(T.distance - K.distanceLow) <= K.distanceSpan) &
               (T.anyRidgeCount | (static_cast<std::uint32_t>(T.ridgeCount - K.ridgeCountLow) <= K.ridgeCountSpan));
    }

    // Accepted pairs after a match: level at least the seed count (none
    // while the seed count is 0).
    bool accepted(const PairEntry& p) const { return seedCount != 0 && p.level >= seedCount; }

    // Neighbour entry k of a minutia of a record of `count` minutiae: empty
    // when the slot's ridge-count byte is 0 or its index names no minutia of
    // the record.
    static NeighbourEntry entryOf(const DY5CMinutia& m, int k, int count);
    // Absolute direction of a probe minutia, with the pass's rotation, -39..40.
    int probeDirectionOf(const DY5CMinutia& m) const;

    // --- the object's state ---
    ExpandedMinutia probeExpanded[kMaxDY5CMinutiae];
    bool tablesAllocated = false;
    MatcherParameters params;

    MatcherSlot probe;
    std::int32_t rawScore = 0;
    std::uint32_t supportSum = 0;  // S
    std::int16_t pairCount = 0;
    std::int16_t finalPairs = 0;   // k

    std::int16_t galleryRefX = 0, galleryRefY = 0;
    std::int16_t probeRefX = 0, probeRefY = 0;
    std::int16_t galleryCentreX = 0, galleryCentreY = 0;

    std::int16_t translationX = 0, translationY = 0;
    std::int16_t directionRotation = 0;
    std::int16_t positionRotation = 0;
    std::int16_t seedCount = 0;  // L

    // Direction index of the gallery: list heads by code -80..81 (index
    // code + 80), and for every code the next code with a non-empty list.
    std::int16_t bucketHeads[kDirectionCodes];
    std::int16_t nextBucket[kDirectionCodes];
    GalleryNode galleryNodes[kMaxDY5CMinutiae];

    PairEntry pairs[kMaxPairs];
    std::int16_t pairRotation[kMaxPairs];  // rotation vote of each pair, consistency step

    std::uint8_t distanceTolerance[kToleranceTableSize];
    std::uint8_t segmentTolerance[kToleranceTableSize];
    // Whether two neighbour direction bytes agree, by their difference + 255.
    std::uint8_t thetaTwoAgrees[511];

    std::int16_t (*directionRoutine)(std::uint32_t, std::uint32_t) = nullptr;
    std::int16_t scoreScale = 100;
    std::int16_t currentCandidateRule = 2;

    MatcherSlot gallery;

    std::int16_t saveStack[kSaveStackDepth];
    std::int32_t saveDepth = 0;

    // Segments between the pairs of one consolidation, flat with the pair
    // count as stride: whether their lengths agree (formed for every pair of
    // pairs at once) and their two direction codes (formed when first read;
    // kSegmentUnknown until then).
    std::uint8_t segmentAgree[kMaxPairs * kMaxPairs];
    std::int16_t segmentDirectionG[kMaxPairs * kMaxPairs];
    std::int16_t segmentDirectionP[kMaxPairs * kMaxPairs];
    // Lengths and direction codes between gallery minutiae (0-based, the
    // gallery count as stride), formed when first read and kept until the
    // gallery is prepared again: every probe against a prepared gallery reads
    // the same gallery segments.
    std::int32_t galleryLength[kMaxDY5CMinutiae * kMaxDY5CMinutiae];
    std::int16_t galleryDirection[kMaxDY5CMinutiae * kMaxDY5CMinutiae];
    static constexpr std::int16_t kSegmentUnknown = -32768;

    DY5CMinutia galleryMinutiae[kMaxDY5CMinutiae];
    DY5CMinutia probeMinutiae[kMaxDY5CMinutiae];

private:
    NeighbourMatcher() = default;

    // The cached segment measures above: of two gallery minutiae (0-based),
    // and of two pairs of a consolidation of n pairs.
    int galleryLengthOf(int a, int b);
    int galleryDirectionOf(int a, int b);
    void measureSegmentLengths(int n);
    bool segmentLengthsAgree(int i, int j, int n) const { return segmentAgree[i * n + j] != 0; }
    void segmentDirectionsOf(int i, int j, int n, int& aG, int& aP);
    void pushParameter(std::int16_t value);
    std::int16_t popParameter();
};

// Entry points. Record a goes to the gallery slot and b to the probe slot.
// 0; 2 when there is no matcher; 14 when a record is missing or its minutia
// count lies outside 0..250. On 2 or 14 no slot has changed. Only the 20 + 52 n
// bytes of a record are read, straight into the slots (nothing is allocated).
std::int16_t matchDY5CRecords(const DY5CTemplate* a, const DY5CTemplate* b, std::int32_t* rawScore,
                              NeighbourMatcher* matcher);
// Prepares record a as the gallery for any number of later probes.
std::int16_t loadGalleryRecord(const DY5CTemplate* a, NeighbourMatcher* matcher);
// Matches record b against the prepared gallery; the score is 0 when the
// probe is refused.
std::int16_t matchProbeRecord(const DY5CTemplate* b, std::int32_t* rawScore, NeighbourMatcher* matcher);

}  // namespace dy6t
