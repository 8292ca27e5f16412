#pragma once
// Sharpness of a face photograph from up to three cues on one grey
// rectangle: how the rectangle's spectrum spreads over radial frequency (a
// normalised fourth moment, the spectral kurtosis), the mean edge width that
// the local-scale-control edge detector measures there, and (second class
// only) the strength of the local structure tensor. The rectangle is a
// region of the input (mode 0) or the face in a 300 x 360 frame with the
// eyes at (90, 120) and (209, 120) (modes 1 and 2). The measurements also
// give an estimate of the blur radius in pixels.
//
// TQualitySharpness takes edge widths from the kernel detector,
// TQualitySharpness2 from the recursive one (with its own edge curve), and
// adds the structure-tensor cue and the wavelet sharpness measure.
#include "facequality/capture/StructureTensor.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/EdgeDetector.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/Pyramid.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

// What SaveState copies out of a sharpness metric and RestoreState puts back.
struct SharpnessState {
    float results[8] = {};  // spectralKurtosis .. edgeDensity, in field order
    Coord2D<int> roi[2];
    int roiPreset = -1, windowWidth = 300, windowHeight = 360, subMeasure = 3;
};

// Normalised fourth moment S0 S4 / S2^2 of the radial frequency over the
// left half of an uncentred magnitude spectrum (its region), the interior
// columns counting twice for their mirror images. The zero frequency (the
// buffer's first value) is left out and put back. 0 when no energy is left.
float SpectralKurtosis(ImageT<float>& magnitude);

class TQualitySharpness : public TQualityMetricCommon<unsigned char, float> {
public:
    enum Mode { kInROI = 0, kCanonical = 1, kCanonicalQuadrants = 2 };
    // Frame of modes 1 and 2.
    static constexpr int kFrameWidth = 300, kFrameHeight = 360, kFrameEyeDistance = 120;

    TQualitySharpness();
    ~TQualitySharpness() override = default;

    // Sets the rectangle of mode 0 and selects it (roiPreset -1).
    void SetROI(int x0, int y0, int x1, int y1) override;
    // 0 measures in the rectangle, 1 on the face frame, 2 on its top-left
    // and bottom-right quadrants; returns finalScore (0..1), -1 when the eyes
    // are unusable in modes 1 and 2 or there is no image, 0 for any other
    // mode or channel count.
    float Compute(int mode) override;

    void InitParameters();
    void MeasureInROI();
    void MeasureCanonical();
    void MeasureCanonicalQuadrants();
    // Blur radius in pixels from the current results, by subMeasure.
    float EstimateBlurSize();
    void SaveState(SharpnessState& s) const;
    void RestoreState(const SharpnessState& s);
    // eyeDistance := the eyes' distance; true when it is at least
    // minEyeDistance and every coordinate is above 0.
    bool CheckEyes();
    // The view is exactly the face frame with its eyes where the frame has
    // them.
    bool IsCanonicalGeometry() const;
    // The rectangle of roiPreset (see the .cpp), before clamping.
    void ApplyROIPreset();

    int minContrast;
    int minRoofEdges;
    TEdgeDetectorLSC<unsigned char, float, 6> detector;
    SharpnessState recheck;
    float spectralKurtosis, spectralScore, edgeScore, contrast, finalScore, meanEdgeWidth, minNoise, edgeDensity;
    float eyeDistance;
    int minEyeDistance;
    int roiPreset, windowWidth, windowHeight, subMeasure, mode, recheckOption, useRecheck;
    ImageT<ColorRGB<GREY8>> colourCopy;
    ImageT<unsigned char> greyWork;
    ImageT<unsigned char> canonical;
    ImageYCbCr<GREY8> ycbcr;
    CanonicalFace face;
    ImageT<float> spectrum, magnitude;
    Coord2D<int> quadrants[4][2];
    ScalarMapperPL<float> spectralMap, edgeMap;
    ScalarMapperQuadSigmoid<float> tensorMap, blurSizeMap, blurExtentMap, edgeEnergyMap;
    float blurSizeScale;

protected:
    // The edge detector of the class.
    virtual TEdgeDetectorLSC<unsigned char, float, 6>& EdgeDetector() { return detector; }
    // finalScore of sub-measure 4 in mode 1; this class has none.
    virtual void StructureTensorMeasure(const ImageT<unsigned char>&) {}
    // Borrowed views of the caller's pixels (never freed).
    ImagePadT<unsigned char> greyWrap, canonicalWrap;
    // Forgets the borrowed views.
    void ReleaseWraps();

private:
    // The grey image of the view for mode 0: borrowed (1 channel) or the
    // luma of the colour copy (3); null for other channel counts.
    ImageT<unsigned char>* GreyOfView();
    // The face frame: borrowed when the view already is one, else warped;
    // null for other channel counts, and with *failed set when no frame
    // can be formed.
    ImageT<unsigned char>* FaceFrame(bool* failed);
    // Steps 3 to 5 of a measurement on img's region; quadrants selects the
    // two-quadrant edge pass, whole the whole image for the edge pass.
    void MeasureRegion(ImageT<unsigned char>& img, bool whole, bool quadrants);
    // Clears the detector's crossing maps, gives it img and resets the edge
    // results; returns the detector.
    TEdgeDetectorLSC<unsigned char, float, 6>& StartEdgePass(ImageT<unsigned char>& img);
    void EdgePass(ImageT<unsigned char>& img, bool whole);
    void QuadrantEdgePass(ImageT<unsigned char>& img);
    // Modes 1 and 2 after the eye check.
    void MeasureFrame(bool quadrants);
};

class TQualitySharpness2 : public TQualitySharpness {
public:
    TQualitySharpness2();
    ~TQualitySharpness2() override = default;

    void InitParameters();
    // Sharpness of the face (0..1) from a three-level Haar decomposition of
    // a box around the eyes: the share of blurred roof and gradual-step
    // edges and the mean detail energy, each mapped to a score and mixed
    // 0.6 : 0.4. -1 without an image, with unusable eyes or a channel count
    // other than 1 and 3, when the image holds less than the least share of
    // the box (kLeastRegionShare), or when the box, cut to the image, is
    // narrower or lower than 16 pixels. The metric's score and results are
    // left alone.
    float ComputeWaveletSharpness();

    TEdgeDetectorLSC_IIR<unsigned char, float, 6> iirDetector;
    TWavePyramid pyramid;

protected:
    TEdgeDetectorLSC<unsigned char, float, 6>& EdgeDetector() override { return iirDetector; }
    void StructureTensorMeasure(const ImageT<unsigned char>& frame) override;
};

}  // namespace OMRA
