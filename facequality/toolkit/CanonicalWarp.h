#pragma once
// Warps of a source image into a placed CanonicalFace frame. Each gives dst
// the frame's size and clears it first; a frame that SetEyes could not place
// (coincident eyes) leaves dst cleared and returns false, so that the caller
// can report its metric as not computable. A source smaller than 5 x 5 is not
// read: the frame gets the fill value (0 under border rules) and the warp
// returns false as well.
#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

// 8-bit grey source, border rules outside the source.
bool WarpToCanonicalFace(ImageT<unsigned char>& destination, const CanonicalFace& frame,
                         const ImageT<unsigned char>& source);
bool WarpToCanonicalFace(ImageT<GREY8>& destination, const CanonicalFace& frame, const ImageT<GREY8>& source);

// fill: 0 border rules, 1 fill 0, 2 fill 127, 3 fill 255, 4 or more
// min(fill, 255); negative: dst stays all 0 (returns false).
bool WarpToCanonicalFaceLuma(const ImageT<ColorRGB<GREY8>>& src, const CanonicalFace& face, ImageT<unsigned char>& dst,
                             int fill);
bool WarpToCanonicalFaceGrey(const ImageT<GREY8>& src, const CanonicalFace& face, ImageT<unsigned char>& dst, int fill);

// A caller's 8-bit view into the frame's grey image with border rules: one
// channel through `wrap`, which borrows the caller's pixels, three as the luma
// of `colour`, the view's copy. False for other channel counts and when no
// frame can be formed.
bool WarpViewToCanonicalFace(const ImagePlainT<unsigned char>& view, const CanonicalFace& frame,
                             ImagePadT<unsigned char>& wrap, ImageT<ColorRGB<GREY8>>& colour,
                             ImageT<unsigned char>& dst);

// Colour frame with border rules.
bool WarpToCanonicalFaceRGB(ImageT<ColorRGB<GREY8>>& dst, const CanonicalFace& face,
                            const ImageT<ColorRGB<GREY8>>& src);

}  // namespace OMRA
