// CheckQuality with every public metric enabled (the metrics the library
// computes today run; the others keep "not computed") on a 640 x 480 colour
// photograph: an MTFL face scaled to 480 x 480 and centred on a grey canvas.
// A second case adds the compressed file size, a third times ComputeOverall
// after the check. One case per public metric times it alone (one more times the
// interlacing, sensor noise and unnatural colour together), and the repairs
// are timed on the same photo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "OMRAFaceQuality.h"
#include "tools/imageio/imageio.h"

namespace {

// The photo in the layout FaceQuality is handed: interleaved 8-bit RGB, row after row, with the
// eye centres as x1, y1, x2, y2 in canvas pixels.
struct Photo {
    std::vector<unsigned char> pixels;
    // Fixed to match the 640 x 480 canvas that TestPhoto writes.
    int width = 640, height = 480;
    float eyes[4];
};

// The static initialiser builds the photo once, on first call, and later calls return the same
// object, so no benchmark pays for reading or resampling.
const Photo& TestPhoto() {
    static const Photo photo = [] {
        const imageio::Image src =
            imageio::read(std::string(SDK_SHARED_DATA_DIR) + "/faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", 3);
        Photo p;
        // Every byte starts at 128, so the 80-pixel bands left and right of the face stay mid
        // grey.
        p.pixels.assign(640 * 480 * 3, 128);
        const int side = 480, x0 = 80;
        // One scale for both axes, taken from the source width over 480 canvas pixels; for a
        // 250-wide source s = 250 / 480 ≈ 0.52, which enlarges the face.
        const float s = static_cast<float>(src.width) / side;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // Sample positions are clamped just below the last column and row, so ix + 1 and
                // iy + 1 stay inside the source.
                const float sx = std::min(x * s, src.width - 1.001f), sy = std::min(y * s, src.height - 1.001f);
                const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
                // The fractional parts weight the four neighbouring source pixels in the bilinear
                // mix.
                const float fx = sx - ix, fy = sy - iy;
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int xx, int yy) { return src.pixels[(size_t(yy) * src.width + xx) * 3 + c]; };
                    const float v = (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) +
                                    fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
                    // Column x0 + x places the 480-wide face at columns 80 to 559, centred in 640;
                    // adding 0.5f rounds the non-negative mix to the nearest value.
                    p.pixels[(size_t(y) * 640 + x0 + x) * 3 + c] = static_cast<unsigned char>(v + 0.5f);
                }
            }
        // Eyes are mapped by the inverse scale, with the 80-pixel shift in x only; with s ≈ 0.52
        // the first eye's x is 80 + 107.25 / 0.52 ≈ 286.
        const float k = 1.0f / s;
        p.eyes[0] = x0 + 107.25f * k;
        p.eyes[1] = 108.75f * k;
        p.eyes[2] = x0 + 147.75f * k;
        p.eyes[3] = 113.25f * k;
        return p;
    }();
    return photo;
}

// Stores a pointer to the shared pixels, not a copy, sets the eye centres, and turns every metric
// on.
void Fill(FaceQuality& q, const Photo& p) {
    q.m_image = const_cast<unsigned char*>(p.pixels.data());
    q.m_width = p.width;
    q.m_height = p.height;
    q.m_channels = 3;
    q.m_eye1X = p.eyes[0];
    q.m_eye1Y = p.eyes[1];
    q.m_eye2X = p.eyes[2];
    q.m_eye2Y = p.eyes[3];
    q.SetAllQualityMetrics(true);
}

// A nonzero range(0) also sets a compressed file size, giving the two cases named by the labels
// below.
void BM_CheckQualityAllMetrics(benchmark::State& state) {
    const Photo& p = TestPhoto();
    FaceQuality q;
    Fill(q, p);
    if (state.range(0) != 0) q.m_imageFileSize = 92160;
    for (auto _ : state) {
        const int code = q.CheckQuality();
        benchmark::DoNotOptimize(code);
    }
    state.SetLabel(state.range(0) != 0 ? "with file size" : "blockiness only");
}
BENCHMARK(BM_CheckQualityAllMetrics)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A full CheckQuality runs before each ComputeOverall, so the time covers both; range(0), from 1
// to 4, is ComputeOverall's first argument.
void BM_CheckQualityThenOverall(benchmark::State& state) {
    const Photo& p = TestPhoto();
    FaceQuality q;
    Fill(q, p);
    for (auto _ : state) {
        q.CheckQuality();
        float overall = 0.0f;
        q.ComputeOverall(static_cast<int>(state.range(0)), &overall);
        benchmark::DoNotOptimize(overall);
    }
}
BENCHMARK(BM_CheckQualityThenOverall)->DenseRange(1, 4)->Unit(benchmark::kMillisecond);

// One public metric alone: add a line to time a metric that joins.
struct PublicMetric {
    const char* name;
    // The pair passed to SetQualityMetrics; one flag may combine several bits, as 0x120 or 0xc7
    // do.
    int category, flag;
};
// Each entry is one case, indexed by range(0); the DenseRange below counts the entries, so a new
// line gets its own case with no other change.
const PublicMetric kMetrics[] = {
    {"compression", 0, 0x1},   {"spatial resolution", 1, 0x1}, {"dynamic range", 1, 0x2},
    {"scan artefacts", 1, 0x4}, {"exposure", 2, 0x4},           {"sharpness", 2, 0x10},
    {"motion blur", 2, 0x20},   {"head pose", 3, 0x400},        {"interlacing", 1, 0x8},
    {"sensor noise", 1, 0x10},  {"unnatural colour", 2, 0x40},  {"glasses", 3, 0x1},
    {"glare", 3, 0x2},          {"sunglasses", 3, 0x4},         {"hot spots", 3, 0x40},
    {"facial shadows", 3, 0x80},
    {"illumination and background", 3, 0x120},
    {"glasses, glare, sunglasses, hot spots and facial shadows", 3, 0xc7},
    {"face likeness", 4, 0x1},
    {"texture", 4, 0x2},
    {"eyes (both) and background shadows", 3, 0x218},
};

void BM_CheckQualityOneMetric(benchmark::State& state) {
    const PublicMetric& m = kMetrics[state.range(0)];
    const Photo& p = TestPhoto();
    FaceQuality q;
    Fill(q, p);
    // Fill turned every metric on, so clearing them all first leaves only this entry's category
    // and flag enabled.
    q.SetAllQualityMetrics(false);
    q.SetQualityMetrics(m.category, m.flag, true);
    for (auto _ : state) {
        const int code = q.CheckQuality();
        benchmark::DoNotOptimize(code);
    }
    state.SetLabel(m.name);
}
BENCHMARK(BM_CheckQualityOneMetric)
    ->DenseRange(0, static_cast<int>(sizeof kMetrics / sizeof kMetrics[0]) - 1)
    ->Unit(benchmark::kMillisecond);

// Several measures in one check.
void CheckSelected(benchmark::State& state, std::initializer_list<std::pair<int, int>> metrics) {
    const Photo& p = TestPhoto();
    FaceQuality q;
    Fill(q, p);
    q.SetAllQualityMetrics(false);
    // Each pair enables its flag bits in its category; every other metric stays off.
    for (const auto& m : metrics) q.SetQualityMetrics(m.first, m.second, true);
    for (auto _ : state) {
        const int code = q.CheckQuality();
        benchmark::DoNotOptimize(code);
    }
}
void BM_CheckQualityInterlacingNoiseColour(benchmark::State& state) {
    // Interlacing and sensor noise share category 1, so their flags go as one pair (0x8 | 0x10 =
    // 0x18); unnatural colour is in category 2.
    CheckSelected(state, {{1, 0x8 | 0x10}, {2, 0x40}});
}
BENCHMARK(BM_CheckQualityInterlacingNoiseColour)->Unit(benchmark::kMillisecond);
void BM_CheckQualityTextureAndLikeness(benchmark::State& state) {
    CheckSelected(state, {{4, 0x1}, {4, 0x2}});
}
BENCHMARK(BM_CheckQualityTextureAndLikeness)->Unit(benchmark::kMillisecond);

// One repair export run again and again on the photo.
template <class Repair>
void TimeRepair(benchmark::State& state, Repair&& repair) {
    const Photo& p = TestPhoto();
    FaceQuality q;
    Fill(q, p);
    for (auto _ : state) {
        // out starts null on each pass; the repair writes its image through it, and
        // FreeOutputtedImageBuffer releases it inside the loop, so the release is timed too.
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        const int code = repair(q, out, w, h, c);
        benchmark::DoNotOptimize(code);
        q.FreeOutputtedImageBuffer(out);
    }
}

// Deinterlacing of the colour photo to a colour result; argument 1 adds the
// compression check of the face region.
void BM_Deinterlacing(benchmark::State& state) {
    const int useEyes = static_cast<int>(state.range(0));
    TimeRepair(state, [useEyes](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
        return q.Deinterlacing(out, w, h, c, useEyes, 1);
    });
    state.SetLabel(useEyes != 0 ? "with eyes" : "without eyes");
}
BENCHMARK(BM_Deinterlacing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RemoveScanningArtifacts(benchmark::State& state) {
    TimeRepair(state, [](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
        return q.RemoveScanningArtifacts(out, w, h, c, 1, 0.5f);
    });
}
BENCHMARK(BM_RemoveScanningArtifacts)->Unit(benchmark::kMillisecond);

void BM_LightingCorrection(benchmark::State& state) {
    // range(0) is passed straight through as the colour argument; the label names 0 and 1.
    const int colour = static_cast<int>(state.range(0));
    TimeRepair(state, [colour](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
        return q.LightingCorrection(out, w, h, c, colour);
    });
    state.SetLabel(colour != 0 ? "colour out" : "grey out");
}
BENCHMARK(BM_LightingCorrection)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The restorations, default parameters: Deblur, RemoveMotionBlur, and the
// two cascades without gate limits (0, 11), so that every stage runs. First
// argument: which; second: colour output.
void BM_Restoration(benchmark::State& state) {
    using Run = int (*)(FaceQuality&, unsigned char*&, int&, int&, int&, int);
    // Capture-less lambdas convert to the function pointer Run, so the four restorations share one
    // table indexed by range(0).
    static const std::pair<const char*, Run> kRuns[] = {
        {"Deblur", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c, int colour) {
             return q.Deblur(o, w, h, c, colour);
         }},
        {"RemoveMotionBlur", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c, int colour) {
             return q.RemoveMotionBlur(o, w, h, c, colour);
         }},
        {"LCDeblurCascade", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c, int colour) {
             return q.LCDeblurCascade(o, w, h, c, 0.0f, 11.0f, colour);
         }},
        {"DeblurMotionBlurLCCascade", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c, int colour) {
             return q.DeblurMotionBlurLCCascade(o, w, h, c, 0.0f, 11.0f, colour);
         }},
    };
    const auto& run = kRuns[state.range(0)];
    const int colour = static_cast<int>(state.range(1));
    int code = 0;
    // The lambda stores each return in code, so the counter shows the last iteration's result, or
    // 0 if the loop never ran.
    TimeRepair(state, [&](FaceQuality& q, unsigned char*& out, int& w, int& h, int& c) {
        return code = run.second(q, out, w, h, c, colour);
    });
    state.counters["code"] = code;
    state.SetLabel(std::string(run.first) + (colour != 0 ? ", colour out" : ", grey out"));
}
// ArgsProduct gives 4 x 2 = 8 cases, each restoration with grey and colour output.
BENCHMARK(BM_Restoration)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace
