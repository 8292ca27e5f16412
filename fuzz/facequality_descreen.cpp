// Descreening on arbitrary images up to 160 x 160 (and some larger images and
// thin strips), eye positions, strengths and colour choices: every call
// returns a code, or a buffer of the image's size whose by-product spectra
// have the size it states.
#include <cstdint>
#include <vector>

#include "OMRAFaceQuality.h"
#include "fuzz/FuzzReader.h"
#include "fuzz/FuzzShapes.h"
#include "tools/qualityrank/QualityKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Reader in{data, size};
    int width = in.small(160), height = in.small(160);
    // Some inputs take larger images and thin strips instead.
    if (width > 144) {
        const FuzzShape shape =
            PickFuzzShape(static_cast<uint8_t>(width), static_cast<uint16_t>(height * 52), static_cast<uint16_t>(height));
        width = shape.width;
        height = shape.height;
    }
    const int channels = in.small(5) - 1;
    const float eyes[4] = {in.real(), in.real(), in.real(), in.real()};
    const float strength = in.real();
    const int colour = in.small(3) - 1;

    std::vector<unsigned char> pixels = fuzzinput::Pixels(in, width, height, channels);

    FaceQuality quality;
    qualitykit::Fill(quality, pixels.data(), width, height, channels, eyes);

    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    const int code = quality.RemoveScanningArtifacts(out, w, h, c, colour, strength);
    fuzzinput::CheckRepair(code, out, w, h, c, width, height);
    if (code == 0) {
        const size_t n = size_t(quality.m_artifactWidth) * quality.m_artifactHeight;
        if (quality.m_artifactImage == nullptr || quality.m_artifactSpectrum == nullptr || n == 0) __builtin_trap();
        volatile float last = quality.m_artifactImage[n - 1] + quality.m_artifactSpectrum[n - 1];
        (void)last;
        quality.FreeOutputtedImageBuffer(out);
    }
    return 0;
}
