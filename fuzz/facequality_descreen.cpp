// Descreening on arbitrary images up to 160 x 160, eye positions, strengths
// and colour choices: every call returns a code, or a buffer of the image's
// size whose by-product spectra have the size it states.
#include <cstdint>
#include <cstring>
#include <vector>

#include "OMRAFaceQuality.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    template <class T>
    T take() {
        T v{};
        if (size >= sizeof(T)) {
            std::memcpy(&v, data, sizeof(T));
            data += sizeof(T);
            size -= sizeof(T);
        }
        return v;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const int width = 1 + in.take<uint8_t>() % 160;
    const int height = 1 + in.take<uint8_t>() % 160;
    const int channels = in.take<uint8_t>() % 5;
    const float eyes[4] = {in.take<float>(), in.take<float>(), in.take<float>(), in.take<float>()};
    const float strength = in.take<float>();
    const int colour = in.take<uint8_t>() % 3;

    std::vector<unsigned char> pixels(size_t(width) * height * (channels > 0 ? channels : 1));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = in.size > 0 ? in.data[i % in.size] : uint8_t(i);

    FaceQuality quality;
    quality.m_image = pixels.data();
    quality.m_width = width;
    quality.m_height = height;
    quality.m_channels = channels;
    quality.m_eye1X = eyes[0];
    quality.m_eye1Y = eyes[1];
    quality.m_eye2X = eyes[2];
    quality.m_eye2Y = eyes[3];

    unsigned char* out = nullptr;
    int w = 0, h = 0, c = 0;
    const int code = quality.RemoveScanningArtifacts(out, w, h, c, colour, strength);
    if (code == 0) {
        if (out == nullptr || w != width || h != height || (c != 1 && c != 3)) __builtin_trap();
        volatile unsigned char sink = out[size_t(w) * h * c - 1];
        (void)sink;
        const size_t n = size_t(quality.m_artifactWidth) * quality.m_artifactHeight;
        if (quality.m_artifactImage == nullptr || quality.m_artifactSpectrum == nullptr || n == 0) __builtin_trap();
        volatile float last = quality.m_artifactImage[n - 1] + quality.m_artifactSpectrum[n - 1];
        (void)last;
        quality.FreeOutputtedImageBuffer(out);
    } else if (out != nullptr) {
        __builtin_trap();
    }
    return 0;
}
