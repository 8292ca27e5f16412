// Lighting correction on arbitrary images up to 160 x 160, eye positions,
// face boxes, methods and caller buffers: the export returns a code or an
// image of the input's size; the core returns an image no larger than the
// input, or leaves the caller's buffer and sizes as they were.
#include <cstdint>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/capture/LightingCorrection.h"
#include "fuzz/FuzzReader.h"
#include "tools/qualityrank/QualityKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Reader in{data, size};
    const int width = in.small(160), height = in.small(160);
    const int channels = in.small(5) - 1;
    const float eyes[4] = {in.real(), in.real(), in.real(), in.real()};
    const int colour = in.small(2) - 1;
    OMRA::LightingCorrectionParams params;
    params.presetSelector = in.small(3) - 2;
    params.method = in.small(2) - 1;
    params.colourOutput = colour;
    if (in.small(2) == 2) {
        params.faceX0 = in.next() % 200;
        params.faceY0 = in.next() % 200;
        params.faceX1 = in.next() % 200;
        params.faceY1 = in.next() % 200;
    }
    const int callerSide = in.small(8);

    std::vector<unsigned char> pixels = fuzzinput::Pixels(in, width, height, channels);

    FaceQuality quality;
    qualitykit::Fill(quality, pixels.data(), width, height, channels, eyes);
    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    fuzzinput::CheckRepair(quality.LightingCorrection(out, w, h, c, colour), out, w, h, c, width, height);
    if (out != nullptr) quality.FreeOutputtedImageBuffer(out);

    if (channels < 1) return 0;
    // The core with a caller's buffer of some size.
    w = callerSide;
    h = callerSide;
    c = 1;
    out = new unsigned char[size_t(callerSide) * callerSide];
    unsigned char* given = out;
    try {
        OMRA::ApplyLightingCorrection(pixels.data(), width, height, channels, eyes[0], eyes[1], eyes[2], eyes[3],
                                      out, w, h, c, &params);
    } catch (int) {
        __builtin_trap();  // every shape of image is corrected, or left as it is
    }
    if (out == nullptr || params.applied != 1) __builtin_trap();
    if (out != given || w != callerSide) {
        if (w < 1 || h < 1 || w > width || h > height || (c != 1 && c != 3)) __builtin_trap();
    }
    volatile unsigned char last = out[size_t(w) * h * c - 1];
    (void)last;
    delete[] out;
    return 0;
}
