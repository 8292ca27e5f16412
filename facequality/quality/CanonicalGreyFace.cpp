#include "facequality/quality/CanonicalGreyFace.h"

#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

bool FrameGreyFace(const ImagePlainT<GREY8>& view, const Coord2D<int>& eye1, const Coord2D<int>& eye2,
                   CanonicalFace& frame, ImageYCbCr<GREY8>& colourWork, ImagePadT<GREY8>& face, bool* warped) {
    if (warped != nullptr) *warped = false;
    face.ReleaseBuffer();
    if (view.data == nullptr || view.width <= 0 || view.height <= 0) return false;
    if (IsCanonicalInput(view, eye1, eye2, frame)) {
        face.Borrow(view.data, view.width, view.height);
        return true;
    }
    ImagePadT<GREY8> borrowed;
    const ImageT<GREY8>* source = nullptr;
    if (view.channels == 1) {
        borrowed.Borrow(view.data, view.width, view.height);
        source = &borrowed;
    } else if (view.channels == 3) {
        ConvertToY(view, colourWork.Y);
        source = &colourWork.Y;
    } else {
        return false;
    }
    if (!frame.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                       static_cast<float>(eye2.y)))
        return false;
    frame.sourceWidth = source->width;
    frame.sourceHeight = source->height;
    frame.interpolation = 1;
    face.owns = 1;
    if (!WarpToCanonicalFace(face, frame, *source)) {
        face.ReleaseBuffer();
        return false;
    }
    if (warped != nullptr) *warped = true;
    return true;
}

}  // namespace OMRA
