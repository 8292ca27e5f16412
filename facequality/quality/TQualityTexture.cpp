/*
 * Scores facial texture from the 2-D Fourier magnitude of the histogram-equalised canonical grey
 * face. Prepare either takes a view already at the canonical square frame with eyes on their fixed
 * places, or warps the view onto that frame, and then equalises it. Spectrum transforms the whole
 * frame or one of four square regions. MeasureA or MeasureB condenses the magnitude into one
 * value, which Type1Score, Type3Score or the curve turns into the score. RunTextureEntry runs type
 * 2 only when the aliasing result exceeds 0.4; otherwise it maps the aliasing value itself.
 */
#include "facequality/quality/TQualityTexture.h"

#include <algorithm>
#include <cmath>

#include "facequality/capture/TQualityAliasing.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/toolkit/CanonicalWarp.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "facequality/toolkit/Histogram.h"
#include "facequality/toolkit/ImageOps.h"
#include "facequality/toolkit/Resample.h"

namespace OMRA {

namespace {

// The canonical eyes sit symmetrically about the frame's centre column on row 213, 255 pixels
// apart; Prepare compares the given eyes with these to decide whether to skip the warp.
constexpr int kEyeXLeft = (TQualityTexture::kFrame >> 1) - 128;
constexpr int kEyeXRight = (TQualityTexture::kFrame >> 1) + 128 - 1;
constexpr int kEyeY = 213;

}  // namespace

TQualityTexture::TQualityTexture()
    : rawValue(0.0f),
      eyeDistance(0.0f),
      minEyeDistance(kMinEyeDistance),
      variant(1),
      mode(0),
      face(256, 7),
      bandFraction(0.1f) {
    InitParameters();
}

TQualityTexture::~TQualityTexture() = default;

void TQualityTexture::InitParameters() {
    SetEyes(0.0f, 0.0f, 0.0f, 0.0f);
    SetROI(0, 0, 0, 0);
    bandFraction = 0.1f;
    const float cx[5] = {0.1098f, 0.1756f, 0.2283f, 0.338f, 0.4729f};
    const float cy[5] = {0.0f, 0.4f, 0.5f, 0.7f, 1.0f};
    curve.SetKnots(cx, cy, 5);
    variant = 1;
    minEyeDistance = kMinEyeDistance;

    // The frame is laid out field by field: no margins, a kFrame square, eyes on the fixed
    // positions above, no interpolation flag and no eye swap.
    face.layout = 7;
    face.eyeDistance = 256;
    face.unitScale = 256.0f / 60.0f;
    face.marginX = face.marginY = 0;
    face.width = face.height = kFrame + 2 * face.marginX;
    face.eyeXLeft = static_cast<float>(kEyeXLeft);
    face.eyeXRight = static_cast<float>(kEyeXRight);
    face.eyeYLeft = face.eyeYRight = static_cast<float>(kEyeY + face.marginY);
    face.interpolation = 0;
    face.swapEyes = 0;

    const int X = face.width;
    // Region corners are fixed offsets times e, less one, so they scale with the frame width X.
    const float e = static_cast<float>(X) * 0.0021321962f;
    // side is a quarter of the smallest power of two at or above X: X = 300 gives ceil(log2 300) =
    // 9 and side 1 << 7 = 128.
    const int side = 1 << (static_cast<int>(std::ceil(std::log2(static_cast<double>(X)))) - 2);
    const int x0[4] = {static_cast<int>(118 * e) - 1, static_cast<int>(235 * e) - 1, static_cast<int>(16 * e) - 1,
                       static_cast<int>(327 * e) - 1};
    const int y0[4] = {static_cast<int>(16 * e) - 1, static_cast<int>(16 * e) - 1, static_cast<int>(285 * e) - 1,
                       static_cast<int>(285 * e) - 1};
    // Regions 0 and 1 lie near the top, left and right of centre; regions 2 and 3 lie lower, at
    // the left and right sides. Each is a side x side square with inclusive corners.
    for (int r = 0; r < 4; ++r) {
        regions[r][0] = Coord2D<int>(x0[r], y0[r]);
        regions[r][1] = Coord2D<int>(x0[r] + side - 1, y0[r] + side - 1);
    }

    const float lx[5] = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f};
    const float ly[5] = {0.0f, 0.125f, 0.25f, 0.375f, 0.5f};
    // The knots lie on y = 1.25 x from 0 to 0.4; RunTextureEntry feeds aliasing values of at most
    // 0.4 through this mapper.
    linearMapper.SetKnots(lx, ly, 5);
}

// Types other than 1, 2 and 3 return 0. Failures inside a type leave the score at 0 or at -1, as
// Prepare and PlaceFaceInView set it.
float TQualityTexture::Compute(int type) {
    if (!HasImage()) return -1.0f;
    mode = type;
    score = 0.0f;
    switch (type) {
        case 1: ComputeType1(); break;
        case 2: ComputeType2(); break;
        case 3: ComputeType3(); break;
        default: break;
    }
    return score;
}

bool TQualityTexture::PlaceFaceInView() {
    // A failed placement returns false with the score left at the value Compute set.
    if (!face.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                      static_cast<float>(eye2.y)))
        return false;
    if (face.InSource(view.width, view.height)) return true;
    // Skin all but wholly past the photo's edges would be the warp's fill and
    // its copies of the edge.
    rawValue = -1.0f;
    score = -1.0f;
    return false;
}

bool TQualityTexture::Prepare() {
    if (!EyesUsable(eye1, eye2, minEyeDistance, &eyeDistance)) {
        rawValue = -1.0f;
        score = -1.0f;
        return false;
    }
    // The view counts as canonical only when it is exactly a kFrame square and the integer eyes
    // match the fixed ones; then no warp is made.
    const bool canonicalGeometry = view.width == kFrame && view.height == kFrame && eye1.x == kEyeXLeft &&
                                   eye1.y == kEyeY && eye2.x == kEyeXRight && eye2.y == kEyeY;
    const int n = view.width * view.height;
    if (view.channels == 3) {
        if (canonicalGeometry) {
            canonical.Resize(kFrame, kFrame);
            const unsigned char* p = view.data;
            // Colour canonical input is reduced to luma pixel by pixel from the interleaved
            // triples.
            for (int i = 0; i < n; ++i, p += 3)
                canonical.data[i] = LumaOf(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
        } else {
            if (!PlaceFaceInView()) return false;
            ImageT<ColorRGB<GREY8>> colour;
            colour.FromInterleaved(view);
            face.sourceWidth = view.width;
            face.sourceHeight = view.height;
            WarpToCanonicalFaceLuma(colour, face, canonical, 0);
        }
    } else if (view.channels == 1) {
        // The caller's pixels are never equalised in place: a canonical input
        // is copied.
        if (canonicalGeometry) {
            canonical.Resize(kFrame, kFrame);
            std::copy(view.data, view.data + n, canonical.data);
        } else {
            if (!PlaceFaceInView()) return false;
            face.sourceWidth = view.width;
            face.sourceHeight = view.height;
            ImagePadT<GREY8> source;
            source.Borrow(reinterpret_cast<GREY8*>(view.data), view.width, view.height);
            WarpToCanonicalFaceGrey(source, face, canonical, 0);
        }
    } else {
        // Other channel counts return false, with the score still 0 from Compute.
        return false;
    }
    // A warp that did not give a kFrame square counts as a failure, and the score stays 0.
    if (canonical.data == nullptr || canonical.width != kFrame || canonical.height != kFrame) return false;
    canonical.SetFullROI();
    // Equalisation runs on the canonical copy in every branch, so the measures see a spread-out
    // grey range whatever the input contrast.
    canonical.EqualizeHistogram();
    return true;
}

void TQualityTexture::Spectrum(int region) {
    if (region < 0) {
        canonical.SetFullROI();
    } else {
        canonical.SetROI(regions[region][0], regions[region][1]);
    }
    // The transform covers only the ROI set above. The ROIs are reset afterwards, so the measures
    // read the whole magnitude and the next call starts from the full frame.
    FFT2D(canonical, spectrum, -1);
    spectrum.SetFullROI();
    SpectrumMagnitude(spectrum, magnitude);
    magnitude.SetFullROI();
    canonical.SetFullROI();
}

// Share of the magnitude that lies more than a = W·x/2 columns and b = H·x/2 rows in from the ROI
// edges. With a 128 x 128 magnitude and x = 0.1, a = 6.4, so only columns and rows 7 to 121 count.
// A zero total gives 0.
float TQualityTexture::MeasureA(float x) const {
    const int W = magnitude.width, H = magnitude.height;
    const float a = static_cast<float>(W) * x * 0.5f, b = static_cast<float>(H) * x * 0.5f;
    const int x0 = magnitude.roiX0, y0 = magnitude.roiY0, x1 = magnitude.roiX1, y1 = magnitude.roiY1;
    double total = 0.0, inner = 0.0;
    for (int i = y0; i <= y1; ++i) {
        const float* row = magnitude.data + static_cast<std::ptrdiff_t>(i) * W;
        const bool rowIn = static_cast<float>(y0) + b < static_cast<float>(i) && static_cast<float>(i) < static_cast<float>(y1) - b + 1.0f;
        for (int j = x0; j <= x1; ++j) {
            total += row[j];
            if (rowIn && static_cast<float>(x0) + a < static_cast<float>(j) && static_cast<float>(j) < static_cast<float>(x1) - a + 1.0f)
                inner += row[j];
        }
    }
    return total > 0.0 ? static_cast<float>(inner / total) : 0.0f;
}

float TQualityTexture::MeasureB(float x, float k, float p) const {
    float f1 = 0.1f, f2 = 0.2f;
    // k rescales the central fraction x and the band fractions f1 and f2 only when it differs from
    // 1 by more than 1e-4.
    if (k < 0.9999f || k > 1.0001f) {
        x *= k;
        f1 *= k;
        f2 *= k;
    }
    const int W = magnitude.width, H = magnitude.height;
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const float X0 = static_cast<float>(magnitude.roiX0), Y0 = static_cast<float>(magnitude.roiY0);
    const float X1 = static_cast<float>(magnitude.roiX1), Y1 = static_cast<float>(magnitude.roiY1);
    // t = (m + 1)^p - 1, with m the first magnitude value: m = 999 and p = 0.68 give t ≈ 108.6.
    const double t = std::pow(static_cast<double>(magnitude.data[0]) + 1.0, static_cast<double>(p)) - 1.0;
    double total = 0.0, S = 0.0, T = 0.0;
    for (int i = magnitude.roiY0; i <= magnitude.roiY1; ++i) {
        const float fi = static_cast<float>(i);
        const float* row = magnitude.data + static_cast<std::ptrdiff_t>(i) * W;
        const bool centralRow = Y0 + fh * x / 2.0f < fi && fi < Y1 - fh * x / 2.0f + 1.0f;
        const bool innerRow = Y0 + f1 * fh <= fi && fi <= Y1 - f1 * fh + 1.0f;
        const bool rowBand = Y0 + f2 * fh < fi && fi < Y1 - f2 * fh + 1.0f;
        for (int j = magnitude.roiX0; j <= magnitude.roiX1; ++j) {
            const float fj = static_cast<float>(j);
            const double v = row[j];
            total += v;
            const bool inner = innerRow && X0 + f1 * fw <= fj && fj <= X1 - f1 * fw + 1.0f;
            const bool columnBand = X0 + f2 * fw < fj && fj < X1 - f2 * fw + 1.0f;
            // A value above t goes to S when it lies in the rectangle inset by f1 or in the
            // columns or rows inset by f2. Any other value in the rectangle inset by x/2 goes to
            // T.
            if (v > t && (inner || columnBand || rowBand)) {
                S += v;
            } else if (centralRow && X0 + fw * x / 2.0f < fj && fj < X1 - fw * x / 2.0f + 1.0f) {
                T += v;
            }
        }
    }
    // Any S makes the result zero or negative, since T less 128 S counts only while still positive
    // and its sign is then flipped; Type1Score and Type3Score clamp that to 0. With S = 0 the
    // result is T over the total.
    if (S > 0.0) T -= 128.0 * S;
    const double w = T > 0.0 && total > 0.0 ? T / total : 0.0;
    return static_cast<float>(S > 0.0 ? -w : w);
}

float TQualityTexture::VariantMeasure() const {
    // After Prepare canonical.width is kFrame, so x is bandFraction (0.1), and MeasureB gets k = 1
    // and skips the rescale.
    const float x = bandFraction * static_cast<float>(kFrame) / static_cast<float>(canonical.width);
    return variant == 0 ? MeasureA(x) : MeasureB(bandFraction, static_cast<float>(kFrame) / static_cast<float>(canonical.width), 0.68f);
}

float TQualityTexture::Type1Score(float raw) {
    // Two lines that meet at raw 0.2 with score 0.4: 2·raw below, 10·raw - 1.6 above, reaching 1
    // at raw 0.26, clamped to [0, 1].
    const float s = raw < 0.2f ? 2.0f * raw : 10.0f * raw - 1.6f;
    return std::clamp(s, 0.0f, 1.0f);
}

float TQualityTexture::Type3Score(float raw) {
    // The same shape but 10·raw - 1.4 above 0.2, so the score steps from 0.4 to 0.6 at raw 0.2 and
    // reaches 1 at raw 0.24.
    const float s = raw < 0.2f ? 2.0f * raw : 10.0f * raw - 1.4f;
    return std::clamp(s, 0.0f, 1.0f);
}

void TQualityTexture::ComputeType1() {
    // A failed Prepare leaves the score it set: -1 for unusable eyes or a frame off the photo,
    // else 0.
    if (!Prepare()) return;
    Spectrum(-1);
    rawValue = VariantMeasure();
    score = Type1Score(rawValue);
}

void TQualityTexture::ComputeType2() {
    if (!Prepare()) return;
    Spectrum(-1);
    // Always MeasureA, whatever the variant, mapped by a curve whose raw knots run from 0.1098 to
    // 0.4729.
    rawValue = MeasureA(bandFraction * static_cast<float>(kFrame) / static_cast<float>(canonical.width));
    score = curve.Map(rawValue);
}

void TQualityTexture::ComputeType3() {
    if (!Prepare()) return;
    float sum = 0.0f;
    for (int r = 0; r < 4; ++r) {
        Spectrum(r);
        sum += VariantMeasure();
    }
    // rawValue is the plain mean of the four region measures.
    rawValue = sum / 4.0f;
    score = Type3Score(rawValue);
}

void RunTextureEntry(QualityEvaluator& ev, const RunnerEntry&) {
    // Cell 6 holds the aliasing result when it is already computed; otherwise aliasing is computed
    // here on the same grey input, giving -1 when that input cannot be given.
    float a = ev.results[6];
    if (a == kCellNotComputed) {
        TQualityAliasing aliasing;
        aliasing.workspace = &ev.workspace;
        a = GiveGreyInput(ev, 44, aliasing) ? aliasing.Compute(0) : -1.0f;
    }
    // Above 0.4 aliasing, Compute is bypassed, so mode, score and rawValue are set by hand before
    // type 2 runs. Cell 44 then gets its score, or -1 without an image.
    if (static_cast<double>(a) > 0.4) {
        TQualityTexture texture;
        // When the grey input cannot be given, cell 44 is not written here.
        if (!GiveGreyInput(ev, 44, texture)) return;
        if (!texture.HasImage()) {
            ev.SetResult(44, -1.0f);
            return;
        }
        texture.mode = 2;
        texture.score = 0.0f;
        texture.rawValue = 0.0f;
        texture.ComputeType2();
        ev.SetResult(44, texture.score);
        return;
    }
    TQualityTexture texture;
    // At or below 0.4, cell 44 gets the aliasing value mapped through linearMapper, or -1 when
    // aliasing failed.
    ev.SetResult(44, a == -1.0f ? -1.0f : texture.linearMapper.Map(a));
}

}  // namespace OMRA
