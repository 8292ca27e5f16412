#pragma once
// How far the colours of a face lie from a fixed model of natural skin. The
// face is warped into a 240 x 336 colour frame, converted to YCbCr, and every
// mid-tone pixel adds its squared Mahalanobis distance from the model mean;
// the root of the sum maps to a score (1 = natural). A picture whose three
// test blocks are grey cannot be judged and gives -4.
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/PixelTypes.h"
#include "facequality/toolkit/ScalarMapper.h"
#include "facequality/toolkit/WorkBuffers.h"

namespace OMRA {

// Raw score of a three-channel picture whose test blocks are all grey.
constexpr float kColourlessPicture = -4.0f;

// Full-range float conversion of 3-byte pixels into three 8-bit planes (each
// value clamped to 0..255 and truncated); the planes take src's size.
void ConvertToYCbCrFloat(const ImageT<ColorRGB<GREY8>>& src, ImageYCbCr<GREY8>& dst);

// Walks rows of 8 interleaved R, G, B pixels from start, advancing `step`
// bytes after each row while the pointer lies below end; grey when the sums
// of |R - G| and of |G - B| over the pixels read both stay below 64. An empty
// walk is grey.
bool IsGreyBlock(const unsigned char* start, int step, const unsigned char* end);

// Whether an interleaved R, G, B picture of w x h can hold the three test
// blocks of the grey-picture test.
inline bool HoldsGreyTestBlocks(int w, int h) { return w >= 8 && h >= 10; }

// The grey-picture test: false only when the top-left, centre and
// bottom-right test blocks are all grey. The picture must hold the blocks.
bool IsColourfulPicture(const unsigned char* rgb, int w, int h);

class TQualityUnnaturalColor : public TQualityMetricCommon<unsigned char, float> {
public:
    // Side lengths of the colour frame the statistic is summed over.
    static constexpr int kFrameWidth = 240;
    static constexpr int kFrameHeight = 336;

    TQualityUnnaturalColor();
    ~TQualityUnnaturalColor() override;

    // Score 0..1, kColourlessPicture, or -1 when the picture cannot be judged
    // (the score field is then left as it was); the mode is ignored.
    float Compute(int mode) override;

    void InitParameters();
    // False when the picture is grey (all three test blocks).
    bool IsColourful() const;
    // The raw statistic: root of the summed squared distances of the frame's
    // mid-tone pixels; -1 when the eyes place no frame or one wholly
    // outside the picture.
    float ColourDistance();

    float mappedScore;
    float raw;
    // The caller's pixels viewed as 3-byte pixels (borrowed, not copied).
    ImagePadT<ColorRGB<GREY8>> colour;
    // The face warped into the colour frame, and its planes.
    ImageT<ColorRGB<GREY8>> face;
    ImageYCbCr<GREY8> faceYCbCr;
    ScalarMapperQuadSigmoid<float> mapper;
    float lowFraction, highFraction;
    float meanCb, meanCr, meanY;
    // Symmetric, row-major over (dY, dCr, dCb).
    float modelMatrix[9];
    // Where the frame images come from and go back to (null: allocated).
    WorkBuffers* workspace = nullptr;
};

}  // namespace OMRA
