// Every public metric and the four overall scores from arbitrary images (small
// ones, larger ones and thin strips; the pixels come from the input), eye
// floats (NaN, infinities, huge and negative values) and file sizes: codes are
// 0 or 4, every score is -2, -1 or in 0..10, never NaN.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OMRAFaceQuality.h"
#include "fuzz/FuzzShapes.h"

namespace {

bool ScoreOk(float s) { return s == -2.0f || s == -1.0f || (s >= 0.0f && s <= 10.0f); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = 4 * sizeof(float) + 10;
    if (size < kHead) return 0;
    float eyes[4];
    std::memcpy(eyes, data, sizeof eyes);
    std::uint16_t a = 0, b = 0;
    std::memcpy(&a, data + 17, 2);
    std::memcpy(&b, data + 19, 2);
    // Half the inputs take sides of -2..253 (empty and negative ones included),
    // the others larger images and thin strips.
    int width = static_cast<int>(a % 256) - 2;
    int height = static_cast<int>(b % 256) - 2;
    if (data[16] & 4) {
        const FuzzShape shape = PickFuzzShape(data[16], a, b);
        width = shape.width;
        height = shape.height;
    }
    const int channels = static_cast<int>(data[21] % 5);
    int fileSize = 0;
    std::memcpy(&fileSize, data + 22, 4);
    const std::uint8_t* src = data + kHead;
    const std::size_t srcSize = size - kHead;
    const std::size_t bytes =
        (width > 0 && height > 0 && channels > 0) ? static_cast<std::size_t>(width) * height * channels : 1;
    std::vector<unsigned char> pixels(bytes);
    for (std::size_t i = 0; i < bytes; ++i) pixels[i] = srcSize > 0 ? src[i % srcSize] : 0;

    FaceQuality q;
    q.m_image = pixels.data();
    q.m_width = width;
    q.m_height = height;
    q.m_channels = channels;
    q.m_imageFileSize = fileSize;
    q.m_eye1X = eyes[0];
    q.m_eye1Y = eyes[1];
    q.m_eye2X = eyes[2];
    q.m_eye2Y = eyes[3];
    q.SetAllQualityMetrics(true);
    const int code = q.CheckQuality();
    if (code != 0 && code != 4) std::abort();
    if (code == 0) {
        static const int kFlags[5] = {0x1, 0x1f, 0x7f, 0x7ff, 0x3};
        for (int c = 0; c < 5; ++c)
            for (int f = 1; f <= kFlags[c]; f <<= 1)
                if (!ScoreOk(q.GetQualityScore(c, f))) std::abort();
    }
    for (int type = 1; type <= 4; ++type) {
        float overall = 0.0f;
        const int oc = q.ComputeOverall(type, &overall);
        if (oc != 0 && oc != 4) std::abort();
        if (oc == 0 && !ScoreOk(overall)) std::abort();
    }
    return 0;
}
