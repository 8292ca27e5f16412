#pragma once
// Motion blur of the face: how strongly it is smeared, and in which direction
// and over what length. The face in a fixed frame is windowed and its power
// cepstrum formed; line integrals through the cepstrum's centre give the
// direction, the cepstral minima along it the length, and the direction of
// least directional gradient energy on the face refines the angle. The score
// (near 1 sharp, near 0 strongly smeared) is a curve of the product of the
// angular peak measure, the radial spread and that least gradient energy.
//
// Angles are in degrees from the +x axis towards +y (image rows grow
// downwards); a smear is the same at a and a + 180.
#include <vector>

#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/WorkBuffers.h"

namespace OMRA {

// Geometry of the small Radon transform of the cepstrum.
struct LineIntegralSet {
    int profileLength = 0;  // offsets per line, n
    int angleCount = 180;
    std::vector<float> offsets;  // -(n div 2) .. n div 2
    std::vector<float> angles;   // 0 .. 179 degrees
    int radiusMode = 0;          // 0: centre to the nearest border
    int centreX = -1, centreY = -1;  // -1: the window centre
    float threshold = 0.0f;      // cepstrum threshold T
    int samplingMode = 1;        // 1 bilinear

    // Offsets and angles for a window of w x h.
    void Prepare(int w, int h);
};

// Direction and length of the smear, with the profiles they came from. Its
// own curve maps spread x peak measure to the confidence.
class MotionBlurEstimate : public ScalarMapperPL<float> {
public:
    MotionBlurEstimate();
    ~MotionBlurEstimate() override = default;

    // Reallocates the angular and radial profiles when a positive size differs.
    void ResizeProfiles(int first, int second);
    // Back to no estimate.
    void Clear();

    float angle = 0.0f;        // degrees, the smear direction
    float peakMeasure = 0.0f;  // 1 for one clean direction, more for several
    float spread = 0.0f;
    float length = 0.0f;       // face-frame pixels
    float leftCrossing = 0.0f, rightCrossing = 0.0f;
    float depthRatio = 0.0f;
    float confidence = 0.0f;
    std::vector<float> angularProfile;
    std::vector<float> radialProfile;
    std::vector<float> directionProfile;
    std::vector<float> maximaFlags;
    // 1 when the last measure produced an estimate whose every value is a
    // number; angle and length are 0 otherwise.
    int usable = 0;
};

class TQualityMotionBlur : public TQualityMetricCommon<unsigned char, float> {
public:
    enum Type { kInROI = 0, kInTokenFrame = 1, kInFaceFrame = 2, kInQuadrants = 3 };
    // Face frame: 300 x 360, eyes at (90, 120) and (209, 120).
    static constexpr int kFrameEyeDistance = 120;
    static constexpr int kFineSearchSpan = 30;
    static constexpr int kFineSearchStep = 5;

    TQualityMotionBlur();
    ~TQualityMotionBlur() override;

    // Runs the measure of `type` (see Type; others leave the score 0) and
    // returns the score: 0..1, or -1 when the eyes fail the check or no frame
    // can be formed.
    float Compute(int type) override;

    void InitParameters();
    void ComputeInROI();
    void ComputeInTokenFrame();
    void ComputeInFaceFrame();
    void ComputeInQuadrants();

    // Eye distance at least minEyeDistance and every coordinate above 0.
    bool CheckEyes();

    // The measure on a region of an 8-bit image: cepstral estimate, fine
    // direction search and score. Returns the score (or -1 when nothing can
    // be measured).
    float MeasureRegion(const ImageT<unsigned char>& image, int x0, int y0, int x1, int y1);

    // RMS of the directional differences at `angle` over the region except
    // its last row and column, on the 0..1 scale; keeps the differences in
    // `difference`.
    float DirectionalRMS(const ImageT<unsigned char>& image, int x0, int y0, int x1, int y1, float angle);

    // Spectrum of the windowed face; then, in place, the complex
    // log-magnitude image and its transform, whose real parts are the
    // cepstrum.
    ImageT<float> spectrum;
    ImageT<float> windowedFace;
    LineIntegralSet lines;
    ImageT<float> smallWindow;
    ImageT<float> largeWindow;
    ImageT<float> sinogram;
    MotionBlurEstimate estimate;
    ImageT<float> difference;
    float bestRMS;
    int bestOffset;
    ScalarMapperQuadSigmoid<float> scoreCurve;
    float eyeDistance;
    int minEyeDistance;
    int computeType;
    int frameSize;
    ImageT<ColorRGB<GREY8>> colourWork;
    ImagePadT<unsigned char> attached;
    ImageT<unsigned char> faceFrame;
    CanonicalFace frame;
    Coord2D<int> quadrants[4][2];
    // Where the large float images come from and go back to (null: allocated).
    WorkBuffers* workspace = nullptr;

private:
    // faceFrame (or the attached input) with its region for types 1 to 3;
    // false when no frame can be formed or the eyes place it wholly outside
    // the image.
    bool PrepareFrame(bool acceptToken, const ImageT<unsigned char>*& image, int region[4]);
    // The image as 8-bit grey in `attached` (grey borrowed, colour through
    // its luma); false for other channel counts.
    bool AttachGrey();
    void Finish(float s);
    // Types 1 to 3: the eye check, the frame, then the whole frame's region
    // or the two diagonal quadrant boxes.
    void MeasureFrame(bool acceptToken, bool inQuadrants);
    bool EstimateFromCepstrum(int w, int h);
    void BuildSinogram();
    void DirectionProfile();
};

}  // namespace OMRA
