#pragma once
// Lighting correction: a smooth illumination field of the face region is
// estimated with the illumination metric's low-pass filter, every pixel is
// divided by that field (shifted so that the quotient never exceeds 1), and
// the result is stretched between robust percentiles to 0..255. Colour input
// is corrected in its luma and keeps its chroma.
namespace OMRA {

class WorkBuffers;

// Parameters and results of ApplyLightingCorrection, 19 words in order.
struct LightingCorrectionParams {
    LightingCorrectionParams();

    int presetSelector;  // >= 1: illumination preset 5 (face box 5), else preset 1 (whole image)
    int method;          // non-zero: rescale the face to eyes 120 apart when larger; 0: keep the size
    int colourOutput;    // non-zero with 3-channel input: RGB output
    float settingA;      // not read here (set by the restoration cascades)
    float settingB;      // not read here
    int faceX0, faceY0, faceX1, faceY1;  // caller's region, used when all four are >= 0
    int reserved0;
    float scale;         // result: the filter scale used
    float eyeDistance;   // result: eye distance in the work image
    int reserved1, reserved2;
    int resultX0, resultY0, resultX1, resultY1;  // result: the corrected region, work-image coordinates
    int applied;         // result: 1 when the core returned normally
};

// Corrects the image (rows of width x channels bytes without padding, grey or
// interleaved RGB; other channel counts are not corrected). The output has the
// work image's size (smaller than the input when method 1 rescales a large
// face): with *out null it receives a new buffer from array new; a non-null
// buffer of the result's width, height and channels is overwritten; any other
// non-null buffer is released with delete[] and replaced. When nothing could
// be corrected (a face box off the image, an unusable channel count) the
// output arguments are left as they were. Throws the toolkit's int codes.
// Float work images come from `workspace` when one is given (and go back to
// it), so that repeated calls reuse them.
void ApplyLightingCorrection(const unsigned char* pixels, int width, int height, int channels, float eye1X,
                             float eye1Y, float eye2X, float eye2Y, unsigned char*& out, int& outWidth,
                             int& outHeight, int& outChannels, LightingCorrectionParams* params,
                             WorkBuffers* workspace = nullptr);

}  // namespace OMRA
