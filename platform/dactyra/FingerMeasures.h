#pragma once
// What the engine measures of one finger image, as the quality estimate and
// the pattern classifier use it, and the two mappings from those measures to
// their answers (the calibration tables come from tools/dactyracal).
#include <cstdint>
#include <memory>

#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/ExtractionHolder.h"

namespace dactyra {

// Pattern class bytes.
enum PatternClassByte : std::uint8_t {
    kClassUnknown = 0,
    kClassArch = 1,
    kClassTentedArch = 2,
    kClassLoopA = 3,  // the loop of the engine's side A
    kClassLoopB = 4,
    kClassWhorl = 5,
    kClassTwinLoop = 6,
};

struct FingerMeasures {
    int code = 0;                 // the extraction's code; the rest is set when 0
    double imageQuality = 0;      // the engine's image quality 0..100: its ridge quality map summed
    double usableShare = 0;       // share of the template's foreground mask that is usable
    int minutiae = 0;
    double minutiaQuality = 0;    // mean ridge quality 0..63 at the minutiae
    double markedShare = 0;       // share of minutiae near the frame or facing another closely
    int patternClass = 0;         // the engine's pattern class bits
    int singularPoints = 0;       // whorls, cores and deltas kept
    int weakestSingular = 0;      // lowest quality 0..63 among them (0 when none)
    std::unique_ptr<dy6t::EngineTemplateContents> contents;
};

// Runs the engine's extraction on the image with `holder` and reads the
// measures. `dpi` outside 100..1000 is taken as 500.
FingerMeasures measureFinger(dy6t::ExtractionHolder& holder, const std::uint8_t* pixels, int width, int height,
                             int dpi);

// True when the extraction code says the image holds no usable finger (as
// opposed to a failure of the engine itself).
bool noFinger(int code);

constexpr int kQualityFeatures = 5;
// The features of the quality estimate (before standardisation).
void qualityFeatures(const FingerMeasures& m, double f[kQualityFeatures]);

// Calibration of the quality estimate: standardisation, weights and the
// quantiles (10 %, 20 %, ..., 90 %) of the weighted sum on the calibration
// impressions.
struct QualityCalibration {
    double mean[kQualityFeatures];
    double scale[kQualityFeatures];
    double weight[kQualityFeatures];
    double quantile[9];
};
double qualityScore(const FingerMeasures& m, const QualityCalibration& c);
// Level 1 (best 30 %), 2 (next 30 %), 3 (next 20 %), 4 (next 10 %), 5 (worst 10 %).
int qualityLevel(double score, const QualityCalibration& c);
// 0..100 by linear steps between the quantiles.
double qualityValue(double score, const QualityCalibration& c);

// Calibration of the pattern confidence: evidence bins and the agreement
// share of each.
constexpr int kEvidenceBins = 5;
struct PatternCalibration {
    double upperEdge[kEvidenceBins - 1];
    double confidence[kEvidenceBins];
};
std::uint8_t patternClassByte(int engineClass);
// How strong the singular-point evidence for the class is, 0..1.
double patternEvidence(const FingerMeasures& m);
float patternConfidence(const FingerMeasures& m, const PatternCalibration& c);

// The built-in calibration (DactyraCalibration.cpp, made by tools/dactyracal).
extern const QualityCalibration kQualityCalibration;
extern const PatternCalibration kPatternCalibration;

}  // namespace dactyra
