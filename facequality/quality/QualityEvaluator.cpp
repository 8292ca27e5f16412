/*
 * Implements the quality evaluator template, which wraps a caller image, keeps a Y-plane copy of
 * colour input, and stores eye positions, a 64-bit metric mask, per-metric results and weights.
 * Compute checks the image, clears the results, takes the mask and weights from a preset, and
 * warps a canonical grey face when a selected metric reads it. It then runs the capture, image,
 * face and likeness runners in that order and combines their results through an overall network
 * into one score. SetImage and SetEyes come before Compute, and each clears the canonical-face
 * flags so that a warp made for earlier input is not taken as current.
 */
#include "facequality/quality/QualityEvaluator.h"

#include <algorithm>
#include <cmath>

#include "facequality/models/OverallNets.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Saturate.h"

namespace OMRA {

namespace {

// The two halves are copied into MetricMask's low and high fields.
struct MaskWords {
    std::uint32_t low, high;
};

// Preset 6 keeps the mask as it is.
constexpr int kKeepMaskPreset = 6;
// Indexed by preset 0 to 8: presets 4 and 6 hold zero words and 3 and 7 are equal; SetMaskPreset
// never copies entry 6.
constexpr MaskWords kMaskPresets[9] = {
    {0x613008u, 0x1u},        {0xC75300Bu, 0x1003u},    {0xC75700Bu, 0x1003u},
    {0x37FD70DBu, 0xD00Au},   {0x0u, 0x0u},             {0xFFFFFFFFu, 0x7FFFu},
    {0x0u, 0x0u} /* kept */,  {0x37FD70DBu, 0xD00Au},   {0x2344700Bu, 0xD002u},
};

// A metric bit index and the weight it gets in a weighted combination.
struct Weight {
    int bit;
    float w;
};

// Each list sets only the bits it names; SetWeightPreset zeroes every weight first, so every other
// metric weighs 0 under that preset.
constexpr Weight kWeights0[] = {{3, 0.046125f},  {12, 0.010869f}, {13, 0.140881f}, {16, 0.131057f},
                                {21, 0.48484f},  {22, 0.152577f}, {32, 0.033651f}};
constexpr Weight kWeights1[] = {{3, 0.120804f},  {12, 0.021068f}, {13, 0.087269f}, {16, 0.141447f},
                                {18, 0.049416f}, {20, 0.000503f}, {21, 0.234706f}, {22, 0.117203f},
                                {26, 0.092647f}, {33, 0.018747f}, {44, 0.015393f}};
// Preset 2 applies kWeights1 and then this list, which adds a weight for bit 14.
constexpr Weight kWeights2Extra[] = {{14, 0.100796f}};
constexpr Weight kWeights3[] = {{0, 0.006393f},  {3, 0.133745f},  {4, 0.143341f},  {7, 0.005368f},
                                {12, 0.031027f}, {14, 0.055356f}, {16, 0.051264f}, {18, 0.052622f},
                                {20, 0.013379f}, {21, 0.01469f},  {22, 0.03321f},  {24, 0.010535f},
                                {25, 0.101544f}, {26, 0.041187f}, {28, 0.002913f}, {29, 0.099442f},
                                {32, 0.008986f}, {33, 0.028357f}, {35, 0.054418f}, {44, 0.008511f},
                                {46, 0.10371f}};
constexpr Weight kWeights7[] = {{0, 0.097619f},  {1, 0.003965f},  {3, 0.110457f},  {4, 0.007028f},
                                {7, 0.00155f},   {12, 0.018314f}, {13, 0.035046f}, {14, 0.087611f},
                                {16, 0.0085f},   {19, 0.002579f}, {20, 0.027776f}, {21, 0.005968f},
                                {22, 0.079398f}, {24, 0.037402f}, {25, 0.095553f}, {26, 0.078865f},
                                {28, 0.005631f}, {29, 0.075883f}, {33, 0.020795f}, {35, 0.055513f},
                                {44, 0.002371f}, {46, 0.112532f}, {47, 0.029643f}};
constexpr Weight kWeights8[] = {{3, 0.047782f},  {13, 0.187547f}, {14, 0.022678f}, {16, 0.057023f},
                                {18, 0.10922f},  {22, 0.068402f}, {24, 0.094259f}, {25, 0.110664f},
                                {29, 0.082326f}, {33, 0.020551f}, {46, 0.162284f}, {47, 0.037264f}};

template <std::size_t K>
void Apply(float* weights, const Weight (&list)[K]) {
    // Later entries overwrite earlier ones, and every bit must be below N.
    for (const Weight& w : list) weights[w.bit] = w.w;
}

// Metrics that read the canonical face: exposure (3, 12, 45), facial shadows
// (23) and hot spots (25).
constexpr int kCanonicalReaders[] = {3, 12, 23, 25, 45};

// Each index must lie in 0 to 63 for the shift to be defined.
unsigned long long BitsOf(const int* bits, int n) {
    unsigned long long m = 0;
    for (int k = 0; k < n; ++k) m |= 1ull << bits[k];
    return m;
}

}  // namespace

unsigned long long MaskPresetBits(int preset) {
    // A preset outside 0 to 8 gives an empty mask, and preset 6 gives its zero words rather than a
    // kept mask.
    if (preset < 0 || preset > 8) return 0;
    MetricMask m;
    m.low = kMaskPresets[preset].low;
    m.high = kMaskPresets[preset].high;
    return m.Bits();
}

template <class P, class S, int N>
TQualityEvaluator<P, S, N>::TQualityEvaluator()
    : overallRaw(0.0f),
      overall(0.0f),
      fileSize(0),
      eyes{0, 0, 0, 0},
      eyesAreNumbers(true),
      preset(0),
      cursor(-1),
      frame(kCanonicalEyeDistance, 1),
      exposureBalance(0.0f),
      canonicalReady(false),
      canonicalFromUsableEyes(false) {
    // Scale starts at 100. Presets 1 to 3 and 5 to 8 change it to 10, and no code here sets it
    // back.
    this->scale = 100;
    this->score = S(0);
    Reset();
}

template <class P, class S, int N>
TQualityEvaluator<P, S, N>::~TQualityEvaluator() = default;

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::Reset() {
    mask = MetricMask();
    std::fill(results, results + N, S(kCellNotComputed));
    // These weights of 1 last until Compute's SetWeightPreset overwrites them.
    std::fill(weights, weights + N, 1.0f);
    overallRaw = 0.0f;
    overall = 0.0f;
    SetImage(nullptr, 0, 0, 0);
    fileSize = 0;
    filePath.clear();
    // Zero eyes are finite, so eyesAreNumbers is true after Reset.
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    exposureBalance = 0.0f;
}

template <class P, class S, int N>
int TQualityEvaluator<P, S, N>::SetImage(P* data, int width, int height, int channels) {
    image.Wrap(data, width, height, channels);
    filePath.clear();
    canonicalReady = canonicalFromUsableEyes = false;
    // The Y plane is refreshed only for valid three-channel input; other input leaves greyCopy as
    // it was, and GreyPixels does not read it then.
    if (channels == 3 && data != nullptr && width > 0 && height > 0) ConvertToYCbCr(image, greyCopy);
    return channels;
}

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::SetEyes(float x1, float y1, float x2, float y2) {
    // One non-finite coordinate discards all four.
    eyesAreNumbers = std::isfinite(x1) && std::isfinite(y1) && std::isfinite(x2) && std::isfinite(y2);
    canonicalReady = canonicalFromUsableEyes = false;
    if (!eyesAreNumbers) {
        // NaN would read as an eye on the edge and infinities as eyes 2^24
        // away; such eyes say nothing about where the face is.
        std::fill(eyes, eyes + 4, 0);
        return;
    }
    int a[4] = {EyeCoordinateToInt(x1), EyeCoordinateToInt(y1), EyeCoordinateToInt(x2), EyeCoordinateToInt(y2)};
    // The floats are compared before conversion, and the eye with the smaller x goes first: (120,
    // 50, 40, 52) is stored as the converted (40, 52, 120, 50).
    if (x1 > x2) {
        std::swap(a[0], a[2]);
        std::swap(a[1], a[3]);
    }
    std::copy(a, a + 4, eyes);
}

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::SetROI(int x0, int y0, int x1, int y1) {
    // Stored as given, with no ordering or bounds check.
    roi[0] = Coord2D<int>(x0, y0);
    roi[1] = Coord2D<int>(x1, y1);
}

template <class P, class S, int N>
float TQualityEvaluator<P, S, N>::Compute(int presetArg) {
    // -1 means there is no usable image, and nothing else changes.
    if (image.data == nullptr || image.width == 0 || image.height == 0 || image.channels == 0) return -1.0f;
    preset = presetArg;
    overall = 0.0f;
    overallRaw = 0.0f;
    std::fill(results, results + N, S(kCellNotComputed));
    // Above 8 the mask is cleared; negative presets and preset 6 keep the mask that was set
    // before.
    if (presetArg > 8) {
        mask = MetricMask();
    } else {
        SetMaskPreset(presetArg);
    }
    SetWeightPreset(presetArg);
    PrepareCanonicalFace();
    RunMetrics();
    // Compute always combines in mode 2, which uses network A or B.
    CombineScores(2);
    // For example, overall 0.73 with scale 10 gives a score of 7.3.
    this->score = static_cast<S>(overall * static_cast<float>(this->scale));
    return this->score;
}

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::SetMaskPreset(int p) {
    if (p < 0 || p > 8 || p == kKeepMaskPreset) return;
    mask.low = kMaskPresets[p].low;
    mask.high = kMaskPresets[p].high;
}

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::SetWeightPreset(int p) {
    std::fill(weights, weights + N, 0.0f);
    switch (p) {
        case 0: Apply(weights, kWeights0); break;
        case 1: Apply(weights, kWeights1); break;
        case 2:
            Apply(weights, kWeights1);
            Apply(weights, kWeights2Extra);
            break;
        case 3:
        // Presets 3 and 6 share one list; 4, negative presets and presets above 8 leave every
        // weight at 0.
        case 6: Apply(weights, kWeights3); break;
        case 5: std::fill(weights, weights + N, 1.0f); break;
        case 7: Apply(weights, kWeights7); break;
        case 8: Apply(weights, kWeights8); break;
        default: break;  // 4 and anything above 8: all 0
    }
    // Presets 0 and 4 and out-of-range presets keep whatever scale the object already has.
    if (p == 1 || p == 2 || p == 3 || p == 5 || p == 6 || p == 7 || p == 8) this->scale = 10;
}

template <class P, class S, int N>
const unsigned char* TQualityEvaluator<P, S, N>::GreyPixels() const {
    if (image.data == nullptr || image.width <= 0 || image.height <= 0) return nullptr;
    // One-channel pixels are read in place; three-channel input uses the Y plane made in SetImage.
    if (image.channels == 1) return reinterpret_cast<const unsigned char*>(image.data);
    if (image.channels == 3 && greyCopy.Y.data != nullptr) return reinterpret_cast<const unsigned char*>(greyCopy.Y.data);
    return nullptr;
}

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::CanonicalEyes(int out[4]) const {
    // The frame's float eye positions are truncated toward zero.
    out[0] = TruncToInt(frame.eyeXLeft);
    out[1] = TruncToInt(frame.eyeYLeft);
    out[2] = TruncToInt(frame.eyeXRight);
    out[3] = TruncToInt(frame.eyeYRight);
}

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::PrepareCanonicalFace() {
    bool needed = false;
    for (int b : kCanonicalReaders) needed = needed || mask.Test(b);
    // With no reader selected the warp is skipped, and the flags keep their earlier values.
    if (!needed || (image.channels != 1 && image.channels != 3)) return;
    canonicalReady = canonicalFromUsableEyes = false;
    const unsigned char* grey = GreyPixels();
    if (grey == nullptr) return;
    // The resampler needs a 5 x 5 source at least.
    if (image.width < 5 || image.height < 5) return;

    // Exposure judges the face wherever the eyes put it as long as the photo
    // holds enough of it: an eye on or past an edge still places the frame,
    // and the warp's border rules fill what lies outside the image. Eyes too
    // close to give a scale, and eyes that put the frame outside the photo or
    // leave only a sliver of it in (a measure of the border fill), give way
    // to the default eyes, as the exposure measure does with such eyes
    // itself.
    // Facial shadows and hot spots read the frame only when the eyes placed
    // it and pass their rule as well (every coordinate above 0).
    frame.SetCustomLayout(kCanonicalEyeDistance, 0.5f, 0.5f, 1.2f, 1.6f);
    const Coord2D<int> eye1(eyes[0], eyes[1]), eye2(eyes[2], eyes[3]);
    float d = 0.0f;
    const bool usable = EyesUsable(eye1, eye2, kCanonicalMinEyeDistance, &d);
    // byEyes needs only the distance and a frame on the image; usable is EyesUsable's own verdict.
    const bool byEyes = d >= static_cast<float>(kCanonicalMinEyeDistance) &&
                        FaceOnEyesInImage(frame, eye1, eye2, image.width, image.height);
    if (!byEyes) {
        const int w = image.width, h = image.height;
        // The default eyes sit a quarter of the width in from each side at half the height: 640 x
        // 480 gives (160, 240) and (480, 240).
        if (!frame.SetEyes(static_cast<float>(w >> 2), static_cast<float>(h >> 1), static_cast<float>(w - (w >> 2)),
                           static_cast<float>(h >> 1)))
            return;
    }
    frame.sourceWidth = image.width;
    frame.sourceHeight = image.height;
    frame.interpolation = 1;

    ImagePadT<GREY8> source;
    source.Borrow(reinterpret_cast<GREY8*>(const_cast<unsigned char*>(grey)), image.width, image.height);
    canonicalReady = WarpToCanonicalFace(canonicalImage, frame, source);
    // The frame counts as eye-placed only when the warp succeeded, the eyes placed it and
    // EyesUsable accepted them.
    canonicalFromUsableEyes = canonicalReady && byEyes && usable;
}

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::RunMetrics() {
    RunCaptureMetrics(*this);
    RunImageMetrics(*this);
    RunFaceMetrics(*this);
    RunLikenessMetrics(*this);
}

template <class P, class S, int N>
S TQualityEvaluator<P, S, N>::FirstSelectedResult(int* index) {
    // Restarts the scan, and NextSelectedResult continues after cursor, so iteration has to begin
    // here; with an empty mask, index is left unchanged and -1 is returned.
    cursor = -1;
    for (int i = 0; i < N; ++i) {
        if (mask.Test(i)) {
            cursor = i;
            if (index != nullptr) *index = i;
            return results[i];
        }
    }
    return S(-1.0f);
}

template <class P, class S, int N>
S TQualityEvaluator<P, S, N>::NextSelectedResult(int* index) {
    for (int i = cursor + 1; i < N; ++i) {
        if (mask.Test(i)) {
            cursor = i;
            if (index != nullptr) *index = i;
            return results[i];
        }
    }
    // Past the last selected bit, index becomes -1, which ends the loop in CombineScores.
    if (index != nullptr) *index = -1;
    return S(kNoMoreResults);
}

template <class P, class S, int N>
void TQualityEvaluator<P, S, N>::CombineScores(int mode) {
    // This value stays when the mode is unknown, when no network fits, or when mode 1 has zero
    // total weight.
    overall = kCellNotComputed;
    const unsigned long long bits = mask.Bits();
    if (mode == 0 || mode == 1) {
        float minimum = 0.0f, sum = 0.0f, weightSum = 0.0f;
        bool first = true;
        int i = -1;
        float v = FirstSelectedResult(&i);
        while (bits != 0 && i >= 0) {
            // Negative and NaN results count as 0 in both the minimum and the sum.
            const float counted = v < 0.0f || std::isnan(v) ? 0.0f : v;
            if (first || counted < minimum) minimum = counted;
            first = false;
            sum += weights[i] * counted;
            weightSum += weights[i];
            v = NextSelectedResult(&i);
        }
        if (mode == 0) {
            // With no selected metric the minimum is 0. In mode 1, results 0.8 and 0.4 with
            // weights 3 and 1 give (2.4 + 0.4) / 4 = 0.7.
            overall = overallRaw = first ? 0.0f : minimum;
        } else if (weightSum > 0.0f) {
            overall = overallRaw = sum / weightSum;
        }
        return;
    }

    int net = -1;
    // A network fits only if the mask holds every input bit it reads.
    const auto covers = [bits](OverallNetId id) {
        const unsigned long long need = BitsOf(kOverallNetBits[id], kOverallNetInputs[id]);
        return (bits & need) == need;
    };
    if (mode == 2) {
        if (covers(kNetA)) {
            net = kNetA;
        } else if (bits == MaskPresetBits(2)) {
            net = kNetB;
        }
    } else if (mode == 3) {
        if (covers(kNetC)) net = kNetC;
    } else if (mode == 4) {
        if (covers(kNetD)) net = kNetD;
    }
    if (net < 0) return;

    float cells[N];
    for (int i = 0; i < N; ++i) cells[i] = static_cast<float>(results[i]);
    float x[N];
    GatherOverallNetInputs(static_cast<OverallNetId>(net), cells, x);
    const float y = EvaluateOverallNet(kOverallNetParams[net], kOverallNetInputs[net], x);
    // Scaled by 0.1 and clamped to [0, 1]: y 7.3 gives 0.73, and y 12 gives 1 with overallRaw 1.2.
    // A NaN output sets overall to kCellNotComputed while overallRaw keeps the NaN.
    overallRaw = 0.1f * y;
    overall = std::clamp(overallRaw, 0.0f, 1.0f);
    if (std::isnan(overallRaw)) overall = kCellNotComputed;
}

// Only this parameter set is compiled in this file.
template class TQualityEvaluator<unsigned char, float, 64>;

}  // namespace OMRA
