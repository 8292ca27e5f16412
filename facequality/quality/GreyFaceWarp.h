#pragma once
// The grey face frame of the metrics that work on the luma of a colour input
// (the fixed-point Y of ConvertToYCbCr) and on a grey input as it is.
#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

// Places `frame` on the eyes of a view of the source size and warps the
// view's grey form into dst with border rules: one channel through `wrap`
// (borrowed only during the warp), three through the Y plane of `planes`.
// False for other channel counts and when no frame can be placed or sampled.
inline bool WarpGreyViewToFace(const ImagePlainT<unsigned char>& view, const Coord2D<int>& eye1,
                               const Coord2D<int>& eye2, CanonicalFace& frame, ImagePadT<unsigned char>& wrap,
                               ImageYCbCr<GREY8>& planes, ImageT<unsigned char>& dst) {
    if (view.channels != 1 && view.channels != 3) return false;
    if (!frame.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                       static_cast<float>(eye2.y)))
        return false;
    frame.sourceWidth = view.width;
    frame.sourceHeight = view.height;
    if (view.channels == 3) {
        ConvertToYCbCr(view, planes);
        return WarpToCanonicalFaceGrey(planes.Y, frame, dst, 0);
    }
    wrap.Borrow(view.data, view.width, view.height);
    const bool ok = WarpToCanonicalFace(dst, frame, wrap);
    wrap.ReleaseBuffer();
    return ok;
}

}  // namespace OMRA
