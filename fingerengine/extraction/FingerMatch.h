#pragma once
// Multi-finger matching for the context: one weight slot per finger for the
// gallery and for the probe, taken from each payload's finger head; a match
// visits the fingers both sides hold, best-weighted first, asks the per-finger
// comparer for each score and fuses the scores, stopping early once the fused
// score is clearly high or clearly low.
#include <cstdint>
#include <memory>
#include <vector>

#include "fingerengine/templates/ccompar/ComparHolder.h"

namespace dy6t {

// Codes beside the CCompar holder's own (a bad count, null entries).
constexpr int kFingerMatchNoCommonFinger = -416;
constexpr int kFingerMatchBadArgument = -426;
constexpr int kFingerSlots = 10;

// The per-finger matcher behind the holder (the CCompar holder in the
// library; tests put a stand-in here). Codes as that holder gives them.
class FingerComparer {
public:
    virtual ~FingerComparer() = default;
    virtual int LoadFingers(int count, const FingerEntry* entries) = 0;
    virtual int MatchFinger(int speed, int finger, const void* probePayload, int angle, int displacement,
                            std::uint8_t* score) = 0;
};

struct FingerWeight {
    std::uint8_t finger = 0;  // 1..10; 0 = empty
    std::uint8_t quality = 0;
    std::uint8_t count = 0;
    std::uint8_t reliable = 0;
    std::int32_t weight = 0;
};

struct FingerSlots {
    FingerWeight gallery[kFingerSlots];
    FingerWeight probe[kFingerSlots];
};

// Weight of a finger from its head's quality, minutia count and reliable
// minutia count; low 8 bits kept.
std::int32_t fingerWeight(int quality, int count, int reliable);

// Finger scores fused: the best four, weighted 8, 4, 2, 1.
int fusedScore(std::vector<int> scores);

class FingerMatchHolder {
public:
    explicit FingerMatchHolder(std::unique_ptr<FingerComparer> comparer);

    int loadGalleryFingers(int count, const FingerEntry* entries);
    int matchFingers(int speed, int count, const FingerEntry* entries, int angle, int displacement, std::uint8_t low,
                     std::uint8_t high, std::uint8_t* score, int* used, int maxFingers);

    const FingerSlots& slots() const { return slots_; }

private:
    std::unique_ptr<FingerComparer> comparer_;
    FingerSlots slots_;
};

// Fills ten slots from entries: 0, or kHolderBadCount, kHolderNullEntries.
int fillFingerSlots(int count, const FingerEntry* entries, FingerWeight* slots);

}  // namespace dy6t
