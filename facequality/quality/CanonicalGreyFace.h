#pragma once
// The grey face of a metric's own frame, shared by the metrics that measure
// on the evaluator's 180 x 252 face: the view itself when it already is that
// face, else its grey form resampled into the frame.
#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"

namespace OMRA {

// `face` borrows the view's pixels when the view is already the frame's face
// (IsCanonicalInput); otherwise the grey form of the view (its pixels for one
// channel, the Y plane of the full-range conversion into colourWork.Y for
// three) is resampled bilinearly into the frame placed on the eyes, and
// `face` owns the result. False, with `face` empty, when nothing could be
// measured: another channel count, eyes that place no frame, or a source
// below 5 x 5. *warped (when given) tells whether a resampling happened.
bool FrameGreyFace(const ImagePlainT<GREY8>& view, const Coord2D<int>& eye1, const Coord2D<int>& eye2,
                   CanonicalFace& frame, ImageYCbCr<GREY8>& colourWork, ImagePadT<GREY8>& face,
                   bool* warped = nullptr);

}  // namespace OMRA
