#pragma once
// Periodic artefacts of printing and rescanning (halftone screens) or of
// resampling without a filter: isolated bright peaks away from the centre of
// the face region's log-magnitude spectrum. The metric scores their
// prominence (1 = none); the repair flattens them in the spectrum and
// transforms back.
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/WorkBuffers.h"

namespace OMRA {

// The largest of count values, starting from 0, with the index of its last
// occurrence in *index (left alone when no value exceeds 0).
float FindMax(int count, const float* values, int* index);

class TQualityAliasing : public TQualityMetricCommon<unsigned char, float> {
public:
    // Peak level a window maximum must pass to be flattened.
    static constexpr int kPeakLevel = 160;
    // Smallest spectrum side the metric reads.
    static constexpr int kMinSpectrumSide = 16;

    TQualityAliasing();
    ~TQualityAliasing() override;

    // Score 0..1, or -1 when not computable; the mode is ignored.
    float Compute(int mode) override;

    void InitParameters();
    // 1 when the eyes are at least minEyeDistance apart and every coordinate
    // is above 0; sets eyeDistance either way.
    int CheckEyes();

    // Flattens the spectral peaks of the face region. strength: the multiple
    // of the spectrum's central variance a window must exceed. False when the
    // image, the eyes or the region cannot be used. Results: `result` (grey),
    // `colourResult` (colour input only), `logMagnitude` (before) and
    // `magnitude` (after).
    bool RemoveScanningArtifacts(float strength);

    // The raw peak measure of a W x H image of values 0..255 with the zero
    // frequency at (W/2, H/2); -1 when a side is below kMinSpectrumSide.
    float MeasureSpectralPeaks(const ImageT<float>& v) const;
    void SuppressPeaksInRegions();
    void SuppressStrongestPeakNearAxes();

    int minEyeDistance;
    float eyeDistance;
    ImagePadT<unsigned char> grey;
    ImageYCbCr<GREY8> inputYCbCr;
    ScalarMapperQuadSigmoid<float> mapper;
    ImageT<float> logMagnitude;
    ImageT<float> magnitude;
    ImageT<float> filteredLog;
    ImageT<float> phase;
    ImageT<float> spectrum;
    ImageT<unsigned char> result;
    ImageT<float> inverse;
    // Window statistics of the scan.
    int windowArea;
    int peakLevel;
    int maxIndex;
    int lo, hi;
    ImageYCbCr<GREY8> outputYCbCr;
    ImagePlainT<unsigned char> colourResult;
    int step, R, W, H, cx, cy;
    float strength;
    // The face region (inclusive corners) of the last Compute or repair.
    Coord2D<int> region[2];
    // Where the float images come from and go back to (null: allocated).
    WorkBuffers* workspace = nullptr;

private:
    struct Window {
        float var, max, med;
        int index;
    };
    // Region of the repair's grid (rows r0..r1, columns c0..c1).
    struct Band {
        int r0, r1, c0, c1;
    };
    // Makes `grey` the image's grey plane; false for other channel counts.
    bool LoadGrey();
    // Sizes the working images for a region of w x h pixels.
    void PrepareImages(int w, int h, bool repair);
    void ReleaseGrey();
    // True when grey's region is not empty and no side of it passes the
    // transform's largest (a strip longer than 2^24 pixels).
    bool RegionTransformable() const;
    // Statistics of the R x R window of logMagnitude at (c, r); false when it
    // or its mirror block leaves the spectrum.
    bool Collect(int c, int r, Window& w, float* values) const;
    bool Qualifies(const Window& w, float V) const;
    bool BlockInside(int c, int r) const;
    // Sets the R x R block of `magnitude` at (c, r) to value, when it lies
    // inside the spectrum.
    void FillBlock(int c, int r, float value);
    void FillWithMirror(int c, int r, float value);

    float centralVariance = 0.0f;
    float lastBestMedian = 0.0f;
    int regionSpan = 0;
};

}  // namespace OMRA
