#pragma once
// The CCompar matcher: compares native payloads directly. Gallery fingers are
// decoded once into compact snapshots; a comparison decodes the probe into
// one working side, restores the gallery finger into the other, and runs a
// match pass and a refinement with up to two role assignments.
//
// All working memory lives inside the object (about a megabyte: create it on
// the heap); a comparison allocates nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fingerengine/templates/ccompar/ComparMatchWork.h"
#include "fingerengine/templates/ccompar/ComparTables.h"
#include "fingerengine/templates/ccompar/ComparTemplateUnpacker.h"
#include "fingerengine/templates/ccompar/ComparIntegral.h"

namespace dy6t {

constexpr int kComparMaxMinutiae = 256;
constexpr int kComparGallerySlots = 10;
constexpr int kComparIntegralCapacity = 99;
constexpr int kComparHypotheses = 20;
constexpr int kComparPairCapacity = 254;
constexpr int kComparResultPairs = 100;
constexpr int kComparBitSetPairs = 5;
constexpr int kComparLoaded = 10;
constexpr int kComparMaxSingular = 10;

// Codes of the matcher besides the unpacker's.
constexpr int kComparNotLoaded = -17;
constexpr int kComparNoMemory = -19;
constexpr int kComparBadFormat = -20;
constexpr int kComparTooManySingular = -22;

struct ComparSingularPoint {
    std::int32_t x;
    std::int32_t y;
    std::int32_t angle;  // degrees
    std::int32_t zero3;
    std::int32_t zero4;
    std::int32_t quality;
    std::int32_t period;
    std::int32_t zero7;
};

// Head-level description of one finger.
struct ComparFingerRecord {
    std::int32_t tag;
    std::int32_t width;
    std::int32_t height;
    std::int32_t formatLetter;  // 'H', 'I' or 'P'
    std::int32_t quality;
    std::int32_t ridgePeriod;   // 40..136
    std::int32_t patternFlags;
    std::int32_t refX;
    std::int32_t refY;
    std::int32_t refAngle;
    std::int32_t headByte15;
    std::int32_t headByte16;
    std::int32_t whorlCount;
    std::int32_t coreCount;
    std::int32_t deltaCount;
    std::int32_t minutiaCount;
    std::int32_t whorlX;
    std::int32_t whorlY;
    std::int32_t whorlPeriod;
    std::int32_t whorlQuality;
    ComparSingularPoint cores[3];
    ComparSingularPoint deltas[3];  // by x ascending
    std::int32_t headByte5;
    std::int32_t centroidX;
    std::int32_t centroidY;
};

// One working side: a finger's record, foreground mask and per-minutia
// arrays as decoded, and the data derived from them.
struct ComparSide {
    ComparFingerRecord record;
    int maskWidth;   // the decoded grid; its width is every mask row's stride
    int maskHeight;
    std::uint8_t mask[kComparMaskCells];
    std::int16_t x[kComparMaxMinutiae];
    std::int16_t y[kComparMaxMinutiae];
    std::int16_t angle[kComparMaxMinutiae];  // degrees
    std::uint8_t quality[kComparMaxMinutiae];
    std::uint8_t type[kComparMaxMinutiae];
    std::uint8_t code[kComparMaxMinutiae][kComparSlots];
    std::uint8_t neighbour[kComparMaxMinutiae][kComparSlots];
    std::uint8_t flag[kComparMaxMinutiae][kComparSlots];
    std::uint16_t distance[kComparMaxMinutiae][kComparSlots];
    std::uint8_t usedSlots[kComparMaxMinutiae];
    std::uint8_t nearSingular[kComparMaxMinutiae];
    std::uint32_t present[kComparMaxMinutiae][kComparBitSetPairs];
    std::uint32_t filtered[kComparMaxMinutiae][kComparBitSetPairs];
    std::uint8_t slotList[kComparMaxMinutiae][kComparSlots];
    std::uint8_t slotListLength[kComparMaxMinutiae];
};

// A loaded gallery finger: its grid and count, then the mask and the side's
// arrays packed in data order (mask, x, y, angle, quality, type, codes,
// neighbours, flags, distances, used slots, near-singular flags, present
// and filtered bit sets), then the density value.
struct ComparSnapshot {
    int maskWidth;
    int maskHeight;
    int minutiaCount;
    std::size_t size;  // bytes of data
    std::uint8_t* data;
};

struct ComparSlot {
    ComparFingerRecord record;
    ComparSnapshot* snapshot;  // null when empty
};

struct AlignmentHypothesis {
    int sourceX;
    int sourceY;
    int destinationX;
    int destinationY;
    int rotation;  // degrees
    float scale;
    int displacementWindow;  // pixels
    int angleWindow;         // degrees
};

struct ComparPair {
    std::int16_t b;  // side-B index
    std::int16_t a;  // side-A index
    std::int16_t x;  // re-moved side-B position and angle
    std::int16_t y;
    std::int16_t angle;
};

struct ComparPairTable {
    int count;
    int baseCount;
    ComparPair pair[kComparPairCapacity];
};

struct ComparMatchResult {
    int score;
    int zero1;
    int zero2;
    int pairCount;  // at most 100
    std::uint8_t pairs[kComparResultPairs][2];  // (gallery index, probe index)
};

enum class ComparSideId : int { A = 0, B = 1 };

class CCompar {
public:
    CCompar();
    virtual ~CCompar();
    CCompar(const CCompar&) = delete;
    CCompar& operator=(const CCompar&) = delete;

    void Unload();
    // Ten payload pointers by finger position - 1 (null: empty slot).
    int LoadFingers(const void* const payloads[kComparGallerySlots]);
    int MatchFinger(int finger, const void* probePayload, int displacement, int angle, int threshold, int slot,
                    ComparMatchResult* out);

    // Decoding of a payload (finger head, then engine template).
    int DecodeFingerHead(const std::uint8_t* payload, ComparFingerRecord* out);
    int DecodeMinutiae(const std::uint8_t* payload, ComparFingerRecord* record, ComparSideId side);

    // Derived side data.
    void BuildBitSets(ComparSideId side);
    void BuildSlotLists(ComparSideId side);
    void ComputeDensity();
    // Slot `slot`'s record and snapshot into a side (into B also its density).
    void RestoreSlot(int slot, ComparSideId side);

    // The comparison seams: one pass with the current hypothesis, then the
    // refinement; each leaves the best score in `score`.
    int MatchPass();
    void Refine();
    void ApplyHypothesis(int k);
    void CompareNeighbourhoods(int permutation, int variant);
    int CompareVariants(int b, int a);
    void SeedCompare(int permutation, int variant);
    void MergeVariant(int variant);
    void ResetGrowth();
    void AddPair(int b, int a, int pairScore);
    void RefreshEstimate(int voteRadius, bool zeroScale);
    int PairFits(int b, int a);
    int SignatureOf(int b, int a) const;
    int RelativeAngle(int b, int nb, int a, int na) const;
    void ExpandFromPair(int b, int a);
    bool NextExpansion(int* expanded, int* pb, int* pa);
    void KeepFreeCandidates();
    int FastPass();
    void GrowFast(const ComparCandidate& seed, int secondaryBegin, int secondaryEnd);
    int FindCandidates();
    int CheckCoverage(int window);
    int ScoreCandidates();
    int GrowAndScore();
    void GrowThorough(int seedIndex, int secondaryEnd);
    int ScoreMatch(int fromFastPass);
    float EstimateFromPairs(int reestimate, int moveAll);
    void Remove(int b);
    int OutsideMaskA(int x, int y) const;
    float MissedInOverlap() const;
    void ClassifyNeighbours(int permutation, int variant);
    float LayoutAgreement(int* agreeing, int* differenceSum);

    // Integral list (head records only).
    int AddIntegral(const void* payload, int tag);
    int MatchIntegral(const void* probePayload, int probeOnA);
    // Singular-point check of side B's record against side A's: the number of
    // alignment hypotheses it leaves in the table, or -1.
    int IntegralCompare();
    void WhorlToCore(ComparSideId x);
    void MergeCoresIntoWhorl(ComparSideId x);
    void DropCloseCoreDelta(ComparSideId x);
    void ArchByCoreDirection(ComparSideId x, int limit);
    int CoreTest(int i, int j);
    int CoreTestLoose(int i, int j);
    int CorePairTest(int i1, int j1, int i2, int j2);
    int EnumerateB3();
    int EnumerateA3();
    int Enumerate22();
    int EnumerateSmall();
    int BuildFromSets(int useSets);
    int DeltaHypotheses(ComparPoint source, ComparPoint destination, int rotation, float scale, int D, int W);
    int DeltaPositionHypotheses(int D, int W);
    int DeltaPairTest(int i, int j, int D, int W);
    int TwoDeltaTest(int i1, int j1, int i2, int j2, int D, int W, int* rotation, float* scale);
    int ThreeDeltaTest(int D, int W, int* rotation, float* scale);
    int DeltaRigidityTest(int i1, int j1, int i2, int j2);
    int DeltaSideTest(int i, int j);
    int ReferenceConsistency(ComparPoint bRef, ComparPoint source, ComparPoint destination, ComparPoint aRef,
                             int rotation, float scale);
    int TwoDeltaTransform(int i1, int j1, int i2, int j2, ComparPoint* source, ComparPoint* destination,
                          int* rotation, float* scale);

    ComparSide& side(ComparSideId s) { return s == ComparSideId::A ? sideA : sideB; }

    // Test seam: when set, MatchFinger runs this instead of MatchPass and
    // Refine; it leaves its result in `score`.
    using PassHook = void (*)(CCompar& matcher, void* context);
    PassHook passHook = nullptr;
    void* passHookContext = nullptr;

    // ---- search mode ----
    int searchSelector = 2;
    int searchMode = 1;
    int matchSearchMode = 1;  // per-match copy

    // ---- gallery ----
    int loadedMarker = 0;
    ComparSlot slots[kComparGallerySlots];

    // ---- integral list ----
    ComparFingerRecord integral[kComparIntegralCapacity];
    int integralCount = 0;
    ComparIntegralWork integralWork{};
    ComparFingerRecord integralSaved[2]{};  // by ComparSideId

    // ---- working sides ----
    ComparSide sideA;
    ComparSide sideB;
    float density = 0;       // side B's density value
    bool probeOnB = false;   // role of the running pass

    // ---- match state ----
    AlignmentHypothesis hypotheses[kComparHypotheses];
    int hypothesisCount = 0;
    int currentHypothesis = 0;
    float referenceScale = 1.0f;
    int neighbourAngleTolerance = 35;
    int extensionAngleTolerance = 38;
    int score = 0;
    ComparPairTable pairs;
    ComparMatchWork work{};

    // ---- fixed tables ----
    ComparTables tables;

    // ---- decoding workspace ----
    ComparTemplateUnpacker unpacker;

private:
    void SetUpFirstHypothesis(int displacement, int angle);
    int RunPass();
    void StoreResult(ComparMatchResult* out) const;
    void MoveProbe(ComparSideId from, ComparSideId to);
    int DecodeProbe(const std::uint8_t* payload, ComparSideId side);
};

// Inline: the fast pass asks it of every pair of minutiae inside the windows.
inline int CCompar::SignatureOf(int b, int a) const {
    const auto sig = [&](int pairB) {
        return tables.signatureScore(sideA.present[a][0], sideA.filtered[a][0], sideB.present[b][pairB],
                                     sideB.filtered[b][pairB]);
    };
    const int tB = sideB.type[b], tA = sideA.type[a];
    if (tB == tA) return tA == 1 ? sig(0) : std::max(sig(0), std::max(sig(3), sig(4)));
    return std::max(sig(1), sig(2));
}

}  // namespace dy6t
