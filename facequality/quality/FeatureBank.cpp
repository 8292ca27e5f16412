/*
 * Builds a fixed bank of rectangular features placed relative to the eyes; each feature has a
 * cutter, an optional convolution filter and a correlation comparator, all bound to that feature's
 * own geometry record. CFeatureSet warps an image once per size class (base eye distance) and
 * builds one CFeatureValue per feature from that class image. CFeatureSet::compare pairs reference
 * and probe values by index. Each reference value scans its offsets, keeps the best few, refines
 * around them, and caches the best similarity until reset.
 */
#include "facequality/quality/FeatureBank.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "facequality/quality/FeatureFilter.h"

namespace Torv {

namespace {

// Thrown as a plain const char* by CFeatureSet when the bank holds no features.
const char kNoFeaturesText[] = "No Feature Description is set!\n";

}  // namespace

// ---------------------------------------------------------------- feature

CFeature::CFeature(const FeatureGeometry& geometry)
    : geometry_(geometry),
      cutter_(std::make_unique<CFeatureCutterRectangle>(&geometry_, false)),
      comparator_(std::make_unique<CFeatureComparatorCorrelation>(&geometry_)) {}

// Each component is cloned against this object's geometry_, so the copy never points into
// `other`'s geometry. `other` must have a cutter and a comparator, which the geometry constructor
// always gives it.
CFeature::CFeature(const CFeature& other)
    : geometry_(other.geometry_),
      cutter_(other.cutter_->clone(&geometry_)),
      transformator_(other.transformator_ ? other.transformator_->clone(&geometry_) : nullptr),
      comparator_(other.comparator_->clone(&geometry_)) {}

// Assigns the geometry before cloning, so the new components bind to this object's updated record.
CFeature& CFeature::operator=(const CFeature& other) {
    if (this == &other) return *this;
    geometry_ = other.geometry_;
    cutter_ = other.cutter_->clone(&geometry_);
    transformator_ = other.transformator_ ? other.transformator_->clone(&geometry_) : nullptr;
    comparator_ = other.comparator_->clone(&geometry_);
    return *this;
}

CFeature::~CFeature() = default;

// The components keep a pointer to geometry_, so after it is overwritten they are told to rebuild
// whatever they derived from it, such as the cutter's offsets.
void CFeature::setGeometry(const FeatureGeometry& geometry) {
    geometry_ = geometry;
    cutter_->rebuildOffsets();
    comparator_->geometryChanged();
    if (transformator_) transformator_->geometryChanged();
}

// Null removes the filter. A clone is kept, so the caller's filter may be a temporary, as in
// build.
void CFeature::setTransformator(const CFeatureTransformator* filter) {
    transformator_ = filter ? filter->clone(&geometry_) : nullptr;
}

// ---------------------------------------------------------------- bank

CFeatureBank::CFeatureBank() { build(); }

// Rebuilds from scratch: 12 rows, 6 of them with mirrored twins, give 18 features. The size
// classes are only widened by max, never cleared here.
void CFeatureBank::build() {
    features.clear();
    // The filters' own geometry is never read: each feature takes a clone
    // bound to its record.
    const FeatureGeometry none;
    const CFeatureTransformatorConvolve filters[6] = {
        {0, 1, sigmaX12, sigmaY12, 10, kDetrendX, &none, true},
        {0, 1, sigmaX12, sigmaY12, 10, kDetrendX, &none, false},
        {1, 1, sigmaX12, sigmaY12, 10, kDetrendY, &none, false},
        {1, 1, sigmaX30, sigmaY30, 13, kDetrendNone, &none, false},
        {1, 1, sigmaX30, sigmaY30, 13, kDetrendX, &none, false},
        {1, 1, sigmaX30, sigmaY30, 13, kDetrendY, &none, false},
    };
    // base is the class eye distance (12 or 30), the rectangle is given in that class's pixels,
    // filter is a 1-based index into `filters`, and twin asks for a mirrored copy.
    struct Row {
        int base, width, height, left, top, filter;
        bool twin;
    };
    static const Row kRows[] = {
        {12, 24, 25, -12, -6, 1, false}, {12, 24, 10, -12, -6, 2, false}, {12, 8, 15, -10, -7, 3, true},
        {30, 20, 11, -18, -15, 6, true}, {30, 24, 9, -30, -12, 6, true},  {30, 20, 12, -24, -5, 4, true},
        {30, 20, 13, -10, -11, 5, false}, {30, 16, 17, -8, -4, 5, false}, {30, 20, 13, -19, 11, 4, true},
        {30, 36, 15, -18, 27, 5, false}, {30, 20, 15, -21, 26, 5, true},  {30, 20, 25, -10, 25, 5, false},
    };
    for (const Row& r : kRows) {
        // A base of 12 takes the *12 margin and candidate count; every other base takes the *30
        // values.
        const bool small = r.base == 12;
        const int margin = small ? margin12 : margin30;
        FeatureGeometry g;
        g.base = r.base;
        g.width = r.width;
        g.height = r.height;
        g.marginX = g.marginY = margin;
        g.candidates = small ? candidates12 : candidates30;
        g.left = r.left;
        g.top = r.top;
        // With refine false, compare skips the extra pass around the single best offset.
        g.refine = false;
        CFeature f(g);
        f.setTransformator(&filters[r.filter - 1]);
        if (r.twin) {
            addWithTwin(f);
        } else {
            add(f);
        }
    }
}

void CFeatureBank::add(const CFeature& feature) {
    features.push_back(feature);
    updateSizeClass(feature.geometry());
}

// Mirrors across the eye axis: left' = -left - width. Row 3's left -10 with width 8 covers -10..-2
// and its twin covers 2..10. The mirrored extents equal the original's, so one size-class update
// covers both.
void CFeatureBank::addWithTwin(const CFeature& feature) {
    features.push_back(feature);
    CFeature twin(feature);
    FeatureGeometry g = feature.geometry();
    g.left = -g.left - g.width;
    twin.setGeometry(g);
    features.push_back(twin);
    updateSizeClass(feature.geometry());
}

// Extent per axis is the farthest reach of the rectangle plus its search margin on either side,
// doubled and divided by the base. For row 4 with margin m >= 0: max(|-18 - m|, |2 + m|) = 18 + m,
// so ex = 2(18 + m) / 30. Each class keeps the largest extent over its features.
void CFeatureBank::updateSizeClass(const FeatureGeometry& g) {
    // Single precision throughout: the class frames' sizes are truncations of
    // these extents times the eye distance.
    const float f = static_cast<float>(g.base);
    const float ex = 2.0f * static_cast<float>(std::max(std::abs(g.left - g.marginX), std::abs(g.left + g.width + g.marginX))) / f;
    const float ey = 2.0f * static_cast<float>(std::max(std::abs(g.top - g.marginY), std::abs(g.top + g.height + g.marginY))) / f;
    auto it = sizeClasses.find(g.base);
    if (it == sizeClasses.end()) {
        sizeClasses.emplace(g.base, std::make_pair(ex, ey));
    } else {
        it->second.first = std::max(it->second.first, ex);
        it->second.second = std::max(it->second.second, ey);
    }
}

// ---------------------------------------------------------------- value

CFeatureValue::CFeatureValue(const BImage<float>& classImage, const CFeature& feature, bool isReference, int scale)
    : offsets(nullptr), owner(&feature), reference(isReference) {
    const FeatureGeometry& g = feature.geometry();
    // One cell per search offset, (2 mx + 1) x (2 my + 1). Zero means not yet tried; refine skips
    // cells holding a positive similarity.
    tried = BImage<float>(2 * g.marginX + 1, 2 * g.marginY + 1);
    tried.fill(0.0f);
    offsets = &feature.cutter().offsets(reference);
    centre = feature.cutter().centre();

    BImage<float> cut;
    // The cut's corners are written into cutTopLeft and cutBottomRight.
    feature.cutter().cut(cut, classImage, false, cutTopLeft, cutBottomRight, scale);
    std::vector<BImage<float>> outputs;
    if (feature.transformator() != nullptr) {
        feature.transformator()->transform(outputs, cut, scale);
    } else {
        outputs.assign(1, cut);
    }
    for (const BImage<float>& out : outputs) {
        // Either scale leaves a (w + 2 mx) x (h + 2 my) cut; a probe's values
        // are coarsened as the comparator's correlation expects.
        images.push_back(ConvertToFixed16(scale == 2 ? out.reduce2(true) : out, !reference));
    }
    // The comparator's running sums depend on whether this is the reference side or the probe
    // side.
    feature.comparator().computeRunningSums(images, reference);
}

// Clears the cached best and the tried grid, so the next compare searches again.
void CFeatureValue::reset() {
    bestSimilarity = -1.0f;
    tried.fill(0.0f);
}

// Records the similarity in `tried` at (o.x, o.y), which lets refine skip offsets already scored
// positively.
float CFeatureValue::compareAt(const CFeatureValue& probe, FeatureOffset o) {
    const float s = owner->comparator().compare(images, o, probe.images, probe.centre);
    tried.writable()[o.y * tried.width() + o.x] = s;
    return s;
}

// Visits the 3 x 3 neighbourhood of `around`, clipped to the offset grid, raising `best` and
// bestOffset when a new offset scores higher.
void CFeatureValue::refine(const CFeatureValue& probe, FeatureOffset around, float& best) {
    const FeatureGeometry& g = owner->geometry();
    for (int x = std::max(around.x - 1, 0); x <= std::min(around.x + 1, 2 * g.marginX); ++x)
        for (int y = std::max(around.y - 1, 0); y <= std::min(around.y + 1, 2 * g.marginY); ++y) {
            if (tried(x, y) > 0.0f) continue;
            const float s = compareAt(probe, {x, y});
            if (s > best) {
                best = s;
                bestOffset = {x, y};
            }
        }
}

// First pass: scores every offset in the cutter's list and keeps the `candidates` highest scores,
// replacing the current minimum. With capacity 3, scores 0.2, 0.5 and 0.1 make index 2 the
// minimum, and a fourth score of 0.3 replaces the 0.1. Then refine runs around each kept offset.
// `best` starts at 0, so a result of 0 is not cached.
float CFeatureValue::compare(const CFeatureValue& probe) {
    if (bestSimilarity > 0.0f) return bestSimilarity;
    float best = 0.0f;
    struct Candidate {
        float similarity;
        FeatureOffset offset;
    };
    // A negative candidate count acts as 0: nothing is kept and only the optional refine around
    // the best offset remains.
    const std::size_t capacity = static_cast<std::size_t>(std::max(owner->geometry().candidates, 0));
    std::vector<Candidate> candidates;
    candidates.reserve(capacity);
    std::size_t minimum = 0;
    const auto findMinimum = [&]() {
        minimum = 0;
        for (std::size_t i = 1; i < candidates.size(); ++i)
            if (candidates[i].similarity < candidates[minimum].similarity) minimum = i;
    };
    for (const FeatureOffset& o : *offsets) {
        const float s = compareAt(probe, o);
        if (candidates.size() < capacity) {
            candidates.push_back({s, o});
            if (candidates.size() == capacity) findMinimum();
        } else if (capacity > 0 && s > candidates[minimum].similarity) {
            candidates[minimum] = {s, o};
            findMinimum();
        }
        if (s > best) {
            best = s;
            bestOffset = o;
        }
    }
    for (const Candidate& c : candidates) refine(probe, c.offset, best);
    if (owner->geometry().refine) refine(probe, bestOffset, best);
    bestSimilarity = best;
    return best;
}

// ---------------------------------------------------------------- set

CFeatureSet::CFeatureSet(const unsigned char* image, int width, int height, const int eyes[4],
                         const CFeatureBank& featureBank, bool reference)
    : bank(&featureBank) {
    if (featureBank.features.empty()) throw kNoFeaturesText;
    const int dx = eyes[2] - eyes[0], dy = eyes[3] - eyes[1];
    // Eye distance in single precision; it selects each class's frame and the scale below.
    const float e = std::sqrt(static_cast<float>(dx) * static_cast<float>(dx) + static_cast<float>(dy) * static_cast<float>(dy));

    // One canonical image per size class, shared by all features of that base.
    std::map<int, BImage<float>> classImages;
    for (const auto& [base, extent] : featureBank.sizeClasses) {
        int w, h, eyeX, eyeY;
        const int K = ClassFrame(base, extent, e, w, h, eyeX, eyeY);
        BImage<float> classImage;
        makeCanonicalImage(image, width, height, classImage, w, h, eyeX, eyeY, K, eyes[0], eyes[1], eyes[2], eyes[3]);
        classImages.emplace(base, classImage);
    }
    values.reserve(featureBank.features.size());
    for (const CFeature& f : featureBank.features) {
        const int base = f.geometry().base;
        // Faces whose eye distance exceeds the base are warped at twice the base, and their cuts
        // are halved back by reduce2.
        const int scale = e > static_cast<float>(base) ? 2 : 1;
        // std::map::at throws when a feature's base has no size class.
        values.emplace_back(classImages.at(base), f, reference, scale);
    }
}

// K is 2 x base when e exceeds the base, else the base itself. With extent 2.3333333, base 30 and
// e 25, K = 30, width = 70 + 1 = 71, and eyeX = (71 - 30) / 2 = 20. eyeY is half the height,
// truncated.
int CFeatureSet::ClassFrame(int base, const std::pair<float, float>& extent, float e, int& width, int& height,
                            int& eyeX, int& eyeY) {
    const int K = e > static_cast<float>(base) ? 2 * base : base;
    // Single-precision products, truncated: int(2.3333333f x 30) is 70.
    width = static_cast<int>(extent.first * static_cast<float>(K)) + 1;
    height = static_cast<int>(extent.second * static_cast<float>(K)) + 1;
    eyeX = (width - K) / 2;
    eyeY = static_cast<int>(static_cast<float>(height) * 0.5f);
    return K;
}

void CFeatureSet::reset() {
    for (CFeatureValue& v : values) v.reset();
}

// `n` of 0, or more than the reference holds, means all values, further clipped to the probe's
// count. The result is the sum of the per-feature similarities written to `out`. The reference set
// is non-const because each of its values caches its best match.
float CFeatureSet::compare(CFeatureSet& referenceSet, const CFeatureSet& probeSet, std::vector<float>& out, int n) {
    out.clear();
    const int size = static_cast<int>(referenceSet.values.size());
    if (n == 0 || n > size) n = size;
    n = std::min(n, static_cast<int>(probeSet.values.size()));
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float s = referenceSet.values[static_cast<std::size_t>(i)].compare(probeSet.values[static_cast<std::size_t>(i)]);
        out.push_back(s);
        sum += s;
    }
    return sum;
}

}  // namespace Torv
