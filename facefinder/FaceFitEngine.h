#pragma once
// The fitting engine: poses the CandideX mesh on a face from its eyes and nose
// base, searches a few shape units (and optionally the nose base), warps the
// photo through the posed mesh into an 80 x 126 canonical face and scores it
// against principal-component face models.
#include <cstdint>
#include <memory>

#include "facefinder/CandideX.h"
#include "facefinder/FaceRecords.h"

namespace Halvern {

class CVEMLFinderInt;

namespace facefit {

constexpr int kWidth = 80;
constexpr int kHeight = 126;
constexpr int kPixels = kWidth * kHeight;
constexpr int kHalfWidth = 40;
constexpr int kHalfPixels = kHalfWidth * kHeight;
constexpr int kEigenvectors = 16;
constexpr int kModelCount = 4;  // full face, halves A, B, C

// One principal-component model. mask, mean and eigenvectors are int16 in
// the stored tables: a mask value is non-zero where the pixel belongs to the
// model, the mean is twice the pixel scale, and the eigenvectors are unit
// vectors times 2^shift.
struct FaceModel {
    int pixels;  // 10,080 or 5,040
    int shift;
    const std::int16_t* mask;
    const std::int16_t* mean;
    const std::int16_t* eigenvectors;  // 16 x pixels
};

struct FaceModels {
    FaceModel model[kModelCount];
};

// The built-in models, or null when the library was built without them.
const FaceModels* BuiltInFaceModels();

// Stored table shape of a model: mask, mean, 16 eigenvectors.
constexpr int kModelPixels[kModelCount] = {kPixels, kHalfPixels, kHalfPixels, kHalfPixels};
constexpr int kModelShifts[kModelCount] = {13, 12, 12, 13};
constexpr const char* kModelNames[kModelCount] = {"FaceModelFull", "FaceModelHalfA", "FaceModelHalfB",
                                                  "FaceModelHalfC"};

// One canonical pixel of the warp: triangle (or -1 outside the face) and the
// weights x1024 of its first and second vertex.
struct WarpEntry {
    std::int32_t triangle;
    std::int32_t w0;
    std::int32_t w1;
};
// The closed-form table, made once from the base shape.
const WarpEntry* WarpTable();

// Canonical frame position of a base-shape point.
void CanonicalPoint(const int vertex[3], int& column, int& row);

// Scaled-orthographic pose from three model points and three image points;
// false when the landmarks were degenerate and the frontal similarity from
// the first two points was used instead. r is row-major.
bool ThreePointPose(const double model[3][3], const double image[3][2], float r[3][3]);
// Deforms the mesh, poses it on the eyes and nose base and projects its
// vertices into the image (x, y pixels; z depth relative to vertex 112).
void PoseAndProject(CandideX& mesh, const std::int32_t parameters[21], const std::int32_t e0[2],
                    const std::int32_t e1[2], const std::int32_t nose[2], float pose[3][3],
                    std::int32_t (*vertices)[3]);
// Pitch, yaw, roll in whole degrees from a pose matrix (0 for any angle the
// matrix does not determine).
SPose PoseAngles(const float r[3][3]);

// Warps the image through the projected vertices into the canonical image
// (255 outside front-facing triangles) and the half image (128 outside).
void Warp(const std::uint8_t* image, int width, int height, const std::int32_t (*vertices)[3],
          std::uint8_t* canonical, std::uint8_t* half);
// Masked histogram equalisation in place (unmasked pixels become 0).
void Equalise(std::uint8_t* pixels, const FaceModel& model);
// sum |e(x) - e(79 - x)| / 80 over the equalised canonical image.
int Symmetry(const std::uint8_t* equalised);
// Residual of an equalised image against a model.
int Residual(const std::uint8_t* equalised, const FaceModel& model);

// Algorithm of the quality class on fitting score, re-check result,
// deviation and smallest landmark score.
int QualityClass(int fittingScore, int recheck, int deviation, int smallestScore);
// Shape-unit grid step for the horizontal eye distance.
inline int GridStep(int eyeDx) { return (eyeDx >> 4) > 1 ? (eyeDx >> 4) : 1; }
// The grid step for two eyes, their distance taken without overflow.
int GridStep(const std::int32_t e0[2], const std::int32_t e1[2]);

}  // namespace facefit

class FaceFitEngine {
public:
    // models may be null: the built-in ones. Check IsOk after construction.
    explicit FaceFitEngine(const facefit::FaceModels* models = nullptr);
    ~FaceFitEngine();
    FaceFitEngine(const FaceFitEngine&) = delete;
    FaceFitEngine& operator=(const FaceFitEngine&) = delete;

    bool IsOk() const;

    // Fits the mesh to the eight landmarks of `input` (landmark 3 may be
    // overwritten when the nose base is searched, noseFixed 0).
    void FitModel(const std::uint8_t* image, int width, int height, std::int32_t landmarks[8][2],
                  FittingResult& result, int noseFixed);
    // False when a nose base the search would try (two grid steps beside the
    // given one, one above or below) lies beyond the int range: such
    // landmarks cannot be fitted with the nose base searched.
    bool NoseSearchFits(const std::int32_t landmarks[8][2]) const;

    // One evaluation: deform, pose, project into result.vertices, warp and
    // score; returns the fitting score. Fills the residual fields of result.
    int Evaluate(const std::uint8_t* image, int width, int height, const std::int32_t e0[2],
                 const std::int32_t e1[2], const std::int32_t nose[2], const std::int32_t parameters[21],
                 FittingResult& result);

    // The quality class (Algorithm 8) on the canonical image of the last
    // evaluation, with the re-check where needed; fills result.quality.
    void Classify(FittingResult& result);

    const std::uint8_t* Canonical() const { return canonical_; }
    const std::uint8_t* Half() const { return half_; }
    const float (*PoseMatrix() const)[3] { return pose_; }
    int CanonicalLandmark(int i, int axis) const { return canonicalLandmarks_[i][axis]; }
    int CanonicalEyeDistance() const { return canonicalEyeDistance_; }

    // Evaluations of the last FitModel.
    int evaluations = 0;

private:
    float pose_[3][3] = {};
    float translation_[3] = {};
    std::uint8_t canonical_[facefit::kPixels];
    std::uint8_t half_[facefit::kHalfPixels];
    int landmarkIndices_[3] = {0, 1, 3};
    CandideX mesh_;
    int canonicalLandmarks_[8][2];
    int canonicalEyeDistance_ = 0;
    std::uint8_t equalised_[facefit::kPixels];
    const facefit::FaceModels* models_;
    std::unique_ptr<CVEMLFinderInt> checker_;
};

}  // namespace Halvern
