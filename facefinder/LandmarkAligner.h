#pragma once
// The landmark aligner: places the eight landmarks on a face candidate from
// its rectangle and yaw, refines them by small integer nets searched in a
// normalised 96 x 96 patch under a one-mode shape model, merges the eyes with
// the dark-blob eye finder, and re-derives the rectangle from the landmarks.
#include <cstdint>

#include "facefinder/EyesFinder.h"
#include "facefinder/LandmarkPatch.h"

namespace Halvern {

class CVEMLAligner : public CEyesFinder {
public:
    // templates: kTemplateCount nets at kTemplateStride (the trained tables by
    // default; tests and the trainer may give others). Null: no template
    // search, every landmark keeps its place with score 0.
    explicit CVEMLAligner(CVEMLFinderInt* owner,
                          const std::int16_t* templates = landmarks::LandmarkTemplates());

    // Places, refines (unless eyesOnly) and merges the landmarks of the
    // candidate in place; in full alignment writes the eight scores 0..1024.
    // Returns the eye-pair score (0 unless frontal with a pair found).
    int Align(const std::uint8_t* image, int width, int height, int scores[kLandmarkCount], SPositionVEML2& candidate);
    // Landmarks from the rectangle by the class's anchors and mean shape.
    void PlaceInitialLandmarks(SPositionVEML2& candidate);
    // Rectangle from the landmarks of the class in force, clipped to the image.
    void UpdateRectangle(SPositionVEML2& candidate, int width, int height) const;

    // 1: skip the template search and take the eye finder's eyes as they are.
    int eyesOnly = 1;
    int barFilter = 1;
    int shapeModel = 1;
    int passes = 2;

    // --- steps, public so that each can be checked on its own ---
    // Every landmark of the class by the similarity carrying the mean-shape
    // anchors onto the image anchors v and w (which land exactly).
    void FitMeanShape(SPositionVEML2& candidate, const std::int32_t v[2], const std::int32_t w[2]) const;
    // Template search of every landmark, `passes` times; mirrors classes 0 and 1.
    void RefineLandmarks(const std::uint8_t* image, int width, int height, int scores[kLandmarkCount],
                         SPositionVEML2& candidate);
    // Warps and prepares the patch for the class in force from the anchors'
    // current landmarks; false (nothing changed) when they are degenerate.
    bool PreparePatchFrom(const std::uint8_t* image, int width, int height, const SPositionVEML2& candidate);
    // Searches landmark i around patch position (X, Y) of the prepared patch;
    // moves (X, Y) to the best inner-window position and returns its score, or
    // returns 0 and leaves (X, Y) when nothing scores above 0.
    int SearchLandmark(int landmark, int& X, int& Y);
    // One-mode shape constraint of the present landmarks of the class in force
    // (2, 3 or 4); returns the shape parameter b, or leaves the landmarks when
    // the shape is degenerate.
    float ConstrainShape(SPositionVEML2& candidate) const;
    // Least-squares similarity of shape p onto shape q (n points, x values
    // then y values), written to out; false when p has no extent.
    static bool AlignSimilarity(const float* p, const float* q, int n, float* out);

    const std::int16_t* Patch() const { return patch_; }
    const std::int16_t* BarMap() const { return bar_; }
    const landmarks::PatchTransform& Transform() const { return transform_; }
    const int* BarRegion() const { return barRegion_; }

private:
    void SetPoseClassAndRegion(int yaw);

    const std::int16_t* templates_;
    int barRegion_[4] = {0, 0, 0, 0};
    std::int16_t patch_[landmarks::kPatchPixels];
    std::int16_t bar_[landmarks::kPatchPixels];
    std::int16_t smoothed_[landmarks::kPatchPixels];
    std::int32_t scoreMap_[landmarks::kPatchPixels];
    landmarks::PatchWork work_;
    landmarks::PatchTransform transform_;
    landmarks::LogPolarOffsets offsets_[landmarks::kPoseClassCount][kLandmarkCount];
};

}  // namespace Halvern
