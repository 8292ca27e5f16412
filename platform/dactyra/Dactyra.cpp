/*
 * C entry points for a finger-image quality estimate and a pattern classification, both answered
 * from the engine's measurements of one grey image. The estimate builds a fresh extraction holder
 * on every call. The classifier keeps one holder in a heap object that the caller holds as an
 * opaque pointer: Create makes it, Classify uses it, Destroy frees it. Each answer runs
 * measureFinger and maps the measures through the built-in calibration tables. Exceptions are
 * caught and returned as codes, so none reaches the C caller.
 */
#include "platform/dactyra/Dactyra.h"

#include <algorithm>
#include <new>

#include "fingerengine/extraction/ProcessImage.h"
#include "platform/dactyra/FingerMeasures.h"

namespace {

// Lets one extraction holder live behind the opaque handle and be reused by every Classify call on
// it.
struct Classifier {
    dy6t::ExtractionHolder holder;
};

}  // namespace

extern "C" {

std::int16_t DY5C_NistEstimateFinger(const std::uint8_t* pixels, int width, int height, int resolution,
                                     int* quality, float* value) {
    if (!pixels || !quality || width < 1 || height < 1) return 1;
    // The engine extracts 100..1000 dpi only, read from the bitmap template
    // creation formats (100 reads as 99, 1001 as 1000); an estimate at a
    // resolution it would refuse says nothing about the template the image
    // will give.
    const int engineDpi = dy6t::readBackDpi(resolution);
    // For example, resolution 100 reads back as 99 and gives 4, while 1001 reads back as 1000 and
    // is taken.
    if (engineDpi < 100 || engineDpi > 1000) return 4;
    try {
        dy6t::ExtractionHolder holder;
        // 1001, the one resolution taken above 1000, is extracted at 1000.
        const dactyra::FingerMeasures m =
            dactyra::measureFinger(holder, pixels, width, height, std::min(resolution, 1000));
        // A no-finger code is an answer, not a failure: the image gets the worst level. Any other
        // non-zero code gives 2.
        if (m.code != 0 && !dactyra::noFinger(m.code)) return 2;
        if (m.code != 0) {
            *quality = 5;
            if (value) *value = 0.0f;
            return 0;
        }
        // The level and the value come from the same score, so they order images alike.
        const double s = dactyra::qualityScore(m, dactyra::kQualityCalibration);
        *quality = dactyra::qualityLevel(s, dactyra::kQualityCalibration);
        if (value) *value = static_cast<float>(dactyra::qualityValue(s, dactyra::kQualityCalibration));
        return 0;
    } catch (...) {
        return 3;
    }
}

void* DY5C_FPClassifierCreate() {
    try {
        return new Classifier;
    } catch (...) {
        // Allocation failure gives null rather than an exception crossing the C boundary.
        return nullptr;
    }
}

// Deleting a null pointer does nothing, so destroying a failed Create's null is harmless.
void DY5C_FPClassifierDestroy(void* classifier) { delete static_cast<Classifier*>(classifier); }

int DY5C_FPClassify(void* classifier, const std::uint8_t* pixels, int width, int height, int resolution,
                    std::uint8_t* patternClass, float* confidence) {
    if (!classifier || !pixels || !patternClass || !confidence || width < 1 || height < 1) return 0;
    try {
        Classifier& c = *static_cast<Classifier*>(classifier);
        // The resolution is passed unchecked; measureFinger takes any dpi outside 100..1000 as
        // 500.
        const dactyra::FingerMeasures m = dactyra::measureFinger(c.holder, pixels, width, height, resolution);
        // Both no-finger and engine failures give 0, and the outputs are left untouched.
        if (m.code != 0) return 0;
        *patternClass = dactyra::patternClassByte(m.patternClass);
        *confidence = dactyra::patternConfidence(m, dactyra::kPatternCalibration);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
