#pragma once
// The public metric vocabulary of FaceQuality: (category, flag) addresses,
// their score-table columns, and the evaluator metric bits behind each.
#include "facequality/quality/TQualityMetric.h"

namespace OMRA {

constexpr int kQualityCategories = 5;
constexpr int kQualityColumns = 32;

// Valid flags of category c are the lowest kValidFlagCount[c] bits.
constexpr int kValidFlagCount[kQualityCategories] = {1, 5, 7, 11, 2};

// Score cell values with a meaning of their own (kNotComputable, -1, comes
// with the metric interface).
constexpr float kNotComputed = -2.0f;

// Where a public metric's cell comes from after an evaluator run.
constexpr int kCellDirect = -1;           // computed by CheckQuality itself
constexpr int kCellExposureBalance = -2;  // the evaluator's kept exposure balance

struct PublicMetricInfo {
    int category;
    int flag;
    unsigned long long bits;         // evaluator metrics a check runs for it
    unsigned long long overallBits;  // what an overall score of type 3 or 4 needs of it
    bool forcedOtherwise;            // contributes `bits` to overall scores of the other types
    int resultCell;                  // evaluator result feeding the cell (see above)
    bool subset;                     // one of the common subset
};

constexpr int kPublicMetricCount = 26;
extern const PublicMetricInfo kPublicMetrics[kPublicMetricCount];

// Number of significant bits of x: 0 for 0, 1 for 1, 2 for 2 and 3, 3 for 4.
// A negative x counts as its 32-bit pattern (32).
int SignificantBits(int x);

// Column of a single-bit flag within its category (0x1 -> 0, 0x400 -> 10);
// -1 for 0.
int FlagColumn(int flag);

// Union of the evaluator bits of the enabled public metrics (the face
// position and face shape add none).
unsigned long long MaskOfEnabled(const int* const* enabled);

// Evaluator bits an overall score of `type` needs for the public metrics whose
// cells still hold exactly -2 (not computed).
unsigned long long MaskOfMissing(const float* const* scores, int type);

}  // namespace OMRA
