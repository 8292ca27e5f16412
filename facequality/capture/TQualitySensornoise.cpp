/*
 * Measures sensor noise in a face image as a raw figure taken over a region placed by the eyes,
 * then turns that figure into a score through one of six knot mappers whose outputs run between 0
 * and 1. Compute selects the path by mode. Mode 0 measures the face band: the spread of column
 * variances for grey views, or hue and saturation against their 5 x 5 box mean for colour views.
 * Mode 2 measures a square window above the eyes and averages a histogram-roughness score with a
 * block peak-to-variance score. InitParameters, which the constructor calls, loads the mappers
 * before any Map; raw and mappedScore hold each run's results, with -1 for unusable eyes, image or
 * window.
 */
#include "facequality/capture/TQualitySensornoise.h"

#include <algorithm>
#include <cstdint>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/capture/TQualityUnnaturalColor.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Saturate.h"

namespace OMRA {

// Each X/Y pair gives one mapper five ascending input knots and their outputs: the grey-column,
// grey-block and colour-block tables rise from 0 to 1 as the raw figure grows, while the
// colour-plane and both histogram tables fall from 1 to 0.
const float kNoiseGreyColumnsX[5] = {433130.0f, 3135200.0f, 28129000.0f, 70599000.0f, 220930000.0f};
const float kNoiseGreyColumnsY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
const float kNoiseColourPlanesX[5] = {0.00284f, 0.007f, 0.02174f, 0.023f, 0.25163f};
const float kNoiseColourPlanesY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
const float kNoiseGreyHistogramX[5] = {22.1054f, 31.2129f, 37.1286f, 59.1011f, 97.1305f};
const float kNoiseGreyHistogramY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
const float kNoiseColourHistogramX[5] = {24.1975f, 53.3553f, 57.9591f, 62.282f, 120.2344f};
const float kNoiseColourHistogramY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};
const float kNoiseGreyBlocksX[5] = {0.0f, 2000.0f, 3141.0f, 30010.0f, 39360.0f};
const float kNoiseGreyBlocksY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
const float kNoiseColourBlocksX[5] = {12.0f, 115.3f, 278.3f, 555.5f, 1836.2f};
const float kNoiseColourBlocksY[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};

namespace {

// Hue in degrees (-60 .. 300) and saturation of one pixel.
struct HueSaturation {
    float hue = 0.0f, saturation = 0.0f;
};

// The largest channel chooses the sector, so a red maximum gives hue -60..60, green 60..180 and
// blue 180..300; saturation is 1 - min/max. Example: (200, 100, 0) has range 200, hue 60 x 100 /
// 200 = 30 and saturation 1.
HueSaturation HueOf(int r, int g, int b) {
    HueSaturation hs;
    const int mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    // Pixels with all channels equal, black included, keep hue and saturation 0, which also avoids
    // dividing by a zero range.
    if (mx == mn) return hs;
    const float range = static_cast<float>(mx - mn);
    if (r == mx) {
        hs.hue = 60.0f * static_cast<float>(g - b) / range;
    } else if (g == mx) {
        hs.hue = 60.0f * static_cast<float>(b - r) / range + 120.0f;
    } else {
        hs.hue = 60.0f * static_cast<float>(r - g) / range + 240.0f;
    }
    hs.saturation = 1.0f - static_cast<float>(mn) / static_cast<float>(mx);
    return hs;
}

template <class T>
void SizePlane(ImageT<T>& plane, int w, int h) {
    // Reallocates only on a size change or a missing buffer, so repeated runs on images of the
    // same size reuse the planes.
    if (plane.width != w || plane.height != h || plane.data == nullptr) plane.Resize(w, h);
}

// Visits the k x k blocks of the region of img in the walk's order, ending
// before the linear position `end`; visit gets the block's first pixel.
template <class T, class Visit>
void WalkBlocks(const ImageT<T>& img, int k, std::int64_t end, Visit&& visit) {
    if (img.data == nullptr || img.width <= 0 || img.height <= 0) return;
    const std::int64_t W = img.width, plane = W * img.height;
    const int w = img.roiX1 - img.roiX0 + 1;
    if (w <= 0 || img.roiY1 < img.roiY0) return;
    // Offset from a block's first pixel to its bottom-right one; a block is visited only when that
    // pixel lies before the end of the plane, the only bound the walk checks.
    const std::int64_t lastOffset = (k - 1) * W + (k - 1);
    std::int64_t pos = static_cast<std::int64_t>(img.roiY0) * W + img.roiX0;
    while (pos < end) {
        std::int64_t last = pos;
        // Blocks start every k pixels across the region's width, so the last one in a row may
        // reach past the region's right edge.
        for (std::int64_t b = pos; b < pos + w; b += k) {
            last = b;
            if (b + lastOffset < plane) visit(img.data + b, W);
        }
        // The next row of blocks is reckoned from just past this row's last block; when w is a
        // multiple of k this is pos + k x W, e.g. w = 6, k = 3: pos + 3 + 3 + 3W - 6.
        pos = last + k + k * W - w;
    }
}

template <class T>
float PeakToVariance(const ImageT<T>& img) {
    if (img.data == nullptr) return 0.0f;
    const int w = img.roiX1 - img.roiX0 + 1, h = img.roiY1 - img.roiY0 + 1;
    // end falls on the last pixel row of the last complete row of 5 x 5 blocks, so only full block
    // rows are walked: h = 12 walks rows roiY0 and roiY0 + 5, and h < 5 walks none and yields 0.
    const std::int64_t end =
        static_cast<std::int64_t>(img.roiY0 + 5 * (h / 5) - 1) * img.width + img.roiX0 + 5 * (w / 5);
    double sum = 0.0;
    int counted = 0;
    WalkBlocks(img, 5, end, [&](const T* p, std::int64_t W) {
        int s = 0, s2 = 0, mx = 0;
        for (int r = 0; r < 5; ++r) {
            const T* row = p + r * W;
            for (int c = 0; c < 5; ++c) {
                const int v = static_cast<unsigned char>(row[c]);
                s += v;
                s2 += v * v;
                mx = std::max(mx, v);
            }
        }
        // Population mean and variance of the 25 values (0.04 = 1/25). Example: 24 zeros and one
        // 25 give mean 1, variance 25 - 1 = 24 and a ratio 625 / 24, about 26.
        const float mean = 0.04f * static_cast<float>(s);
        const float var = 0.04f * static_cast<float>(s2) - mean * mean;
        // Flat blocks have no variance and are left out of both the sum and the count.
        if (var > 0.0f) {
            sum += static_cast<double>(static_cast<float>(mx * mx) / var);
            ++counted;
        }
    });
    return counted == 0 ? 0.0f : static_cast<float>(sum / counted);
}

}  // namespace

void ConvertToHSVBytes(const ImagePlainT<unsigned char>& view, ImageHSV<unsigned char>& hsv) {
    // Only three-channel views are converted, and every pixel of the view is, into planes of the
    // view's size.
    if (view.data == nullptr || view.width <= 0 || view.height <= 0 || view.channels != 3) return;
    SizePlane(hsv.H, view.width, view.height);
    SizePlane(hsv.S, view.width, view.height);
    SizePlane(hsv.V, view.width, view.height);
    if (hsv.H.data == nullptr || hsv.S.data == nullptr || hsv.V.data == nullptr) return;
    const unsigned char* p = view.data;
    for (int i = 0; i < hsv.H.count; ++i, p += 3) {
        const HueSaturation hs = HueOf(p[0], p[1], p[2]);
        hsv.H.data[i] = LowByteOfTrunc(hs.hue);
        // The saturation lies in 0..1 and is truncated, so its byte is 1 only where the smallest
        // channel is 0 and the largest is not, and 0 elsewhere.
        hsv.S.data[i] = static_cast<unsigned char>(hs.saturation);
        // The value plane is formed as the maximum over 360, which truncates
        // to 0 for every byte; nothing reads it.
        hsv.V.data[i] = 0;
    }
}

// Converts only the rectangle clipped to the image; pixels outside it keep whatever the planes
// held, which is why ComputeWindowNoise fills them first.
void ConvertToHSVScaled(const ImagePlainT<unsigned char>& view, const Coord2D<int> rectangle[2],
                        ImageHSV<GREY8>& hsv) {
    if (view.data == nullptr || view.width <= 0 || view.height <= 0 || view.channels != 3) return;
    SizePlane(hsv.H, view.width, view.height);
    SizePlane(hsv.S, view.width, view.height);
    if (hsv.H.data == nullptr || hsv.S.data == nullptr) return;
    const int x0 = std::max(rectangle[0].x, 0), y0 = std::max(rectangle[0].y, 0);
    const int x1 = std::min(rectangle[1].x, view.width - 1), y1 = std::min(rectangle[1].y, view.height - 1);
    for (int y = y0; y <= y1; ++y) {
        const std::int64_t rowStart = static_cast<std::int64_t>(y) * view.width;
        for (int x = x0; x <= x1; ++x) {
            const unsigned char* p = view.data + 3 * (rowStart + x);
            const HueSaturation hs = HueOf(p[0], p[1], p[2]);
            // 0.7083333 is 255 / 360, putting hue degrees on a byte scale; saturation is scaled by
            // 255 rather than truncated from 0..1.
            hsv.H.data[rowStart + x] = GREY8(LowByteOfTrunc(hs.hue * 0.7083333f));
            hsv.S.data[rowStart + x] = GREY8(static_cast<unsigned char>(hs.saturation * 255.0f));
        }
    }
}

// Writes the truncated mean of each 5 x 5 neighbourhood over the source ROI, or the whole image
// when no ROI is active, shrunk by 2 on each side so every window stays inside the image.
void Smooth5x5(const ImageT<unsigned char>& src, ImageT<unsigned char>& dst, int borderMode) {
    if (src.data == nullptr || src.width <= 0 || src.height <= 0) return;
    SizePlane(dst, src.width, src.height);
    if (dst.data == nullptr) return;
    const int W = src.width;
    int x0 = src.roiX0, y0 = src.roiY0, x1 = src.roiX1, y1 = src.roiY1;
    if (!src.roiActive) {
        x0 = y0 = 0;
        x1 = W - 1;
        y1 = src.height - 1;
    }
    x0 = std::max(x0, 2);
    y0 = std::max(y0, 2);
    x1 = std::min(x1, W - 3);
    y1 = std::min(y1, src.height - 3);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            int s = 0;
            for (int j = -2; j <= 2; ++j) {
                const unsigned char* row = src.data + static_cast<std::ptrdiff_t>(y + j) * W + x;
                s += row[-2] + row[-1] + row[0] + row[1] + row[2];
            }
            dst.data[static_cast<std::ptrdiff_t>(y) * W + x] = static_cast<unsigned char>(static_cast<float>(s) * 0.04f);
        }
    }
    // dst's ROI records where the mean was actually computed; MeanAbsDifferenceROI later takes it
    // as dst's starting point.
    dst.roiActive = true;
    dst.roiX0 = x0;
    dst.roiY0 = y0;
    dst.roiX1 = x1;
    dst.roiY1 = y1;
    // Border mode 0 zeroes everything outside that region (the whole plane when the region came
    // out empty); any other mode hands the border to Filter5x5OutsideROI.
    if (borderMode == 0) {
        if (x0 > x1 || y0 > y1) {
            dst.Fill(0);
        } else {
            dst.ZeroOutsideROI();
        }
    } else {
        Filter5x5OutsideROI(src, dst);
    }
    ImageT<unsigned char>::CopyROI(src, dst);
}

// Mean absolute difference over a's region against an equal-sized block starting at b's region
// origin, so the two regions may start at different points; an empty or out-of-image region in
// either returns 0.
float MeanAbsDifferenceROI(const ImageT<unsigned char>& a, const ImageT<unsigned char>& b) {
    if (a.data == nullptr || b.data == nullptr) return 0.0f;
    const int w = a.roiX1 - a.roiX0 + 1, h = a.roiY1 - a.roiY0 + 1;
    if (w <= 0 || h <= 0 || a.roiX0 < 0 || a.roiY0 < 0 || a.roiX1 >= a.width || a.roiY1 >= a.height) return 0.0f;
    if (b.roiX0 < 0 || b.roiY0 < 0 || b.roiX0 + w > b.width || b.roiY0 + h > b.height) return 0.0f;
    double sum = 0.0;
    for (int y = 0; y < h; ++y) {
        const unsigned char* pa = a.data + static_cast<std::ptrdiff_t>(a.roiY0 + y) * a.width + a.roiX0;
        const unsigned char* pb = b.data + static_cast<std::ptrdiff_t>(b.roiY0 + y) * b.width + b.roiX0;
        for (int x = 0; x < w; ++x) sum += pa[x] > pb[x] ? pa[x] - pb[x] : pb[x] - pa[x];
    }
    return static_cast<float>(sum / (static_cast<double>(w) * h));
}

// For each 3 x 3 block, takes the sample variance (divide by 2) of each of its three columns, then
// the sample variance of those three numbers, and sums this over all blocks, so the result grows
// with the region's area. Example: columns (0,0,3), (0,0,0), (0,0,0) give 3, 0, 0, whose variance
// is (4 + 1 + 1) / 2 = 3.
float ColumnVarianceSpread(const ImageT<unsigned char>& grey) {
    // end is the pixel just past the region's bottom-right corner, so a row of blocks may start on
    // the region's last two rows and reach below it.
    const std::int64_t end = static_cast<std::int64_t>(grey.roiY1) * grey.width + grey.roiX1 + 1;
    double total = 0.0;
    WalkBlocks(grey, 3, end, [&](const unsigned char* p, std::int64_t W) {
        float v[3];
        for (int j = 0; j < 3; ++j) {
            const float a = p[j], b = p[W + j], c = p[2 * W + j];
            const float m = (a + b + c) * 0.33333334f;
            v[j] = ((a - m) * (a - m) + (b - m) * (b - m) + (c - m) * (c - m)) * 0.5f;
        }
        const float m = (v[0] + v[1] + v[2]) * 0.33333334f;
        total += ((v[0] - m) * (v[0] - m) + (v[1] - m) * (v[1] - m) + (v[2] - m) * (v[2] - m)) * 0.5f;
    });
    return static_cast<float>(total);
}

// Counts one channel over the window into 256 bins, then sums, for each run of 8 neighbouring bins
// starting at bin 0..247, its largest minus its smallest count, and divides by 249. A flat
// histogram scores 0; a spiky or comb-like one scores high.
float HistogramRoughness(const ImagePlainT<unsigned char>& view, const Coord2D<int> window[2], int channelOffset) {
    if (view.data == nullptr || view.channels <= channelOffset || channelOffset < 0) return -1.0f;
    const std::int64_t area = static_cast<std::int64_t>(window[1].x - window[0].x + 1) * (window[1].y - window[0].y + 1);
    int bins[256] = {0};
    std::int64_t counted = 0;
    const int x0 = std::max(window[0].x, 0), y0 = std::max(window[0].y, 0);
    const int x1 = std::min(window[1].x, view.width - 1), y1 = std::min(window[1].y, view.height - 1);
    for (int y = y0; y <= y1; ++y) {
        const unsigned char* p =
            view.data + (static_cast<std::int64_t>(y) * view.width + x0) * view.channels + channelOffset;
        for (int x = x0; x <= x1; ++x, p += view.channels) {
            ++bins[*p];
            ++counted;
        }
    }
    // Returns -1 when the window is empty or not wholly inside the view, which shows as fewer
    // pixels counted than the window's area.
    if (counted != area || area <= 0) return -1.0f;
    int sum = 0;
    for (int i = 0; i <= 247; ++i) {
        const auto range = std::minmax_element(bins + i, bins + i + 8);
        sum += *range.second - *range.first;
    }
    return static_cast<float>(sum) * (1.0f / 249.0f);
}

float BlockPeakToVariance(const ImageT<unsigned char>& img) { return PeakToVariance(img); }
float BlockPeakToVariance(const ImageT<GREY8>& img) { return PeakToVariance(img); }

// scale and score belong to the metric base; InitParameters loads the mappers so that Map is ready
// before the first Compute.
TQualitySensornoise::TQualitySensornoise() : mappedScore(0.0f), raw(0.0f), eyeDistance(0.0f), minEyeDistance(5), mode(0) {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

TQualitySensornoise::~TQualitySensornoise() {
    // work and windowImage only borrow the view's pixels, so their buffers are released; the
    // planes taken with AcquireImage are handed to RecycleImage with the same workspace.
    work.ReleaseBuffer();
    windowImage.ReleaseBuffer();
    for (ImageT<GREY8>* plane : {&hsvScaled.H, &hsvScaled.S}) RecycleImage(workspace, *plane);
    for (ImageT<unsigned char>* plane : {&rgbPlanes.R, &rgbPlanes.G, &rgbPlanes.B}) RecycleImage(workspace, *plane);
}

void TQualitySensornoise::InitParameters() {
    mappedScore = raw = 0.0f;
    // Clears results and eyes and loads each of the six mappers with its five knot pairs;
    // minEyeDistance is the spacing CheckEyes passes to EyesUsable.
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    mappers[kGreyColumns].SetKnots(kNoiseGreyColumnsX, kNoiseGreyColumnsY, 5);
    mappers[kColourPlanes].SetKnots(kNoiseColourPlanesX, kNoiseColourPlanesY, 5);
    mappers[kGreyHistogram].SetKnots(kNoiseGreyHistogramX, kNoiseGreyHistogramY, 5);
    mappers[kColourHistogram].SetKnots(kNoiseColourHistogramX, kNoiseColourHistogramY, 5);
    mappers[kGreyBlocks].SetKnots(kNoiseGreyBlocksX, kNoiseGreyBlocksY, 5);
    mappers[kColourBlocks].SetKnots(kNoiseColourBlocksX, kNoiseColourBlocksY, 5);
    minEyeDistance = 5;
}

// Gives 1 when EyesUsable accepts eye1 and eye2 at minEyeDistance; that call also writes
// eyeDistance.
int TQualitySensornoise::CheckEyes() { return EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance) ? 1 : 0; }

float TQualitySensornoise::Compute(int m) {
    // The colour paths read 3-byte pixels, the grey ones 1-byte pixels.
    if (!HasImage() || (view.channels != 1 && view.channels != 3)) return -1.0f;
    // Modes other than 0 and 2 measure nothing and leave the score at 0.
    mode = m;
    mappedScore = raw = 0.0f;
    if (mode == 0) {
        ComputePlaneNoise();
    } else if (mode == 2) {
        ComputeWindowNoise();
    }
    score = mappedScore;
    return mappedScore;
}

void TQualitySensornoise::ComputePlaneNoise() {
    if (view.channels == 1) {
        GreyPlaneNoise();
    } else {
        ColourPlaneNoise();
    }
}

void TQualitySensornoise::GreyPlaneNoise() {
    if (!CheckEyes()) {
        mappedScore = -1.0f;
        return;
    }
    // The band runs across from eye1.x to eye2.x and down from the higher eye to two thirds of the
    // image height.
    region[0] = Coord2D<int>(eye1.x, std::min(eye1.y, eye2.y));
    region[1] = Coord2D<int>(eye2.x, (2 * view.height) / 3);
    work.Borrow(view.data, view.width, view.height);
    work.SetROI(region[0], region[1]);
    // A band that is empty once cut to the image (eyes given right to left,
    // below the lower third, or beyond the image) has nothing to measure.
    if (work.roiX1 < work.roiX0 || work.roiY1 < work.roiY0) {
        // An empty band leaves mappedScore at the 0 set by Compute, unlike the -1 for unusable
        // eyes.
        work.ReleaseBuffer();
        return;
    }
    raw = ColumnVarianceSpread(work);
    work.ReleaseBuffer();
    mappedScore = mappers[kGreyColumns].Map(raw);
}

void TQualitySensornoise::ColourPlaneNoise() {
    // The conversion runs before the eye check, so hsvBytes is refilled even when the eyes are
    // rejected.
    ConvertToHSVBytes(view, hsvBytes);
    if (!CheckEyes()) {
        mappedScore = -1.0f;
        return;
    }
    const int w = view.width, h = view.height;
    // near holds when v is within 9 of target. Each corner keeps the eye's coordinate when it is
    // near its third-of-image line and takes that line otherwise: with w = 300, eye1.x = 95 gives
    // x0 = 95, while eye1.x = 80 gives 100.
    const auto near = [](int v, int target) { return v - target < 10 && target - v < 10; };
    const int x0 = near(eye1.x, w / 3) ? eye1.x : w / 3;
    const int y0 = near(eye1.y, h / 3) ? eye1.y : h / 3;
    const int x1 = near(eye2.x, 2 * w / 3) ? eye2.x : 2 * w / 3;
    // The bottom is eye2.y + h / 3 only when that lands within 9 of eye1.y; otherwise it is 2h /
    // 3.
    const int y1 = near(eye2.y + h / 3, eye1.y) ? eye2.y + h / 3 : 2 * h / 3;
    region[0] = Coord2D<int>(x0, y0);
    region[1] = Coord2D<int>(x1, y1);
    hsvBytes.H.SetROI(region[0], region[1]);
    hsvBytes.S.SetROI(region[0], region[1]);
    // An empty region returns with the score still 0.
    if (hsvBytes.H.roiX1 < hsvBytes.H.roiX0 || hsvBytes.H.roiY1 < hsvBytes.H.roiY0) return;
    // Hue is smoothed with a zeroed border and saturation with border mode 1; each difference
    // compares a plane with its own 5 x 5 mean over the region.
    Smooth5x5(hsvBytes.H, smoothed, 0);
    const float dH = MeanAbsDifferenceROI(hsvBytes.H, smoothed);
    Smooth5x5(hsvBytes.S, smoothed, 1);
    const float dS = MeanAbsDifferenceROI(hsvBytes.S, smoothed);
    // dH is scaled by 1/360 before it is added to dS.
    raw = dS + dH * 0.0027777778f;
    mappedScore = mappers[kColourPlanes].Map(raw);
}

void TQualitySensornoise::ComputeWindowNoise() {
    const int w = view.width, h = view.height;
    // The window defaults to the image centre when the eyes are unusable.
    int cx = w >> 1, cy = h >> 1;
    if (CheckEyes()) {
        // Halfway between the top of the image and the eye line; a window
        // the image holds only a sliver of is no measure of the photo's
        // noise: the centre is judged, as for eyes against the rule.
        const int ex = (eye1.x + eye2.x) >> 1, ey = (eye1.y + eye2.y) >> 2;
        if (BoxInSource(w, h, ex - kWindowRadius, ey - kWindowRadius, ex + kWindowRadius, ey + kWindowRadius)) {
            cx = ex;
            cy = ey;
        }
    }
    // The window is clipped to the image, so near an edge it is smaller than 2 kWindowRadius + 1
    // on a side.
    window[0] = Coord2D<int>(std::max(cx - kWindowRadius, 0), std::max(cy - kWindowRadius, 0));
    window[1] = Coord2D<int>(std::min(cx + kWindowRadius, w - 1), std::min(cy + kWindowRadius, h - 1));
    // Eyes off the image leave no window: nothing was measured.
    if (window[1].x < window[0].x || window[1].y < window[0].y) {
        mappedScore = -1.0f;
        return;
    }

    const bool grey = view.channels == 1;
    // Grey views use their single channel and colour views channel 1 of each pixel; because the
    // window was clipped and is not empty, HistogramRoughness never returns -1 here.
    raw = HistogramRoughness(view, window, grey ? 0 : 1);
    const float a = mappers[grey ? kGreyHistogram : kColourHistogram].Map(raw);

    // b is the block score, the 5 x 5 peak-to-variance over the window passed through a grey or
    // colour block mapper.
    float b = 0.0f;
    if (grey) {
        windowImage.Borrow(view.data, w, h);
        windowImage.SetROI(window[0], window[1]);
        b = mappers[kGreyBlocks].Map(BlockPeakToVariance(windowImage));
        windowImage.ReleaseBuffer();
    } else if (HoldsGreyTestBlocks(w, h) && !IsColourfulPicture(view.data, w, h)) {
        // A grey picture stored in three channels: its red plane is the grey.
        for (ImageT<unsigned char>* plane : {&rgbPlanes.R, &rgbPlanes.G, &rgbPlanes.B})
            AcquireImage(workspace, *plane, w, h);
        // AcquireImage sizes the three planes from the workspace and FromInterleaved splits the
        // view into them; only R is then measured.
        rgbPlanes.FromInterleaved(view);
        rgbPlanes.R.SetROI(window[0], window[1]);
        b = mappers[kGreyBlocks].Map(BlockPeakToVariance(rgbPlanes.R));
    } else {
        // Only the window is converted; the rest of the planes reads as 0.
        for (ImageT<GREY8>* plane : {&hsvScaled.H, &hsvScaled.S}) {
            AcquireImage(workspace, *plane, w, h);
            plane->Fill(GREY8());
        }
        ConvertToHSVScaled(view, window, hsvScaled);
        hsvScaled.H.SetROI(window[0], window[1]);
        hsvScaled.S.SetROI(window[0], window[1]);
        // The smaller of the hue and saturation block figures is mapped.
        b = mappers[kColourBlocks].Map(std::min(BlockPeakToVariance(hsvScaled.H), BlockPeakToVariance(hsvScaled.S)));
    }
    // The plain mean of the histogram and block scores, e.g. 0.6 and 0.4 give 0.5.
    mappedScore = (a + b) * 0.5f;
}

// Runs the window measure directly, as Compute(2) does except that score is not set, and stores
// mappedScore as result 7, or -1 for a missing image or an unsupported channel count.
void RunSensorNoiseEntry(QualityEvaluator& ev, const RunnerEntry&) {
    TQualitySensornoise metric;
    // Scratch planes come from the evaluator's workspace and return to it when metric is destroyed
    // at the end of the call.
    metric.workspace = &ev.workspace;
    metric.SetImage(ev.image.data, ev.image.width, ev.image.height, ev.image.channels);
    // ev.eyes holds x1, y1, x2, y2 in that order.
    metric.eye1 = Coord2D<int>(ev.eyes[0], ev.eyes[1]);
    metric.eye2 = Coord2D<int>(ev.eyes[2], ev.eyes[3]);
    if (!metric.HasImage() || (ev.image.channels != 1 && ev.image.channels != 3)) {
        ev.SetResult(7, -1.0f);
        return;
    }
    metric.mode = 2;
    metric.mappedScore = metric.raw = 0.0f;
    metric.ComputeWindowNoise();
    ev.SetResult(7, metric.mappedScore);
}

}  // namespace OMRA
