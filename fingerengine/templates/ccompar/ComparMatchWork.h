#pragma once
// Working memory of one CCompar comparison: the moved side B, the growth of a
// set of matched pairs under a running estimate, the candidate and seed lists
// of both passes, the proposal cache and the scorer's maps and records. It is
// rebuilt by every pass; nothing in it carries from one comparison to the next.
#include <cstdint>
#include <utility>

#include "fingerengine/templates/ccompar/ComparTables.h"

namespace dy6t {

constexpr int kComparMaxSide = 256;             // minutiae per side
constexpr int kComparMatchCapacity = 254;       // matched pairs and candidates
constexpr int kComparProposalCapacity = 5000;
constexpr int kComparThoroughSeeds = 5000;
constexpr int kComparStructureCapacity = 8960;
constexpr int kComparLayoutPairs = 10000;
constexpr int kComparVariants = 3;
constexpr int kComparProposalUnknown = -2;     // not compared yet
constexpr int kComparProposalNone = -1;        // compared, nothing stored
constexpr int kComparSpent = -1000;            // candidate already examined

// Marks of a side-B minutia in the scorer's map besides a side-A index.
constexpr int kComparUnmatched = -1;
constexpr int kComparOutsideA = -2;   // falls outside side A's foreground
constexpr int kComparLowQuality = -3;

struct ComparMatchEntry {
    int score;
    int b;
    int a;
};

struct ComparCandidate {
    int score;
    int b;
    int a;
};

struct ComparProposal {
    int key;  // b * 256 + a of the pair that proposed it
    int nb;
    int na;
    int weight;
};

// One way of laying a side-B neighbourhood over a side-A one.
struct ComparVariant {
    std::uint32_t corr[kComparSlots];  // weight << 16 | nb << 8 | na
    int count;
    int hits;
    int misses;
    int ignored;
    int weightSum;
    int mean;
    int usedSlots;
};

// A correspondence after merging repeats.
struct ComparMerged {
    int nb;
    int na;
    int weight;
};

// Candidate side-A minutia of one side-B minutia in the thorough pass.
struct ComparCandidateEntry {
    std::int16_t a;
    std::int16_t weight;
};

struct ComparStructureEntry {
    int b;
    int nb;
    int code;
    int sign;     // +1 agreeing, -1 disagreeing, 0 set aside
    int layoutA;
    int layoutB;
    int kind;     // the permutation of the variant
};

struct ComparPairRecord {
    int error;      // position error
    int angleDiff;  // -1 when side B's minutia is near a singular point
    int agree;
    int disagree;
    int total;
};

// The running estimate of how side B (as moved) lies on side A.
struct ComparEstimate {
    int centroidBX, centroidBY;
    int centroidAX, centroidAY;
    int radiusSumB, radiusSumA;
    int rotation;        // 0..359
    float rotationRad;
    float scale;
};

struct ComparMatchWork {
    // side B moved by the hypothesis, and re-moved by the scorer's estimate
    std::int16_t movedX[kComparMaxSide], movedY[kComparMaxSide], movedAngle[kComparMaxSide];
    std::int16_t removedX[kComparMaxSide], removedY[kComparMaxSide], removedAngle[kComparMaxSide];

    // tolerances and windows of the running pass
    int pairTolerance;
    int neighbourTolerance;
    int seedTolerance;
    int displacementWindow;
    int angleWindow;
    int minimumPairs;
    int readingMode;      // 72 when either side is an 'H' template, else 73
    bool signatureCheck;
    bool thorough;        // which neighbourhood comparison runs
    int attemptLimit;

    // growth
    std::uint8_t usedB[kComparMaxSide], usedA[kComparMaxSide];
    ComparMatchEntry match[kComparMatchCapacity];
    int matchCount;
    int sumBX, sumBY, sumAX, sumAY;
    ComparEstimate est;
    ComparCandidate cand[kComparMatchCapacity];
    int candCount;

    // pairs worth comparing: fast pass signature scores, thorough pass 1
    std::uint8_t pairMatrix[kComparMaxSide][kComparMaxSide];

    // proposal cache
    ComparProposal proposal[kComparProposalCapacity];
    int proposalCount;
    std::int16_t proposalFirst[kComparMaxSide][kComparMaxSide];

    // neighbourhood comparison of the current pair
    int curB, curA;
    ComparVariant variant[kComparVariants];
    ComparMerged merged[kComparSlots];
    int mergedCount;
    int conflicts;

    // fast pass
    ComparCandidate fastCand[kComparMaxSide];
    int fastCandCount;
    ComparCandidate seed[kComparThoroughSeeds];
    int seedCount;
    std::uint8_t seedUsable[kComparThoroughSeeds];

    // thorough pass candidate lists
    int candFirst[kComparMaxSide], candNumber[kComparMaxSide], candNumberCopy[kComparMaxSide];
    ComparCandidateEntry candEntry[kComparMaxSide * kComparMaxSide];
    ComparCandidateEntry candRejected[kComparMaxSide];

    // scorer
    int mapB[kComparMaxSide], mapA[kComparMaxSide];
    int markB[kComparMaxSide];
    ComparCandidate extension[kComparMaxSide * kComparMaxSide];
    ComparPairRecord record[kComparMatchCapacity];
    int recordKind[kComparMatchCapacity];
    ComparStructureEntry structure[kComparStructureCapacity];
    int structureCount;
    ComparStructureEntry variantEntry[kComparVariants][kComparSlots];
    int variantEntryCount[kComparVariants];
    int variantAgree[kComparVariants], variantDisagree[kComparVariants], variantTotal[kComparVariants];
    std::uint8_t inconsistent[kComparMatchCapacity];
    std::uint8_t listed[16];  // codes with a non-empty first compatibility list
    std::pair<int, int> layoutKeyed[kComparStructureCapacity];
};

}  // namespace dy6t
