#pragma once
// Skin texture of a face from the spectrum of a large canonical face: the
// face is warped into a 469 x 469 frame with the eyes at (106, 213) and
// (361, 213), its histogram equalised, and the share of spectral energy at
// high frequencies becomes a 0..1 score. Measure A is that share; measure B
// subtracts strong high-frequency peaks (regular patterns such as a print
// screen) so heavily that any such peak drives the score to 0.
//
// Compute types: 1 the variant's measure (A for variant 0, B for variant 1)
// on the whole face; 2 measure A on the whole face through a calibration
// curve; 3 the variant's measure averaged over four 128 x 128 regions
// (forehead and cheeks).
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/TQualityMetric.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

class TQualityTexture : public TQualityMetricCommon<unsigned char, float> {
public:
    static constexpr int kFrame = 469;
    static constexpr int kMinEyeDistance = 5;

    TQualityTexture();
    ~TQualityTexture() override;

    // Score 0..1 of compute type 1, 2 or 3 (other types: 0); -1 without an
    // image or, in the score, for unusable eyes.
    float Compute(int type) override;
    void InitParameters();
    // 0 measure A, 1 measure B; anything else 1.
    void SetVariant(int v) { variant = (v == 0 || v == 1) ? v : 1; }

    void ComputeType1();
    void ComputeType2();
    void ComputeType3();

    // Measures on the magnitude image (zero frequency at (0, 0)).
    float MeasureA(float x) const;
    float MeasureB(float x, float k, float p) const;

    // Raw value to score of types 1 and 3.
    static float Type1Score(float raw);
    static float Type3Score(float raw);

    ScalarMapperPL<float> linearMapper;  // applied by the evaluator to the aliasing score
    float rawValue;
    float eyeDistance;
    int minEyeDistance;
    int variant;
    int mode;
    ImageT<unsigned char> canonical;
    CanonicalFace face;
    ImageT<float> spectrum;
    ImageT<float> magnitude;
    Coord2D<int> regions[4][2];
    float bandFraction;
    ScalarMapperQuadSigmoid<float> curve;

private:
    // Equalised canonical face; false (score set) when it cannot be made.
    bool Prepare();
    // Places the face frame on the eyes; false when it cannot be placed, and
    // with score and raw value -1 when the view holds less than the least
    // share of it (kLeastRegionShare).
    bool PlaceFaceInView();
    // Spectrum magnitude of the whole face (region < 0) or of one region.
    void Spectrum(int region);
    float VariantMeasure() const;
};


}  // namespace OMRA
