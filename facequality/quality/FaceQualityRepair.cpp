// Repair exports of FaceQuality that hand back a corrected copy of the image, and
// the release of such copies.
#include <cmath>

#include "OMRAFaceQuality.h"
#include "facequality/capture/Deblur.h"
#include "facequality/capture/LightingCorrection.h"
#include "facequality/capture/LightingCorrectionINDANE.h"
#include "facequality/capture/TQualityAliasing.h"
#include "facequality/capture/TQualityInterlacing.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/RepairContract.h"

namespace {

// INDANE enhances one intensity plane: the luma of interleaved RGB, or the first
// width x height bytes of any other layout. Any finite contrast exponent is
// taken (the output bytes are clamped); one that is not a number is refused.
int CheckINDANEArguments(float P) {
    if (!std::isfinite(P)) return OMRA::kErrParameterRange;
    return 0;
}

// The cascades take grey or RGB only, refused as image fields (code 4, before
// the eyes are looked at): every stage hands on an image of the input's
// layout, so any other channel count would come back as a 2-, 4- or
// 5-channel "image".
bool CascadeImageFields(const FaceQuality& fq) {
    return OMRA::MeasurableImageFields(fq.m_image, fq.m_width, fq.m_height, fq.m_channels);
}

// The cascades' bounds on the public 0..10 scale, each on its own: 0 means
// no lower limit and 11 no upper one, so 0..11 is taken; anything else (or a
// bound that is not a number) is refused.
int CheckCascadeBounds(float lower, float upper) {
    const auto ok = [](float v) { return v >= 0.0f && v <= 11.0f; };
    return ok(lower) && ok(upper) ? 0 : OMRA::kErrParameterRange;
}

}  // namespace

int FaceQuality::LightingCorrectionINDANE(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels,
                                          float P, int colourOut, float, float) {
    return OMRA::RunRepair(
        *this, out, [&] { return CheckINDANEArguments(P); },
        [&] {
            OMRA::ApplyLightingCorrectionINDANE(m_image, m_width, m_height, m_channels,
                                                OMRA::Coord2D<float>(m_eye1X, m_eye1Y),
                                                OMRA::Coord2D<float>(m_eye2X, m_eye2Y), out, outWidth, outHeight,
                                                outChannels, P, colourOut != 0);
        });
}

int FaceQuality::LightingCorrectionINDANE_ROI(int x0, int y0, int x1, int y1, unsigned char*& out, int& outWidth,
                                              int& outHeight, int& outChannels, float P, int colourOut) {
    return OMRA::RunRepair(
        *this, out,
        [&] {
            // The rectangle lies in the image (x1 may equal the width, y1 the
            // height) with its corners in order.
            if (x0 < 0 || y0 < 0 || x1 > m_width || y1 > m_height || x1 < x0 || y1 < y0) return OMRA::kErrOption;
            return CheckINDANEArguments(P);
        },
        [&] {
            OMRA::ApplyLightingCorrectionINDANE_ROI(x0, y0, x1, y1, m_image, m_width, m_height, m_channels, out,
                                                    outWidth, outHeight, outChannels, P, colourOut != 0);
        });
}

int FaceQuality::LightingCorrection(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels,
                                    int colourOut) {
    return OMRA::RunRepair(
        *this, out, [] { return 0; },
        [&] {
            OMRA::LightingCorrectionParams params;
            params.colourOutput = colourOut;
            params.method = 0;
            OMRA::ApplyLightingCorrection(m_image, m_width, m_height, m_channels, m_eye1X, m_eye1Y, m_eye2X, m_eye2Y,
                                          out, outWidth, outHeight, outChannels, &params,
                                          m_evaluator != nullptr ? &m_evaluator->workspace : nullptr);
        });
}

int FaceQuality::RemoveScanningArtifacts(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels,
                                         int colourOut, float strength) {
    return OMRA::RunRepair(
        *this, out,
        [&] {
            if (!(strength >= 0.0f && strength <= 1.0f)) return OMRA::kErrParameterRange;
            if (colourOut == 1 && m_channels == 1) return OMRA::kErrOption;
            return 0;
        },
        [&] {
            OMRA::TQualityAliasing aliasing;
            if (m_evaluator != nullptr) aliasing.workspace = &m_evaluator->workspace;
            aliasing.SetImage(m_image, m_width, m_height, m_channels);
            aliasing.SetEyes(m_eye1X, m_eye1Y, m_eye2X, m_eye2Y);
            if (!aliasing.RemoveScanningArtifacts(strength)) return;

            // The face region's spectrum before and after the peaks were
            // flattened, both on the 0..255 log scale.
            delete[] m_artifactImage;
            delete[] m_artifactSpectrum;
            m_artifactImage = m_artifactSpectrum = nullptr;
            m_artifactWidth = m_artifactHeight = 0;
            aliasing.magnitude.LogScaleTo255();
            m_artifactWidth = aliasing.logMagnitude.width;
            m_artifactHeight = aliasing.logMagnitude.height;
            m_artifactImage = aliasing.logMagnitude.data;
            aliasing.logMagnitude.Release();
            m_artifactSpectrum = aliasing.magnitude.data;
            aliasing.magnitude.Release();

            if (m_channels == 3 && colourOut == 1) {
                OMRA::HandOver(aliasing.colourResult, out, outWidth, outHeight, outChannels);
            } else {
                OMRA::HandOver(aliasing.result, out, outWidth, outHeight, outChannels);
            }
        });
}

int FaceQuality::Deinterlacing(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, int useEyes,
                               int colourOut) {
    return OMRA::RunRepair(
        *this, out, [] { return 0; },
        [&] {
            if (useEyes != 0) {
                OMRA::ApplyDeinterlacingWithEyes(m_image, m_width, m_height, m_channels, m_eye1X, m_eye1Y, m_eye2X,
                                                 m_eye2Y, out, outWidth, outHeight, outChannels, colourOut,
                                                 m_evaluator != nullptr ? &m_evaluator->workspace : nullptr);
            } else {
                OMRA::ApplyDeinterlacing(m_image, m_width, m_height, m_channels, out, outWidth, outHeight,
                                         outChannels, colourOut);
            }
        });
}

int FaceQuality::Deblur(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, int colourOut) {
    return OMRA::RunRepair(
        *this, out, [] { return 0; },
        [&] {
            OMRA::DeblurParams params;
            params.colourOutput = colourOut;
            params.searchFlag = 0;
            OMRA::ApplyDeblur(m_image, m_width, m_height, m_channels, m_eye1X, m_eye1Y, m_eye2X, m_eye2Y, out, outWidth,
                              outHeight, outChannels, &params);
        });
}

int FaceQuality::RemoveMotionBlur(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels,
                                  int colourOut) {
    return OMRA::RunRepair(
        *this, out, [] { return 0; },
        [&] {
            OMRA::DeblurParams params;
            params.colourOutput = colourOut;
            params.searchFlag = 0;
            OMRA::ApplyMotionBlurRemoval(m_image, m_width, m_height, m_channels, m_eye1X, m_eye1Y, m_eye2X, m_eye2Y,
                                         out, outWidth, outHeight, outChannels, &params);
        });
}

int FaceQuality::LCDeblurCascade(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, float lower,
                                 float upper, int colourOut) {
    if (!CascadeImageFields(*this)) return OMRA::kErrImageFields;
    return OMRA::RunRepair(
        *this, out, [&] { return CheckCascadeBounds(lower, upper); },
        [&] {
            OMRA::ApplyLCDeblurCascade(m_image, m_width, m_height, m_channels, m_eye1X, m_eye1Y, m_eye2X, m_eye2Y, out,
                                       outWidth, outHeight, outChannels, colourOut, lower * 0.1f, upper * 0.1f);
        });
}

int FaceQuality::DeblurMotionBlurLCCascade(unsigned char*& out, int& outWidth, int& outHeight, int& outChannels,
                                           float lower, float upper, int colourOut) {
    if (!CascadeImageFields(*this)) return OMRA::kErrImageFields;
    return OMRA::RunRepair(
        *this, out, [&] { return CheckCascadeBounds(lower, upper); },
        [&] {
            OMRA::ApplyDeblurMotionBlurLCCascade(m_image, m_width, m_height, m_channels, m_eye1X, m_eye1Y, m_eye2X,
                                                 m_eye2Y, out, outWidth, outHeight, outChannels, colourOut,
                                                 lower * 0.1f, upper * 0.1f);
        });
}

int FaceQuality::FreeOutputtedImageBuffer(unsigned char*& buffer) {
    if (buffer == nullptr) return OMRA::kErrNoEvaluator;  // code 2: nothing to release
    delete[] buffer;
    buffer = nullptr;
    return 0;
}
