#pragma once
// Kernel generators of ImageT<float>: 1-D Gaussians and their first three
// derivatives, and the normalised 2-D Gaussian surround. Each fills the
// image's own buffer at its current size.
#include <cmath>

#include "facequality/toolkit/ImageT.h"

namespace OMRA {

// Thrown (as a plain int) when a 1-D kernel is asked of an image that is
// neither one row nor one column.
constexpr int kKernelShapeError = -5;

namespace detail {

template <class T>
bool IsOneDimensional(const ImageT<T>& img) {
    return img.data != nullptr && img.count > 0 && (img.width == 1 || img.height == 1);
}

// Offset of tap i from the kernel centre; an even length is centred between
// its two middle taps so that it stays symmetric.
inline float TapOffset(int i, int n) { return static_cast<float>(i) - static_cast<float>(n - 1) / 2.0f; }

inline void SubtractMean(float* v, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += v[i];
    const float mean = static_cast<float>(s / n);
    for (int i = 0; i < n; ++i) v[i] -= mean;
}

}  // namespace detail

template <class T>
template <class U>
void ImageT<T>::SetGaussian1D(float sigma) {
    static_assert(std::is_same_v<T, float>, "float kernels");
    if (!detail::IsOneDimensional(*this)) return;
    const float twoS2 = 2.0f * sigma * sigma;
    for (int i = 0; i < count; ++i) {
        const float t = detail::TapOffset(i, count);
        data[i] = std::exp(-(t * t) / twoS2);
    }
}

template <class T>
template <class U>
void ImageT<T>::SetNormalizedGaussian1D(float sigma) {
    static_assert(std::is_same_v<T, float>, "float kernels");
    if (!detail::IsOneDimensional(*this)) throw kKernelShapeError;
    SetGaussian1D<U>(sigma);
    double s = 0.0;
    for (int i = 0; i < count; ++i) s += data[i];
    const float f = static_cast<float>(1.0 / s);
    for (int i = 0; i < count; ++i) data[i] *= f;
}

template <class T>
template <class U>
void ImageT<T>::SetGaussianDerivative1D(float sigma) {
    static_assert(std::is_same_v<T, float>, "float kernels");
    if (!detail::IsOneDimensional(*this)) throw kKernelShapeError;
    const float twoS2 = 2.0f * sigma * sigma;
    for (int i = 0; i < count; ++i) {
        const float t = detail::TapOffset(i, count);
        data[i] = -t * std::exp(-(t * t) / twoS2);
    }
    detail::SubtractMean(data, count);
}

template <class T>
template <class U>
void ImageT<T>::SetGaussianSecondDerivative1D(float sigma) {
    static_assert(std::is_same_v<T, float>, "float kernels");
    if (!detail::IsOneDimensional(*this)) return;
    const float s2 = sigma * sigma;
    for (int i = 0; i < count; ++i) {
        const float t = detail::TapOffset(i, count);
        data[i] = (t * t / s2 - 1.0f) * std::exp(-0.5f * t * t / s2);
    }
    detail::SubtractMean(data, count);
}

template <class T>
template <class U>
void ImageT<T>::SetGaussianThirdDerivative1D(float sigma) {
    static_assert(std::is_same_v<T, float>, "float kernels");
    if (!detail::IsOneDimensional(*this)) return;
    const float s2 = sigma * sigma;
    for (int i = 0; i < count; ++i) {
        const float t = detail::TapOffset(i, count);
        data[i] = t * (3.0f - t * t / s2) * std::exp(-0.5f * t * t / s2);
    }
    detail::SubtractMean(data, count);
}

// exp(-r^2 / c^2) about pixel (width div 2, height div 2), scaled to sum 1.
// A scale of 0 is the limit of the shrinking surround: an impulse at the
// centre.
template <class T>
template <class U>
void ImageT<T>::SetGaussian2D(float c) {
    static_assert(std::is_same_v<T, float>, "float kernels");
    if (data == nullptr || count <= 0) return;
    const int cx = width / 2, cy = height / 2;
    if (c == 0.0f) {
        Fill(0.0f);
        data[static_cast<std::ptrdiff_t>(cy) * width + cx] = 1.0f;
        return;
    }
    const float c2 = c * c;
    double s = 0.0;
    for (int y = 0; y < height; ++y) {
        const float i = static_cast<float>(y - cy);
        for (int x = 0; x < width; ++x) {
            const float j = static_cast<float>(x - cx);
            const float v = std::exp(-(i * i + j * j) / c2);
            data[static_cast<std::ptrdiff_t>(y) * width + x] = v;
            s += v;
        }
    }
    const float f = static_cast<float>(1.0 / s);
    for (int k = 0; k < count; ++k) data[k] *= f;
}

}  // namespace OMRA
