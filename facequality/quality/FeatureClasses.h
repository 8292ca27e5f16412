#pragma once
// The feature classes turn one rectangular feature of a canonical face into
// comparable numbers: a cutter cuts the feature's rectangle plus its search
// margin out of the face, a transformator filters the cut (FeatureFilter.h),
// and a comparator keeps running means and deviations of the filtered 16-bit
// cut and compares two cuts by a fixed-point normalised correlation.
//
// Every object reads the geometry of the feature that owns it. Failures throw
// `const char*` texts, as the counted arrays do.
#include <cstdint>
#include <istream>
#include <memory>
#include <vector>

#include "facequality/quality/BArray.h"

namespace Torv {

// The geometry a feature record gives its cutter, transformator and
// comparator, in pixels of a canonical frame whose eyes lie `base` apart.
struct FeatureGeometry {
    int base = 0;        // eye distance of the frame the geometry is given in (12 or 30)
    int width = 0;       // w, rectangle width
    int height = 0;      // h
    int marginX = 0;     // mx, search margin left and right
    int marginY = 0;     // my, search margin above and below
    int candidates = 0;  // best grid offsets refined; non-zero also makes the grid step 2
    int left = 0;        // left edge relative to the eye midpoint
    int top = 0;         // top edge relative to the eye line
    bool refine = false; // refine around the best offset on a fixed 3 x 3 grid
};

struct FeatureOffset {
    int x = 0;
    int y = 0;
    bool operator==(const FeatureOffset& o) const { return x == o.x && y == o.y; }
};

// A feature value's images: the filtered 16-bit cut, then its mean image and
// its deviation image. Elements are unsigned 16-bit values kept in shorts.
using FeatureImages = std::vector<BImage<short>>;

class CFeatureCutter {
public:
    virtual ~CFeatureCutter() = default;
    // The search grid (full) or the one-entry centre list.
    virtual const std::vector<FeatureOffset>& offsets(bool full) const = 0;
    virtual FeatureOffset centre() const = 0;
    // Cuts the feature at `scale` out of the canonical image, writes the cut's
    // corners, stores the cut in `out` and returns it.
    virtual BImage<float> cut(BImage<float>& out, const BImage<float>& source, bool flip, FeatureOffset& topLeft,
                              FeatureOffset& bottomRight, int scale) const = 0;
    virtual std::unique_ptr<CFeatureCutter> clone(const FeatureGeometry* owner) const = 0;
    // Called when the owner's geometry changes.
    virtual void rebuildOffsets() = 0;
};

class CFeatureCutterRectangle : public CFeatureCutter {
public:
    CFeatureCutterRectangle(const FeatureGeometry* owner, bool flip);
    CFeatureCutterRectangle(const CFeatureCutterRectangle&) = default;
    CFeatureCutterRectangle& operator=(const CFeatureCutterRectangle&) = delete;

    const std::vector<FeatureOffset>& offsets(bool full) const override { return full ? grid_ : centreList_; }
    FeatureOffset centre() const override { return centreList_.front(); }
    BImage<float> cut(BImage<float>& out, const BImage<float>& source, bool flip, FeatureOffset& topLeft,
                      FeatureOffset& bottomRight, int scale) const override;
    std::unique_ptr<CFeatureCutter> clone(const FeatureGeometry* owner) const override;
    void rebuildOffsets() override;

private:
    const FeatureGeometry* owner_;
    std::vector<FeatureOffset> grid_;
    std::vector<FeatureOffset> centreList_;
    bool flip_;
};

class CFeatureComparator {
public:
    virtual ~CFeatureComparator() = default;
    // Similarity of this value's window at `offset` and the other value's
    // window at `otherOffset`; both offsets must lie in their cuts' grids.
    virtual float compare(const FeatureImages& mine, FeatureOffset offset, const FeatureImages& other,
                          FeatureOffset otherOffset) const = 0;
    // Appends two uninitialised images of the window positions' size.
    virtual void prepareRunningSums(FeatureImages& images) const = 0;
    // Appends the two images stored in `in` (each: 32-bit width, 32-bit
    // height, width x height 16-bit values, little-endian).
    virtual void readRunningSums(std::istream& in, FeatureImages& images) const = 0;
    // Appends the mean and deviation images of images[0]: of every window
    // position, or of the centre window only.
    virtual void computeRunningSums(FeatureImages& images, bool allPositions) const = 0;
    virtual void geometryChanged() {}
    virtual std::unique_ptr<CFeatureComparator> clone(const FeatureGeometry* owner) const = 0;
};

class CFeatureComparatorCorrelation : public CFeatureComparator {
public:
    explicit CFeatureComparatorCorrelation(const FeatureGeometry* owner) : owner_(owner) {}
    CFeatureComparatorCorrelation(const CFeatureComparatorCorrelation&) = default;
    CFeatureComparatorCorrelation& operator=(const CFeatureComparatorCorrelation&) = delete;

    float compare(const FeatureImages& mine, FeatureOffset offset, const FeatureImages& other,
                  FeatureOffset otherOffset) const override;
    void prepareRunningSums(FeatureImages& images) const override;
    void readRunningSums(std::istream& in, FeatureImages& images) const override;
    void computeRunningSums(FeatureImages& images, bool allPositions) const override;
    std::unique_ptr<CFeatureComparator> clone(const FeatureGeometry* owner) const override;

private:
    const FeatureGeometry* owner_;
};

// The fixed-point inner product of two w x h windows (w a multiple of 4) of
// 16-bit cuts, values shifted right by 4, summed in groups of four with a
// flush every 258 groups; the windows start at (px, py) in p and (qx, qy) in q.
std::uint32_t FeatureInnerProduct(const BImage<short>& p, int px, int py, const BImage<short>& q, int qx, int qy,
                                  int w, int h);
// The same rule in plain scalar code, against which any faster form is held.
std::uint32_t FeatureInnerProductScalar(const BImage<short>& p, int px, int py, const BImage<short>& q, int qx, int qy,
                                        int w, int h);

class CFeatureTransformator {
public:
    virtual ~CFeatureTransformator() = default;
    // Replaces the contents of `out` by the filtered input and returns `out`.
    virtual std::vector<BImage<float>>& transform(std::vector<BImage<float>>& out, const BImage<float>& input,
                                                  int scale) = 0;
    virtual std::unique_ptr<CFeatureTransformator> clone(const FeatureGeometry* owner) const = 0;
    virtual void geometryChanged() {}
};

}  // namespace Torv
