// Deblurring of one 1000 x 1000 colour photo with the face at two sizes: a
// 250 x 250 face photo of the landmark set resampled (bilinear) about its eye
// midpoint so that the eyes lie 40 or 800 pixels apart. The blur kernel grows
// with the eye distance, the image stays the same; the cost should follow the
// image, not the kernel.
//
//   bench_facequality_deblur --benchmark_filter=Deblur1000
//
// The deconvolution's block FFT convolution of an 800 x 800 region of a
// 1000 x 1000 float image with a k x k kernel, in blocks of the restoration's
// own sizing (at least four kernel sides, unless blocks of 64 cost fewer
// transformed points) and in blocks of 64; the counter max_abs_diff is the
// largest difference between the two results in the region (0..255 scale),
// block the side the sizing chose.
//
//   bench_facequality_deblur --benchmark_filter=BlockConvolution
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/capture/TQualityRestoreBlur.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "tools/imageio/imageio.h"

namespace {

constexpr int kSide = 1000;

struct Photo {
    std::vector<unsigned char> pixels;
    float eyes[4];
};

Photo makePhoto(float eyeDistance) {
    const imageio::Image src =
        imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 3);
    // Eye centres of that photo in the landmark list.
    const float ex1 = 107.25f, ey1 = 108.75f, ex2 = 147.75f, ey2 = 113.25f;
    const float cx = 0.5f * (ex1 + ex2), cy = 0.5f * (ey1 + ey2);
    const float f = eyeDistance / std::hypot(ex2 - ex1, ey2 - ey1);
    Photo p;
    p.pixels.resize(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            const float fx = std::clamp((x - 0.5f * kSide) / f + cx, 0.0f, float(src.width - 1));
            const float fy = std::clamp((y - 0.5f * kSide) / f + cy, 0.0f, float(src.height - 1));
            const int x0 = int(fx), y0 = int(fy);
            const int x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
            const float ax = fx - x0, ay = fy - y0;
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int xx, int yy) { return float(src.row(yy)[xx * 3 + c]); };
                const float v = (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x1, y0)) +
                                ay * ((1 - ax) * at(x0, y1) + ax * at(x1, y1));
                p.pixels[(size_t(y) * kSide + x) * 3 + c] = static_cast<unsigned char>(v + 0.5f);
            }
        }
    p.eyes[0] = (ex1 - cx) * f + 0.5f * kSide;
    p.eyes[1] = (ey1 - cy) * f + 0.5f * kSide;
    p.eyes[2] = (ex2 - cx) * f + 0.5f * kSide;
    p.eyes[3] = (ey2 - cy) * f + 0.5f * kSide;
    return p;
}

// range(0): eye distance; range(1): 0 Deblur, 1 DeblurMotionBlurLCCascade
// (no limits, so every stage runs its measure and, when it passes, its repair).
void BM_Deblur1000(benchmark::State& state) {
    const Photo p = makePhoto(float(state.range(0)));
    FaceQuality q;
    q.m_image = const_cast<unsigned char*>(p.pixels.data());
    q.m_width = kSide;
    q.m_height = kSide;
    q.m_channels = 3;
    q.m_eye1X = p.eyes[0];
    q.m_eye1Y = p.eyes[1];
    q.m_eye2X = p.eyes[2];
    q.m_eye2Y = p.eyes[3];
    for (auto _ : state) {
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        const int code = state.range(1) == 0 ? q.Deblur(out, w, h, c, 1)
                                             : q.DeblurMotionBlurLCCascade(out, w, h, c, 0.0f, 11.0f, 1);
        if (code != 0) state.SkipWithError("the repair gave no image");
        benchmark::DoNotOptimize(out);
        if (out != nullptr) q.FreeOutputtedImageBuffer(out);
    }
}
BENCHMARK(BM_Deblur1000)
    ->ArgsProduct({{40, 800}, {0, 1}})
    ->ArgNames({"eyes", "cascade"})
    ->Unit(benchmark::kMillisecond);

// range(0): kernel side; range(1): 0 the restoration's block sizing, 1 blocks of 64.
void BM_BlockConvolution(benchmark::State& state) {
    const int k = static_cast<int>(state.range(0));
    OMRA::ImageT<float> image;
    image.Create(1, kSide, kSide, 0.0f);
    std::uint32_t seed = 5;
    for (int y = 100; y < 900; ++y)
        for (int x = 100; x < 900; ++x) {
            seed = seed * 1103515245u + 12345u;
            image.data[y * kSide + x] = static_cast<float>((seed >> 16) % 256);
        }
    image.SetROI(100, 100, 899, 899);
    std::vector<float> kernel(static_cast<size_t>(k) * k, 1.0f / static_cast<float>(k * k));
    OMRA::TQualityRestoreBlur rb;
    OMRA::ImageT<float> sized, fixed;
    rb.Convolve(image, kernel.data(), k, k, sized, false, true);
    OMRA::ConvolveFFTBlocks(image, kernel.data(), k, k, fixed, 64);
    // Over the region: outside it the whole-region transform (blocks of 64
    // for kernels past 31) leaves its output's pixels as they were.
    float worst = 0.0f;
    for (int y = 100; y < 900; ++y)
        for (int x = 100; x < 900; ++x) {
            const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(y) * kSide + x;
            worst = std::max(worst, std::fabs(sized.data[i] - fixed.data[i]));
        }
    for (auto _ : state) {
        if (state.range(1) == 0) {
            rb.Convolve(image, kernel.data(), k, k, sized, false, true);
            benchmark::DoNotOptimize(sized.data);
        } else {
            OMRA::ConvolveFFTBlocks(image, kernel.data(), k, k, fixed, 64);
            benchmark::DoNotOptimize(fixed.data);
        }
    }
    state.counters["block"] = state.range(1) == 0 ? rb.BlockSideFor(image, k, k) : 64;
    state.counters["max_abs_diff"] = worst;
}
BENCHMARK(BM_BlockConvolution)
    ->ArgsProduct({{15, 17, 25, 31, 33, 65, 99}, {0, 1}})
    ->ArgNames({"kernel", "block64"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
