/*
 * Warps a source image into the frame of a CanonicalFace by sizing and clearing the destination,
 * mapping the caller's fill code, then passing raw bytes with the frame's origin, scale, angle and
 * interpolation to the RotateScaleResample family. Every entry point clears the destination before
 * it checks that the frame is placed, so a false return still leaves a zeroed image of frame size.
 * After resampling, the result only reports whether the source was large enough to read.
 * WarpViewToCanonicalFace picks a path by channel count and reuses the grey or luma warp.
 */
#include "facequality/toolkit/CanonicalWarp.h"

#include "facequality/toolkit/Resample.h"

namespace OMRA {

namespace {

// dst at the frame's size, all 0: the buffer is kept when the size is right.
template <class T>
void PrepareFrame(ImageT<T>& dst, const CanonicalFace& face) {
    if (dst.width == face.width && dst.height == face.height && dst.data != nullptr) {
        dst.Fill(T());
    } else {
        dst.Create(1, face.width, face.height, T());
    }
}

// Fill code of the grey and luma warps: -1 border rules, -2 nothing at all,
// else the fill byte.
int FillValue(int code) {
    if (code < 0) return -2;
    switch (code) {
        case 0: return -1;
        case 1: return 0;
        case 2: return 127;
        case 3: return 255;
        // Codes 1 to 3 name fixed levels, so fill bytes 1, 2 and 3 cannot be asked for; 4 gives
        // byte 4 and 300 is capped to 255.
        default: return code > 255 ? 255 : code;
    }
}

// Sources below 5 x 5 are not sampled (the frame gets the fill, or 0); the
// warp reports them like an unplaced frame so a metric can say "not
// computable".
template <class T>
bool Samplable(const ImageT<T>& src) {
    return src.data != nullptr && src.width >= 5 && src.height >= 5;
}

template <class T>
const unsigned char* Bytes(const ImageT<T>& img) {
    return reinterpret_cast<const unsigned char*>(img.data);
}
template <class T>
unsigned char* Bytes(ImageT<T>& img) {
    return reinterpret_cast<unsigned char*>(img.data);
}

template <class T>
bool WarpGrey8(ImageT<T>& destination, const CanonicalFace& frame, const ImageT<T>& source) {
    PrepareFrame(destination, frame);
    // The placement test comes after PrepareFrame, so that an unplaced frame still leaves a
    // zeroed, frame-sized destination.
    if (!frame.placed || destination.data == nullptr) return false;
    // Both grey overloads reach the byte resampler through Bytes, which reinterprets pixel storage
    // as unsigned char.
    RotateScaleResample(Bytes(source), source.width, source.height, Bytes(destination), frame.width, frame.height,
                        frame.originX, frame.originY, frame.srcScale, frame.angle, frame.interpolation);
    return Samplable(source);
}

}  // namespace

bool WarpToCanonicalFace(ImageT<unsigned char>& destination, const CanonicalFace& frame,
                         const ImageT<unsigned char>& source) {
    return WarpGrey8(destination, frame, source);
}

bool WarpToCanonicalFace(ImageT<GREY8>& destination, const CanonicalFace& frame, const ImageT<GREY8>& source) {
    return WarpGrey8(destination, frame, source);
}

bool WarpToCanonicalFaceLuma(const ImageT<ColorRGB<GREY8>>& src, const CanonicalFace& face, ImageT<unsigned char>& dst,
                             int fill) {
    PrepareFrame(dst, face);
    const int v = FillValue(fill);
    // Code -2 (a negative fill) is rejected before placement is checked, and the cleared dst stays
    // all 0.
    if (v == -2 || !face.placed || dst.data == nullptr) return false;
    // -1 selects the resampler overload without a fill byte, which applies border rules; any other
    // value is passed on as the fill byte.
    if (v == -1) {
        RotateScaleResampleLuma(Bytes(src), src.width, src.height, dst.data, face.width, face.height, face.originX,
                                face.originY, face.srcScale, face.angle, face.interpolation);
    } else {
        RotateScaleResampleLuma(Bytes(src), src.width, src.height, dst.data, face.width, face.height, face.originX,
                                face.originY, face.srcScale, face.angle, face.interpolation, v);
    }
    return Samplable(src);
}

bool WarpToCanonicalFaceGrey(const ImageT<GREY8>& src, const CanonicalFace& face, ImageT<unsigned char>& dst,
                             int fill) {
    PrepareFrame(dst, face);
    const int v = FillValue(fill);
    if (v == -2 || !face.placed || dst.data == nullptr) return false;
    if (v == -1) {
        RotateScaleResample(Bytes(src), src.width, src.height, dst.data, face.width, face.height, face.originX,
                            face.originY, face.srcScale, face.angle, face.interpolation);
    } else {
        RotateScaleResample(Bytes(src), src.width, src.height, dst.data, face.width, face.height, face.originX,
                            face.originY, face.srcScale, face.angle, face.interpolation, v);
    }
    return Samplable(src);
}

bool WarpToCanonicalFaceRGB(ImageT<ColorRGB<GREY8>>& dst, const CanonicalFace& face,
                            const ImageT<ColorRGB<GREY8>>& src) {
    // Sizes and clears the colour frame inline, in the same way as PrepareFrame with 0.
    if (dst.width == face.width && dst.height == face.height && dst.data != nullptr) {
        dst.Fill(0);
    } else {
        dst.Create(1, face.width, face.height, 0);
    }
    if (!face.placed || dst.data == nullptr) return false;
    RotateScaleResampleRGB(Bytes(src), src.width, src.height, Bytes(dst), face.width, face.height, face.originX,
                           face.originY, face.srcScale, face.angle, face.interpolation);
    return Samplable(src);
}

bool WarpViewToCanonicalFace(const ImagePlainT<unsigned char>& view, const CanonicalFace& frame,
                             ImagePadT<unsigned char>& wrap, ImageT<ColorRGB<GREY8>>& colour,
                             ImageT<unsigned char>& dst) {
    if (view.channels == 1) {
        // No pixels are copied: wrap points at view.data, so the view's buffer must stay valid for
        // the whole warp.
        wrap.Borrow(view.data, view.width, view.height);
        return WarpToCanonicalFace(dst, frame, wrap);
    }
    // Channel counts other than 1 and 3 return false before dst is touched, so dst keeps its
    // earlier contents and size.
    if (view.channels != 3) return false;
    // Colour input is first copied into `colour`. Its luma is then warped with fill code 0, which
    // means border rules.
    colour.FromInterleaved(view);
    return WarpToCanonicalFaceLuma(colour, frame, dst, 0);
}

}  // namespace OMRA
