/*
 * Measures how blurred a face image is and restores it by deconvolution. ApplyDeblur sizes a
 * Gaussian point-spread function from the sharpness metric, and MotionCore (behind
 * ApplyMotionBlurRemoval and ApplyCascadeMotionStage) fits a line-shaped one to the motion-blur
 * estimate. Both set up a TQualityRestoreBlur through Configure, then Finish records the replaced
 * rectangle and hands the buffer over through Deliver. The two cascades chain these cores with
 * ApplyLightingCorrection. Each intermediate image sits in an OwnedImage, so a throw frees every
 * buffer, and a stage that is gated out or not applied falls back to the previous stage's image.
 */
#include "facequality/capture/Deblur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "facequality/capture/LightingCorrection.h"
#include "facequality/capture/TQualityMotionBlur.h"
#include "facequality/capture/TQualityRestoreBlur.h"
#include "facequality/capture/TQualitySharpness.h"
#include "facequality/toolkit/Saturate.h"

namespace OMRA {

namespace {

// Blur sizes coming from the metrics are measured in a frame whose eyes are this far apart;
// ScaleBlurToImage, the token-frame length and the first cascade's eye rescaling all divide by it.
constexpr float kMeasureEyeDistance = 120.0f;

// An image buffer a cascade owns until it hands it over.
struct OwnedImage {
    std::unique_ptr<unsigned char[]> pixels;
    // All three sizes are zero whenever pixels is null, because Adopt sets them from the pointer.
    int width = 0, height = 0, channels = 0;

    bool Empty() const { return pixels == nullptr; }
    // Takes over a buffer from array new (null: stays empty).
    void Adopt(unsigned char* p, int w, int h, int c) {
        pixels.reset(p);
        width = p != nullptr ? w : 0;
        height = p != nullptr ? h : 0;
        channels = p != nullptr ? c : 0;
    }
    void CopyOf(const unsigned char* p, int w, int h, int c) {
        // The size is multiplied in size_t, so a large width x height x channels is not computed
        // in int.
        const std::size_t n = static_cast<std::size_t>(w) * h * c;
        // A non-throwing new followed by an explicit throw makes allocation failure raise the
        // toolkit's int code rather than std::bad_alloc.
        unsigned char* q = new (std::nothrow) unsigned char[n];
        if (q == nullptr) throw kAllocationError;
        std::memcpy(q, p, n);
        Adopt(q, w, h, c);
    }
};

// Hands a result over by the output convention; `result` is the caller's
// from then on when it is taken, otherwise copied (and still the result's).
void Deliver(unsigned char*& result, int w, int h, int c, unsigned char*& out, int& outWidth, int& outHeight,
             int& outChannels) {
    if (result == nullptr) return;
    // A caller buffer of the same shape is overwritten; result stays non-null and its owner must
    // still free it.
    if (out != nullptr && outWidth == w && outHeight == h && outChannels == c) {
        std::memcpy(out, result, static_cast<std::size_t>(w) * h * c);
        return;
    }
    // Otherwise the caller's old buffer is freed (a null one is a no-op) and replaced. Nulling
    // result tells the caller of Deliver that ownership moved.
    delete[] out;
    out = result;
    result = nullptr;
    outWidth = w;
    outHeight = h;
    outChannels = c;
}

void Deliver(OwnedImage& image, unsigned char*& out, int& outWidth, int& outHeight, int& outChannels) {
    // After a handover p comes back null, so the reset leaves the image empty. After a copy p
    // comes back intact, and the image keeps and later frees it.
    unsigned char* p = image.pixels.release();
    Deliver(p, image.width, image.height, image.channels, out, outWidth, outHeight, outChannels);
    image.pixels.reset(p);  // kept when it was only copied
}

// The restoration's product, handed over by the convention.
void DeliverRestoration(TQualityRestoreBlur& rb, bool colour, unsigned char*& out, int& outWidth, int& outHeight,
                        int& outChannels) {
    unsigned char* p;
    int w, h;
    if (colour) {
        p = rb.rgbOutput.data;
        w = rb.rgbOutput.width;
        h = rb.rgbOutput.height;
        // The RGB buffer is detached from rb by clearing owns and data, leaving p as its only
        // holder.
        rb.rgbOutput.owns = 0;
        rb.rgbOutput.data = nullptr;
    } else {
        p = rb.greyOutput.data;
        w = rb.greyOutput.width;
        h = rb.greyOutput.height;
        // The grey plane's data and sizes are read before Release detaches it in the same way.
        rb.greyOutput.Release();
    }
    Deliver(p, w, h, colour ? 3 : 1, out, outWidth, outHeight, outChannels);
    // p is still set only when Deliver copied it into the caller's buffer, so it is freed here.
    delete[] p;  // null when the caller took it
}

// Checks only the plane that DeliverRestoration will take for this colour choice.
bool HasRestoration(const TQualityRestoreBlur& rb, bool colour) {
    return colour ? rb.rgbOutput.data != nullptr : rb.greyOutput.data != nullptr;
}

float Distance(float x1, float y1, float x2, float y2) {
    const float dx = x1 - x2, dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

// The -1 defaults of DeblurParams keep the face box off; one negative corner disables it.
bool FaceBoxGiven(const DeblurParams& p) { return p.faceX0 >= 0 && p.faceY0 >= 0 && p.faceX1 >= 0 && p.faceY1 >= 0; }

// The restoration object as the cores set it up.
void Configure(TQualityRestoreBlur& rb, const unsigned char* pixels, int width, int height, int channels,
               const DeblurParams& p, bool colour) {
    rb.SetImage(const_cast<unsigned char*>(pixels), width, height, channels);  // only read
    // restoreMode >= 1 selects restoration type 7, otherwise 3. Negative iteration counts are
    // clamped to 0 below.
    rb.SetRestorationType(p.restoreMode >= 1 ? 7 : 3);
    rb.iterations = std::max(p.iterationCount, 0);
    rb.tolerance = 1e-5f;
    rb.colourOutput = colour ? 1 : 0;
    // With a face box, ROI mode is switched on and the preset set to -1 before the rectangle is
    // passed.
    if (FaceBoxGiven(p)) {
        rb.useROI = 1;
        rb.roiPreset = -1;
        rb.SetROI(p.faceX0, p.faceY0, p.faceX1, p.faceY1);
    }
}

void Finish(TQualityRestoreBlur& rb, DeblurParams& p, bool colour, unsigned char*& out, int& outWidth,
            int& outHeight, int& outChannels) {
    // The rectangle is the ROI the restorer actually used, which may differ from the requested
    // face box. applied is set only after delivery.
    p.resultX0 = rb.roiTopLeft.x;
    p.resultY0 = rb.roiTopLeft.y;
    p.resultX1 = rb.roiBottomRight.x;
    p.resultY1 = rb.roiBottomRight.y;
    DeliverRestoration(rb, colour, out, outWidth, outHeight, outChannels);
    p.applied = 1;
}

// The wavelet sharpness of an image (-1 when its eyes are unusable).
float WaveletSharpnessOf(const unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                         float x2, float y2) {
    TQualitySharpness2 s;
    s.SetImage(const_cast<unsigned char*>(pixels), width, height, channels);  // only read
    s.SetEyes(x1, y1, x2, y2);
    return s.ComputeWaveletSharpness();
}

void MotionCore(const unsigned char* pixels, int width, int height, int channels, float x1, float y1, float x2,
                float y2, unsigned char*& out, int& outWidth, int& outHeight, int& outChannels, DeblurParams* params,
                bool cascadeStage) {
    // With null params the results go into local defaults and are discarded.
    DeblurParams defaults;
    DeblurParams& p = params != nullptr ? *params : defaults;
    p.applied = 0;
    // The standalone removal always trusts the eyes. The cascade stage does so only when all four
    // coordinates are non-negative.
    const bool eyesGiven = !cascadeStage || (x1 >= 0.0f && y1 >= 0.0f && x2 >= 0.0f && y2 >= 0.0f);

    // 1. Estimate.
    TQualityMotionBlur metric;
    metric.SetImage(const_cast<unsigned char*>(pixels), width, height, channels);  // only read
    float s;
    if (eyesGiven) {
        metric.SetEyes(x1, y1, x2, y2);
        s = metric.Compute(TQualityMotionBlur::kInTokenFrame);
    } else {
        // The central half of the image: 640 x 480 gives the ROI (160,120) to (479,359).
        metric.SetROI(width / 4, height / 4, width - width / 4 - 1, height - height / 4 - 1);
        s = metric.Compute(TQualityMotionBlur::kInROI);
    }
    p.score = s;
    const MotionBlurEstimate& e = metric.estimate;

    // 2. to 4. Length, scaled to the image and capped.
    const float v = MotionLength(e.length, e.leftCrossing, e.rightCrossing, e.depthRatio);
    // With eyes not given, d comes from negative coordinates, but MotionBlurSizes ignores it
    // because eyesUsable is false.
    MotionBlurSizes(v, Distance(x1, y1, x2, y2), width, height, eyesGiven, p.blurSizeEstimate, p.blurSizeUsed);
    p.blurAngle = e.angle;

    // 5. Nothing to restore with unusable eyes or an estimate that is not
    //    a usable number.
    if (!(s >= 0.0f)) return;
    if (e.usable == 0 || !std::isfinite(p.blurSizeEstimate) || !std::isfinite(p.blurSizeUsed) ||
        !std::isfinite(p.blurAngle))
        return;
    // Only the cascade stage is gated, by CascadeGate, which treats bounds of -1 and 1.1 as open.
    if (cascadeStage && !CascadeGate(s, p.lowerBound, p.upperBound)) return;

    // 6. and 7. The restoration with a line PSF.
    const bool colour = p.colourOutput != 0 && channels == 3;
    TQualityRestoreBlur rb;
    if (eyesGiven) rb.SetEyes(x1, y1, x2, y2);
    Configure(rb, pixels, width, height, channels, p, colour);
    rb.generator.type = PSFGenerator<float>::kLine;
    rb.generator.angle = p.blurAngle;
    if (p.searchFlag != 0 && !cascadeStage) {
        // The measured length is rescaled from the 120-apart measuring frame to the token frame:
        // an estimate of 9 becomes 18 with referenceEyeDistance 240.
        rb.generator.length = static_cast<float>(p.referenceEyeDistance) * p.blurSizeEstimate / kMeasureEyeDistance;
        rb.SetTokenEyeDistance(p.referenceEyeDistance);
        rb.RestoreInTokenFrame();
        // Without a restored plane the core returns with applied 0 and leaves the output arguments
        // untouched.
        if (!HasRestoration(rb, colour)) return;
        rb.GetTokenEyes(p.tokenX1, p.tokenY1, p.tokenX2, p.tokenY2);
    } else {
        // The cascade stage always takes this branch and restores with the image-scaled, capped
        // length.
        rb.generator.length = p.blurSizeUsed;
        rb.RestoreInSourceFrame();
        if (!HasRestoration(rb, colour)) return;
    }
    Finish(rb, p, colour, out, outWidth, outHeight, outChannels);
}

}  // namespace

// The defaults are: face-box restoration, 2 iterations, grey output, token-frame search at eyes
// 120 apart, gate bounds that CascadeGate treats as open, no face box, and results at -1 or 0
// until a core fills them.
DeblurParams::DeblurParams()
    : restoreMode(1),
      iterationCount(2),
      colourOutput(0),
      searchFlag(1),
      referenceEyeDistance(120),
      lowerBound(-1.0f),
      upperBound(1.1f),
      faceX0(-1),
      faceY0(-1),
      faceX1(-1),
      faceY1(-1),
      sharpnessVariant(0),
      score(0.0f),
      reserved0(0.0f),
      reserved1(0.0f),
      blurSizeEstimate(0.0f),
      blurSizeUsed(0.0f),
      blurAngle(0.0f),
      resultX0(-1),
      resultY0(-1),
      resultX1(-1),
      resultY1(-1),
      tokenX1(-1),
      tokenY1(-1),
      tokenX2(-1),
      tokenY2(-1),
      applied(0) {}

float ScaleBlurToImage(float v, float eyeDistance) {
    const float f = eyeDistance / kMeasureEyeDistance;
    // The factor is floored at 0.5. Eyes 240 apart give 2, so v 4 becomes 8; eyes 30 apart, or a
    // distance of 0, still give 0.5, so v 4 becomes 2.
    return v * (f > 0.5f ? f : 0.5f);
}

float MotionLength(float L, float leftCrossing, float rightCrossing, float depthRatio) {
    const float c = (leftCrossing + rightCrossing) * 0.5f;
    // The zero check avoids dividing by c, and the finiteness check catches an infinite or NaN
    // quotient from the inputs.
    if (c == 0.0f) return L;
    const float ratio = L / c;
    if (!std::isfinite(ratio)) return L;
    // For example, L 12 with crossings 4 and 6 gives c 5 and ratio 2.4. A depthRatio of 0.3 then
    // yields (12 + 5) / 2 = 8.5.
    return ratio > 2.0f && depthRatio < 0.5f ? (L + c) * 0.5f : L;
}

void MotionBlurSizes(float v, float d, int width, int height, bool eyesUsable, float& estimate, float& used) {
    estimate = v;
    used = eyesUsable ? ScaleBlurToImage(v, d) : v;
    // For a 640 x 480 image with d 240 and v 30: used 60, cap min(42.67, 40) = 40, so estimate
    // becomes 40 / 60 x 30 = 20 and used 40. With v 6, used 12 stays uncapped.
    float cap = static_cast<float>(std::max(width, height)) * 0.06666667f;
    if (eyesUsable) cap = std::min(cap, d * 0.16666667f);
    if (used > cap) {
        estimate = cap / used * v;
        used = cap;
    }
}

bool CascadeGate(float score, float lower, float upper) {
    // A lower bound <= 0 becomes -1 and an upper bound >= 1.1 becomes 1.1. Lower 0 and upper 2
    // thus pass a score of 0.5, while a NaN score fails both comparisons.
    const float lo = lower > 0.0f ? lower : -1.0f;
    const float hi = upper < 1.1f ? upper : 1.1f;
    return lo < score && score < hi;
}

void ApplyDeblur(const unsigned char* pixels, int width, int height, int channels, float x1, float y1, float x2,
                 float y2, unsigned char*& out, int& outWidth, int& outHeight, int& outChannels,
                 DeblurParams* params) {
    DeblurParams defaults;
    DeblurParams& p = params != nullptr ? *params : defaults;

    // 1. to 3. Sharpness of the face and the blur radius it implies.
    TQualitySharpness2 sharpness;
    sharpness.SetImage(const_cast<unsigned char*>(pixels), width, height, channels);  // only read
    sharpness.SetEyes(x1, y1, x2, y2);
    // sharpnessVariant > 0 selects sub-measure 4, otherwise 2.
    sharpness.subMeasure = p.sharpnessVariant > 0 ? 4 : 2;
    const float s = sharpness.Compute(TQualitySharpness::kCanonical);
    p.score = s;
    p.blurSizeEstimate = sharpness.EstimateBlurSize();
    // The eye distance is taken from the eye positions the metric stored, not from the arguments
    // directly.
    const float d = Distance(static_cast<float>(sharpness.eye1.x), static_cast<float>(sharpness.eye1.y),
                             static_cast<float>(sharpness.eye2.x), static_cast<float>(sharpness.eye2.y));
    const float r = ScaleBlurToImage(sharpness.EstimateBlurSize(), d);
    p.blurSizeUsed = r;
    // applied is cleared only after the measurements, so early returns still leave score and blur
    // sizes filled in.
    p.applied = 0;

    // 4. Unusable eyes, or a radius that is not a number: nothing to restore.
    if (!(s >= 0.0f) || !std::isfinite(r)) return;
    // Only grey or RGB input is restored; other channel counts return without output.
    if (channels != 1 && channels != 3) return;

    // 5. and 6. The restoration with a Gaussian PSF.
    const bool colour = p.colourOutput != 0 && channels == 3;
    TQualityRestoreBlur rb;
    rb.SetEyes(x1, y1, x2, y2);
    Configure(rb, pixels, width, height, channels, p, colour);
    rb.generator.type = PSFGenerator<float>::kGaussianToo;
    // The kernel spans 2r + 1 with sigma 2r / 3: r 3 gives a kernel of 7 and a sigma of 2.
    rb.generator.kernelSize = 2.0f * r + 1.0f;
    rb.generator.sigma = r * 0.6666667f;
    // This writes the caller's params, so their searchFlag is 0 after any call that gets this far.
    p.searchFlag = 0;
    rb.mode = 0;
    rb.RestoreInSourceFrame();
    if (!HasRestoration(rb, colour)) return;

    // 7. and 8.
    Finish(rb, p, colour, out, outWidth, outHeight, outChannels);
}

void ApplyMotionBlurRemoval(const unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                            float x2, float y2, unsigned char*& out, int& outWidth, int& outHeight,
                            int& outChannels, DeblurParams* params) {
    // The same core as the cascade stage, with eyes always used and no gate.
    MotionCore(pixels, width, height, channels, x1, y1, x2, y2, out, outWidth, outHeight, outChannels, params, false);
}

void ApplyCascadeMotionStage(const unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                             float x2, float y2, unsigned char*& out, int& outWidth, int& outHeight,
                             int& outChannels, DeblurParams* params) {
    MotionCore(pixels, width, height, channels, x1, y1, x2, y2, out, outWidth, outHeight, outChannels, params, true);
}

void ApplyLCDeblurCascade(const unsigned char* pixels, int width, int height, int channels, float x1, float y1,
                          float x2, float y2, unsigned char*& out, int& outWidth, int& outHeight, int& outChannels,
                          int colourOut, float lower, float upper) {
    // 1. Lighting with rescaling of faces whose eyes are more than 120 apart.
    LightingCorrectionParams lp;
    // Preset selector 1 asks for the face-box preset, and method 1 lets the lighting stage shrink
    // large faces.
    lp.presetSelector = 1;
    lp.method = 1;
    lp.colourOutput = colourOut;
    OwnedImage work;
    {
        unsigned char* lit = nullptr;
        int lw = 0, lh = 0, lc = 0;
        // lit stays locally held until Adopt, so a throw frees whatever the callee had already
        // stored there.
        try {
            ApplyLightingCorrection(pixels, width, height, channels, x1, y1, x2, y2, lit, lw, lh, lc, &lp);
        } catch (...) {
            delete[] lit;
            throw;
        }
        work.Adopt(lit, lw, lh, lc);
    }

    // 2. The work image, and the eyes in its coordinates: the lighting stage
    //    shrinks a face whose (integer) eyes are more than 120 apart to 120.
    float e[4] = {x1, y1, x2, y2};
    // The lighting stage may report applied without producing a buffer, so both conditions are
    // required.
    const bool lit = lp.applied != 0 && !work.Empty();
    if (lit) {
        // Distance of the eyes as converted to integers, so that it matches what the lighting
        // stage measured.
        const float d = Distance(static_cast<float>(EyeCoordinateToInt(x1)), static_cast<float>(EyeCoordinateToInt(y1)),
                                 static_cast<float>(EyeCoordinateToInt(x2)), static_cast<float>(EyeCoordinateToInt(y2)));
        // Eyes (100,200) and (340,200) are 240 apart, giving f 0.5 and work-image eyes (50,100)
        // and (170,100).
        if (d > kMeasureEyeDistance && (work.width != width || work.height != height)) {
            const float f = kMeasureEyeDistance / d;
            for (float& v : e) v *= f;
        }
    } else {
        // When lighting failed, the work image is a copy of the input, so every later path reads
        // from an owned buffer.
        work.CopyOf(pixels, width, height, channels);
    }

    // 3. and 4. The gate on the wavelet sharpness.
    DeblurParams p;
    // restoreMode 0 selects whole-image restoration unless the face box below is set.
    p.restoreMode = 0;
    p.colourOutput = colourOut;
    p.searchFlag = 0;
    if (lower > 0.0f) p.lowerBound = lower;
    if (upper < 1.1f) p.upperBound = upper;
    // presetSelector was set to 1 above, so the face box comes from the lighting result whenever
    // lighting ran; it is already in work-image coordinates.
    if (lit && lp.presetSelector >= 1) {
        p.faceX0 = lp.resultX0;
        p.faceY0 = lp.resultY0;
        p.faceX1 = lp.resultX1;
        p.faceY1 = lp.resultY1;
    }
    const float s = WaveletSharpnessOf(work.pixels.get(), work.width, work.height, work.channels, e[0], e[1], e[2], e[3]);
    p.score = s;

    // 5. and 6.
    OwnedImage deblurred;
    // The same test as CascadeGate, since only meaningful bounds replaced the defaults.
    if (p.lowerBound < s && s < p.upperBound) {
        unsigned char* q = nullptr;
        int w = 0, h = 0, c = 0;
        try {
            ApplyDeblur(work.pixels.get(), work.width, work.height, work.channels, e[0], e[1], e[2], e[3], q, w, h, c,
                        &p);
        } catch (...) {
            delete[] q;
            throw;
        }
        deblurred.Adopt(q, w, h, c);
    }
    // Falls back to the work image when the gate failed or the deblur delivered nothing.
    OwnedImage& result = p.applied >= 1 && !deblurred.Empty() ? deblurred : work;
    Deliver(result, out, outWidth, outHeight, outChannels);
}

void ApplyDeblurMotionBlurLCCascade(const unsigned char* pixels, int width, int height, int channels, float x1,
                                    float y1, float x2, float y2, unsigned char*& out, int& outWidth,
                                    int& outHeight, int& outChannels, int colourOut, float lower, float upper) {
    // Runs one core into a local buffer, frees it on throw, and adopts it. A core that delivers
    // nothing leaves into empty.
    const auto stage = [](auto&& core, OwnedImage& into) {
        unsigned char* q = nullptr;
        int w = 0, h = 0, c = 0;
        try {
            core(q, w, h, c);
        } catch (...) {
            delete[] q;
            throw;
        }
        into.Adopt(q, w, h, c);
    };

    // 1. and 2. Deblurring of the face box when the sharpness passes.
    DeblurParams p1;
    p1.colourOutput = colourOut;
    p1.searchFlag = 0;
    if (lower > 0.0f) p1.lowerBound = lower;
    if (upper < 1.1f) p1.upperBound = upper;
    // The gate is measured on the original image with the caller's eyes.
    p1.score = WaveletSharpnessOf(pixels, width, height, channels, x1, y1, x2, y2);
    OwnedImage s1;
    if (p1.lowerBound < p1.score && p1.score < p1.upperBound)
        stage([&](unsigned char*& q, int& w, int& h, int& c) {
            ApplyDeblur(pixels, width, height, channels, x1, y1, x2, y2, q, w, h, c, &p1);
        }, s1);
    // 3.
    if (p1.applied < 1 || s1.Empty()) s1.CopyOf(pixels, width, height, channels);

    // 4. and 5. Motion-blur removal.
    DeblurParams p2;
    // Five iterations with the default face-box mode. The bounds copied below are normalised again
    // by CascadeGate inside the motion core.
    p2.iterationCount = 5;
    p2.colourOutput = colourOut;
    p2.searchFlag = 0;
    p2.lowerBound = p1.lowerBound;
    p2.upperBound = p1.upperBound;
    OwnedImage s2;
    stage([&](unsigned char*& q, int& w, int& h, int& c) {
        ApplyCascadeMotionStage(s1.pixels.get(), s1.width, s1.height, s1.channels, x1, y1, x2, y2, q, w, h, c, &p2);
    }, s2);
    OwnedImage& stage2 = p2.applied >= 1 && !s2.Empty() ? s2 : s1;

    // 6. Lighting without rescaling.
    LightingCorrectionParams lp;
    lp.presetSelector = 1;
    // Method 0 keeps the image size, so no eye rescaling is done here, unlike the first cascade.
    lp.method = 0;
    lp.colourOutput = colourOut;
    lp.settingA = lower > 0.0f ? lower : -1.0f;
    lp.settingB = upper < 1.1f ? upper : 1.1f;
    // The face box comes from the latest stage that applied; with none, the lighting stage uses
    // its preset region.
    const DeblurParams* box = p2.applied >= 1 ? &p2 : (p1.applied >= 1 ? &p1 : nullptr);
    if (box != nullptr) {
        lp.faceX0 = box->resultX0;
        lp.faceY0 = box->resultY0;
        lp.faceX1 = box->resultX1;
        lp.faceY1 = box->resultY1;
    }
    OwnedImage lit;
    stage([&](unsigned char*& q, int& w, int& h, int& c) {
        ApplyLightingCorrection(stage2.pixels.get(), stage2.width, stage2.height, stage2.channels, x1, y1, x2, y2, q,
                                w, h, c, &lp);
    }, lit);

    // 7.
    OwnedImage& result = lp.applied != 0 && !lit.Empty() ? lit : stage2;
    Deliver(result, out, outWidth, outHeight, outChannels);
}

}  // namespace OMRA
