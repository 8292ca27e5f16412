/*
 * Runs the illumination metric's correction pass on one image and hands its grey or RGB plane to
 * the caller by the same output convention as the deblur cores. The params choose the preset, the
 * method and an optional caller region. After the pass, scale, eye distance and corrected
 * rectangle are copied back whether or not an output plane was produced.
 */
#include "facequality/capture/LightingCorrection.h"

#include <algorithm>
#include <cstring>

#include "facequality/capture/TQualityIllumination.h"

namespace OMRA {

// The defaults select face-box preset 5, the rescaling method, grey output and no caller region;
// results start at -1 or 0.
LightingCorrectionParams::LightingCorrectionParams()
    : presetSelector(1),
      method(1),
      colourOutput(0),
      settingA(-1.0f),
      settingB(1.1f),
      faceX0(-1),
      faceY0(-1),
      faceX1(-1),
      faceY1(-1),
      reserved0(0),
      scale(0.0f),
      eyeDistance(0.0f),
      reserved1(0),
      reserved2(0),
      resultX0(-1),
      resultY0(-1),
      resultX1(-1),
      resultY1(-1),
      applied(0) {}

void ApplyLightingCorrection(const unsigned char* pixels, int width, int height, int channels, float eye1X,
                             float eye1Y, float eye2X, float eye2Y, unsigned char*& out, int& outWidth,
                             int& outHeight, int& outChannels, LightingCorrectionParams* params,
                             WorkBuffers* workspace) {
    LightingCorrectionParams defaults;
    // With null params the results go into local defaults and are discarded.
    LightingCorrectionParams& p = params != nullptr ? *params : defaults;
    p.applied = 0;
    TQualityIllumination illumination;
    // Passing the workspace lets repeated calls reuse the float work images.
    illumination.workspace = workspace;
    illumination.SetImage(const_cast<unsigned char*>(pixels), width, height, channels);  // only read
    illumination.SetEyes(eye1X, eye1Y, eye2X, eye2Y);
    const bool colour = p.colourOutput != 0 && channels == 3;
    illumination.colourResult = colour;
    illumination.SetPreset(p.presetSelector >= 1 ? 5 : 1);
    // The region is used only when all four corners are non-negative; it switches the region flag
    // on with index -1.
    if (p.faceX0 >= 0 && p.faceY0 >= 0 && p.faceX1 >= 0 && p.faceY1 >= 0) {
        illumination.SetROI(p.faceX0, p.faceY0, p.faceX1, p.faceY1);
        illumination.regionFlag = 1;
        illumination.regionIndex = -1;
    }
    // Without a usable image no pass runs, both output planes stay null, and the caller's buffer
    // is left untouched.
    if (illumination.HasImage()) illumination.CorrectionPass(p.method != 0);

    p.scale = illumination.s;
    p.eyeDistance = illumination.d;
    p.resultX0 = illumination.roiTopLeft.x;
    p.resultY0 = illumination.roiTopLeft.y;
    p.resultX1 = illumination.roiBottomRight.x;
    p.resultY1 = illumination.roiBottomRight.y;

    unsigned char* result = nullptr;
    int w = 0, h = 0, c = 0;
    if (colour && illumination.outputView.data != nullptr) {
        result = illumination.outputView.data;
        w = illumination.outputView.width;
        h = illumination.outputView.height;
        c = 3;
    } else if (!colour && illumination.output.Y.data != nullptr) {
        result = illumination.output.Y.data;
        w = illumination.output.Y.width;
        h = illumination.output.Y.height;
        c = 1;
    }
    if (result != nullptr) {
        // A same-shaped caller buffer is copied into, and the metric keeps and frees its own
        // plane.
        if (out != nullptr && outWidth == w && outHeight == h && outChannels == c) {
            std::memcpy(out, result, static_cast<std::size_t>(w) * h * c);
        } else {
            delete[] out;
            out = result;
            outWidth = w;
            outHeight = h;
            outChannels = c;
            // The buffer now belongs to the caller.
            if (c == 3) {
                illumination.outputView.owns = 0;
                illumination.outputView.data = nullptr;
            } else {
                illumination.output.Y.Release();
            }
        }
    }
    // applied is set even when no plane was delivered, so callers also check their output buffer.
    p.applied = 1;
}

}  // namespace OMRA
