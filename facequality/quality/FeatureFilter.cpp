/*
 * Builds one-dimensional Gaussian and Gaussian-derivative kernels, applies a pair of them as a
 * two-pass separable correlation that keeps the image size, and removes a linear brightness slope
 * along one axis. FilterSeparable picks shortcut passes from the pair's code, and those passes
 * assume the matching kernel symmetry. CFeatureTransformatorConvolve chains these steps for each
 * cut: detrend, normalise, filter with the narrow or double-sigma pair, normalise, weight with a
 * mask map and equalise. Its two weight maps come from the face masks and the owner's geometry,
 * are built on the first weighted call and are kept until a cut of another size arrives. An event
 * waited on at entry and set at exit surrounds each call.
 */
#include "facequality/quality/FeatureFilter.h"

#include <algorithm>
#include <cmath>

#include "facequality/models/FaceMasks.h"

namespace Torv {

BVector<float> MakeGaussDerivativeKernel(int type, float sigma, int length, float threshold) {
    // A negative type ignores sigma, length and threshold and yields the identity kernel.
    if (type < 0) {
        BVector<float> one(1);
        one.writable()[0] = 1.0f;
        return one;
    }
    if (length <= 0) return BVector<float>();
    // Length 5 gives offsets -2..2; length 4 gives -2..1, so even kernels lean one tap to the
    // left.
    const int i0 = -(length / 2);
    const double s2 = static_cast<double>(sigma) * sigma;
    std::vector<double> taps(length);
    double sum = 0.0;
    for (int n = 0; n < length; ++n) {
        const double i = i0 + n;
        // Capping the exponent at 37 keeps far taps at a tiny positive Gaussian value instead of
        // underflowing to zero.
        const double g = std::exp(-std::min(i * i / (2.0 * s2), 37.0));
        // The sum is taken over the plain Gaussian for every type, so derivative kernels share its
        // scale: with sigma 1 and length 5 the sum is 1 + 2(0.6065) + 2(0.1353) ≈ 2.484.
        sum += g;
        switch (type) {
        case 1: taps[n] = g * i / s2; break;
        case 2: taps[n] = g * (-(i * i / s2 - 1.0) / s2); break;
        case 3: taps[n] = g * i * i / (2.0 * s2); break;
        default: taps[n] = g; break;
        }
    }
    // With that sum the factor is about 0.4026, so the Gaussian taps become about 0.054, 0.244,
    // 0.403, 0.244, 0.054.
    const double factor = 1.0 / (sum + 0.00001);
    std::vector<float> k(length);
    for (int n = 0; n < length; ++n) k[n] = static_cast<float>(taps[n] * factor);
    int first = 0, last = length - 1;
    // One tap goes from each end together, so the kernel stays centred; the loop runs while 3 or
    // more taps remain, so a 5-tap kernel can end with 1 tap and an even one with 2.
    while (last - first + 1 >= 3 && std::fabs(k[first]) < threshold && std::fabs(k[last]) < threshold) {
        ++first;
        --last;
    }
    return BVector<float>(k.data() + first, last - first + 1);
}

GaussDerivativeKernelPair::GaussDerivativeKernelPair(int xType, int yType, float sigmaX, float sigmaY, int length,
                                                     float threshold)
    : y(MakeGaussDerivativeKernel(yType, sigmaY, length, threshold)),
      x(MakeGaussDerivativeKernel(xType, sigmaX, length, threshold)) {
    // Two first derivatives are antisymmetric both ways, a Gaussian x with a first-derivative y
    // mixes the two, and a Gaussian with a second derivative in either axis is symmetric both
    // ways; type 3 and every other mix take the general passes.
    if (xType == 1 && yType == 1)
        code = 1;
    else if (xType == 0 && yType == 1)
        code = 2;
    else if ((yType == 2 && xType == 0) || (yType == 0 && xType == 2))
        code = 3;
    else
        code = 0;
}

namespace {

// The two shortcut forms equal the general sum only when the kernel has the matching symmetry
// about its middle tap.
enum class Pass { kGeneral, kAntisymmetric, kSymmetric };

// One output sample from L inputs spaced `stride` apart.
inline float Tap(const float* in, std::ptrdiff_t stride, const float* k, int L, Pass pass) {
    float acc = 0.0f;
    switch (pass) {
    case Pass::kGeneral:
        for (int t = 0; t < L; ++t) acc += in[t * stride] * k[t];
        break;
    // Pairs in[t] with in[L-1-t] under k[t] and never reads the middle tap, which fits k[L-1-t] =
    // -k[t] with a zero centre; for L = 1 the result is 0.
    case Pass::kAntisymmetric:
        for (int t = 0; t < L / 2; ++t) acc += (in[t * stride] - in[(L - 1 - t) * stride]) * k[t];
        break;
    // Halves the multiplications and adds the middle tap once; for L = 1 this is just in[0] *
    // k[0].
    case Pass::kSymmetric:
        for (int t = 0; t < L / 2; ++t) acc += (in[t * stride] + in[(L - 1 - t) * stride]) * k[t];
        acc += in[(L / 2) * stride] * k[L / 2];
        break;
    }
    return acc;
}

BImage<float> Filter(const BImage<float>& image, const GaussDerivativeKernelPair& pair, Pass horizontal,
                     Pass vertical) {
    const int lx = pair.x.dimension(), ly = pair.y.dimension();
    // Padding of lx/2 before and lx - lx/2 - 1 after adds lx - 1 in total, so the valid region
    // keeps the input size: lx 5 pads 2 and 2, lx 4 pads 2 and 1; the same holds for ly
    // vertically.
    const BImage<float> padded = image.enlargeImage(lx / 2, lx - lx / 2 - 1, ly / 2, ly - ly / 2 - 1);
    const int pw = padded.width(), ph = padded.height();
    const int ow = pw - lx + 1, oh = ph - ly + 1;

    // The horizontal pass covers every padded row, so the vertical pass still has its ly - 1 extra
    // rows to read.
    BImage<float> across(ow, ph);
    float* a = across.writable();
    for (int r = 0; r < ph; ++r)
        for (int j = 0; j < ow; ++j) a[static_cast<std::size_t>(r) * ow + j] = Tap(&padded(j, r), 1, pair.x.data(), lx, horizontal);

    BImage<float> out(ow, oh);
    float* o = out.writable();
    for (int i = 0; i < oh; ++i)
        for (int c = 0; c < ow; ++c)
            o[static_cast<std::size_t>(i) * ow + c] = Tap(&across(c, i), ow, pair.y.data(), ly, vertical);
    return out;
}

}  // namespace

BImage<float> FilterSeparable(const BImage<float>& image, const GaussDerivativeKernelPair& pair) {
    // Codes 1 to 3 select the shortcut passes; code 0 and any other value use the general sums in
    // both directions.
    switch (pair.code) {
    case 1: return Filter(image, pair, Pass::kAntisymmetric, Pass::kAntisymmetric);
    case 2: return Filter(image, pair, Pass::kSymmetric, Pass::kAntisymmetric);
    case 3: return Filter(image, pair, Pass::kSymmetric, Pass::kSymmetric);
    default: return Filter(image, pair, Pass::kGeneral, Pass::kGeneral);
    }
}

BImage<float> FilterSeparableGeneral(const BImage<float>& image, const GaussDerivativeKernelPair& pair) {
    return Filter(image, pair, Pass::kGeneral, Pass::kGeneral);
}

void Detrend(BImage<float>& image, int mode, const BImage<float>* weights) {
    // kDetrendNone and any other mode leave the image untouched.
    if (mode != kDetrendX && mode != kDetrendY) return;
    const int W = image.width(), H = image.height();
    const BImage<float> r = weights ? image * *weights : image;
    const bool alongX = mode == kDetrendX;
    // Integer halving sets the pivot: width 6 gives d 2.5 (t from -2.5 to 2.5), width 5 gives d
    // 1.5 (t from -1.5 to 2.5).
    const float d = static_cast<float>((alongX ? W : H) / 2) - 0.5f;
    float numerator = 0.0f, E = 0.0f;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float t = static_cast<float>(alongX ? x : y) - d;
            numerator += r(x, y) * t;
            if (weights) E += t * t * (*weights)(x, y);
        }
    if (!weights) {
        const int n = alongX ? W : H;
        // Unweighted, E is the sum of t squared along one line times the number of lines: a 4-wide
        // row has t -1.5, -0.5, 0.5, 1.5 and E 5.
        for (int k = 0; k < n; ++k) E += (static_cast<float>(k) - d) * (static_cast<float>(k) - d);
        E *= static_cast<float>(alongX ? H : W);
    }
    // All-zero weights give E 0 and no change. Example: the row 0, 1, 2, 3 has numerator 5 and E
    // 5, so slope 1, and becomes 1.5, 1.5, 1.5, 1.5; only the tilt is removed, not the mean.
    const float slope = E <= 0.0f ? 0.0f : numerator / E;
    float* v = image.writable();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) *v++ -= slope * (static_cast<float>(alongX ? x : y) - d);
}

void BuildFeatureWeightMaps(const FeatureGeometry& geometry, int width, int height, int scale,
                            const unsigned char* maskA, const unsigned char* maskB, BImage<float>& mapA,
                            BImage<float>& mapB) {
    const int distance = scale * geometry.base;
    // The mask eye pair is placed `distance` pixels apart and centred across the cut: base 12,
    // scale 2 and width 40 give distance 24 and eyeX 8.
    const int eyeX = (width - distance) / 2;
    const int eyeY = (geometry.marginY - geometry.top) * scale;
    const unsigned char* masks[2] = {maskA, maskB};
    BImage<float>* maps[2] = {&mapA, &mapB};
    for (int k = 0; k < 2; ++k) {
        makeCanonicalImage(masks[k], kFaceMaskWidth, kFaceMaskHeight, *maps[k], width, height, eyeX, eyeY, distance,
                           kFaceMaskEyeX1, kFaceMaskEyeY, kFaceMaskEyeX2, kFaceMaskEyeY);
        // Each map is normalised with a target of 1 after being resampled through the mask's own
        // eye points.
        Normalise(maps[k]->writable(), maps[k]->count(), 1.0f);
    }
}

// wide_ doubles both sigmas for cuts taken at a scale above 1; both pairs trim end taps below
// 0.0001.
CFeatureTransformatorConvolve::CFeatureTransformatorConvolve(int xType, int yType, float sigmaX, float sigmaY,
                                                             int length, int detrend, const FeatureGeometry* owner,
                                                             bool weights)
    : owner_(owner),
      detrend_(detrend),
      wide_(xType, yType, 2.0f * sigmaX, 2.0f * sigmaY, length, 0.0001f),
      narrow_(xType, yType, sigmaX, sigmaY, length, 0.0001f),
      weights_(weights) {}

// lock_ is not copied, so the copy gets its own event built with true; the cached maps are copied
// unchanged.
CFeatureTransformatorConvolve::CFeatureTransformatorConvolve(const CFeatureTransformatorConvolve& other)
    : CFeatureTransformator(other),
      owner_(other.owner_),
      detrend_(other.detrend_),
      wide_(other.wide_),
      narrow_(other.narrow_),
      mapA_(other.mapA_),
      mapB_(other.mapB_),
      weights_(other.weights_) {}

std::unique_ptr<CFeatureTransformator> CFeatureTransformatorConvolve::clone(const FeatureGeometry* owner) const {
    auto copy = std::make_unique<CFeatureTransformatorConvolve>(*this);
    // The clone keeps the kernels and cached maps, and uses the new owner's geometry when it next
    // builds maps.
    copy->owner_ = owner;
    return copy;
}

void BuildFeatureWeightMaps(const FeatureGeometry& geometry, int width, int height, int scale, BImage<float>& mapA,
                            BImage<float>& mapB) {
    // A table of the wrong size would be read beyond its end.
    if (!FaceMaskTablesComplete()) throw "Face mask tables are incomplete\n";
    BuildFeatureWeightMaps(geometry, width, height, scale, FaceMaskA(), FaceMaskB(), mapA, mapB);
}

void CFeatureTransformatorConvolve::buildWeightMaps(int width, int height, int scale) {
    // owner_ must point to a live geometry, because the maps are derived from its base, margin and
    // top.
    BuildFeatureWeightMaps(*owner_, width, height, scale, mapA_, mapB_);
}

namespace {

// Holds the event from wait() until the scope is left, also by a throw.
class EventHold {
public:
    // lock_ is built with true, so the first wait returns at once; each holder sets the event
    // again on leaving.
    explicit EventHold(platform::AutoResetEvent& event) : event_(event) { event_.wait(); }
    ~EventHold() { event_.set(); }
    EventHold(const EventHold&) = delete;
    EventHold& operator=(const EventHold&) = delete;

private:
    platform::AutoResetEvent& event_;
};

}  // namespace

std::vector<BImage<float>>& CFeatureTransformatorConvolve::transform(std::vector<BImage<float>>& out,
                                                                     const BImage<float>& input, int scale) {
    // Held for the whole call, so the map check, the rebuild and the pipeline on one object do not
    // overlap between callers.
    EventHold hold(lock_);
    // A feature's cuts never change size; a map of another size is rebuilt
    // rather than multiplied into a mismatching cut.
    if (weights_ && (mapA_.empty() || mapA_.width() != input.width() || mapA_.height() != input.height()))
        buildWeightMaps(input.width(), input.height(), scale);
    // mapA_ weights both the detrend fit and the equalisation; mapB_ multiplies the filtered cut.
    const BImage<float>* weights = weights_ ? &mapA_ : nullptr;

    BImage<float> v = input;
    Detrend(v, detrend_, weights);
    Normalise(v.writable(), v.count(), 255.0f);
    // A scale of 1 or less uses narrow_; any larger scale uses the double-sigma pair.
    v = FilterSeparable(v, scale > 1 ? wide_ : narrow_);
    Normalise(v.writable(), v.count(), 255.0f);
    if (weights_) v = v * mapB_;
    Equalise(v, weights);
    // Whatever out held before is replaced by this single image.
    out.assign(1, v);
    return out;
}

}  // namespace Torv
