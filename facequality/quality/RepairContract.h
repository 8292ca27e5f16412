#pragma once
// The contract every repair export of FaceQuality shares:
//   1. image fields: null pixels, a width, height or channel count below 1, or
//      more than kMaxImagePixels pixels -> 4;
//   2. eyes: any coordinate that is not a finite number above 0 -> 5 (checked by
//      every repair, also those whose core does not use the eyes);
//   3. the export's own argument checks (a code other than 0 is returned);
//   4. an output pointer that is not null on entry -> 3 (the caller's buffer is
//      left alone);
// then the core runs. A core that produced no image gives 8. An int thrown by the
// core is returned as it is, anything else 0xffff; a buffer this call had
// already handed to `out` is released and `out` is null again.
#include <cmath>

#include "OMRAFaceQuality.h"
#include "facequality/quality/ExportGuard.h"
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

// Hands an image's buffer to a repair's outputs (the caller owns it from
// then on); the image lets go of it. An empty image hands over nothing.
inline void HandOver(ImagePlainT<unsigned char>& image, unsigned char*& out, int& width, int& height, int& channels) {
    if (image.data == nullptr) return;
    out = image.data;
    width = image.width;
    height = image.height;
    channels = image.channels;
    image.owns = 0;
    image.data = nullptr;
}
inline void HandOver(ImageT<unsigned char>& image, unsigned char*& out, int& width, int& height, int& channels) {
    if (image.data == nullptr) return;
    out = image.data;
    width = image.width;
    height = image.height;
    channels = 1;
    image.Release();
}

inline bool RepairEyeValid(float v) {
    return std::isfinite(v) && v > 0.0f;
}

template <class Checks, class Core>
int RunRepair(const FaceQuality& fq, unsigned char*& out, Checks&& checks, Core&& core) {
    if (!ImageFieldsUsable(fq.m_image, fq.m_width, fq.m_height, fq.m_channels)) return kErrImageFields;
    if (!RepairEyeValid(fq.m_eye1X) || !RepairEyeValid(fq.m_eye1Y) || !RepairEyeValid(fq.m_eye2X) ||
        !RepairEyeValid(fq.m_eye2Y))
        return kErrEyes;
    const int argumentCode = checks();
    if (argumentCode != 0) return argumentCode;
    if (out != nullptr) return kErrOutputNotNull;
    const int code = GuardedExport([&]() -> int {
        core();
        return 0;
    });
    if (code != 0) {
        delete[] out;  // null on entry, so anything here is this call's
        out = nullptr;
        return code;
    }
    return out == nullptr ? kErrNoOutput : 0;
}

}  // namespace OMRA
