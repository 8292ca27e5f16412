#pragma once
// Multi-resolution decompositions: the Gaussian pyramid (each level the
// previous one smoothed with a small Gaussian and decimated by 2) in 8-bit and
// float forms, and an orthonormal Haar wavelet pyramid of up to 3 levels.
//
// Both work on the source's region of interest (the whole image when none is
// active or it covers the image): with w x h that region's size, level i has
// (w >> (i + 1)) x (h >> (i + 1)) pixels, so level 0 is half the source. The
// source is not owned; it must stay valid during Build only.
//
// Base-2 logarithms of sizes are formed as float(log10(x)) x 3.321928 in
// single precision. The product falls just below 7 for 128 and just below 11
// for 2048, so their floors are 6 and 10; depths across the library were
// chosen with these values.
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

// float(log10(x)) x 3.321928 in single precision.
float Log2OfSize(float x);
// Its floor and ceiling.
int FloorLog2OfSize(float x);
int CeilLog2OfSize(float x);

// The number of halvings that bring both sides down to at most the minimum
// sides, limited to floor(log2) of the smaller side. Sides or minimum sides of
// 0 or less give 0.
int PyramidLevelCount(int width, int height, int minWidth, int minHeight);

// Keeps the last pixel of every stepX x stepY block of src's region (the whole
// image without an active one): dst(c, r) = src(x0 + stepX c + stepX - 1,
// y0 + stepY r + stepY - 1). A trailing partial block is dropped; when that
// leaves nothing (or a step is below 1) dst is unchanged. dst ends with its
// region covering the whole image.
template <class L>
void Decimate(const ImageT<L>& src, ImageT<L>& dst, int stepX, int stepY);

// Separable normalised Gaussian smoothing of `size` taps (sigma 3 when it is 0
// or less, at least 0.25; a size of 2 or less becomes int(2 sigma + 1.5)).
// Only the windows that fit are computed, so the result has a frame of
// size / 2 pixels set to 0 on every side; dst ends with src's region. The
// 8-bit form truncates each pass to a byte.
void PyramidSmooth(const ImageT<unsigned char>& src, ImageT<unsigned char>& dst, int size, float sigma);
void PyramidSmooth(const ImageT<float>& src, ImageT<float>& dst, int size, float sigma);

template <class S, class L>
class TImagePyramid {
public:
    explicit TImagePyramid(const ImageT<S>* source_ = nullptr)
        : auxLevels(nullptr), levels(nullptr), source(source_), levelCount(0), levelLimit(0), reduceMethod(0) {}
    TImagePyramid(const TImagePyramid&) = delete;
    TImagePyramid& operator=(const TImagePyramid&) = delete;
    virtual ~TImagePyramid() { FreeLevels(); }

    // Sizes `requested` levels (all of them when it is outside
    // 1..levelLimit), every pixel 0. 1 on success, 0 without a source, -1
    // when the level array cannot be had. A source with no pixels gets no
    // levels.
    int Allocate(int requested);
    // Fills every level from the one before (level 0 from the source).
    int Reduce();
    // Allocate, then Reduce; Allocate's result.
    int Build(int requested);
    void FreeLevels();

    ImageT<L>* auxLevels;  // filled by nothing; released with the levels
    ImageT<L>* levels;     // finest (0) to coarsest (levelCount - 1)
    const ImageT<S>* source;
    int levelCount;
    int levelLimit;
    int reduceMethod;      // 0: Gaussian smoothing and decimation
};

// Haar wavelet pyramid of an 8-bit source: per level an approximation band
// and three detail bands, built for min(3, levelLimit) levels. With a and b
// the top pair and c', d the bottom pair of each 2 x 2 block (counted from the
// region's corner) and k = 0.7071 x 0.7071:
//   LL = k (a + b + c' + d), LH = k (a + b - c' - d),
//   HL = k (a - b + c' - d), HH = k (a - b - c' + d).
class TWavePyramid : public TImagePyramid<unsigned char, float> {
public:
    static constexpr int kMaxLevels = 3;
    static constexpr float kLowPass[2] = {0.7071f, 0.7071f};
    static constexpr float kHighPass[2] = {-0.7071f, 0.7071f};

    TWavePyramid();
    ~TWavePyramid() override;

    // 0 without a source, -1 when a band array cannot be had, else 1.
    int Build();
    void FreeBands();

    ImageT<unsigned char> auxImage;  // not used by Build
    ImageT<float>* bandLL;
    ImageT<float>* bandLH;
    ImageT<float>* bandHL;
    ImageT<float>* bandHH;
    int requestedLevels;  // set by callers; Build does not consult it
};

extern template class TImagePyramid<unsigned char, unsigned char>;
extern template class TImagePyramid<float, float>;
extern template class TImagePyramid<unsigned char, float>;

}  // namespace OMRA
