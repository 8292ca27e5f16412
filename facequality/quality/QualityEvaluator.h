#pragma once
// The evaluator: runs many quality metrics on one image and keeps their
// results side by side. Metric i (0..63) is selected by bit i of the mask and
// owns result cell i: -2 not computed, -1 not computable, otherwise the
// metric's value (as a rule a score 0..1).
//
// Four group runners (capture, image, face, likeness) visit their entries in a
// fixed order (EvaluatorRunners.cpp). An entry builds the metric objects its
// selected bits need, feeds them one of the input forms below, writes its
// result cells and destroys the objects again.
#include <cstdint>
#include <string>

#include "OMRAFaceQuality.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/WorkBuffers.h"

namespace OMRA {

// 64 selection bits as two 32-bit words, low then high.
struct MetricMask {
    std::uint32_t low = 0;
    std::uint32_t high = 0;

    bool Test(int i) const {
        if (i < 0 || i > 63) return false;
        return i < 32 ? ((low >> i) & 1u) != 0 : ((high >> (i - 32)) & 1u) != 0;
    }
    void Set(int i) {
        if (i < 0 || i > 63) return;
        if (i < 32) {
            low |= 1u << i;
        } else {
            high |= 1u << (i - 32);
        }
    }
    bool Empty() const { return low == 0 && high == 0; }
    unsigned long long Bits() const { return (static_cast<unsigned long long>(high) << 32) | low; }
    void Assign(unsigned long long bits) {
        low = static_cast<std::uint32_t>(bits & 0xffffffffu);
        high = static_cast<std::uint32_t>(bits >> 32);
    }
};

// Value of a cell whose metric has not run.
constexpr float kCellNotComputed = -2.0f;
// Returned by NextSelectedResult past the last selected bit.
constexpr float kNoMoreResults = -3.0f;

// Smallest eye distance (pixels) from which the canonical face is placed;
// closer eyes give way to the default eyes of the image (see
// PrepareCanonicalFace).
constexpr int kCanonicalMinEyeDistance = 5;

// Size and eye positions of the evaluator's canonical face.
constexpr int kCanonicalEyeDistance = 90;

template <class P, class S, int N>
class TQualityEvaluator : public TQualityMetric<P, S> {
    static_assert(N == 64, "the evaluator numbers 64 metrics");

public:
    static constexpr int kMetrics = N;

    TQualityEvaluator();
    ~TQualityEvaluator() override;
    TQualityEvaluator(const TQualityEvaluator&) = delete;
    TQualityEvaluator& operator=(const TQualityEvaluator&) = delete;

    // Views the caller's pixels (never freed) and clears filePath; a colour
    // image is also converted once into greyCopy. fileSize is kept.
    int SetImage(P* data, int width, int height, int channels) override;
    // Eyes as ints truncated toward zero, the one with the smaller x first.
    // A coordinate that is not a number (NaN or infinite) leaves no eye to
    // place: all four become 0, which every measure's eye rule refuses, and
    // eyesAreNumbers turns false.
    void SetEyes(float x1, float y1, float x2, float y2) override;
    void SetROI(int x0, int y0, int x1, int y1) override;
    // The evaluator as a metric: all results cleared, mask and weights of
    // `preset`, one run, the net of mode 2; returns overall x scale, or -1
    // without an image.
    float Compute(int preset) override;

    void Reset();
    void SetMaskPreset(int preset);
    void SetWeightPreset(int preset);
    // Warps the face into canonicalImage when a selected metric reads it: from
    // the stored eyes wherever they lie as long as the image holds enough of
    // the frame (CanonicalFace::InSource; past any edge too, the warp's border
    // rules fill what is outside the image), or, for eyes closer than
    // kCanonicalMinEyeDistance or eyes that put the frame outside the image
    // or leave only a sliver of it in, from the default eyes (w >> 2, h >> 1)
    // and (w - (w >> 2), h >> 1). No frame for an image under 5 x 5 or of a
    // channel count other than 1 or 3.
    void PrepareCanonicalFace();
    void RunMetrics();
    void CombineScores(int mode);
    S FirstSelectedResult(int* index);
    S NextSelectedResult(int* index);

    // ---- input forms of the runner entries --------------------------------

    bool Selected(int i) const { return mask.Test(i); }
    // The caller's pixels for 1 channel, the Y plane of greyCopy for 3; null
    // for any other channel count.
    const unsigned char* GreyPixels() const;
    // True when the last PrepareCanonicalFace warped the current image (the
    // exposure's condition).
    bool CanonicalFaceReady() const { return canonicalReady; }
    // True when that frame was placed by the stored eyes (so the image holds
    // enough of it) and they pass the eye rule of facial shadows and hot spots:
    // every coordinate above 0, at least kCanonicalMinEyeDistance apart.
    bool CanonicalFaceFromUsableEyes() const { return canonicalFromUsableEyes; }
    // The frame's eye positions in canonicalImage (left x, left y, right x,
    // right y), truncated.
    void CanonicalEyes(int out[4]) const;
    // Writes value into cell i when i is in range.
    void SetResult(int i, S value) {
        if (i >= 0 && i < N) results[i] = value;
    }

    // ---- fields -----------------------------------------------------------

    MetricMask mask;
    S results[N];
    float weights[N];
    float overallRaw;
    float overall;
    std::string filePath;
    int fileSize;
    ImagePlainT<P> image;
    int eyes[4];
    // False when SetEyes was given a coordinate that is not a number.
    bool eyesAreNumbers;
    Coord2D<int> roi[2];
    int preset;
    int cursor;
    ImageYCbCr<GREY8> greyCopy;
    ImageT<GREY8> canonicalImage;
    CanonicalFace frame;
    float exposureBalance;
    // Work buffers the metrics of one run hand to the next.
    WorkBuffers workspace;

private:
    bool canonicalReady;
    bool canonicalFromUsableEyes;
};

using QualityEvaluator = TQualityEvaluator<unsigned char, float, 64>;

// Bits of the mask presets 0..8 (preset 6 keeps the mask; -1 marks it).
unsigned long long MaskPresetBits(int preset);

extern template class TQualityEvaluator<unsigned char, float, 64>;

}  // namespace OMRA
