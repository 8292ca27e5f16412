#pragma once
// The feature bank: 18 small rectangles of a face, each with its own filter,
// placed relative to the eye midpoint in units of a base eye distance (12 or
// 30 pixels). A feature set applies a bank to one face with known eyes: it
// resamples the face once per base eye distance, cuts, filters and converts
// every feature and keeps the results as feature values. Comparing two sets
// built from one bank gives one similarity per feature.
//
// Failures throw `const char*` texts, as the counted arrays do.
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "facequality/quality/BArray.h"
#include "facequality/quality/FeatureClasses.h"

namespace Torv {

// One feature: its geometry and the cutter, filter (optional) and comparator
// that read it. Copies clone the three companions onto the copy's geometry.
class CFeature {
public:
    explicit CFeature(const FeatureGeometry& geometry);
    CFeature(const CFeature& other);
    CFeature& operator=(const CFeature& other);
    ~CFeature();

    const FeatureGeometry& geometry() const { return geometry_; }
    // New geometry: the cutter rebuilds its offsets, the others are told.
    void setGeometry(const FeatureGeometry& geometry);
    // Keeps a clone of `filter` (null: cuts are used unfiltered).
    void setTransformator(const CFeatureTransformator* filter);

    const CFeatureCutter& cutter() const { return *cutter_; }
    CFeatureTransformator* transformator() const { return transformator_.get(); }
    const CFeatureComparator& comparator() const { return *comparator_; }

private:
    FeatureGeometry geometry_;
    std::unique_ptr<CFeatureCutter> cutter_;
    std::unique_ptr<CFeatureTransformator> transformator_;
    std::unique_ptr<CFeatureComparator> comparator_;
};

class CFeatureBank {
public:
    CFeatureBank();

    // Replaces the features by the 18 built-in ones with the current margins,
    // candidate counts and sigmas. The size classes are kept and only grow.
    void build();
    // Appends a copy and widens the size classes to hold it.
    void add(const CFeature& feature);
    // Appends a copy and its mirror image (left edge -left - width); the size
    // classes are widened from the first.
    void addWithTwin(const CFeature& feature);

    // Base eye distance -> relative extents (x, y) of the class frame.
    std::map<int, std::pair<float, float>> sizeClasses;
    float sigmaX30 = 0.45f;
    float sigmaX12 = 0.5f;
    float sigmaY30 = 0.45f;
    float sigmaY12 = 0.5f;
    int margin30 = 5;
    int margin12 = 3;
    int candidates30 = 2;
    int candidates12 = 2;
    std::vector<CFeature> features;

private:
    void updateSizeClass(const FeatureGeometry& g);
};

// One feature applied to one image.
class CFeatureValue {
public:
    // Cuts, filters and converts `feature` out of the class image at `scale`;
    // a reference value keeps the running sums of every window position and
    // searches the grid, a probe value only those of its centre window.
    CFeatureValue(const BImage<float>& classImage, const CFeature& feature, bool reference, int scale);

    // Best similarity of this (reference) value against the probe value,
    // searched over the grid and refined; cached until reset.
    float compare(const CFeatureValue& probe);
    void reset();

    FeatureImages images;
    const std::vector<FeatureOffset>* offsets;
    FeatureOffset centre;
    const CFeature* owner;
    float bestSimilarity = -1.0f;
    FeatureOffset bestOffset;
    BImage<float> tried;  // (2 mx + 1) x (2 my + 1); <= 0: not computed yet
    FeatureOffset cutTopLeft, cutBottomRight;
    bool reference;

private:
    float compareAt(const CFeatureValue& probe, FeatureOffset o);
    void refine(const CFeatureValue& probe, FeatureOffset around, float& best);
};

class CFeatureSet {
public:
    // Throws "No Feature Description is set!\n" for a bank without features.
    // The eye pair is (x1, y1, x2, y2), first eye first.
    CFeatureSet(const unsigned char* image, int width, int height, const int eyes[4], const CFeatureBank& bank,
                bool reference);

    void reset();
    // The class frame of a size class (base, extents) for eyes e apart:
    // returns its eye distance K (the base, doubled when e exceeds it) and
    // gives its size and first-eye position.
    static int ClassFrame(int base, const std::pair<float, float>& extent, float e, int& width, int& height,
                          int& eyeX, int& eyeY);
    // Clears `out`, appends the similarity of value i of the reference set to
    // value i of the probe set for i < n (n = 0 or beyond the set: all) and
    // returns their sum.
    static float compare(CFeatureSet& reference, const CFeatureSet& probe, std::vector<float>& out, int n);

    std::vector<CFeatureValue> values;
    const CFeatureBank* bank;
};

}  // namespace Torv
