// Deinterlacing on arbitrary images up to 160 x 160 (and some larger images
// and thin strips), channel counts, eye positions and both cores: every call
// returns a code, or a buffer of the image's size whose even rows are the
// input's.
#include <cstdint>
#include <cstring>
#include <vector>

#include "OMRAFaceQuality.h"
#include "fuzz/FuzzReader.h"
#include "fuzz/FuzzShapes.h"
#include "tools/qualityrank/QualityKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Reader in{data, size};
    const FuzzShape shape = ReadFuzzShape(in);
    const int width = shape.width, height = shape.height;
    const int channels = in.small(5) - 1;
    const float eyes[4] = {in.real(), in.real(), in.real(), in.real()};
    const int useEyes = in.small(2) - 1;
    const int colour = in.small(3) - 1;

    std::vector<unsigned char> pixels = fuzzinput::Pixels(in, width, height, channels);

    FaceQuality quality;
    qualitykit::Fill(quality, pixels.data(), width, height, channels, eyes);

    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    const int code = quality.Deinterlacing(out, w, h, c, useEyes, colour);
    fuzzinput::CheckRepair(code, out, w, h, c, width, height);
    if (code == 0) {
        if (c != channels) __builtin_trap();
        const size_t row = size_t(w) * c;
        for (int y = 0; y < h; y += 2)
            if (std::memcmp(out + y * row, pixels.data() + y * row, row) != 0) __builtin_trap();
        quality.FreeOutputtedImageBuffer(out);
    }
    return 0;
}
