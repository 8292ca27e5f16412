// Deinterlacing on arbitrary images up to 160 x 160, channel counts, eye
// positions and both cores: every call returns a code, or a buffer of the
// image's size whose even rows are the input's.
#include <cstdint>
#include <cstring>
#include <vector>

#include "OMRAFaceQuality.h"
#include "fuzz/FuzzReader.h"
#include "tools/qualityrank/QualityKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Reader in{data, size};
    const int width = in.small(160), height = in.small(160);
    const int channels = in.small(5) - 1;
    const float eyes[4] = {in.real(), in.real(), in.real(), in.real()};
    const int useEyes = in.small(2) - 1;
    const int colour = in.small(3) - 1;

    std::vector<unsigned char> pixels(size_t(width) * height * (channels > 0 ? channels : 1));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = in.size > 0 ? in.data[i % in.size] : uint8_t(i);

    FaceQuality quality;
    qualitykit::Fill(quality, pixels.data(), width, height, channels, eyes);

    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    const int code = quality.Deinterlacing(out, w, h, c, useEyes, colour);
    if (code == 0) {
        if (out == nullptr || w != width || h != height || c != channels) __builtin_trap();
        const size_t row = size_t(w) * c;
        for (int y = 0; y < h; y += 2)
            if (std::memcmp(out + y * row, pixels.data() + y * row, row) != 0) __builtin_trap();
        quality.FreeOutputtedImageBuffer(out);
    } else if (out != nullptr) {
        __builtin_trap();
    }
    return 0;
}
