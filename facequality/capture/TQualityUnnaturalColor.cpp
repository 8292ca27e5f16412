/*
 * Scores how far the colours of a face stray from a fixed skin model. Compute first runs the
 * grey-picture test on three fixed blocks of the caller's interleaved pixels. A grey picture gets
 * kColourlessPicture. Otherwise ColourDistance borrows the pixels, warps the face between the eyes
 * into a frame, splits it into Y, Cb and Cr planes and sums a quadratic form over the frame's
 * mid-tone pixels, and the mapper turns the root of that sum into the score. The frame images are
 * taken from and handed back to the shared workspace, and RunUnnaturalColourEntry runs one metric
 * per call into result slot 14.
 */
#include "facequality/capture/TQualityUnnaturalColor.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "facequality/capture/CaptureKnots.h"
#include "facequality/quality/CanonicalFace.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageOps.h"

namespace OMRA {

// Knots of the score mapper, paired index by index with kUnnaturalColourY: x ascends while the
// score falls from 1 to 0.
const float kUnnaturalColourX[5] = {236.3f, 520.0f, 533.4f, 542.2f, 2127.7f};
const float kUnnaturalColourY[5] = {1.0f, 0.7f, 0.5f, 0.4f, 0.0f};

namespace {

// The skin model: mean and matrix over (Y, Cr, Cb).
constexpr float kMeanY = 121.0394f, kMeanCr = 148.3627f, kMeanCb = 113.9778f;
constexpr float kModel[9] = {0.0006f,  -0.0015f, -0.0011f,  //
                             -0.0015f, 0.0233f,  0.0154f,   //
                             -0.0011f, 0.0154f,  0.0238f};

// The conversion's values are finite: clamping by min and max needs no branch.
unsigned char ClampTruncate(float v) { return static_cast<unsigned char>(std::min(std::max(v, 0.0f), 255.0f)); }

}  // namespace

// Planes are indexed with the same i as src, so each plane must be laid out as width x height
// values in a row, as Resize gives it. For example, pure red (255, 0, 0) gives Y = 76.245 → 76, Cb
// = 84.98 → 84, and Cr = 255.5, clamped to 255.
void ConvertToYCbCrFloat(const ImageT<ColorRGB<GREY8>>& src, ImageYCbCr<GREY8>& dst) {
    if (src.data == nullptr || src.count <= 0) return;
    if (dst.Y.width != src.width || dst.Y.height != src.height || dst.Y.data == nullptr) dst.Y.Resize(src.width, src.height);
    if (dst.Cb.width != src.width || dst.Cb.height != src.height || dst.Cb.data == nullptr)
        dst.Cb.Resize(src.width, src.height);
    if (dst.Cr.width != src.width || dst.Cr.height != src.height || dst.Cr.data == nullptr)
        dst.Cr.Resize(src.width, src.height);
    // A failed Resize leaves a plane without data; nothing is written then.
    if (dst.Y.data == nullptr || dst.Cb.data == nullptr || dst.Cr.data == nullptr) return;
    for (int i = 0; i < src.count; ++i) {
        const float r = src.data[i].R, g = src.data[i].G, b = src.data[i].B;
        dst.Y.data[i] = ClampTruncate(0.299f * r + 0.587f * g + 0.114f * b);
        dst.Cb.data[i] = ClampTruncate(0.5f * b - (0.3313f * g + 0.1687f * r) + 128.0f);
        dst.Cr.data[i] = ClampTruncate(0.5f * r - 0.4187f * g - 0.0813f * b + 128.0f);
    }
}

// Each inner loop reads 8 pixels (24 bytes) and leaves p at the row's end, so step is the gap to
// the next row's start, not the row length.
bool IsGreyBlock(const unsigned char* start, int step, const unsigned char* end) {
    int s1 = 0, s2 = 0;
    for (const unsigned char* p = start; p < end; p += step) {
        for (int i = 0; i < 8; ++i, p += 3) {
            s1 += std::abs(p[0] - p[1]);
            s2 += std::abs(p[1] - p[2]);
        }
    }
    // The top-left block has 64 pixels, so an |R - G| of 1 on every pixel already sums to 64 and
    // makes the block colourful.
    return s1 < 64 && s2 < 64;
}

// Returns true as soon as one block is not grey, so the later blocks are read only for grey
// pictures.
bool IsColourfulPicture(const unsigned char* rgb, int w, int h) {
    if (rgb == nullptr || !HoldsGreyTestBlocks(w, h)) return false;
    const auto pixel = [rgb](long long i) { return rgb + 3 * i; };
    const long long W = w, H = h;
    // Top left: rows 0..7, columns 0..7.
    if (!IsGreyBlock(pixel(0), 3 * w - 24, rgb + 21 * W + 24)) return true;
    // Centre: nine rows from h/2 - 5; on odd widths each row starts one pixel
    // further left, as the step is taken from the halved width.
    if (!IsGreyBlock(pixel(W * (H / 2 - 5) + W / 2 - 4), 6 * (w / 2) - 24, pixel(W * (H / 2 + 3) + W / 2 + 4)))
        return true;
    // Bottom right: the last 8 pixels of rows h - 9 .. h - 1.
    if (!IsGreyBlock(pixel(W * (H - 8) - 8), 3 * w - 24, pixel(W * H))) return true;
    return false;
}

// The fields are zeroed first; InitParameters then loads the model and the mapper's knots.
TQualityUnnaturalColor::TQualityUnnaturalColor()
    : mappedScore(0.0f),
      raw(0.0f),
      lowFraction(0.0f),
      highFraction(0.0f),
      meanCb(0.0f),
      meanCr(0.0f),
      meanY(0.0f),
      modelMatrix{} {
    scale = 100;
    score = 0.0f;
    InitParameters();
}

// The four frame images are handed back to workspace, which the runner sets to the evaluator's
// own.
TQualityUnnaturalColor::~TQualityUnnaturalColor() {
    RecycleImage(workspace, face);
    RecycleImage(workspace, faceYCbCr.Y);
    RecycleImage(workspace, faceYCbCr.Cb);
    RecycleImage(workspace, faceYCbCr.Cr);
}

// Clears the eyes and the ROI and reloads the skin model and the mapper. Any change made to the
// public model fields is undone by a later call.
void TQualityUnnaturalColor::InitParameters() {
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    SetROI(0, 0, 0, 0);
    // Only luma between these two fractions of the frame's histogram counts, which keeps dark and
    // bright pixels out of the sum.
    lowFraction = 0.2f;
    highFraction = 0.95f;
    meanCb = kMeanCb;
    meanCr = kMeanCr;
    meanY = kMeanY;
    for (int i = 0; i < 9; ++i) modelMatrix[i] = kModel[i];
    mapper.SetKnots(kUnnaturalColourX, kUnnaturalColourY, 5);
}

bool TQualityUnnaturalColor::IsColourful() const { return IsColourfulPicture(view.data, view.width, view.height); }

float TQualityUnnaturalColor::ColourDistance() {
    // The warp reads the pixels as bytes; they are only viewed.
    colour.Borrow(reinterpret_cast<ColorRGB<GREY8>*>(view.data), view.width, view.height);
    if (colour.data == nullptr) return -1.0f;
    // Releases the borrowed view on every return below, so colour never keeps pointing at the
    // caller's pixels after the call.
    struct Unborrow {
        ImagePadT<ColorRGB<GREY8>>& image;
        ~Unborrow() { image.ReleaseBuffer(); }
    } unborrow{colour};

    CanonicalFace frame(kFrameWidth / 2, CanonicalFace::kCustomLayout);
    frame.SetCustomLayout(kFrameWidth / 2, 0.5f, 0.5f, 1.2f, 1.6f);
    // Coincident eyes place no frame, and a frame wholly outside the photo
    // would hold the warp's edge copies alone: nothing to measure.
    if (!FaceOnEyesInImage(frame, eye1, eye2, view.width, view.height)) return -1.0f;
    frame.sourceWidth = view.width;
    frame.sourceHeight = view.height;
    frame.interpolation = 1;
    AcquireImage(workspace, face, frame.width, frame.height);
    if (!WarpToCanonicalFaceRGB(face, frame, colour)) return -1.0f;
    for (ImageT<GREY8>* plane : {&faceYCbCr.Y, &faceYCbCr.Cb, &faceYCbCr.Cr})
        AcquireImage(workspace, *plane, face.width, face.height);
    // The planes get face's size just above, so the conversion does not need to resize them.
    ConvertToYCbCrFloat(face, faceYCbCr);
    if (faceYCbCr.Y.data == nullptr) return -1.0f;

    HistogramT<int> histogram(256);
    for (int i = 0; i < faceYCbCr.Y.count; ++i) ++histogram.counts[faceYCbCr.Y.data[i].value];
    histogram.total = static_cast<float>(faceYCbCr.Y.count);
    histogram.Cumulate();
    // lo sits one level above the low percentile, and the test below is strict on both sides. With
    // lo = 60 and hi = 200, only Y from 61 to 199 contributes.
    const int lo = histogram.Percentile(lowFraction) + 1;
    const int hi = histogram.UpperPercentile(1.0f - highFraction);

    const float* q = modelMatrix;
    float sum = 0.0f;
    for (int i = 0; i < faceYCbCr.Y.count; ++i) {
        const int y = faceYCbCr.Y.data[i].value;
        if (!(lo < y && y < hi)) continue;
        const float z0 = static_cast<float>(y) - meanY;
        const float z1 = static_cast<float>(faceYCbCr.Cr.data[i].value) - meanCr;
        const float z2 = static_cast<float>(faceYCbCr.Cb.data[i].value) - meanCb;
        // z' Q z with z = (dY, dCr, dCb), in the same row order as modelMatrix. Each kept pixel
        // adds its squared distance.
        sum += z0 * (q[0] * z0 + q[1] * z1 + q[2] * z2) + z1 * (q[3] * z0 + q[4] * z1 + q[5] * z2) +
               z2 * (q[6] * z0 + q[7] * z1 + q[8] * z2);
    }
    // When no pixel falls between lo and hi, the sum stays 0 and the distance is 0.
    return std::sqrt(sum);
}

float TQualityUnnaturalColor::Compute(int) {
    // On each -1 return, raw, mappedScore and score keep their earlier values.
    if (!HasImage() || view.channels != 3) return -1.0f;
    // The grey-picture test reads three fixed blocks, which a smaller picture
    // does not hold.
    if (!HoldsGreyTestBlocks(view.width, view.height)) return -1.0f;
    if (IsColourful()) {
        const float d = ColourDistance();
        // The negated test also turns a NaN distance into -1.
        if (!(d >= 0.0f)) return -1.0f;
        raw = d;
        mappedScore = mapper.Map(raw);
    } else {
        // A grey picture leaves raw untouched, since no distance is computed for it.
        mappedScore = kColourlessPicture;
    }
    score = mappedScore;
    return mappedScore;
}

void RunUnnaturalColourEntry(QualityEvaluator& ev, const RunnerEntry&) {
    // A single-channel picture cannot hold colour, so it gets -1 without building a metric.
    if (ev.image.channels == 1) {
        ev.SetResult(14, -1.0f);
        return;
    }
    // A fresh metric for each call; its destructor hands the frame images back to the evaluator's
    // workspace before returning.
    TQualityUnnaturalColor metric;
    metric.workspace = &ev.workspace;
    metric.SetImage(ev.image.data, ev.image.width, ev.image.height, ev.image.channels);
    metric.eye1 = Coord2D<int>(ev.eyes[0], ev.eyes[1]);
    metric.eye2 = Coord2D<int>(ev.eyes[2], ev.eyes[3]);
    ev.SetResult(14, metric.Compute(0));
}

}  // namespace OMRA
