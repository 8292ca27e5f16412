#pragma once
// Constant tables of the landmark aligner: per pose class the mean shape, the
// anchor pair and its targets in the 96 x 96 patch, the sampling fans, the
// one-mode shape models, and the trained landmark templates
// (facefinder/models/LandmarkTemplates.bin, made by tools/landmarktrain).
#include <cstdint>

#include "facefinder/FaceRecords.h"

namespace Halvern {
namespace landmarks {

constexpr int kPoseClassCount = 5;
constexpr int kFrontalClass = 2;
constexpr int kPatchSize = 96;

// Mean shapes: eight points per class in the units of the frontal class (eyes
// 668 apart, origin near the nose); (0, 0) marks a landmark the class lacks.
constexpr int kMeanShape[kPoseClassCount][kLandmarkCount][2] = {
    {{-320, -706}, {0, 0}, {-46, -17}, {213, -11}, {0, 0}, {-90, 448}, {244, 287}, {0, 0}},
    {{-303, -456}, {342, -441}, {-112, 60}, {138, 114}, {0, 0}, {-225, 402}, {159, 321}, {0, 0}},
    {{-335, -418}, {333, -421}, {-196, 2}, {5, 49}, {195, 7}, {-268, 277}, {3, 234}, {264, 276}},
    {{-342, -441}, {303, -456}, {0, 0}, {-138, 114}, {112, 60}, {0, 0}, {-159, 321}, {225, 402}},
    {{0, 0}, {320, -706}, {0, 0}, {-213, -11}, {46, -17}, {0, 0}, {-244, 287}, {90, 448}},
};

// Whether the class has the landmark (its mean-shape x is not zero).
constexpr bool HasLandmark(int poseClass, int landmark) { return kMeanShape[poseClass][landmark][0] != 0; }

// The two landmarks (v, w) initial placement and the patch warp start from.
constexpr int kAnchors[kPoseClassCount][2] = {{0, 6}, {0, 6}, {0, 1}, {1, 6}, {1, 6}};

// Where v and w land in the patch (classes 0 and 1 are mirrored first).
constexpr int kPatchTargets[kPoseClassCount][2][2] = {
    {{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}, {{32, 26}, {62, 26}}, {{60, 24}, {32, 64}}, {{40, 20}, {24, 64}},
};

// First and last direction (degrees) of each landmark's log-polar sampling.
constexpr int kFans[kPoseClassCount][kLandmarkCount][2] = {
    {},
    {},
    {{0, 360}, {0, 360}, {0, 360}, {0, 360}, {0, 360}, {-135, 60}, {0, 360}, {120, 315}},
    {{-45, 115}, {0, 360}, {0, 0}, {-120, 125}, {-135, 140}, {0, 0}, {-105, 125}, {0, 360}},
    {{0, 0}, {-120, 120}, {0, 0}, {-90, 90}, {-120, 120}, {0, 0}, {-90, 90}, {-120, 120}},
};

// The base s of the radius row r[k] = 128 s^(k/16).
constexpr int kRadiusBase[kPoseClassCount] = {96, 96, 48, 96, 96};

// Region of the patch that is equalised and bar-filtered (left, top, right,
// bottom; right and bottom exclusive).
constexpr int kBarRegion[kPoseClassCount][4] = {
    {0, 0, 96, 96}, {0, 0, 96, 96}, {15, 10, 79, 82}, {0, 0, 96, 96}, {0, 0, 96, 96},
};

// One-mode shape model of a class: present landmarks in index order; mean and
// eigenvector hold the n x values, then the n y values.
struct ShapeModel {
    int count;
    int landmarks[kLandmarkCount];
    float mean[2 * kLandmarkCount];
    float eigenvector[2 * kLandmarkCount];
    float low;
    float range;
};

// Classes 2, 3, 4 (classes 0 and 1 are searched mirrored).
extern const ShapeModel kShapeModels[3];
inline const ShapeModel& ShapeModelOf(int poseClass) { return kShapeModels[poseClass - kFrontalClass]; }

// Landmark templates: 256 -> 12 -> 4 -> 1 integer nets, one per present
// landmark of classes 2, 3 and 4, each kTemplateValues int16 at a stride of
// kTemplateStride.
constexpr int kTemplateCount = 19;
constexpr int kInputCount = 256;
constexpr int kHidden1 = 12;
constexpr int kHidden2 = 4;
constexpr int kTemplateValues = kHidden1 * (kInputCount + 1) + kHidden2 * (kHidden1 + 1) + (kHidden2 + 1);
constexpr int kTemplateStride = 3144;
static_assert(kTemplateValues == 3141, "template layout");

// Template number of (class, landmark), -1 when there is none.
constexpr int TemplateIndex(int poseClass, int landmark) {
    int k = 0;
    for (int c = kFrontalClass; c < kPoseClassCount; ++c)
        for (int i = 0; i < kLandmarkCount; ++i) {
            if (!HasLandmark(c, i)) continue;
            if (c == poseClass && i == landmark) return k;
            ++k;
        }
    return -1;
}
static_assert(TemplateIndex(4, 7) == kTemplateCount - 1, "19 templates");

// The trained templates built into the library (int16 little-endian, the 19
// consecutively), or null when the built-in table is not of that size.
const std::int16_t* LandmarkTemplates();

}  // namespace landmarks
}  // namespace Halvern
