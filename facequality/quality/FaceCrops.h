#pragma once
// The two canonical crops the face subspaces are trained on and applied to:
// the face check's 60 x 65 float face (first eye at (15, 15), eyes 30 apart),
// and the face-likeness metric's 60 x 65 8-bit crop warped with its own face
// layout (eyes at (15, 15) and (44, 15)). Training and run time share them.
#include "facequality/quality/BArray.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

constexpr int kFaceCheckWidth = 60;
constexpr int kFaceCheckHeight = 65;
constexpr int kFaceCheckEyeRow = 15;
constexpr int kFaceCheckEyeDistance = 30;
constexpr int kFaceCheckFirstEyeX = kFaceCheckWidth / 2 - kFaceCheckEyeDistance / 2;
constexpr int kFaceCheckPixels = kFaceCheckWidth * kFaceCheckHeight;

// The face check's canonical face of a grey image with eyes (x1, y1, x2, y2);
// throws the resampler's text for eyes under 3 pixels apart.
void FaceCheckCanonical(const unsigned char* grey, int width, int height, const int eyes[4], BImage<float>& out);
// True when that face meets the width x height image anywhere; false when
// the eyes put it wholly outside (it would be all 0) or under 3 pixels apart.
bool FaceCheckCanonicalMeetsImage(int width, int height, const int eyes[4]);

// The likeness metric's face frame: eye distance 30, extents 0.5 left and
// right, 0.5 up and 1.667 down (60 x 65, eyes (15, 15) and (44, 15)).
void SetFaceLikenessLayout(CanonicalFace& face);

// Places `face` (with the likeness layout) on the grey image and warps the
// crop; false when the eyes place no frame or the source is too small.
bool WarpFaceLikenessCrop(const unsigned char* grey, int width, int height, float x1, float y1, float x2, float y2,
                          CanonicalFace& face, ImageT<unsigned char>& crop);

}  // namespace OMRA
