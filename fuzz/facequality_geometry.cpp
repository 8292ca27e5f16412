// Face position and face shape from arbitrary image sizes and eye floats (NaN,
// infinities, huge and negative values included): CheckQuality must answer
// with a code and scores in range, never an undefined conversion or a crash.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OMRAFaceQuality.h"
#include "fuzz/FuzzShapes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4 * sizeof(float) + 3) return 0;
    float eyes[4];
    std::memcpy(eyes, data, sizeof eyes);
    // Sizes from -8 to 2032 so that the pixel buffer stays small but real, or
    // thin strips when the channel byte's top bit is set.
    int width = static_cast<int>(data[16] * 8) - 8;
    int height = static_cast<int>(data[17] * 8) - 8;
    if (data[18] & 0x80) {
        const FuzzShape shape = PickFuzzShape(5 + (data[18] >> 3) % 3, data[16] * 32, data[17]);
        width = shape.width;
        height = shape.height;
    }
    const int channels = static_cast<int>(data[18] % 5) - 1;
    const std::size_t bytes =
        (width > 0 && height > 0 && channels > 0) ? static_cast<std::size_t>(width) * height * channels : 1;
    std::vector<unsigned char> pixels(bytes, 128);

    FaceQuality q;
    q.m_image = pixels.data();
    q.m_width = width;
    q.m_height = height;
    q.m_channels = channels;
    q.m_eye1X = eyes[0];
    q.m_eye1Y = eyes[1];
    q.m_eye2X = eyes[2];
    q.m_eye2Y = eyes[3];
    q.SetQualityMetrics(2, 0x3, true);
    const int code = q.CheckQuality();
    if (code != 0 && code != 4) std::abort();
    if (code == 0) {
        for (int flag : {0x1, 0x2}) {
            const float s = q.GetQualityScore(2, flag);
            if (!(s == -1.0f || (s >= 0.0f && s <= 10.0f))) std::abort();
        }
    }
    return 0;
}
