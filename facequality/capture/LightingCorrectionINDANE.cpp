#include "facequality/capture/LightingCorrectionINDANE.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/Kernels.h"
#include "facequality/toolkit/Saturate.h"
#include "facequality/toolkit/FrequencyDomain.h"

namespace OMRA {

namespace {

unsigned char clampTrunc255(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(v);
}

// x^y in double from float operands, rounded to float.
float powf64(float x, float y) {
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}

// Keeps coordinates derived from arbitrary eye values far inside int.
int boundedTrunc(double v) {
    const double limit = 1073741824.0;  // 2^30
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::max(-limit, std::min(limit, v)));
}

// Surround of every rectangle pixel. The image is first extended by replicating
// its border, so that a rectangle reaching the border still has a whole
// neighbourhood; where the kernel stays inside the image this is exactly the
// block convolution of the image itself.
void surroundOf(const ImageT<unsigned char>& intensity, int x0, int y0, int x1, int y1, const ImageT<float>& kernel,
                int blockSize, ImageT<float>& surround) {
    const int side = kernel.width;
    const int pad = side;
    const int W = intensity.width + 2 * pad, H = intensity.height + 2 * pad;
    ImageT<unsigned char> padded;
    padded.Create(1, W, H);
    for (int y = 0; y < H; ++y) {
        const int sy = std::min(std::max(y - pad, 0), intensity.height - 1);
        const unsigned char* src = intensity.data + static_cast<std::ptrdiff_t>(sy) * intensity.width;
        unsigned char* dst = padded.data + static_cast<std::ptrdiff_t>(y) * W;
        std::fill(dst, dst + pad, src[0]);
        std::copy(src, src + intensity.width, dst + pad);
        std::fill(dst + pad + intensity.width, dst + W, src[intensity.width - 1]);
    }
    padded.SetROI(x0 + pad, y0 + pad, x1 + pad, y1 + pad);
    ImageT<float> result;
    ConvolveFFTBlocks(padded, kernel.data, side, side, result, blockSize);
    for (int y = y0; y <= y1; ++y)
        std::copy(result.PixelAt(x0 + pad, y + pad), result.PixelAt(x1 + pad, y + pad) + 1, surround.PixelAt(x0, y));
}

struct Variant {
    bool guard;       // keep the rectangle away from the borders
    bool roiCore;     // constants of the caller-rectangle core
};

// The surround of a thin image needs a kernel much taller (or wider) than the
// image itself, since its side follows the rectangle's longer side: a 4097 x 3
// strip would be convolved through transforms of millions of points. Such an
// image is refused before anything is allocated when the padded copy and the
// transforms would exceed kINDANEWorkPerPixel times the image's area (and a
// floor that keeps small images of any shape).
void checkSurroundWork(int width, int height, int x0, int y0, int x1, int y1, int K, int S) {
    const long long pad = K;
    const long long paddedWidth = width + 2 * pad, paddedHeight = height + 2 * pad;
    if (paddedWidth > INT_MAX || paddedHeight > INT_MAX) throw kINDANEImageRefused;
    const long long points =
        FFTBlockConvolutionPoints(static_cast<int>(paddedWidth), static_cast<int>(paddedHeight), x0 + K, y0 + K,
                                  x1 + K, y1 + K, K, K, S);
    const long long work = points + paddedWidth * paddedHeight;
    const long long allowed =
        std::max(kINDANEWorkPerPixel * static_cast<long long>(width) * height, kINDANEWorkFloor);
    if (work > allowed) throw kINDANEImageRefused;
}

void enhance(const unsigned char* pixels, int width, int height, int channels, int x0, int y0, int x1, int y1,
             Variant variant, unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, float P,
             bool colourOutput) {
    // The rectangle and the surround's size come first (steps 3 to 5), so that
    // an image refused for its shape has cost nothing.
    // 3. Surround size from the rectangle before the margin.
    const int S = std::max(x1 - x0, y1 - y0);
    const float E = 0.1f * static_cast<float>(S);
    const int K = TruncToInt(E);
    const float F = 0.5f * E;

    // 4. Guard margin.
    if (variant.guard) {
        if (!(static_cast<float>(x0) - F > 0.0f)) x0 = TruncToInt(F);
        if (!(static_cast<float>(y0) - F > 0.0f)) y0 = TruncToInt(F);
        if (!(static_cast<float>(width) >= static_cast<float>(x1) + F)) x1 = TruncToInt(static_cast<float>(x1) - F);
        if (!(static_cast<float>(height) >= static_cast<float>(y1) + F)) y1 = TruncToInt(static_cast<float>(y1) - F);
    }
    // 5. Clamp to the image.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, width - 1);
    y1 = std::min(y1, height - 1);
    const bool inside = x0 <= x1 && y0 <= y1;
    // Below a kernel side of 1 there is no surround and the contrast step is
    // left out (exponent 1).
    const bool contrast = inside && K >= 1;
    if (contrast) checkSurroundWork(width, height, x0, y0, x1, y1, K, S);

    // 1. Intensity: the Y plane of colour input, else the first plane of bytes.
    ImageYCbCr<GREY8> planes;
    ImageT<unsigned char> intensity;
    if (channels == 3) {
        ImagePlainT<unsigned char> view;
        view.Wrap(const_cast<unsigned char*>(pixels), width, height, 3);  // only read
        ConvertToYCbCr(view, planes);
        intensity = planes.Y;
    } else {
        intensity.Create(1, width, height);
        std::copy(pixels, pixels + intensity.count, intensity.data);
    }
    ImageT<unsigned char> result(intensity);

    if (inside) {
        intensity.SetROI(x0, y0, x1, y1);
        result.SetROI(x0, y0, x1, y1);

        // 6. Darkness from the 10 % point of the rectangle's histogram.
        HistogramT<int> histogram(256);
        intensity.AccumulateHistogram(histogram);
        histogram.Cumulate();
        const int L10 = histogram.Percentile(0.1f);
        float z;
        if (L10 <= 50)
            z = 0.0f;
        else if (L10 > 120)
            z = 1.0f;
        else if (variant.roiCore)
            z = static_cast<float>((L10 - 50) * 0.01);
        else
            z = static_cast<float>(L10 - 50) * 0.014285714f;
        const float a = variant.roiCore ? 0.75f * z + 0.25f : (1.0f + z) * 0.5f;

        // 7. Luminance curve; it depends on the intensity only, so it is tabled.
        float curve[256];
        for (int v = 0; v < 256; ++v) {
            const float L = static_cast<float>(v) * 0.00392f;
            curve[v] = 0.5f * (powf64(L, a) + 0.4f * (1.0f - L) * (1.0f - z) + powf64(L, 2.0f - z));
        }
        ImageT<float> enhanced;
        enhanced.Create(1, width, height, 0.0f);
        enhanced.SetROI(x0, y0, x1, y1);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) *enhanced.PixelAt(x, y) = curve[*intensity.PixelAt(x, y)];

        // 8. Gaussian surround.
        ImageT<float> surround;
        if (contrast) {
            ImageT<float> kernel;
            kernel.Create(1, K, K);
            kernel.SetGaussian2D(0.42466453f * E);
            surround.Create(1, width, height, 0.0f);
            surround.SetROI(x0, y0, x1, y1);
            surroundOf(intensity, x0, y0, x1, y1, kernel, S, surround);
        }

        // 9. Contrast against the surround.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const unsigned char v = *intensity.PixelAt(x, y);
                if (v <= 10) continue;  // result keeps v
                float e = 1.0f;
                if (contrast) e = powf64(*surround.PixelAt(x, y) / static_cast<float>(v), P);
                *result.PixelAt(x, y) = clampTrunc255(255.0f * powf64(*enhanced.PixelAt(x, y), e));
            }
    }

    // 10. Output.
    outWidth = width;
    outHeight = height;
    if (colourOutput && channels == 3) {
        ImageYCbCr<GREY8> corrected;
        result.SetFullROI();  // the whole result becomes the luma, not only the rectangle
        corrected.Y = result;
        corrected.Cb = planes.Cb;
        corrected.Cr = planes.Cr;
        ImagePlainT<unsigned char> rgb;
        ConvertYCbCrToRGB(corrected, rgb);
        if (rgb.data == nullptr) throw kAllocationError;
        out = rgb.data;
        rgb.owns = 0;  // handed to the caller
        outChannels = 3;
    } else {
        out = result.data;
        result.Release();
        outChannels = 1;
    }
}

}  // namespace

void ApplyLightingCorrectionINDANE(const unsigned char* pixels, int width, int height, int channels,
                                   const Coord2D<float>& eye1, const Coord2D<float>& eye2, unsigned char*& out,
                                   int& outWidth, int& outHeight, int& outChannels, float P, bool colourOutput) {
    const float dx = eye2.x - eye1.x, dy = eye2.y - eye1.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    int x0 = 0, y0 = 0, x1 = width, y1 = height;
    const bool aroundFace = d > 15.0f;
    if (aroundFace) {
        x0 = std::max(boundedTrunc(static_cast<double>(eye1.x - d)), 0);
        y0 = std::max(boundedTrunc(static_cast<double>(eye1.y - 1.5f * d)), 0);
        x1 = std::min(boundedTrunc(static_cast<double>(eye2.x + d)), width);
        y1 = std::min(boundedTrunc(static_cast<double>(eye2.y + 2.0f * d)), height);
    }
    enhance(pixels, width, height, channels, x0, y0, x1, y1, Variant{aroundFace, false}, out, outWidth, outHeight,
            outChannels, P, colourOutput);
}

void ApplyLightingCorrectionINDANE_ROI(int x0, int y0, int x1, int y1, const unsigned char* pixels, int width,
                                       int height, int channels, unsigned char*& out, int& outWidth, int& outHeight,
                                       int& outChannels, float P, bool colourOutput) {
    enhance(pixels, width, height, channels, x0, y0, x1, y1, Variant{true, true}, out, outWidth, outHeight,
            outChannels, P, colourOutput);
}

}  // namespace OMRA
