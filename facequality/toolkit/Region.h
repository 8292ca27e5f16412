#pragma once
// The rectangle an operation on an image works on: its region of interest
// when one is active, else the whole image, cut to the image.
#include <algorithm>

#include "facequality/toolkit/ImageT.h"

namespace OMRA {

// Inclusive rectangle; empty when x0 > x1 or y0 > y1.
struct RegionRect {
    int x0, y0, x1, y1;
    int w() const { return x1 - x0 + 1; }
    int h() const { return y1 - y0 + 1; }
    bool empty() const { return x0 > x1 || y0 > y1; }
};

// Empty for an image without pixels.
template <class T>
RegionRect RegionOf(const ImageT<T>& image) {
    RegionRect r = image.roiActive ? RegionRect{image.roiX0, image.roiY0, image.roiX1, image.roiY1}
                                   : RegionRect{0, 0, image.width - 1, image.height - 1};
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, image.width - 1);
    r.y1 = std::min(r.y1, image.height - 1);
    if (image.data == nullptr) r.x1 = r.x0 - 1;
    return r;
}

}  // namespace OMRA
