/*
 * Brings a grey face view into the metric's canonical frame. A view that already is the canonical
 * face is lent to the face unchanged. Otherwise the view's grey form is taken, PlaceFrame sets the
 * frame on the eyes, the frame must lie enough inside the source, and the warp fills a buffer the
 * face owns.
 */
#include "facequality/quality/CanonicalGreyFace.h"

#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/CanonicalWarp.h"

namespace OMRA {

bool PlaceFrame(CanonicalFace& frame, const Coord2D<int>& eye1, const Coord2D<int>& eye2, const ImageT<GREY8>& source) {
    if (!frame.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                       static_cast<float>(eye2.y)))
        return false;
    frame.sourceWidth = source.width;
    frame.sourceHeight = source.height;
    frame.interpolation = 1;
    return true;
}

bool FrameGreyFace(const ImagePlainT<GREY8>& view, const Coord2D<int>& eye1, const Coord2D<int>& eye2,
                   CanonicalFace& frame, ImageYCbCr<GREY8>& colourWork, ImagePadT<GREY8>& face, bool* warped) {
    // Both outputs are cleared first, so each false return leaves *warped false and face empty.
    if (warped != nullptr) *warped = false;
    face.ReleaseBuffer();
    if (view.data == nullptr || view.width <= 0 || view.height <= 0) return false;
    if (IsCanonicalInput(view, eye1, eye2, frame)) {
        face.Borrow(view.data, view.width, view.height);
        return true;
    }
    ImagePadT<GREY8> borrowed;
    const ImageT<GREY8>* source = GreyFormOf(view, borrowed, colourWork);
    if (source == nullptr || !PlaceFrame(frame, eye1, eye2, *source)) return false;
    // A frame the photo holds only a sliver of would hold the warp's fill and
    // its copies of the edge.
    if (!frame.InSource(source->width, source->height)) return false;
    // Set before warping. If the warp fails, ReleaseBuffer empties the face again.
    face.owns = 1;
    if (!WarpToCanonicalFace(face, frame, *source)) {
        face.ReleaseBuffer();
        return false;
    }
    if (warped != nullptr) *warped = true;
    return true;
}

}  // namespace OMRA
