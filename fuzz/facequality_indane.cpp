// INDANE repairs on arbitrary images (small ones, larger ones and thin strips),
// eye positions, rectangles and contrast exponents: every call either returns
// a code or a buffer of the image's size.
#include <cstdint>
#include <cstring>
#include <vector>

#include "OMRAFaceQuality.h"
#include "fuzz/FuzzShapes.h"

namespace {

// Reads fixed-size values from the front of the input. Once fewer than sizeof(T) bytes remain,
// take returns a value-initialised T (zero) and consumes nothing. Later fields then read as zero,
// and any leftover bytes stay for the pixels.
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
    const uint8_t kind = in.take<uint8_t>();
    const uint16_t a = in.take<uint16_t>(), b = in.take<uint16_t>();
    const FuzzShape shape = PickFuzzShape(kind, a, b);
    const int width = shape.width;
    const int height = shape.height;
    // Channel counts run from 0 to 4.
    const int channels = in.take<uint8_t>() % 5;
    const float eyes[4] = {in.take<float>(), in.take<float>(), in.take<float>(), in.take<float>()};
    const int rect[4] = {in.take<int16_t>(), in.take<int16_t>(), in.take<int16_t>(), in.take<int16_t>()};
    const float P = in.take<float>();
    const int colour = in.take<uint8_t>() & 1;

    // Each pixel gets at least one byte even when channels is 0, so m_image always points at width
    // * height bytes or more.
    std::vector<unsigned char> pixels(size_t(width) * height * (channels > 0 ? channels : 1));
    // The pixels repeat whatever input is left after the header, or count up from zero when none
    // is left.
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

    // Form 0 corrects the whole image, with its last two arguments at 0. Form 1 corrects within
    // the rectangle read from the input.
    for (int form = 0; form < 2; ++form) {
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        const int code = form == 0 ? quality.LightingCorrectionINDANE(out, w, h, c, P, colour, 0.0f, 0.0f)
                                   : quality.LightingCorrectionINDANE_ROI(rect[0], rect[1], rect[2], rect[3], out, w,
                                                                          h, c, P, colour);
        if (code == 0) {
            // Reading the last byte of the w * h * c bytes lets the sanitizer catch an output
            // shorter than its stated size.
            if (out == nullptr || w != width || h != height || (c != 1 && c != 3)) __builtin_trap();
            volatile unsigned char sink = out[size_t(w) * h * c - 1];
            (void)sink;
            quality.FreeOutputtedImageBuffer(out);
        } else if (out != nullptr) {
            __builtin_trap();
        }
    }
    return 0;
}
