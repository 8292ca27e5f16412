#pragma once
// Grey faces in a metric's own frame: the grey form of a metric's view and
// the placing of its frame on the eyes, shared by the face metrics that
// resample the view themselves.
#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"

namespace OMRA {

// The grey form of a view: its own pixels (borrowed into `borrowed`) for one
// channel; for three, `greyOfView` when given and of the view's size (a Y
// plane made elsewhere), else the Y plane of the full-range conversion into
// colourWork.Y. Null for any other channel count.
template <class P>
const ImageT<GREY8>* GreyFormOf(const ImagePlainT<P>& view, ImagePadT<GREY8>& borrowed, ImageYCbCr<GREY8>& colourWork,
                                const ImageT<GREY8>* greyOfView = nullptr) {
    if (view.data == nullptr || view.width <= 0 || view.height <= 0) return nullptr;
    if (view.channels == 1) {
        borrowed.Borrow(reinterpret_cast<GREY8*>(view.data), view.width, view.height);
        return &borrowed;
    }
    if (view.channels != 3) return nullptr;
    if (greyOfView != nullptr && greyOfView->width == view.width && greyOfView->height == view.height)
        return greyOfView;
    ConvertToY(view, colourWork.Y);
    return &colourWork.Y;
}

// Places the frame on the eyes over `source` for bilinear resampling; false
// when the eyes place no frame.
bool PlaceFrame(CanonicalFace& frame, const Coord2D<int>& eye1, const Coord2D<int>& eye2, const ImageT<GREY8>& source);

// `face` borrows the view's pixels when the view is already the frame's face
// (IsCanonicalInput); otherwise the view's grey form (GreyFormOf) is
// resampled into the frame placed on the eyes, and `face` owns the result.
// False, with `face` empty, when nothing could be measured: another channel
// count, eyes that place no frame or one outside the source (less than the
// least share of it in, CanonicalFace::InSource), or a source below 5 x 5.
// *warped (when given) tells whether a resampling happened.
bool FrameGreyFace(const ImagePlainT<GREY8>& view, const Coord2D<int>& eye1, const Coord2D<int>& eye2,
                   CanonicalFace& frame, ImageYCbCr<GREY8>& colourWork, ImagePadT<GREY8>& face,
                   bool* warped = nullptr);

}  // namespace OMRA
