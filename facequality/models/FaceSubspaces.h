#pragma once
// The two trained face subspaces (tools/facesubspacetrain; how: the records
// FaceCheck*.bin.txt and FaceLikeness*.bin.txt). Each has a 3900-element mean
// over the pixels of a 60 x 65 canonical face in row order and a 3900 x 201
// pixel-major basis (row x: pixel x's weights in the 201 orthonormal basis
// vectors). The likeness model also has 7 appearance-cluster centres in its
// coefficient space, coordinate-major (row k: coordinate k of the 7
// centres), and 7 normalisers, the squared length of each centre.
#include "facequality/models/ModelTable.h"

SDK_MODEL_TABLE(float, FaceCheckMean)
SDK_MODEL_TABLE(float, FaceCheckBasis)
SDK_MODEL_TABLE(float, FaceLikenessMean)
SDK_MODEL_TABLE(float, FaceLikenessBasis)
SDK_MODEL_TABLE(float, FaceLikenessCentres)
SDK_MODEL_TABLE(float, FaceLikenessNormalisers)

namespace OMRA {

constexpr int kFaceSubspacePixels = 3900;
constexpr int kFaceSubspaceCoefficients = 201;
constexpr int kFaceLikenessClasses = 7;

inline bool FaceSubspaceTablesComplete() {
    constexpr std::size_t mean = sizeof(float) * kFaceSubspacePixels;
    constexpr std::size_t basis = mean * kFaceSubspaceCoefficients;
    return ModelTableBytes(FaceCheckMean) == mean && ModelTableBytes(FaceCheckBasis) == basis &&
           ModelTableBytes(FaceLikenessMean) == mean && ModelTableBytes(FaceLikenessBasis) == basis &&
           ModelTableBytes(FaceLikenessCentres) == sizeof(float) * kFaceSubspaceCoefficients * kFaceLikenessClasses &&
           ModelTableBytes(FaceLikenessNormalisers) == sizeof(float) * kFaceLikenessClasses;
}

}  // namespace OMRA
