// Data derived per side after decoding: neighbour bit sets, slot lists and
// the density value.
#include <algorithm>
#include <cstring>

#include "fingerengine/templates/ccompar/CCompar.h"

namespace dy6t {

namespace {

// Value of s.type that gives a minutia two permuted bit sets instead of four in BuildBitSets.
constexpr int kRidgeEnd = 1;
// Width of the uint32_t masks, so only the first 32 slots of a minutia get bits.
constexpr int kBitSetSlots = 32;

// Density of side B for r = c * 100 / s.
float densityOf(int r) { return static_cast<float>((r * 5 / 3 + 25) * 0.9 / 110); }

}  // namespace

void CCompar::BuildBitSets(ComparSideId which) {
    // For each minutia, build(pair, p) sets bit j when slot j, or the slot that permutation row p
    // maps j to, holds a non-zero code. Pair 0 is unpermuted. Ridge ends also get pairs 1 and 2
    // from rows 0 and 1, and other types get pairs 1 to 4 from rows 2 to 5.
    ComparSide& s = side(which);
    const int n = std::min(std::max(s.record.minutiaCount, 0), kComparMaxMinutiae);
    // Stale sets of an earlier finger must not survive into this one, also
    // where no sets are built.
    std::memset(s.present, 0, sizeof(s.present[0]) * std::size_t(n));
    std::memset(s.filtered, 0, sizeof(s.filtered[0]) * std::size_t(n));
    // When the count reaches the maximum, or the format letter is 'H' or earlier, only the zeroed
    // sets remain.
    if (s.record.minutiaCount >= kComparMaxMinutiae || s.record.formatLetter <= 'H') return;
    for (int i = 0; i < n; ++i) {
        const int m = std::min<int>(s.usedSlots[i], kBitSetSlots);
        const std::uint8_t* code = s.code[i];
        auto build = [&](int pair, const std::int8_t* p) {
            std::uint32_t present = 0, filtered = 0;
            for (int j = 0; j < m; ++j) {
                const int slot = p ? p[j] : j;
                // Permutation rows hold -1 for positions they leave out, and those positions get
                // no bit.
                if (slot < 0) continue;
                const int c = code[slot];
                if (c == 0) continue;
                present |= 1u << j;
                // Filtered bits are a subset of the present bits, kept for codes whose low four
                // bits are flagged in codeFilter.
                if (tables.codeFilter[c & 15]) filtered |= 1u << j;
            }
            s.present[i][pair] = present;
            s.filtered[i][pair] = filtered;
        };
        build(0, nullptr);
        if (s.type[i] == kRidgeEnd) {
            build(1, tables.permutation[0]);
            build(2, tables.permutation[1]);
        } else {
            for (int k = 0; k < 4; ++k) build(1 + k, tables.permutation[2 + k]);
        }
    }
}

void CCompar::BuildSlotLists(ComparSideId which) {
    // Packs the indices of non-zero codes, in ascending order, into slotList. Slots at or past
    // usedSlots or kComparSlots are never listed, and entries past slotListLength keep whatever
    // they held before.
    ComparSide& s = side(which);
    const int n = std::min(std::max(s.record.minutiaCount, 0), kComparMaxMinutiae);
    for (int i = 0; i < n; ++i) {
        int length = 0;
        for (int j = 0; j < s.usedSlots[i] && j < kComparSlots; ++j)
            if (s.code[i][j] != 0) s.slotList[i][length++] = static_cast<std::uint8_t>(j);
        s.slotListLength[i] = static_cast<std::uint8_t>(length);
    }
}

void CCompar::ComputeDensity() {
    const int n = sideB.record.minutiaCount;
    // At or above the maximum count, the ratio is fixed at 50 and no slots are read. BuildBitSets
    // then only clears side B's sets.
    if (n >= kComparMaxMinutiae) {
        density = densityOf(50);
        BuildBitSets(ComparSideId::B);
        return;
    }
    int withSlots = 0, sum = 0;
    for (int i = 0; i < n; ++i) {
        if (sideB.usedSlots[i] > 0) ++withSlots;
        sum += sideB.usedSlots[i];
    }
    // The ratio is withSlots*100/sum. For example, usedSlots {3,0,5,2} gives 300/10 = 30 and a
    // density of (50+25)*0.9/110 ≈ 0.61. No slots, or a count of zero or below, falls back to 50,
    // giving ≈ 0.88.
    density = densityOf(sum == 0 || n == 0 ? 50 : withSlots * 100 / sum);
    // Side B's bit sets are rebuilt on both paths, after the density is set.
    BuildBitSets(ComparSideId::B);
}

}  // namespace dy6t
