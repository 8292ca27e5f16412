/*
 * Turns each payload's finger head into a weight and uses those weights to order a multi-finger
 * match. fillFingerSlots rebuilds ten slots, one per finger position. loadGalleryFingers fills the
 * holder's gallery slots and then hands the entries to the comparer. matchFingers fills the probe
 * slots, keeps only the positions both sides hold, and visits them by combined weight, heaviest
 * first. It asks the comparer for one score per finger and fuses the scores, stopping early once
 * the fused score is clearly high or clearly low. Gallery slots persist in the holder between
 * calls, so a gallery load is expected before a match.
 */
#include "fingerengine/extraction/FingerMatch.h"

#include <algorithm>
#include <functional>

namespace dy6t {

namespace {

// Finger head bytes that describe the finger.
constexpr int kHeadCountAt = 11;  // low byte of the minutia count
constexpr int kHeadReliableAt = 13;
constexpr int kHeadQualityAt = 14;

}  // namespace

// The count check avoids a division by zero. Example: reliable 16, quality 80, count 40 gives f =
// 0.5 and w = 16 * 0.5 * 80 / 40 = 16. With reliable 40, quality 90 and count 50, f is 1 and w =
// 72. A result of 300 keeps only its low byte, which is 44.
std::int32_t fingerWeight(int quality, int count, int reliable) {
    if (count == 0) return 0;
    // Few reliable minutiae weigh less than in proportion.
    const long double f = reliable < 32 ? static_cast<long double>(reliable) / 32 : 1.0L;
    const long double w = static_cast<long double>(reliable) * f * quality / count;
    return static_cast<std::int32_t>(static_cast<long long>(w) & 0xFF);
}

// The vector is taken by value, so the caller's order is kept. Example: {50, 90, 70} sorts to 90,
// 70, 50, giving (720 + 280 + 100) / 14 = 78, with the division truncating.
int fusedScore(std::vector<int> scores) {
    if (scores.empty()) return 0;
    std::sort(scores.begin(), scores.end(), std::greater<int>());
    static const int kWeights[4] = {8, 4, 2, 1};
    long long sum = 0, weights = 0;
    for (std::size_t i = 0; i < scores.size() && i < 4; ++i) {
        sum += static_cast<long long>(scores[i]) * kWeights[i];
        weights += kWeights[i];
    }
    return static_cast<int>(sum / weights);
}

// All ten slots are cleared before any check, so a refused call leaves them empty. Entries whose
// position is outside 1..10 or whose payload is null are skipped silently, and a later entry with
// the same position overwrites an earlier one. Each payload must hold at least 15 bytes, since
// head bytes 11, 13 and 14 are read.
int fillFingerSlots(int count, const FingerEntry* entries, FingerWeight* slots) {
    for (int i = 0; i < kFingerSlots; ++i) slots[i] = FingerWeight{};
    if (count < 1 || count > kFingerSlots) return kHolderBadCount;
    if (!entries) return kHolderNullEntries;
    for (int i = 0; i < count; ++i) {
        const FingerEntry& e = entries[i];
        if (e.position < 1 || e.position > kFingerSlots || !e.payload) continue;
        const auto* head = static_cast<const std::uint8_t*>(e.payload);
        FingerWeight& w = slots[e.position - 1];
        w.finger = static_cast<std::uint8_t>(e.position);
        w.quality = head[kHeadQualityAt];
        w.count = head[kHeadCountAt];
        w.reliable = head[kHeadReliableAt];
        w.weight = fingerWeight(w.quality, w.count, w.reliable);
    }
    return 0;
}

FingerMatchHolder::FingerMatchHolder(std::unique_ptr<FingerComparer> comparer) : comparer_(std::move(comparer)) {}

// The gallery slots stay filled even when the comparer's load then fails.
int FingerMatchHolder::loadGalleryFingers(int count, const FingerEntry* entries) {
    const int filled = fillFingerSlots(count, entries, slots_.gallery);
    if (filled != 0) return filled;
    return comparer_->LoadFingers(count, entries);
}

int FingerMatchHolder::matchFingers(int speed, int count, const FingerEntry* entries, int angle, int displacement,
                                    std::uint8_t low, std::uint8_t high, std::uint8_t* score, int* used,
                                    int maxFingers) {
    if (count < 1 || count > kFingerSlots) return kHolderBadCount;
    if (!entries) return kHolderNullEntries;
    // low and high must lie in 0..100; angle is bounded only from above. *score is zeroed only
    // after these checks pass.
    if (!score || maxFingers < 1 || maxFingers > kFingerSlots || low > 100 || high > 100 || angle > 180 ||
        displacement < 0)
        return kFingerMatchBadArgument;
    *score = 0;
    if (used) *used = 0;
    const int filled = fillFingerSlots(count, entries, slots_.probe);
    if (filled != 0) return filled;

    // Default member initializers leave each unused slot with finger 0 and weight 0. The loop
    // below skips such slots wherever the sort puts them.
    FingerWeight combined[kFingerSlots];
    int empty = 0;
    for (int i = 0; i < kFingerSlots; ++i) {
        const FingerWeight& g = slots_.gallery[i];
        const FingerWeight& p = slots_.probe[i];
        // Slot i stands for position i + 1, so equal non-zero fingers mean both sides hold that
        // finger.
        if (g.finger != p.finger || g.finger == 0) {
            ++empty;
            continue;
        }
        combined[i].finger = g.finger;
        combined[i].weight = g.weight + p.weight;
    }
    if (empty == kFingerSlots) return kFingerMatchNoCommonFinger;
    // Ties keep slot order, so equally weighted fingers are visited in position order.
    std::stable_sort(combined, combined + kFingerSlots,
                     [](const FingerWeight& a, const FingerWeight& b) { return a.weight > b.weight; });

    const int held = kFingerSlots - empty;
    // No fused score is written until this many fingers have been compared.
    const int budget = std::min(maxFingers, held);
    std::vector<int> scores;
    int matched = 0;
    for (const FingerWeight& c : combined) {
        if (c.finger < 1 || c.finger > kFingerSlots) continue;
        const void* payload = nullptr;
        // The probe payload is the first entry with this position, even though the slots took the
        // last duplicate.
        for (int i = 0; i < count && !payload; ++i)
            if (entries[i].position == c.finger) payload = entries[i].payload;
        std::uint8_t fingerScore = 0;
        const int rc = comparer_->MatchFinger(speed, c.finger, payload, angle, displacement, &fingerScore);
        // A comparer failure ends the match: *score keeps the last fused value (or 0) and *used
        // stays 0.
        if (rc != 0) return rc;
        scores.push_back(fingerScore);
        ++matched;
        if (matched >= budget) {
            const int fused = fusedScore(scores);
            *score = static_cast<std::uint8_t>(fused);
            // Example: with high 80 and a budget of 2, scores 90 and 85 fuse to (720 + 340) / 12 =
            // 88, and the loop stops.
            if (fused >= high || fused <= low) break;
        }
        if (matched >= held) break;
    }
    if (used) *used = matched;
    return 0;
}

}  // namespace dy6t
