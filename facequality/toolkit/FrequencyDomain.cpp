#include "facequality/toolkit/FrequencyDomain.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Region.h"

namespace OMRA {

namespace {

[[noreturn]] void argumentError() {
    throw kFFTArgumentError;
}

using Rect = RegionRect;

template <class T>
Rect regionOf(const ImageT<T>& image) {
    return RegionOf(image);
}

// Rows and complex columns of a spectrum; anything the transform cannot take is
// refused here rather than handed on.
void spectrumShape(const ImageT<float>& spectrum, int& rows, int& columns) {
    if (spectrum.data == nullptr || spectrum.width % 2 != 0 || !IsFFTSide(spectrum.width / 2) ||
        !IsFFTSide(spectrum.height))
        argumentError();
    rows = spectrum.height;
    columns = spectrum.width / 2;
}

// Runs the 2-D transform over the whole spectrum with tables made for this call.
void transformSpectrum(ImageT<float>& spectrum, int rows, int columns, int sign) {
    std::unique_ptr<float*[]> rowPointers(new (std::nothrow) float*[rows]);
    if (!rowPointers) throw kAllocationError;
    for (int r = 0; r < rows; ++r) rowPointers[r] = spectrum.data + 2 * static_cast<std::ptrdiff_t>(r) * columns;
    const int bitLength = FFTBitReversalTableLength(rows, columns);
    const int twiddleLength = FFTTwiddleTableLength(rows, columns);
    std::unique_ptr<int[]> bits(new (std::nothrow) int[bitLength]);
    std::unique_ptr<float[]> twiddles(new (std::nothrow) float[twiddleLength > 0 ? twiddleLength : 1]);
    if (!bits || !twiddles) {
        std::fputs("Allocation Failure!\n", stderr);
        throw kAllocationError;
    }
    bits[0] = 0;
    ComplexFFT2D(rows, 2 * columns, sign, rowPointers.get(), nullptr, bits.get(), twiddles.get(),
                 bitLength, twiddleLength);
}

int paddedSide(long long length, int kernel) {
    if (kernel < 1) argumentError();
    return FFTPaddedSize(length + kernel - 1);
}

// Zero-padded forward transform of the image's region. resize: the spectrum is
// made P(w + kw - 1) x P(h + kh - 1) complex; otherwise it keeps its size and must
// hold the region.
template <class T>
void forward(ImageT<T>& image, ImageT<float>& spectrum, int kw, int kh, bool resize) {
    const Rect r = regionOf(image);
    if (r.empty()) argumentError();
    int rows, columns;
    if (resize) {
        columns = paddedSide(r.w(), kw);
        rows = paddedSide(r.h(), kh);
        if (spectrum.width != 2 * columns || spectrum.height != rows) spectrum.Create(1, 2 * columns, rows);
    } else {
        spectrumShape(spectrum, rows, columns);
        if (r.w() > columns || r.h() > rows) argumentError();
    }
    std::fill(spectrum.data, spectrum.data + spectrum.count, 0.0f);
    for (int y = r.y0; y <= r.y1; ++y) {
        const T* src = image.data + static_cast<std::ptrdiff_t>(y) * image.width;
        float* dst = spectrum.data + static_cast<std::ptrdiff_t>(y - r.y0) * spectrum.width;
        for (int x = r.x0; x <= r.x1; ++x) dst[2 * (x - r.x0)] = static_cast<float>(src[x]);
    }
    transformSpectrum(spectrum, rows, columns, +1);
}

// Inverse transform of the spectrum in place, real parts read at offset
// (offsetX, offsetY) into the image's region and divided by the padded area of the
// region (regionArea) or by the spectrum's own area.
void inverse(ImageT<float>& image, ImageT<float>& spectrum, int offsetX, int offsetY, bool regionArea) {
    int rows, columns;
    spectrumShape(spectrum, rows, columns);
    const Rect r = regionOf(image);
    if (r.empty() || offsetX < 0 || offsetY < 0) argumentError();
    if (static_cast<long long>(r.w()) - 1 + offsetX >= columns ||
        static_cast<long long>(r.h()) - 1 + offsetY >= rows)
        argumentError();
    transformSpectrum(spectrum, rows, columns, -1);
    const float area = regionArea ? static_cast<float>(FFTPaddedSize(r.w())) * static_cast<float>(FFTPaddedSize(r.h()))
                                  : static_cast<float>(columns) * static_cast<float>(rows);
    for (int y = r.y0; y <= r.y1; ++y) {
        const float* src = spectrum.data + static_cast<std::ptrdiff_t>(y - r.y0 + offsetY) * spectrum.width;
        float* dst = image.data + static_cast<std::ptrdiff_t>(y) * image.width;
        for (int x = r.x0; x <= r.x1; ++x) dst[x] = src[2 * (x - r.x0 + offsetX)] / area;
    }
}

void checkKernel(const float* kernel, int kw, int kh) {
    if (kernel == nullptr || kw < 1 || kh < 1) argumentError();
}

template <class T>
void convolve(ImageT<T>& image, const float* kernel, int kw, int kh, ImageT<float>& out) {
    checkKernel(kernel, kw, kh);
    const Rect r = regionOf(image);
    if (r.empty()) argumentError();
    ImageT<float> imageSpectrum;
    forward(image, imageSpectrum, kw, kh, true);
    ImagePadT<float> kernelImage;
    kernelImage.Borrow(const_cast<float*>(kernel), kw, kh);
    ImageT<float> kernelSpectrum;
    forward<float>(kernelImage, kernelSpectrum, r.w(), r.h(), true);
    MultiplySpectra(kernelSpectrum, imageSpectrum);
    out = image;
    inverse(out, imageSpectrum, kw / 2, kh / 2, false);
}

// Puts the image's ROI back however the block loop ends.
template <class T>
struct RoiGuard {
    ImageT<T>& image;
    bool active;
    int x0, y0, x1, y1;
    explicit RoiGuard(ImageT<T>& i)
        : image(i), active(i.roiActive), x0(i.roiX0), y0(i.roiY0), x1(i.roiX1), y1(i.roiY1) {}
    ~RoiGuard() {
        image.roiActive = active;
        image.roiX0 = x0;
        image.roiY0 = y0;
        image.roiX1 = x1;
        image.roiY1 = y1;
    }
};

// Smallest power of two >= n, in 64 bits and without a size limit (for
// planning only; the transforms themselves refuse what they cannot take).
long long powerOfTwoAtLeast(long long n) {
    long long p = 1;
    while (p < n && p < (1LL << 62)) p <<= 1;
    return p;
}

long long saturatingProduct(long long a, long long b) {
    if (a <= 0 || b <= 0) return 0;
    const long long limit = std::numeric_limits<long long>::max();
    return a > limit / b ? limit : a * b;
}

// How the block convolution covers the region: blocks of Bx x By complex
// values, each delivering sx x sy output pixels, walking the input extent
// (I, L)-(K, J). An axis whose extent is short gets a block of its own size
// (never below what the kernel needs), so a thin image is not transformed in
// squares of its long side; where both sides are long the blocks are square,
// as they always were.
struct BlockPlan {
    long long Bx = 0, By = 0, sx = 0, sy = 0;
    long long I = 0, L = 0, K = 0, J = 0;
    bool whole = false;  // too small for blocks: one transform of the region
    long long points = 0;  // complex points of every transform the convolution runs
};

BlockPlan planBlocks(long long width, long long height, const Rect& region, long long kw, long long kh,
                     long long blockSize) {
    BlockPlan p;
    const long long B = std::min(powerOfTwoAtLeast(std::max(blockSize, 1LL)),
                                 powerOfTwoAtLeast(std::max(width, height)));
    p.Bx = std::min(B, std::max(powerOfTwoAtLeast(width), powerOfTwoAtLeast(2 * kw - 1)));
    p.By = std::min(B, std::max(powerOfTwoAtLeast(height), powerOfTwoAtLeast(2 * kh - 1)));
    p.sx = p.Bx - 2 * kw + 2;
    p.sy = p.By - 2 * kh + 2;
    if (p.sx < 1 || p.sy < 1) {
        p.whole = true;
        // Image and kernel forward, one inverse.
        p.points = saturatingProduct(3, saturatingProduct(powerOfTwoAtLeast(region.w() + kw - 1),
                                                          powerOfTwoAtLeast(region.h() + kh - 1)));
        return p;
    }
    const long long u = kw / 2, t = kh / 2;
    p.I = std::max<long long>(region.x0 - u, 0);
    p.L = std::max<long long>(region.y0 - t, 0);
    p.K = std::min<long long>(region.x1 + kw - 1 - u, width - 1);
    p.J = std::min<long long>(region.y1 + kh - 1 - t, height - 1);
    const long long lastO = p.K - kw + 1, lastN = p.J - kh + 1;
    const long long columns = lastO >= p.I ? (lastO - p.I) / p.sx + 1 : 0;
    const long long rows = lastN >= p.L ? (lastN - p.L) / p.sy + 1 : 0;
    // The kernel's forward transform, then a forward and an inverse per block.
    const long long transforms = 1 + 2 * saturatingProduct(columns, rows);
    p.points = saturatingProduct(transforms, saturatingProduct(p.Bx, p.By));
    return p;
}

template <class T>
void convolveBlocks(ImageT<T>& image, const float* kernel, int kw, int kh, ImageT<float>& out,
                    int blockSize) {
    checkKernel(kernel, kw, kh);
    const Rect region = regionOf(image);
    if (region.empty()) argumentError();
    const int width = image.width, height = image.height;
    const BlockPlan plan = planBlocks(width, height, region, kw, kh, blockSize);
    if (plan.whole) {
        out.Resize(width, height);
        convolve(image, kernel, kw, kh, out);
        return;
    }
    // Within an image the block sides and positions fit int.
    const int Bx = static_cast<int>(plan.Bx), By = static_cast<int>(plan.By);
    const int sx = static_cast<int>(plan.sx), sy = static_cast<int>(plan.sy);
    const int I = static_cast<int>(plan.I), L = static_cast<int>(plan.L);
    const int K = static_cast<int>(plan.K), J = static_cast<int>(plan.J);
    out.Resize(width, height);

    const int u = kw / 2, t = kh / 2;
    const int bw = Bx - kw + 1, bh = By - kh + 1;

    ImagePadT<float> kernelImage;
    kernelImage.Borrow(const_cast<float*>(kernel), kw, kh);
    ImageT<float> kernelSpectrum;
    forward<float>(kernelImage, kernelSpectrum, bw, bh, true);  // By x Bx complex
    ImageT<float> blockSpectrum;
    blockSpectrum.Create(1, 2 * Bx, By);
    ImageT<float> work;
    work.Create(1, width, height, 0.0f);

    {
        RoiGuard<T> keep(image);
        // A block at (O, N) delivers output columns O + u .. O + u + sx - 1 (rows
        // likewise); blocks starting past the last valid output (K - kw + 1 + u) would
        // deliver only what is cleared below, so the walk stops there. This also
        // reaches the last row and column for a kernel side of 1.
        for (int N = L; N <= J - kh + 1; N += sy) {
            for (int O = I; O <= K - kw + 1; O += sx) {
                const int bx1 = std::min(O + bw - 1, K), by1 = std::min(N + bh - 1, J);
                image.SetROI(O, N, bx1, by1);
                forward(image, blockSpectrum, kw, kh, false);
                MultiplySpectra(kernelSpectrum, blockSpectrum);
                work.SetROI(O, N, bx1, by1);
                inverse(work, blockSpectrum, u, t, false);
                const int vx = O + kw - 1 - u, vy = N + kh - 1 - t;
                work.SetROI(std::max(vx, 0), std::max(vy, 0), vx + sx - 1, vy + sy - 1);
                out.SetROI(std::max(O + u, 0), std::max(N + t, 0), O + u + sx - 1, N + t + sy - 1);
                CopyROIPixels(work, out);
            }
        }
    }
    out.SetROI(I + u, L + t, K - kw + 1 + u, J - kh + 1 + t);
    out.ZeroOutsideROI();
    ImageT<float>::CopyROI(image, out);
}

}  // namespace

void FFT2D(ImageT<unsigned char>& image, ImageT<float>& spectrum, int direction) {
    if (direction == -1) forward(image, spectrum, 1, 1, true);
}

void FFT2D(ImageT<float>& image, ImageT<float>& spectrum, int direction) {
    if (direction == -1)
        forward(image, spectrum, 1, 1, true);
    else if (direction == 1)
        inverse(image, spectrum, 0, 0, true);
}

void FFT2DPadded(ImageT<unsigned char>& image, ImageT<float>& spectrum, int kw, int kh, int direction) {
    if (direction == -1) forward(image, spectrum, kw, kh, true);
}

void FFT2DPadded(ImageT<float>& image, ImageT<float>& spectrum, int kw, int kh, int direction) {
    if (direction == -1) {
        forward(image, spectrum, kw, kh, true);
    } else if (direction == 1) {
        if (kw < 1 || kh < 1) argumentError();
        inverse(image, spectrum, kw / 2, kh / 2, false);
    }
}

void FFT2DSameSize(ImageT<unsigned char>& image, ImageT<float>& spectrum, int kw, int kh, int direction) {
    if (direction == -1) forward(image, spectrum, kw, kh, false);
}

void FFT2DSameSize(ImageT<float>& image, ImageT<float>& spectrum, int kw, int kh, int direction) {
    if (direction == -1) {
        forward(image, spectrum, kw, kh, false);
    } else if (direction == 1) {
        if (kw < 1 || kh < 1) argumentError();
        inverse(image, spectrum, kw / 2, kh / 2, false);
    }
}

void TransformSpectrum(ImageT<float>& spectrum, int sign) {
    int rows, columns;
    spectrumShape(spectrum, rows, columns);
    transformSpectrum(spectrum, rows, columns, sign);
}

void TransformRealSpectrum(ImageT<float>& spectrum, int sign) {
    int rows, columns;
    spectrumShape(spectrum, rows, columns);
    if (rows < 2) {
        for (int i = 1; i < spectrum.count; i += 2) spectrum.data[i] = 0.0f;
        transformSpectrum(spectrum, rows, columns, sign);
        return;
    }
    // Rows 2m and 2m + 1 become the real and imaginary parts of row m of a
    // grid of half the height; its transform Z = E + i O holds the spectra E
    // and O of the even and the odd rows, which real input lets us separate.
    const int half = rows / 2, N = columns;
    float* d = spectrum.data;
    const auto row = [d, N](int r) { return d + static_cast<std::ptrdiff_t>(r) * 2 * N; };
    for (int m = 0; m < half; ++m) {
        const float* even = row(2 * m);
        const float* odd = row(2 * m + 1);
        float* z = row(m);
        for (int k = 0; k < N; ++k) {
            const float re = even[2 * k], im = odd[2 * k];
            z[2 * k] = re;
            z[2 * k + 1] = im;
        }
    }
    transformSpectrum(spectrum, half, columns, sign);

    // X[k1] = E[k1 mod half] + w^k1 O[k1 mod half], w = exp(+-2 pi i / rows);
    // the rows a and its mirror b = -a are taken together so that the
    // separation can write over them.
    std::unique_ptr<float[]> keep(new (std::nothrow) float[static_cast<std::size_t>(4) * N]);
    if (!keep) throw kAllocationError;
    const double unit = (sign >= 0 ? 2.0 : -2.0) * 3.14159265358979323846 / rows;
    for (int a = 0; a <= half / 2; ++a) {
        const int b = (half - a) % half;
        float* za = keep.get();
        float* zb = keep.get() + 2 * N;
        std::copy(row(a), row(a) + 2 * N, za);
        std::copy(row(b), row(b) + 2 * N, zb);
        for (int pass = 0; pass < (a == b ? 1 : 2); ++pass) {
            const int k1 = pass == 0 ? a : b;
            const float* zk = k1 == a ? za : zb;  // Z[k1][.]
            const float* zm = k1 == a ? zb : za;  // Z[-k1][.]
            const float wr = static_cast<float>(std::cos(unit * k1)), wi = static_cast<float>(std::sin(unit * k1));
            float* lo = row(k1);
            float* hi = row(k1 + half);
            for (int k2 = 0; k2 < N; ++k2) {
                const int m2 = (N - k2) % N;
                const float zr = zk[2 * k2], zi = zk[2 * k2 + 1];
                const float cr = zm[2 * m2], ci = -zm[2 * m2 + 1];  // conj(Z[-k])
                const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
                const float or_ = 0.5f * (zi - ci), oi = -0.5f * (zr - cr);
                const float tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;
                lo[2 * k2] = er + tr;
                lo[2 * k2 + 1] = ei + ti;
                hi[2 * k2] = er - tr;
                hi[2 * k2 + 1] = ei - ti;
            }
        }
    }
}

void MultiplySpectra(const ImageT<float>& a, ImageT<float>& b) {
    if (a.width != b.width || a.height != b.height || a.data == nullptr || b.data == nullptr) return;
    const int pairs = b.count / 2;
    const float* pa = a.data;
    float* pb = b.data;
    for (int i = 0; i < pairs; ++i) {
        const float ar = pa[2 * i], ai = pa[2 * i + 1];
        const float br = pb[2 * i], bi = pb[2 * i + 1];
        pb[2 * i] = ar * br - ai * bi;
        pb[2 * i + 1] = ai * br + ar * bi;
    }
}

void SwapQuadrants(ImageT<float>& image) {
    if (image.data == nullptr || image.count == 0) return;
    const int W = image.width, H = image.height;
    if (W % 2 != 0 || H % 2 != 0) argumentError();
    const int hw = W / 2, hh = H / 2;
    for (int y = 0; y < hh; ++y) {
        float* top = image.data + static_cast<std::ptrdiff_t>(y) * W;
        float* bottom = image.data + static_cast<std::ptrdiff_t>(y + hh) * W;
        std::swap_ranges(top, top + hw, bottom + hw);
        std::swap_ranges(top + hw, top + W, bottom);
    }
}

void SpectrumToPolar(const ImageT<float>& spectrum, ImageT<float>& magnitude, ImageT<float>& phase) {
    if (spectrum.data == nullptr || spectrum.width % 2 != 0) argumentError();
    const int columns = spectrum.width / 2, rows = spectrum.height;
    if (magnitude.width != columns || magnitude.height != rows) magnitude.Create(1, columns, rows, 0.0f);
    if (phase.width != columns || phase.height != rows) phase.Create(1, columns, rows, 0.0f);
    const Rect r = regionOf(spectrum);
    for (int v = r.y0; v <= r.y1; ++v) {
        const float* src = spectrum.data + static_cast<std::ptrdiff_t>(v) * spectrum.width;
        float* m = magnitude.data + static_cast<std::ptrdiff_t>(v) * columns;
        float* p = phase.data + static_cast<std::ptrdiff_t>(v) * columns;
        for (int u = r.x0 / 2; u <= r.x1 / 2; ++u) {
            const float re = src[2 * u], im = src[2 * u + 1];
            m[u] = std::sqrt(re * re + im * im);
            p[u] = std::atan2(im, re);
        }
    }
}

void PolarToSpectrum(const ImageT<float>& magnitude, const ImageT<float>& phase, ImageT<float>& spectrum) {
    if (magnitude.data == nullptr || phase.data == nullptr || phase.width != magnitude.width ||
        phase.height != magnitude.height)
        argumentError();
    const int W = magnitude.width, H = magnitude.height;
    if (spectrum.width != 2 * W || spectrum.height != H) spectrum.Create(1, 2 * W, H, 0.0f);
    const Rect r = regionOf(magnitude);
    for (int y = r.y0; y <= r.y1; ++y) {
        const float* m = magnitude.data + static_cast<std::ptrdiff_t>(y) * W;
        const float* p = phase.data + static_cast<std::ptrdiff_t>(y) * W;
        float* dst = spectrum.data + static_cast<std::ptrdiff_t>(y) * 2 * W;
        for (int x = r.x0; x <= r.x1; ++x) {
            dst[2 * x] = m[x] * std::cos(p[x]);
            dst[2 * x + 1] = m[x] * std::sin(p[x]);
        }
    }
}

void SpectrumMagnitude(const ImageT<float>& spectrum, ImageT<float>& magnitude) {
    if (spectrum.data == nullptr || spectrum.width % 2 != 0) argumentError();
    const int columns = spectrum.width / 2, rows = spectrum.height;
    if (magnitude.width != columns || magnitude.height != rows) magnitude.Create(1, columns, rows, 0.0f);
    const Rect s = regionOf(spectrum);
    magnitude.SetROI(std::max(s.x0 / 2, 0), std::max(s.y0, 0), std::min(columns - 1, s.x1 / 2),
                     std::min(rows - 1, s.y1));
    const Rect r = regionOf(magnitude);
    for (int v = r.y0; v <= r.y1; ++v) {
        const float* src = spectrum.data + static_cast<std::ptrdiff_t>(v) * spectrum.width;
        float* m = magnitude.data + static_cast<std::ptrdiff_t>(v) * columns;
        for (int u = r.x0; u <= r.x1; ++u) m[u] = std::sqrt(src[2 * u] * src[2 * u] + src[2 * u + 1] * src[2 * u + 1]);
    }
}

void CopyROIPixels(const ImageT<float>& src, ImageT<float>& dst) {
    if (src.data == nullptr) return;
    dst.Resize(src.width, src.height);
    const Rect s = regionOf(src), d = regionOf(dst);
    if (s.empty() || d.empty()) return;
    const int w = std::min(s.w(), d.w()), h = std::min(s.h(), d.h());
    for (int y = 0; y < h; ++y) {
        const float* from = src.data + static_cast<std::ptrdiff_t>(s.y0 + y) * src.width + s.x0;
        std::copy(from, from + w, dst.data + static_cast<std::ptrdiff_t>(d.y0 + y) * dst.width + d.x0);
    }
}

void ConvolveFFT(ImageT<unsigned char>& image, const float* kernel, int kw, int kh, ImageT<float>& out) {
    convolve(image, kernel, kw, kh, out);
}

void ConvolveFFT(ImageT<float>& image, const float* kernel, int kw, int kh, ImageT<float>& out) {
    convolve(image, kernel, kw, kh, out);
}

void ConvolveFFTBlocks(ImageT<unsigned char>& image, const float* kernel, int kw, int kh,
                       ImageT<float>& out, int blockSize) {
    convolveBlocks(image, kernel, kw, kh, out, blockSize);
}

void ConvolveFFTBlocks(ImageT<float>& image, const float* kernel, int kw, int kh, ImageT<float>& out,
                       int blockSize) {
    convolveBlocks(image, kernel, kw, kh, out, blockSize);
}

long long FFTBlockConvolutionPoints(int width, int height, int x0, int y0, int x1, int y1, int kw, int kh,
                                    int blockSize) {
    const Rect region{std::max(x0, 0), std::max(y0, 0), std::min(x1, width - 1), std::min(y1, height - 1)};
    if (width < 1 || height < 1 || kw < 1 || kh < 1 || region.empty()) return 0;
    return planBlocks(width, height, region, kw, kh, blockSize).points;
}

}  // namespace OMRA
