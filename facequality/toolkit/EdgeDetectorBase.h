#pragma once
// The common base of the local-scale-control edge detectors and of the
// recursive Gaussian filter, and the rectangle the filter passes of both work
// on.
#include <algorithm>

#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/Region.h"

namespace OMRA {

// An inclusive pixel rectangle. The filter stages take the rectangle they
// work on as an argument, so that a const source never has its region of
// interest changed under it.
struct PixelBox {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;

    bool Empty() const { return x1 < x0 || y1 < y0; }
    bool operator==(const PixelBox& o) const { return x0 == o.x0 && y0 == o.y0 && x1 == o.x1 && y1 == o.y1; }
    int Width() const { return x1 - x0 + 1; }
    int Height() const { return y1 - y0 + 1; }

    // The region of interest of img (the whole image without an active
    // one), cut to the image.
    template <class T>
    static PixelBox RegionOf(const ImageT<T>& img) {
        const RegionRect r = OMRA::RegionOf(img);
        PixelBox b;
        b.x0 = r.x0;
        b.y0 = r.y0;
        b.x1 = r.x1;
        b.y1 = r.y1;
        return b;
    }

    // Grown by m on every side and cut to a width x height image.
    PixelBox Grown(int m, int width, int height) const {
        PixelBox b;
        b.x0 = std::max(x0 - m, 0);
        b.y0 = std::max(y0 - m, 0);
        b.x1 = std::min(x1 + m, width - 1);
        b.y1 = std::min(y1 + m, height - 1);
        return b;
    }

    // Shrunk by one pixel on every side (may become empty).
    PixelBox Shrunk() const {
        PixelBox b;
        b.x0 = x0 + 1;
        b.y0 = y0 + 1;
        b.x1 = x1 - 1;
        b.y1 = y1 - 1;
        return b;
    }

    // The rectangle as img's region of interest (active).
    template <class T>
    void ApplyTo(ImageT<T>& img) const {
        img.roiActive = true;
        img.roiX0 = x0;
        img.roiY0 = y0;
        img.roiX1 = x1;
        img.roiY1 = y1;
    }
};

template <class S, class W>
class TEdgeDetectorBase {
    static_assert(std::is_same_v<S, unsigned char> && std::is_same_v<W, float>,
                  "the detectors read 8-bit images into float work images");

public:
    TEdgeDetectorBase() = default;
    TEdgeDetectorBase(const TEdgeDetectorBase&) = delete;
    TEdgeDetectorBase& operator=(const TEdgeDetectorBase&) = delete;
    virtual ~TEdgeDetectorBase() = default;

    virtual void SetDefaults() = 0;
    // The image to analyse; not owned. Its region of interest selects the
    // area analysed.
    virtual void SetSource(const ImageT<S>* image) = 0;
    virtual int Detect(int mode) = 0;

    int mode = 0;
    const ImageT<S>* source = nullptr;
    // Per pixel: gradient magnitude / s^3 and orientation (radians) at the
    // selected gradient scale s, and 1 / 0 edge flags at the selected
    // second-derivative scale.
    ImageT<W> selMagnitude;
    ImageT<W> selOrientation;
    ImageT<W> selEdge;
};

}  // namespace OMRA
