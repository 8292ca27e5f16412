#pragma once
// The outside fingerprint library the SDK calls for a NIST-style quality
// estimate and for pattern classification. Our stand-in answers both from
// what the fingerprint engine measures of the image: the engine's image
// quality, its usable area and ridge quality map, its minutiae, its singular
// points and pattern class. The levels and confidences are calibrated on real
// finger images (tools/dactyracal).
//
// Pixels are 8-bit grey, top row first, width x height bytes.
#include <cstdint>

extern "C" {

// Quality level 1 (best) .. 5 to *quality and, when value is given, a score
// 0..100 (the share of the calibration impressions this image is better
// than) to *value. `resolution` is the image's dpi. 0 on success; 1 for a
// missing pointer or a size that is not positive, 2 when the engine fails for
// a reason other than the finger (memory, image too large), 3 when the
// estimate throws, 4 for a resolution the engine would refuse: it reads the
// resolution back from a bitmap's whole pixels per metre and takes 100..1000
// read back, so `resolution` 101..1001 is taken (100 reads back as 99, 1001
// as 1000) and anything else gives 4.
// An image the engine finds no finger in is level 5 with value 0.
std::int16_t DY5C_NistEstimateFinger(const std::uint8_t* pixels, int width, int height, int resolution,
                                     int* quality, float* value);

// A classifier keeps one engine for all its classifications.
void* DY5C_FPClassifierCreate();
void DY5C_FPClassifierDestroy(void* classifier);

// Pattern class byte (dactyra::PatternClassByte) and a confidence 0..1: the
// share of calibration impressions with evidence this strong whose class
// agreed with the one most impressions of their finger got. Non-zero on
// success; 0 for a missing pointer, a size that is not positive or an image
// the engine cannot extract.
int DY5C_FPClassify(void* classifier, const std::uint8_t* pixels, int width, int height, int resolution,
                    std::uint8_t* patternClass, float* confidence);
}
