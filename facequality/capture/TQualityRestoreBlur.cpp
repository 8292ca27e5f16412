#include "facequality/capture/TQualityRestoreBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/Convolve.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Pyramid.h"
#include "facequality/toolkit/Saturate.h"

namespace OMRA {

namespace {

struct Box {
    int x0, y0, x1, y1;
    bool Empty() const { return x0 > x1 || y0 > y1; }
    int W() const { return x1 - x0 + 1; }
    int H() const { return y1 - y0 + 1; }
};

// The region of an image, cut to it.
template <class T>
Box RegionOf(const ImageT<T>& img) {
    if (!img.roiActive) return Box{0, 0, img.width - 1, img.height - 1};
    return Box{std::max(img.roiX0, 0), std::max(img.roiY0, 0), std::min(img.roiX1, img.width - 1),
               std::min(img.roiY1, img.height - 1)};
}

// dst sized like src (contents kept when the size is already right) with
// src's region.
template <class A>
void SizeLike(ImageT<float>& dst, const ImageT<A>& src) {
    if (dst.width != src.width || dst.height != src.height || dst.data == nullptr)
        dst.Create(1, src.width, src.height, 0.0f);
    ImageT<float>::CopyROI(src, dst);
}

template <class F>
void ForRegion(const Box& b, int width, F&& f) {
    for (int y = b.y0; y <= b.y1; ++y) {
        const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
        for (int x = b.x0; x <= b.x1; ++x) f(row + x);
    }
}

// A quotient that is 0 where the denominator leaves no finite step: a black
// or flat plane has no direction to go.
float SafeRatio(double num, double den) {
    if (!(den > 0.0) || !std::isfinite(den)) return 0.0f;
    const double r = num / den;
    return std::isfinite(r) ? static_cast<float>(r) : 0.0f;
}

// Floor of v / 2^a for the pyramid offsets (negative offsets round down).
int ShiftDown(int v, int a) { return v >= 0 ? v >> a : -((-v + (1 << a) - 1) >> a); }

// The region of src copied into a new image of the region's size.
void Crop(const ImageT<float>& src, const Box& b, ImageT<float>& dst) {
    if (dst.width != b.W() || dst.height != b.H() || dst.data == nullptr) dst.Create(1, b.W(), b.H());
    for (int y = 0; y < b.H(); ++y) {
        const float* s = src.data + static_cast<std::ptrdiff_t>(b.y0 + y) * src.width + b.x0;
        std::copy(s, s + b.W(), dst.data + static_cast<std::ptrdiff_t>(y) * b.W());
    }
    dst.SetFullROI();
}

// Every corner clamped into a w x h image.
void Clamp(Coord2D<int>& a, Coord2D<int>& b, int w, int h) {
    a.x = std::max(a.x, 0);
    a.y = std::max(a.y, 0);
    b.x = std::min(b.x, w - 1);
    b.y = std::min(b.y, h - 1);
}

// The rectangle of a preset for eyes (x1, y1), (x2, y2) in a w x h image,
// before clamping. Products are formed in float and 64 bits so that far-off
// eyes cannot overflow.
void PresetRect(int preset, int ex1, int ey1, int ex2, int ey2, int w, int h, int minEye, int boxW, int boxH,
                int boxX, int boxY, Coord2D<int>& a, Coord2D<int>& b) {
    const float dx = static_cast<float>(ex1) - static_cast<float>(ex2);
    const float dy = static_cast<float>(ey1) - static_cast<float>(ey2);
    const float d = std::sqrt(dx * dx + dy * dy);
    const auto clampInt = [](double v) {
        return static_cast<int>(std::clamp(v, -1073741824.0, 1073741823.0));
    };
    const int half = TruncToInt(0.5f * d);
    if (d < static_cast<float>(minEye) || preset == 0) {
        a = Coord2D<int>(0, 0);
        b = Coord2D<int>(w - 1, h - 1);
        return;
    }
    switch (preset) {
        case 1:
        case 2: {
            const int cx = preset == 1 ? ex1 : ex2, cy = preset == 1 ? ey1 : ey2;
            a = Coord2D<int>(clampInt(static_cast<double>(cx) - half), clampInt(static_cast<double>(cy) - half));
            b = Coord2D<int>(clampInt(static_cast<double>(cx) + half), clampInt(static_cast<double>(cy) + half));
            return;
        }
        case 3: {
            const int cx = clampInt((static_cast<double>(ex1) + ex2) / 2.0), cy = clampInt((static_cast<double>(ey1) + ey2) / 2.0);
            a = Coord2D<int>(clampInt(static_cast<double>(cx) - half), clampInt(static_cast<double>(cy) - half));
            b = Coord2D<int>(clampInt(static_cast<double>(cx) + half), clampInt(static_cast<double>(cy) + half));
            return;
        }
        case 5:
            a = Coord2D<int>(clampInt(static_cast<double>(ex1) - TruncToInt(1.25f * d)),
                             clampInt(static_cast<double>(std::min(ey1, ey2)) - TruncToInt(2.0f * d)));
            b = Coord2D<int>(clampInt(static_cast<double>(ex2) + TruncToInt(1.25f * d)),
                             clampInt(static_cast<double>(std::max(ey1, ey2)) + TruncToInt(2.25f * d)));
            return;
        case 6:
            a = Coord2D<int>(boxX - (boxW >> 1), boxY - (boxH >> 1));
            b = Coord2D<int>(boxX + (boxW >> 1), boxY + (boxH >> 1));
            return;
        default: {  // 4, 7 and above: the central half
            const int x0 = (w >> 1) - (w >> 2), y0 = (h >> 1) - (h >> 2);
            a = Coord2D<int>(x0, y0);
            b = Coord2D<int>(x0 + (w >> 1), y0 + (h >> 1));
            return;
        }
    }
}

unsigned char Luma601(unsigned char r, unsigned char g, unsigned char b) {
    return static_cast<unsigned char>(static_cast<int>(0.299f * r + 0.587f * g + 0.114f * b));
}

}  // namespace

void LocalVarianceMap(ImageT<float>& out, int window, const ImageT<unsigned char>& image) {
    if (out.width != image.width || out.height != image.height || out.data == nullptr)
        out.Create(1, image.width, image.height, 0.0f);
    else
        out.Fill(0.0f);
    ImageT<float>::CopyROI(image, out);
    if (image.data == nullptr || window < 1) return;
    const Box r = RegionOf(image);
    const int h = window / 2;
    const double n = static_cast<double>(window) * window;
    const int W = image.width;
    for (int y = r.y0 + h; y + (window - 1 - h) <= r.y1; ++y) {
        for (int x = r.x0 + h; x + (window - 1 - h) <= r.x1; ++x) {
            double s = 0.0, s2 = 0.0;
            for (int j = -h; j < window - h; ++j) {
                const unsigned char* p = image.data + static_cast<std::ptrdiff_t>(y + j) * W + x - h;
                for (int i = 0; i < window; ++i) {
                    s += p[i];
                    s2 += static_cast<double>(p[i]) * p[i];
                }
            }
            const double m = s / n;
            out.data[static_cast<std::ptrdiff_t>(y) * W + x] = static_cast<float>(std::max(s2 / n - m * m, 0.0));
        }
    }
}

void MakeLaplacianKernel(ImagePadT<float>& kernel) {
    static constexpr float kLaplacian[9] = {0.0f, -1.0f, 0.0f, -1.0f, 4.0f, -1.0f, 0.0f, -1.0f, 0.0f};
    kernel.Create(1, 3, 3);
    std::copy(kLaplacian, kLaplacian + 9, kernel.data);
}

TQualityRestoreBlur::TQualityRestoreBlur() : token(90, 1) { InitParameters(); }

void TQualityRestoreBlur::InitParameters() {
    restorationScore = 0.0f;
    SetImage(nullptr, 0, 0, 0);
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    tolerance = 1e-5f;
    change = 1000000.0f;
    coarseLevel = 0;
    roiPreset = 0;
    boxCentreX = boxCentreY = 0;
    colourOutput = 0;
    useROI = 1;
    iteration = 0;
    iterations = 3;
    mode = 0;
    maxDirectImageSide = 512;
    maxDirectKernelSide = 32;
    fftBlockSize = 64;
    boxWidth = boxHeight = 256;
    generator.length = 10.0f;
    generator.type = PSFGenerator<float>::kBox;
    token.SetLayout(120, 0);
    token.interpolation = 0;
    minEyeDistance = 15;
    roiTopLeft = Coord2D<int>(0, 0);
    roiBottomRight = Coord2D<int>(-1, -1);
}

float TQualityRestoreBlur::Compute(int mode_) {
    mode = mode_;
    restorationScore = 0.0f;
    if (mode_ == 0) RestoreInSourceFrame();
    if (mode_ == 1) RestoreInTokenFrame();
    score = restorationScore;
    return score;
}

void TQualityRestoreBlur::SetRestorationType(int t) {
    if (t >= 1 && t <= 3) {
        coarseLevel = t;
        roiPreset = 0;
    } else if (t >= 4 && t <= 7) {
        coarseLevel = t - 4;
        roiPreset = 5;
    } else {
        coarseLevel = 0;
        roiPreset = 0;
    }
    useROI = 1;
    boxWidth = boxHeight = 256;
    boxCentreX = boxCentreY = 0;
}

void TQualityRestoreBlur::SetTokenEyeDistance(int d) {
    const int dd = d / 30 > 1 ? (d / 30) * 30 : 60;
    token.SetLayout(dd, 0);
    token.interpolation = 0;
}

void TQualityRestoreBlur::GetTokenEyes(int& x1, int& y1, int& x2, int& y2) const {
    x1 = TruncToInt(token.eyeXLeft);
    y1 = TruncToInt(token.eyeYLeft);
    x2 = TruncToInt(token.eyeXRight);
    y2 = TruncToInt(token.eyeYRight);
}

bool TQualityRestoreBlur::IsTokenGeometry() const {
    const int W = view.width;
    if (TruncToInt(static_cast<float>(W) * 1.3333334f) != view.height) return false;
    const float dx = static_cast<float>(eye1.x) - static_cast<float>(eye2.x);
    const float dy = static_cast<float>(eye1.y) - static_cast<float>(eye2.y);
    // The frame's own eye distance: that of the eye positions it places.
    const float tokenDistance = token.eyeXRight - token.eyeXLeft;
    if (!(std::fabs(std::sqrt(dx * dx + dy * dy) - tokenDistance) < 1.0f)) return false;
    const long long ey = TruncToInt(0.6f * static_cast<float>(W));
    const long long ex1 = TruncToInt(0.375f * static_cast<float>(W));
    const long long ex2 = TruncToInt(0.625f * static_cast<float>(W) - 1.0f);
    return std::llabs(ey - eye1.y) + std::llabs(ex1 - eye1.x) < 4 && std::llabs(ey - eye2.y) + std::llabs(ex2 - eye2.x) < 4;
}

void TQualityRestoreBlur::ApplyROIPreset() {
    if (roiPreset < 0) return;
    PresetRect(roiPreset, eye1.x, eye1.y, eye2.x, eye2.y, view.width, view.height, minEyeDistance, boxWidth, boxHeight,
               boxCentreX, boxCentreY, roiTopLeft, roiBottomRight);
}

void TQualityRestoreBlur::ApplyTokenROIPreset() {
    if (roiPreset < 0) return;
    int x1, y1, x2, y2;
    GetTokenEyes(x1, y1, x2, y2);
    PresetRect(roiPreset, x1, y1, x2, y2, token.width, token.height, minEyeDistance, boxWidth, boxHeight, boxCentreX,
               boxCentreY, roiTopLeft, roiBottomRight);
}

// ---- the two frames ------------------------------------------------------------

void TQualityRestoreBlur::RestoreInSourceFrame() {
    greyOutput.Create(1, 0, 0);
    rgbOutput.Wrap(nullptr, 0, 0, 0);
    if (!HasImage() || (view.channels != 1 && view.channels != 3)) return;
    const bool colour = colourOutput != 0 && view.channels == 3;
    const int W = view.width, H = view.height;
    ImageT<unsigned char>* grey = nullptr;
    if (view.channels == 1) {
        greyWrap.Borrow(view.data, W, H);
        grey = &greyWrap;
    } else {
        colourInput.FromInterleaved(view);
        if (!colour) {
            greyInput.Resize(W, H);
            for (int i = 0; i < greyInput.count; ++i)
                greyInput.data[i] = Luma601(colourInput.R.data[i], colourInput.G.data[i], colourInput.B.data[i]);
            grey = &greyInput;
        }
    }
    RestoreRegion(grey, colour ? &colourInput : nullptr, W, H, false);
}

void TQualityRestoreBlur::RestoreInTokenFrame() {
    greyOutput.Create(1, 0, 0);
    rgbOutput.Wrap(nullptr, 0, 0, 0);
    if (!HasImage() || (view.channels != 1 && view.channels != 3)) return;
    const bool colour = colourOutput != 0 && view.channels == 3;
    const bool isToken = IsTokenGeometry();
    if (!isToken) {
        if (!token.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                           static_cast<float>(eye2.y)))
            return;
        token.sourceWidth = view.width;
        token.sourceHeight = view.height;
    }
    ImageT<unsigned char>* grey = nullptr;
    if (view.channels == 1) {
        greyWrap.Borrow(view.data, view.width, view.height);
        if (isToken) {
            grey = &greyWrap;
        } else {
            if (!WarpToCanonicalFace(tokenGrey, token, greyWrap)) {
                greyWrap.ReleaseBuffer();
                return;
            }
            grey = &tokenGrey;
        }
    } else {
        colourCopy.FromInterleaved(view);
        const ImageT<ColorRGB<GREY8>>* source = &colourCopy;
        if (!isToken) {
            if (!WarpToCanonicalFaceRGB(tokenColour, token, colourCopy)) return;
            source = &tokenColour;
        }
        const int n = source->count;
        if (colour) {
            tokenPlanes.R.Resize(source->width, source->height);
            tokenPlanes.G.Resize(source->width, source->height);
            tokenPlanes.B.Resize(source->width, source->height);
            for (int i = 0; i < n; ++i) {
                tokenPlanes.R.data[i] = source->data[i].R.value;
                tokenPlanes.G.data[i] = source->data[i].G.value;
                tokenPlanes.B.data[i] = source->data[i].B.value;
            }
        } else {
            tokenGrey.Resize(source->width, source->height);
            for (int i = 0; i < n; ++i)
                tokenGrey.data[i] = Luma601(source->data[i].R.value, source->data[i].G.value, source->data[i].B.value);
            grey = &tokenGrey;
        }
    }
    const int W = colour ? tokenPlanes.R.width : grey->width, H = colour ? tokenPlanes.R.height : grey->height;
    RestoreRegion(grey, colour ? &tokenPlanes : nullptr, W, H, !isToken);
}

void TQualityRestoreBlur::RestoreRegion(ImageT<unsigned char>* grey, ImageRGB<unsigned char>* colour, int W, int H,
                                        bool tokenPreset) {
    if (useROI) {
        if (tokenPreset) {
            ApplyTokenROIPreset();
        } else {
            ApplyROIPreset();
        }
        Clamp(roiTopLeft, roiBottomRight, W, H);
    } else {
        roiTopLeft = Coord2D<int>(0, 0);
        roiBottomRight = Coord2D<int>(W - 1, H - 1);
    }
    RestorePlanes(grey, colour, roiTopLeft.x, roiTopLeft.y, roiBottomRight.x, roiBottomRight.y);
    greyWrap.ReleaseBuffer();
}

void TQualityRestoreBlur::RestorePlanes(ImageT<unsigned char>* grey, ImageRGB<unsigned char>* colour, int x0, int y0,
                                        int x1, int y1) {
    if (grey == nullptr && colour == nullptr) return;
    // Nothing to restore when the shrunk rectangle would be empty: an empty
    // or inverted region (eyes off the image) or one too small for the PSF.
    const auto leavesRestored = [&](long long side) {
        const long long need = 2 * side + 1;
        return x0 <= x1 && y0 <= y1 && static_cast<long long>(x1) - x0 + 1 >= need &&
               static_cast<long long>(y1) - y0 + 1 >= need;
    };
    if (generator.type != PSFGenerator<float>::kKeep) {
        // The kernel's size is judged before it is made: a blur radius taken
        // from eyes a million pixels apart asks for one of millions of
        // pixels a side, which no image could leave anything restored of.
        const int planned = generator.PlannedSide();
        if (planned > PSFGenerator<float>::kMaxSide || (planned > 0 && !leavesRestored(planned))) return;
        generator.Generate(psf);
    }
    const int w = psf.width;
    if (psf.data == nullptr || w < 1 || psf.height < 1 || !leavesRestored(w)) return;
    const Box shrunk{x0 + w, y0 + w, x1 - w, y1 - w};

    if (grey != nullptr) {
        grey->SetROI(x0, y0, x1, y1);
        DeconvolvePlane(*grey, floatGrey, iterations);
        greyOutput.Create(1, grey->width, grey->height);
        std::copy(grey->data, grey->data + grey->count, greyOutput.data);
        const int W = grey->width;
        ForRegion(shrunk, W, [&](std::ptrdiff_t i) {
            greyOutput.data[i] = static_cast<unsigned char>(static_cast<int>(floatGrey.data[i]));
        });
        grey->SetFullROI();
    } else {
        ImageT<unsigned char>* planes[3] = {&colour->R, &colour->G, &colour->B};
        ImageT<float>* results[3] = {&floatColour.R, &floatColour.G, &floatColour.B};
        for (int k = 0; k < 3; ++k) {
            planes[k]->SetROI(x0, y0, x1, y1);
            DeconvolvePlane(*planes[k], *results[k], iterations);
            planes[k]->SetFullROI();
        }
        const int W = colour->R.width, H = colour->R.height;
        rgbOutput.ResizeRGB(W, H);
        if (rgbOutput.data == nullptr) throw kAllocationError;
        unsigned char* q = rgbOutput.data;
        for (int i = 0; i < colour->R.count; ++i, q += 3) {
            q[0] = colour->R.data[i];
            q[1] = colour->G.data[i];
            q[2] = colour->B.data[i];
        }
        ForRegion(shrunk, W, [&](std::ptrdiff_t i) {
            for (int k = 0; k < 3; ++k)
                rgbOutput.data[3 * i + k] = static_cast<unsigned char>(static_cast<int>(results[k]->data[i]));
        });
        (void)H;
    }
    roiTopLeft = Coord2D<int>(shrunk.x0, shrunk.y0);
    roiBottomRight = Coord2D<int>(shrunk.x1, shrunk.y1);
}

// ---- the deconvolution ------------------------------------------------------------

void TQualityRestoreBlur::Convolve(ImageT<float>& src, const float* kernel, int kw, int kh, ImageT<float>& dst,
                                   bool correlate, bool forceFFT) {
    const bool direct = !forceFFT && kw <= maxDirectKernelSide && kh <= maxDirectKernelSide &&
                        src.width <= maxDirectImageSide && src.height <= maxDirectImageSide;
    if (direct) {
        if (correlate)
            Correlate2D(src, kernel, kw, kh, dst);
        else
            Convolve2D(src, kernel, kw, kh, dst);
        return;
    }
    const int block = BlockSideFor(src, kw, kh);
    if (correlate) {
        std::vector<float> reversed(kernel, kernel + static_cast<std::size_t>(kw) * kh);
        std::reverse(reversed.begin(), reversed.end());
        ConvolveFFTBlocks(src, reversed.data(), kw, kh, dst, block);
    } else {
        ConvolveFFTBlocks(src, kernel, kw, kh, dst, block);
    }
}

// A block of side B delivers B - 2k + 2 output pixels a side for a kernel of
// side k: blocks of 64 leave a 31-pixel kernel 4 pixels a block, and past 32
// none, so that the whole region went through one transform of twice its
// padded size, allocated afresh by each of the deconvolution's dozens of
// convolutions. The kernel grows with the eye distance (the blur radius is
// measured in a frame of fixed eye distance): blocks of at least four kernel
// sides keep more than half of every block, and the cost with the region's
// area. Kernels up to 16 keep the blocks of 64. A block cannot pass the
// image's own padded side, so a kernel near half the image's side would again
// leave a few pixels a block: where fftBlockSize costs fewer transformed
// points (the whole region at once, as before), it stays.
int TQualityRestoreBlur::BlockSideFor(const ImageT<float>& src, int kw, int kh) const {
    const long long need = 4LL * std::max(kw, kh);
    long long side = std::max(fftBlockSize, 1);
    while (side < need && side < (1 << 24)) side *= 2;
    const Box r = RegionOf(src);
    const auto points = [&](long long block) {
        return FFTBlockConvolutionPoints(src.width, src.height, r.x0, r.y0, r.x1, r.y1, kw, kh,
                                         static_cast<int>(block));
    };
    return points(fftBlockSize) < points(side) ? fftBlockSize : static_cast<int>(side);
}

void TQualityRestoreBlur::DeconvolvePlane(const ImageT<unsigned char>& observed, ImageT<float>& estimate,
                                          int n) {
    DeconvolutionWorkSet& s = imageSide;
    DeconvolutionWorkSet& p = psfSide;
    const Box r = RegionOf(observed);
    const int W = observed.width;

    // 1. Weights: the local variance normalised to sum 1 over the region; a
    //    flat plane, whose variance is 0 everywhere, weighs every pixel alike.
    LocalVarianceMap(s.weight, s.varianceWindow, observed);
    double sum = 0.0;
    ForRegion(r, W, [&](std::ptrdiff_t i) { sum += s.weight.data[i]; });
    if (sum > 0.0 && std::isfinite(sum)) {
        const float k = static_cast<float>(1.0 / sum);
        ForRegion(r, W, [&](std::ptrdiff_t i) { s.weight.data[i] *= k; });
    } else {
        const float u = 1.0f / (static_cast<float>(r.W()) * static_cast<float>(r.H()));
        ForRegion(r, W, [&](std::ptrdiff_t i) { s.weight.data[i] = u; });
    }

    // 2. Kernels.
    MakeLaplacianKernel(s.laplacian);
    MakeLaplacianKernel(p.laplacian2);
    p.psfWidth = psf.width;
    p.psfHalfWidth = psf.width / 2;

    // 3. The estimate starts as the observed region.
    SizeLike(s.observed, observed);
    s.observed.Fill(0.0f);
    ForRegion(r, W, [&](std::ptrdiff_t i) { s.observed.data[i] = observed.data[i]; });
    SizeLike(estimate, observed);
    std::copy(s.observed.data, s.observed.data + s.observed.count, estimate.data);

    // 4. First gradients and directions.
    ImageGradient(estimate);
    s.gradNormOld = s.gradNormNew;
    SizeLike(s.direction, estimate);
    for (int i = 0; i < s.direction.count; ++i) s.direction.data[i] = -s.gradient.data[i];
    PSFGradient(estimate);
    p.gradNormOld = p.gradNormNew;
    p.psfDirection = p.psfGradient;
    for (int i = 0; i < p.psfDirection.count; ++i) p.psfDirection.data[i] = -p.psfGradient.data[i];
    change = 1000000.0f;
    iteration = 0;

    // 5. Alternate steps.
    ImageT<float>& next = s.work;
    while (iteration < n) {
        ImageStep(estimate, next);
        PSFStep(next);
        std::swap(estimate.data, next.data);
        ++iteration;
    }

    // 6. Clamp to the byte range; a value that is not a number becomes 0.
    for (int i = 0; i < estimate.count; ++i) {
        const float v = estimate.data[i];
        estimate.data[i] = v > 0.0f ? std::min(v, 255.0f) : 0.0f;
    }
}

// Where the model can be compared with the observation: the region less half
// the PSF on every side. Nearer the region's edge the model reads the zeros
// outside the estimate and falls short of the observation; that shortfall
// would pull the PSF towards ever larger sums and the estimate away.
Box TQualityRestoreBlur_Fitted(const Box& r, int half) { return Box{r.x0 + half, r.y0 + half, r.x1 - half, r.y1 - half}; }

void TQualityRestoreBlur::ImageGradient(ImageT<float>& x) {
    DeconvolutionWorkSet& s = imageSide;
    const Box r = RegionOf(x);
    const int W = x.width;
    Convolve(x, psf.data, psf.width, psf.height, s.model, false);
    SizeLike(s.residual, x);
    s.residual.Fill(0.0f);
    ForRegion(TQualityRestoreBlur_Fitted(r, psf.width / 2), W, [&](std::ptrdiff_t i) { s.residual.data[i] = s.observed.data[i] - s.model.data[i]; });
    Convolve(s.residual, psf.data, psf.width, psf.height, s.back, true);
    Convolve(x, s.laplacian.data, 3, 3, s.reg, false);
    SizeLike(s.gradient, x);
    s.gradient.Fill(0.0f);
    double norm = 0.0;
    ForRegion(r, W, [&](std::ptrdiff_t i) {
        const float g = s.lambda * s.weight.data[i] * s.reg.data[i] - s.back.data[i];
        s.gradient.data[i] = g;
        norm += static_cast<double>(g) * g;
    });
    s.gradNormNew = static_cast<float>(norm);
}

void TQualityRestoreBlur::ImageStep(ImageT<float>& x, ImageT<float>& next) {
    DeconvolutionWorkSet& s = imageSide;
    const Box r = RegionOf(x);
    const Box fitted = TQualityRestoreBlur_Fitted(r, psf.width / 2);
    const int W = x.width;
    // The gradient at the current estimate and PSF (the PSF step since the
    // last one changed the cost), and the Fletcher-Reeves direction.
    if (iteration > 0) {
        ImageGradient(x);
        s.beta = SafeRatio(s.gradNormNew, s.gradNormOld);
        s.gradNormOld = s.gradNormNew;
        for (int i = 0; i < s.direction.count; ++i) s.direction.data[i] = s.beta * s.direction.data[i] - s.gradient.data[i];
    }
    double num = 0.0;
    ForRegion(r, W, [&](std::ptrdiff_t i) { num -= static_cast<double>(s.gradient.data[i]) * s.direction.data[i]; });
    if (!(num > 0.0)) {  // not a descent direction: restart along the gradient
        for (int i = 0; i < s.direction.count; ++i) s.direction.data[i] = -s.gradient.data[i];
        num = s.gradNormOld;
    }
    Convolve(s.direction, psf.data, psf.width, psf.height, s.blurredDirection, false);
    Convolve(s.direction, s.laplacian.data, 3, 3, s.regDirection, false);
    double den = 0.0;
    ForRegion(fitted, W, [&](std::ptrdiff_t i) {
        const double hd = s.blurredDirection.data[i];
        den += hd * hd;
    });
    ForRegion(r, W, [&](std::ptrdiff_t i) {
        const double cd = s.regDirection.data[i];
        den += s.lambda * s.weight.data[i] * cd * cd;
    });
    s.alpha = SafeRatio(num, den);
    SizeLike(next, x);
    next.Fill(0.0f);
    ForRegion(r, W, [&](std::ptrdiff_t i) { next.data[i] = x.data[i] + s.alpha * s.direction.data[i]; });
}

void TQualityRestoreBlur::PSFGradient(ImageT<float>& x) {
    DeconvolutionWorkSet& p = psfSide;
    const Box r = RegionOf(x);
    const int W = x.width;
    const int pw = psf.width, ph = psf.height;

    // a. Residual of the current PSF (block FFT).
    Convolve(x, psf.data, pw, ph, p.work, false, true);
    SizeLike(p.model, x);
    p.model.Fill(0.0f);
    ForRegion(TQualityRestoreBlur_Fitted(r, psf.width / 2), W, [&](std::ptrdiff_t i) { p.model.data[i] = imageSide.observed.data[i] - p.work.data[i]; });

    // b. Correlation of residual and estimate, on a pyramid level whose sides
    //    are at most 2^(11 - coarseLevel).
    coarseLevel = std::clamp(coarseLevel, 0, 5);
    int a = 0;
    if (coarseLevel > 0) {
        const int K = 1 << (11 - coarseLevel);
        a = PyramidLevelCount(r.W(), r.H(), K, K);
    }
    ImageT<float> rc, xc;
    Crop(p.model, r, rc);
    Crop(x, r, xc);
    const ImageT<float>* rl = &rc;
    const ImageT<float>* xl = &xc;
    TImagePyramid<float, float> rp(&rc), xp(&xc);
    if (a > 0) {
        if (rp.Build(a) != 1 || xp.Build(a) != 1) throw kAllocationError;
        if (rp.levelCount >= a && xp.levelCount >= a) {
            rl = &rp.levels[a - 1];
            xl = &xp.levels[a - 1];
        } else {
            a = 0;
        }
    }
    const int kw = xl->width, kh = xl->height;
    std::vector<float> reversed(xl->data, xl->data + xl->count);
    std::reverse(reversed.begin(), reversed.end());
    ImageT<float> source(*rl);
    source.SetFullROI();
    ConvolveFFT(source, reversed.data(), kw, kh, p.correlation);

    // c. The zero shift of the correlation, and the window of the PSF's size
    //    around it.
    const int cx = kw - 1 - kw / 2, cy = kh - 1 - kh / 2;
    const int A_w = p.correlation.width, A_h = p.correlation.height;
    p.correlation.SetROI(cx - pw / 2, cy - ph / 2, cx + pw / 2, cy + ph / 2);

    // d. The Laplacian term of the PSF cost.
    ImagePadT<float> h;
    h.Borrow(psf.data, pw, ph);
    Convolve(h, p.laplacian2.data, 3, 3, p.reg, false, true);
    Convolve(p.reg, p.laplacian2.data, 3, 3, p.psfReg, true, true);

    // e. The gradient over the PSF.
    const float V = static_cast<float>(1 << (2 * a));
    if (p.psfGradient.width != pw || p.psfGradient.height != ph || p.psfGradient.data == nullptr)
        p.psfGradient.Create(1, pw, ph, 0.0f);
    double norm = 0.0;
    for (int j = 0; j < ph; ++j) {
        const int ay = std::clamp(cy + ShiftDown(j - ph / 2, a), 0, A_h - 1);
        for (int i = 0; i < pw; ++i) {
            const int ax = std::clamp(cx + ShiftDown(i - pw / 2, a), 0, A_w - 1);
            const float g = p.psfReg.data[j * pw + i] - V * p.correlation.data[static_cast<std::ptrdiff_t>(ay) * A_w + ax];
            p.psfGradient.data[j * pw + i] = g;
            norm += static_cast<double>(g) * g;
        }
    }
    p.gradNormNew = static_cast<float>(norm);
    h.ReleaseBuffer();
}

void TQualityRestoreBlur::PSFStep(ImageT<float>& next) {
    DeconvolutionWorkSet& p = psfSide;
    const int pw = psf.width, ph = psf.height;
    // The gradient at the new estimate, and the Fletcher-Reeves direction.
    PSFGradient(next);
    if (iteration > 0) {
        p.beta = SafeRatio(p.gradNormNew, p.gradNormOld);
        for (int i = 0; i < p.psfDirection.count; ++i)
            p.psfDirection.data[i] = p.beta * p.psfDirection.data[i] - p.psfGradient.data[i];
    } else {
        for (int i = 0; i < p.psfDirection.count; ++i) p.psfDirection.data[i] = -p.psfGradient.data[i];
    }
    p.gradNormOld = p.gradNormNew;
    double num = 0.0;
    for (int i = 0; i < pw * ph; ++i) num -= static_cast<double>(p.psfGradient.data[i]) * p.psfDirection.data[i];
    if (!(num > 0.0)) {
        for (int i = 0; i < pw * ph; ++i) p.psfDirection.data[i] = -p.psfGradient.data[i];
        num = p.gradNormOld;
    }
    Convolve(p.psfDirection, p.laplacian2.data, 3, 3, p.psfRegDirection, false, true);
    Convolve(next, p.psfDirection.data, pw, ph, p.psfBlurredDirection, false);
    double den = 0.0;
    for (int i = 0; i < p.psfRegDirection.count; ++i)
        den += static_cast<double>(p.psfRegDirection.data[i]) * p.psfRegDirection.data[i];
    const Box fitted = TQualityRestoreBlur_Fitted(RegionOf(next), pw / 2);
    ForRegion(fitted, next.width, [&](std::ptrdiff_t i) {
        den += static_cast<double>(p.psfBlurredDirection.data[i]) * p.psfBlurredDirection.data[i];
    });
    p.alpha = SafeRatio(num, den);
    for (int i = 0; i < pw * ph; ++i) psf.data[i] += p.alpha * p.psfDirection.data[i];
}

}  // namespace OMRA
