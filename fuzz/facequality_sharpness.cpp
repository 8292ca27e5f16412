// The sharpness metrics on arbitrary images up to 40 x 40 with arbitrary eyes,
// rectangles, presets, window sizes and sub-measures, the wavelet sharpness
// on the same, and the edge detectors on arbitrary regions: every score is -1
// or in 0..1 and never NaN, and every blur size is finite. The face-frame
// modes (300 x 360) cost far more than the rest: they run for one input in 16,
// chosen by a hash of the input (so that mutations of such an input are drawn
// afresh). The recursive-filter edge detector, most of the rest, runs for one
// input in 4.
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "facequality/capture/TQualitySharpness.h"
#include "fuzz/FuzzReader.h"

namespace {

bool ScoreOk(float s) { return s == -1.0f || (s >= 0.0f && s <= 1.0f); }

template <class Metric>
void Measure(fuzzinput::Reader& in, unsigned char* pixels, int width, int height, int channels, bool frames) {
    Metric m;
    m.SetImage(pixels, width, height, channels);
    m.SetEyes(in.real(), in.real(), in.real(), in.real());
    m.SetROI(in.next(), in.next(), in.next(), in.next());
    m.roiPreset = in.small(7) - 2;  // -1 .. 5
    m.windowWidth = in.small(80) - 8;
    m.windowHeight = in.small(80) - 8;
    m.subMeasure = in.small(6) - 1;
    m.recheckOption = in.small(2) - 1;
    const int mode = frames ? in.small(4) - 1 : 0;
    const float s = m.Compute(mode);
    if (!ScoreOk(s) || !std::isfinite(m.EstimateBlurSize())) __builtin_trap();
    if constexpr (std::is_same_v<Metric, OMRA::TQualitySharpness2>) {
        if (!ScoreOk(m.ComputeWaveletSharpness())) __builtin_trap();
    }
}

template <class Detector>
void Detect(fuzzinput::Reader& in, const OMRA::ImageT<unsigned char>& img) {
    OMRA::ImageT<unsigned char> src = img;
    src.SetROI(in.next() % 50, in.next() % 50, in.next() % 50, in.next() % 50);
    Detector d;
    d.zeroOutside = in.small(2) - 1;
    d.SetSource(&src);
    d.ClearCrossingMaps();
    d.Detect(0);
    if (std::isnan(d.meanBlur) || std::isnan(d.edgeDensity) || d.edgeDensity < 0.0f || d.edgeCount < 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzinput::Reader in{data, size};
    const int width = in.small(40), height = in.small(40);
    const int channels = in.small(4) - 1;  // 0 .. 3
    const std::uint32_t hash = fuzzinput::InputHash(data, size);
    const bool frames = (hash & 0xf) == 0;
    std::vector<unsigned char> pixels(size_t(width) * height * (channels > 0 ? channels : 1));
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = in.size > 0 ? in.data[i % in.size] : uint8_t(i);

    Measure<OMRA::TQualitySharpness>(in, pixels.data(), width, height, channels, frames);
    Measure<OMRA::TQualitySharpness2>(in, pixels.data(), width, height, channels, frames);

    OMRA::ImageT<unsigned char> grey;
    grey.Resize(width, height);
    for (int i = 0; i < width * height; ++i) grey.data[i] = pixels[size_t(i) * (channels > 0 ? channels : 1)];
    Detect<OMRA::TEdgeDetectorLSC<unsigned char, float, 6>>(in, grey);
    if (((hash >> 4) & 3) == 0) Detect<OMRA::TEdgeDetectorLSC_IIR<unsigned char, float, 6>>(in, grey);
    return 0;
}
