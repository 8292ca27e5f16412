/*
 * Measures the strength of local structure. SetUp stores the source and scale and sizes the
 * gradient and result images to the source. Compute then forms Gaussian-derivative gradients and
 * accumulates the windowed structure tensor at every centre whose window fits. It log-maps the
 * tensor's largest eigenvalue to 0..255. Compute returns at once while there is no source data.
 */
#include "facequality/capture/StructureTensor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Kernels.h"
#include "facequality/toolkit/SeparableCorrelation.h"

namespace OMRA {

void StructureTensorMap::Reset() {
    window = 0;
    gradX = ImageT<float>();
    gradY = ImageT<float>();
    weights = ImageT<float>();
    result = ImageT<float>();
    source = nullptr;
    scale = 0.0f;
    windowBase = 3;
    smallest = largest = 0.0f;
}

void StructureTensorMap::SetUp(const ImageT<unsigned char>* src, float scaleIn) {
    source = src;
    scale = scaleIn;
    if (src == nullptr) return;
    const PixelBox box = PixelBox::RegionOf(*src);
    for (ImageT<float>* img : {&gradX, &gradY, &result}) {
        // Images already of the source's size are not recreated, so their buffers are reused from
        // call to call.
        if (img->width != src->width || img->height != src->height) img->Create(1, src->width, src->height, 0.0f);
        box.ApplyTo(*img);
    }
}

void StructureTensorMap::Compute() {
    if (source == nullptr || source->data == nullptr) return;
    const ImageT<unsigned char>& src = *source;
    const int base = std::max(windowBase, 1);
    // The window is odd and grows with scale: windowBase 3 and scale 1 give int(6) | 1 = 7, and
    // any scale under 0.5 uses 3.
    window = scale < 0.5f ? 3 : (static_cast<int>(static_cast<float>(base) * scale * 2.0f) | 1);
    const int n = window, half = n / 2;
    weights.Create(1, n, n);
    weights.SetGaussian2D(static_cast<float>(n) / 3.0f);

    // Gradients of sigma = scale over the region narrowed by the kernel's
    // half length, their first passes over the region itself (so that a
    // flat image has no gradient anywhere), on the 0..1 grey scale.
    const float sigma = std::max(scale, 0.25f);
    // Scale 1 gives L = 3. The region then shrinks by L / 2 = 1 on each side, so the taps stay
    // inside the image.
    const int L = static_cast<int>(2.0f * sigma + 1.5f);
    const Taps g = MakeTaps(KernelShape::kGaussian, L, sigma);
    const Taps dg = MakeTaps(KernelShape::kFirstDerivative, L, sigma);
    PixelBox box = PixelBox::RegionOf(src);
    box.x0 += L / 2;
    box.y0 += L / 2;
    box.x1 -= L / 2;
    box.y1 -= L / 2;
    ImageT<float> between;
    SeparablePair(src, box, L / 2, g, false, dg, between, gradX, true);
    SeparablePair(src, box, L / 2, g, true, dg, between, gradY, true);
    gradX /= 255.0f;
    gradY /= 255.0f;

    // Largest eigenvalue at every window centre inside the gradient region
    // whose window fits in the image.
    const int W = src.width, H = src.height;
    const PixelBox g0 = PixelBox::RegionOf(gradX);
    // Centres stay both in the gradient region and half a window from the image edge, so every
    // window row read lies inside gradX and gradY.
    const int x0 = std::max(g0.x0, half), x1 = std::min(g0.x1, W - 1 - half);
    const int y0 = std::max(g0.y0, half), y1 = std::min(g0.y1, H - 1 - half);
    smallest = FLT_MAX;
    largest = -FLT_MAX;
    for (int cy = y0; cy <= y1; ++cy) {
        for (int cx = x0; cx <= x1; ++cx) {
            float A = 0.0f, B = 0.0f, C = 0.0f;
            for (int r = 0; r < n; ++r) {
                const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(cy - half + r) * W + cx - half;
                const float* gx = gradX.data + row;
                const float* gy = gradY.data + row;
                const float* w = weights.data + r * n;
                for (int c = 0; c < n; ++c) {
                    A += w[c] * gx[c] * gx[c];
                    B += w[c] * gy[c] * gy[c];
                    C += w[c] * gx[c] * gy[c];
                }
            }
            // This is the larger eigenvalue of the symmetric matrix [A C; C B].
            const float lambda = ((A + B) + std::sqrt((A - B) * (A - B) + 4.0f * C * C)) * 0.5f;
            result.data[static_cast<std::ptrdiff_t>(cy) * W + cx] = lambda;
            smallest = std::min(smallest, lambda);
            largest = std::max(largest, lambda);
        }
    }
    // With no centre, smallest and largest keep their sentinels and the mapping is skipped.
    if (x0 > x1 || y0 > y1) return;
    float k = 0.0f, offset = 255.0f;
    // log(1 + 63 t) * 255 / log 64 sends t = 0 (the smallest eigenvalue) to 0 and t = 1 (the
    // largest) to 255. When all eigenvalues are equal, k is 0 and every centre gets 255.
    if (largest - smallest > 0.0f) {
        k = 63.0f / (largest - smallest);
        offset = 0.0f;
    }
    const float toByte = static_cast<float>(255.0 / std::log(64.0));
    for (int cy = y0; cy <= y1; ++cy) {
        float* p = result.data + static_cast<std::ptrdiff_t>(cy) * W;
        for (int cx = x0; cx <= x1; ++cx) p[cx] = std::log((p[cx] - smallest) * k + 1.0f) * toByte + offset;
    }
}

}  // namespace OMRA
