// Public metrics from arbitrary images (small ones, larger ones and thin
// strips; the pixels come from the input), eye floats (NaN, infinities, huge
// and negative values) and file sizes: codes are 0 or 4, every score is -2, -1
// or in 0..10, never NaN.
//
// Every metric costs a warp of the face or more, and a few (face likeness,
// motion blur, face illumination, glare, unnatural colour) ten to a hundred
// times what the others do: with all of them on, an input took seconds. So
// each input computes one metric of its choice among the others, one input
// in 16 (by a hash of the input) one of those that warp the face to the
// canonical frame, one in 256 one of the costly ones instead, and one in
// 2,048 also an overall score (which computes every metric of its set).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OMRAFaceQuality.h"
#include "fuzz/FuzzReader.h"
#include "fuzz/FuzzShapes.h"

namespace {

bool ScoreOk(float s) { return s == -2.0f || s == -1.0f || (s >= 0.0f && s <= 10.0f); }

struct Metric {
    int category, flag;
};
const Metric kCheap[] = {{0, 0x1},  {1, 0x1},  {1, 0x4},   {1, 0x8},   {1, 0x10},  {2, 0x1},  {2, 0x2},
                         {2, 0x10}, {3, 0x1},  {3, 0x4},   {3, 0x8},   {3, 0x10},  {3, 0x100}, {3, 0x200},
                         {3, 0x400}, {4, 0x2}};
// Dynamic range, exposure, brightness balance, hot spots and facial shadows
// read the face warped to the evaluator's canonical frame.
const Metric kCanonical[] = {{1, 0x2}, {2, 0x4}, {2, 0x8}, {3, 0x40}, {3, 0x80}};
const Metric kCostly[] = {{4, 0x1}, {2, 0x20}, {3, 0x20}, {3, 0x2}, {2, 0x40}};

template <std::size_t N>
Metric Pick(const Metric (&list)[N], std::uint8_t pick) {
    return list[pick % N];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = 4 * sizeof(float) + 12;
    if (size < kHead) return 0;
    float eyes[4];
    std::memcpy(eyes, data, sizeof eyes);
    std::uint16_t a = 0, b = 0;
    std::memcpy(&a, data + 17, 2);
    std::memcpy(&b, data + 19, 2);
    // Half the inputs take sides of -2..125 (empty and negative ones included),
    // the others larger images and thin strips.
    int width = static_cast<int>(a % 128) - 2;
    int height = static_cast<int>(b % 128) - 2;
    if (data[16] & 4) {
        const FuzzShape shape = PickFuzzShape(data[16], a, b);
        width = shape.width;
        height = shape.height;
    }
    const int channels = static_cast<int>(data[21] % 5);
    int fileSize = 0;
    std::memcpy(&fileSize, data + 22, 4);
    const std::uint8_t pick = data[26], overallType = data[27];
    const std::uint32_t hash = fuzzinput::InputHash(data, size);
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
    const Metric m = (hash & 0xff) == 0 ? Pick(kCostly, pick) : (hash & 0xf) == 0 ? Pick(kCanonical, pick)
                                                                                 : Pick(kCheap, pick);
    q.SetQualityMetrics(m.category, m.flag, true);
    const int code = q.CheckQuality();
    if (code != 0 && code != 4) std::abort();
    if (code == 0 && !ScoreOk(q.GetQualityScore(m.category, m.flag))) std::abort();
    if (((hash >> 8) & 0x7ff) != 0) return 0;
    float overall = 0.0f;
    const int oc = q.ComputeOverall(1 + overallType % 4, &overall);
    if (oc != 0 && oc != 4) std::abort();
    if (oc == 0 && !ScoreOk(overall)) std::abort();
    return 0;
}
