/*
 * Maps each public (category, flag) metric to the evaluator metric bits behind it, and builds
 * evaluator masks from per-category caller tables. FlagColumn turns a flag into a column index,
 * and MaskOfEnabled and MaskOfMissing scan kPublicMetrics against tables indexed as
 * table[category][column].
 */
#include "facequality/quality/PublicMetrics.h"

namespace OMRA {

namespace {
// Bit i of the 64-bit evaluator mask; the table uses indices up to 47.
constexpr unsigned long long B(int i) { return 1ull << i; }
}  // namespace

// Rows can share bits: exposure and brightness balance both use bit 12, and rows with bits 0 add
// nothing to any mask. Head pose runs four bits for a check but needs only bit 18 for an overall
// score of type 3 or 4.
const PublicMetricInfo kPublicMetrics[kPublicMetricCount] = {
    // category, flag, bits, overall bits (types 3, 4), other types, result cell, subset
    {0, 0x1, B(0), B(0), true, 0, false},                                // compression
    {1, 0x1, B(1), B(1), true, 1, true},                                 // spatial resolution
    {1, 0x2, B(3), B(3), true, 3, true},                                 // dynamic range
    {1, 0x4, B(6), 0, true, 6, false},                                   // scanning artefacts
    {1, 0x8, B(4), 0, true, 4, false},                                   // interlacing
    {1, 0x10, B(7), 0, true, 7, false},                                  // sensor noise
    {2, 0x1, 0, 0, false, kCellDirect, false},                           // face position
    {2, 0x2, 0, 0, false, kCellDirect, false},                           // face shape
    {2, 0x4, B(12), B(12), true, 12, false},                             // exposure
    {2, 0x8, B(12), 0, false, kCellExposureBalance, false},              // brightness balance
    {2, 0x10, B(13), B(13), true, 13, true},                             // sharpness
    {2, 0x20, B(16), 0, true, 16, true},                                 // motion blur
    {2, 0x40, B(14), B(14), true, 14, true},                             // unnatural colour
    {3, 0x1, B(47), B(47), true, 47, true},                              // glasses (32 when not continuous)
    {3, 0x2, B(33), B(33), true, 33, true},                              // glare
    {3, 0x4, B(35), 0, true, 35, false},                                 // sunglasses
    {3, 0x8, B(29), B(29), true, 29, true},                              // eyes, subspace
    {3, 0x10, B(24), B(24), true, 24, true},                             // eyes, brightness
    {3, 0x20, B(22), B(22), true, 22, true},                             // face illumination
    {3, 0x40, B(25), B(25), true, 25, true},                             // hot spots
    {3, 0x80, B(23), 0, true, 23, false},                                // facial shadows
    {3, 0x100, B(26), 0, true, 26, false},                               // background illumination
    {3, 0x200, B(28), 0, true, 28, false},                               // background shadows
    {3, 0x400, B(18) | B(19) | B(20) | B(21), B(18), true, 21, true},    // head pose
    {4, 0x1, B(46), B(46), true, 46, true},                              // face likeness
    {4, 0x2, B(44), B(44), true, 44, true},                              // texture
};

int SignificantBits(int x) {
    // The unsigned copy makes the shifts logical, so a negative x stops after 32 shifts.
    unsigned v = static_cast<unsigned>(x);
    int n = 0;
    while (v != 0) {
        v >>= 1;
        ++n;
    }
    return n;
}

int FlagColumn(int flag) {
    if (flag == 0) return -1;
    // Shifting first makes the column zero-based: 0x1 gives 0 and then 0, 0x2 gives 1, and 0x400
    // gives 0x200 and then 10; a flag with several bits maps to the column of its highest bit.
    return SignificantBits(static_cast<int>(static_cast<unsigned>(flag) >> 1));
}

unsigned long long MaskOfEnabled(const int* const* enabled) {
    unsigned long long mask = 0;
    for (const PublicMetricInfo& m : kPublicMetrics) {
        // Any nonzero cell enables the row.
        if (enabled[m.category][FlagColumn(m.flag)] != 0) mask |= m.bits;
    }
    return mask;
}

unsigned long long MaskOfMissing(const float* const* scores, int type) {
    const bool reduced = type == 3 || type == 4;
    unsigned long long mask = 0;
    for (const PublicMetricInfo& m : kPublicMetrics) {
        // Only cells that still hold exactly kNotComputed count; a score or kNotComputable leaves
        // the row out.
        if (scores[m.category][FlagColumn(m.flag)] != kNotComputed) continue;
        if (reduced) {
            // Types 3 and 4 take overallBits, which is 0 for some rows, so a missing sunglasses
            // cell adds nothing; the other types add the full bits of forcedOtherwise rows, so the
            // same cell adds bit 35.
            mask |= m.overallBits;
        } else if (m.forcedOtherwise) {
            mask |= m.bits;
        }
    }
    return mask;
}

}  // namespace OMRA
