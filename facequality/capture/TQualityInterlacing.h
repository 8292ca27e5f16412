#pragma once
// Interlacing: a frame whose even and odd rows were captured at different
// moments shows the two fields displaced against each other. The metric
// matches small blocks of the even field against the odd field within +-3
// pixels and scores the mean displacement of the best matches over the face
// region (1 = none). The same class rebuilds a frame from its even field for
// the deinterlacing repair: every odd row becomes the mean of its neighbours.
#include <vector>

#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/WorkBuffers.h"

namespace OMRA {

class TQualityInterlacing : public TQualityMetricCommon<unsigned char, float> {
public:
    TQualityInterlacing();
    ~TQualityInterlacing() override;

    // Score 0..1, or -1 for a view without pixels, a channel count other than
    // 1 or 3, or a region too small for one block; the type is ignored.
    float Compute(int type) override;

    void InitParameters();
    // 1 when the eyes are at least minEyeDistance apart and every coordinate
    // is above 0; sets eyeDistance either way.
    int CheckEyes();
    // After CheckEyes: whether the image holds at least the least share
    // (kLeastRegionShare) of the face box the eyes give.
    bool EyeBoxInImage() const;
    // The mean displacement of the even field's blocks against the odd field
    // over the measured box; -1 when the box holds no block that fits in the
    // fields.
    float MeasureDisplacement();
    // Line averaging of the whole frame: greyResult for 1-channel input,
    // colourResult for 3 channels; false (nothing produced) otherwise.
    bool RebuildFields();

    ScalarMapperQuadSigmoid<float> scoreCurve;
    ScalarMapperPL<float> blockSizeCurve;
    float eyeDistance;
    int minEyeDistance;
    ImagePadT<unsigned char> intensity;
    ImageT<unsigned char> evenField, oddField;
    ImageT<unsigned char> greyResult;
    ImageYCbCr<GREY8> workPlanes;
    // x0, y0, x1, y1 of the measured box, rows in field coordinates.
    int box[4];
    int blockSize;
    int searchRadius;
    int fieldWidth, fieldHeight;
    ImagePlainT<unsigned char> colourResult;
    // The last measure (mean displacement) Compute mapped.
    float measure;
    // Where the fields and planes come from and go back to (null: allocated).
    WorkBuffers* workspace = nullptr;

private:
    bool LoadIntensity();
    void SplitFields();
    // Sets box and blockSize from the eyes, or from the image centre (eyes
    // against the rule, or whose face box the image holds less than the least
    // share of).
    void PlaceBox();
    // |j| + |i| of the odd-field block best matching the even-field block at
    // field row F, column G, compared at the offsets `samples`; 0 when no
    // candidate differs by a non-zero amount.
    int BestShift(int F, int G, const std::vector<int>& samples) const;
};

// Line averaging of the frame: out receives a new buffer with the rebuilt
// frame (ownership passes to the caller): colour when the input has 3 channels
// and colourOutput is 1, else grey; nothing when the rebuild has no result of
// that form.
void ApplyDeinterlacing(unsigned char* pixels, int width, int height, int channels, unsigned char*& out,
                        int& outWidth, int& outHeight, int& outChannels, int colourOutput);
// The same, only when the face region between the eyes shows little
// block-coding damage (compression score above 0.4); otherwise no output.
// The luma planes of the check may come from `workspace`.
void ApplyDeinterlacingWithEyes(unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                                float x2, float y2, unsigned char*& out, int& outWidth, int& outHeight,
                                int& outChannels, int colourOutput, WorkBuffers* workspace = nullptr);

// Compression score above which the eye core rebuilds the frame.
constexpr float kDeinterlacingGate = 0.4f;

}  // namespace OMRA
