// INDANE lighting correction of a 640 x 480 colour photo: a 250 x 250 face photo
// of the landmark set, enlarged (bilinear) to 640 x 480 with its eyes moved along.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/capture/LightingCorrectionINDANE.h"
#include "tools/imageio/imageio.h"

namespace {

struct Photo {
    std::vector<unsigned char> pixels;
    int width = 640, height = 480;
    OMRA::Coord2D<float> eye1, eye2;
};

Photo makePhoto() {
    const imageio::Image src =
        imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 3);
    Photo p;
    const float sx = float(src.width) / p.width, sy = float(src.height) / p.height;
    p.pixels.resize(size_t(p.width) * p.height * 3);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const float fx = std::min((x + 0.5f) * sx - 0.5f, float(src.width - 1));
            const float fy = std::min((y + 0.5f) * sy - 0.5f, float(src.height - 1));
            const int x0 = std::max(int(fx), 0), y0 = std::max(int(fy), 0);
            const int x1 = std::min(x0 + 1, src.width - 1), y1 = std::min(y0 + 1, src.height - 1);
            const float ax = std::max(fx - x0, 0.0f), ay = std::max(fy - y0, 0.0f);
            for (int c = 0; c < 3; ++c) {
                const auto at = [&](int xx, int yy) { return float(src.row(yy)[xx * 3 + c]); };
                const float v = (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x1, y0)) +
                                ay * ((1 - ax) * at(x0, y1) + ax * at(x1, y1));
                p.pixels[(size_t(y) * p.width + x) * 3 + c] = static_cast<unsigned char>(v + 0.5f);
            }
        }
    // Eye centres of that photo in the landmark list, scaled with it.
    p.eye1 = OMRA::Coord2D<float>(107.25f / sx, 108.75f / sy);
    p.eye2 = OMRA::Coord2D<float>(147.75f / sx, 113.25f / sy);
    return p;
}

void BM_INDANEColour640x480(benchmark::State& state) {
    const Photo p = makePhoto();
    const bool colourOut = state.range(0) != 0;
    for (auto _ : state) {
        unsigned char* out = nullptr;
        int w, h, c;
        OMRA::ApplyLightingCorrectionINDANE(p.pixels.data(), p.width, p.height, 3, p.eye1, p.eye2, out, w, h, c,
                                            1.0f, colourOut);
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(p.width) * p.height);
}

void BM_INDANEWholeFrame640x480(benchmark::State& state) {
    const Photo p = makePhoto();
    for (auto _ : state) {
        unsigned char* out = nullptr;
        int w, h, c;
        OMRA::ApplyLightingCorrectionINDANE_ROI(0, 0, p.width, p.height, p.pixels.data(), p.width, p.height, 3, out,
                                                w, h, c, 1.0f, true);
        benchmark::DoNotOptimize(out);
        delete[] out;
    }
    state.SetItemsProcessed(state.iterations() * int64_t(p.width) * p.height);
}

// Through the export, grey, eyes 10 pixels apart so the whole image is
// corrected: the 640 x 480 photo against a 4097 x 3 strip, whose surround
// kernel (a tenth of its long side) would be 136 times taller than the strip.
// The strip is refused (code 4) before any work; the counter shows the code.
void BM_INDANEWholeGreyImage(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    std::vector<unsigned char> grey(size_t(width) * height);
    if (width == 640 && height == 480) {
        const Photo p = makePhoto();
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = p.pixels[3 * i + 1];
    } else {
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<unsigned char>(30 + (i * 7) % 200);
    }
    FaceQuality q;
    q.m_image = grey.data();
    q.m_width = width;
    q.m_height = height;
    q.m_channels = 1;
    q.m_eye1X = 1.0f;
    q.m_eye1Y = 1.0f;
    q.m_eye2X = 11.0f;
    q.m_eye2Y = 1.0f;
    int code = 0;
    for (auto _ : state) {
        unsigned char* out = nullptr;
        int w, h, c;
        code = q.LightingCorrectionINDANE(out, w, h, c, 1.0f, 0, 0.0f, 0.0f);
        if (out) q.FreeOutputtedImageBuffer(out);
    }
    state.counters["code"] = code;
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

}  // namespace

BENCHMARK(BM_INDANEWholeGreyImage)->Args({640, 480})->Args({4097, 3})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_INDANEColour640x480)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_INDANEWholeFrame640x480)->Unit(benchmark::kMillisecond);
