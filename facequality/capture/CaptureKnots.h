#pragma once
// Knots of the capture-defect metrics' calibration curves (x -> y), shared
// with the register of every curve of the library (KnotSets.cpp).
namespace OMRA {

// Blockiness (L1 distance of the block-centre and block-corner histograms)
// to the compression score; quad sigmoid.
extern const float kCompressionBlockinessX[5];
extern const float kCompressionBlockinessY[5];

// Exposure: mid-tone / extreme ratio to the exposure score (dual sigmoid),
// bright share 2 B / N - 1 to the brightness balance (quad sigmoid), and the
// number of occupied bright bins to a score (sigmoid).
extern const float kExposureMidToneX[5];
extern const float kExposureMidToneY[5];
extern const float kExposureBalanceX[5];
extern const float kExposureBalanceY[5];
extern const float kExposureBrightBinsX[4];
extern const float kExposureBrightBinsY[4];

// Aliasing: mean prominence of the spectral peaks to the score (quad
// sigmoid, falling).
extern const float kAliasingPeaksX[5];
extern const float kAliasingPeaksY[5];

// Motion blur: peak measure x spread x directional RMS x 100 to the score
// (quad sigmoid), and spread x peak measure to the estimate's confidence
// (piecewise linear).
extern const float kMotionBlurScoreX[5];
extern const float kMotionBlurScoreY[5];
extern const float kMotionBlurConfidenceX[4];
extern const float kMotionBlurConfidenceY[4];

// Sharpness: spectral kurtosis and mean edge width (kernel detector, then
// recursive detector) to scores (piecewise linear, falling); structure-tensor
// strength to the score and the score to a blur size (quad sigmoid); the
// wavelet measure's blur extent and edge energy to scores (quad sigmoid).
extern const float kSharpnessSpectralX[4];
extern const float kSharpnessSpectralY[4];
extern const float kSharpnessEdgeX[4];
extern const float kSharpnessEdgeY[4];
extern const float kSharpness2EdgeX[4];
extern const float kSharpness2EdgeY[4];
extern const float kSharpnessTensorX[5];
extern const float kSharpnessTensorY[5];
extern const float kSharpnessBlurSizeX[5];
extern const float kSharpnessBlurSizeY[5];
extern const float kSharpnessBlurExtentX[5];
extern const float kSharpnessBlurExtentY[5];
extern const float kSharpnessEdgeEnergyX[5];
extern const float kSharpnessEdgeEnergyY[5];

// Illumination: the face-light balance measure to its score (sigmoid), the
// same without the forehead (quad sigmoid), and the background texture and
// unevenness measure to its score (quad sigmoid); all falling.
extern const float kIlluminationBalanceX[4];
extern const float kIlluminationBalanceY[4];
extern const float kIlluminationBalanceNoForeheadX[5];
extern const float kIlluminationBalanceNoForeheadY[5];
extern const float kIlluminationBackgroundX[5];
extern const float kIlluminationBackgroundY[5];

}  // namespace OMRA
