/*
 * Thin wrappers that bind the face check's fixed canonical frame constants and the likeness layout
 * onto the shared canonical-warp routines, so callers pass only the grey image, its size and the
 * eyes. The `eyes` array is read in the order x1, y1, x2, y2. WarpFaceLikenessCrop expects a face
 * that already carries the likeness layout; it places the eyes and records the source size before
 * warping.
 */
#include "facequality/quality/FaceCrops.h"

#include "facequality/toolkit/CanonicalWarp.h"

namespace OMRA {

void FaceCheckCanonical(const unsigned char* grey, int width, int height, const int eyes[4], BImage<float>& out) {
    makeCanonicalImageT(grey, width, height, out, kFaceCheckWidth, kFaceCheckHeight, kFaceCheckFirstEyeX,
                        kFaceCheckEyeRow, kFaceCheckEyeDistance, eyes[0], eyes[1], eyes[2], eyes[3]);
}

bool FaceCheckCanonicalMeetsImage(int width, int height, const int eyes[4]) {
    return canonicalImageMeetsSource(width, height, kFaceCheckWidth, kFaceCheckHeight, kFaceCheckFirstEyeX,
                                     kFaceCheckEyeRow, kFaceCheckEyeDistance, eyes[0], eyes[1], eyes[2], eyes[3]);
}

// Eye distance 30 with extents 0.5 + 0.5 gives a 30-pixel-wide frame; the width and height in
// pixels follow from these extents and SetCustomLayout.
void SetFaceLikenessLayout(CanonicalFace& face) { face.SetCustomLayout(30, 0.5f, 0.5f, 0.5f, 1.667f); }

bool WarpFaceLikenessCrop(const unsigned char* grey, int width, int height, float x1, float y1, float x2, float y2,
                          CanonicalFace& face, ImageT<unsigned char>& crop) {
    // When SetEyes fails, the function returns before the face's source size is changed and before
    // any warp is done.
    if (!face.SetEyes(x1, y1, x2, y2)) return false;
    face.sourceWidth = width;
    face.sourceHeight = height;
    ImagePadT<GREY8> source;
    source.Borrow(reinterpret_cast<GREY8*>(const_cast<unsigned char*>(grey)), width, height);
    return WarpToCanonicalFaceGrey(source, face, crop, 0);
}

}  // namespace OMRA
