#pragma once
// The interface every quality metric implements, and the conventions the
// metric classes share: a non-owning view of the image, eyes stored as ints
// truncated toward zero, the eye check with its fall-back to default eyes, and
// the test for an input that is already a canonical face.
#include <cmath>
#include <initializer_list>

#include "facequality/quality/CanonicalFace.h"
#include "facequality/toolkit/Coord.h"
#include "facequality/toolkit/ImageT.h"
#include "facequality/toolkit/Resample.h"
#include "facequality/toolkit/Saturate.h"

namespace OMRA {

// Score of a metric that cannot be computed for this image.
constexpr float kNotComputable = -1.0f;

template <class P, class S>
class TQualityMetric {
public:
    TQualityMetric() : scale(100), score() {}

    // Keeps a non-owning view of the image; returns `channels`.
    virtual int SetImage(P* data, int width, int height, int channels) = 0;
    virtual void SetEyes(float x1, float y1, float x2, float y2) = 0;
    virtual void SetROI(int x0, int y0, int x1, int y1) = 0;
    // The meaning of `mode` is the metric's own.
    virtual float Compute(int mode) = 0;

    // Declared after the four operations so that they keep their slots; being
    // virtual, deleting a metric through this interface is also sound.
    virtual ~TQualityMetric() = default;

    // A metric multiplies its result by this only for integral score types.
    int scale;
    S score;
};

// The usual holding of image, eyes and rectangle that the concrete metrics
// share; they implement Compute.
template <class P, class S>
class TQualityMetricCommon : public TQualityMetric<P, S> {
public:
    int SetImage(P* data, int width, int height, int channels) override {
        view.Wrap(data, width, height, channels);
        return channels;
    }
    void SetEyes(float x1, float y1, float x2, float y2) override {
        eye1.x = EyeCoordinateToInt(x1);
        eye1.y = EyeCoordinateToInt(y1);
        eye2.x = EyeCoordinateToInt(x2);
        eye2.y = EyeCoordinateToInt(y2);
    }
    void SetROI(int x0, int y0, int x1, int y1) override {
        roiTopLeft.x = x0;
        roiTopLeft.y = y0;
        roiBottomRight.x = x1;
        roiBottomRight.y = y1;
    }

    // Compute's first test: no pixels or an empty size or channel count.
    bool HasImage() const { return view.data != nullptr && view.width != 0 && view.height != 0 && view.channels != 0; }

    ImagePlainT<P> view;
    Coord2D<int> eye1, eye2;
    Coord2D<int> roiTopLeft, roiBottomRight;
};

// The default eye pair of a width x height image: (w/4, h/2) and
// (w - w/4, h/2).
inline void UseDefaultEyes(Coord2D<int>& eye1, Coord2D<int>& eye2, int width, int height) {
    eye1.x = width >> 2;
    eye1.y = height >> 1;
    eye2.x = width - (width >> 2);
    eye2.y = height >> 1;
}

// Eye check with fall-back: 1 when all four coordinates are above 0 and the
// eyes are at least minDistance apart; otherwise the eyes become the default
// pair and the check gives 0.
inline int CheckEyes(Coord2D<int>& eye1, Coord2D<int>& eye2, int width, int height, int minDistance) {
    if (eye1.x > 0 && eye1.y > 0 && eye2.x > 0 && eye2.y > 0) {
        const float ddx = static_cast<float>(eye1.x - eye2.x);
        const float ddy = static_cast<float>(eye1.y - eye2.y);
        if (std::sqrt(ddx * ddx + ddy * ddy) >= static_cast<float>(minDistance)) return 1;
    }
    UseDefaultEyes(eye1, eye2, width, height);
    return 0;
}

// The eye test of the metrics without a fall-back: every coordinate above 0
// and the eyes at least minDistance apart; *distance receives the distance.
inline bool EyesUsable(const Coord2D<int>& eye1, const Coord2D<int>& eye2, int minDistance, float* distance) {
    // Differences of floats: far-apart int eyes would overflow an int.
    const float ddx = static_cast<float>(eye1.x) - static_cast<float>(eye2.x);
    const float ddy = static_cast<float>(eye1.y) - static_cast<float>(eye2.y);
    *distance = std::sqrt(ddx * ddx + ddy * ddy);
    return *distance >= static_cast<float>(minDistance) && eye1.x > 0 && eye1.y > 0 && eye2.x > 0 && eye2.y > 0;
}

// True when a width x height image holds at least the least share
// (kLeastRegionShare) of `frame` placed on the eyes (CanonicalFace::InSource).
// Eyes that put the face outside the image, or leave only a sliver of it in,
// past any edge however far, leave too little of it to measure: the face
// metrics treat them like eyes that fail their rule. The frame is left placed
// (or unplaced for eyes that place none, which gives false too).
inline bool FaceOnEyesInImage(CanonicalFace& frame, const Coord2D<int>& eye1, const Coord2D<int>& eye2, int width,
                              int height) {
    return frame.SetEyes(static_cast<float>(eye1.x), static_cast<float>(eye1.y), static_cast<float>(eye2.x),
                         static_cast<float>(eye2.y)) &&
           frame.InSource(width, height);
}

// CheckEyes for a metric that reads `frame` placed on the eyes: eyes that
// put it outside the image fail too, and become the default pair.
inline int CheckEyesOnFrame(CanonicalFace& frame, Coord2D<int>& eye1, Coord2D<int>& eye2, int width, int height,
                            int minDistance) {
    if (CheckEyes(eye1, eye2, width, height, minDistance) && FaceOnEyesInImage(frame, eye1, eye2, width, height))
        return 1;
    UseDefaultEyes(eye1, eye2, width, height);
    return 0;
}

// A rectangle of a frame, corners inclusive, in frame pixels.
struct FrameBox {
    float u0, v0, u1, v1;
};

// True when a width x height image holds at least the least share
// (kLeastRegionShare) of the boxes' pixels taken together, `frame` placed on
// the eyes: the region a measure reads from several parts of its frame. False
// for no boxes and for an unplaced frame.
inline bool RegionsInSource(const CanonicalFace& frame, std::initializer_list<FrameBox> boxes, int width, int height) {
    double on = 0.0, total = 0.0;
    for (const FrameBox& b : boxes) {
        on += frame.RegionAreaOnSource(b.u0, b.v0, b.u1, b.v1, width, height);
        total += (std::fabs(static_cast<double>(b.u1) - b.u0) + 1.0) * (std::fabs(static_cast<double>(b.v1) - b.v0) + 1.0);
    }
    return total > 0.0 && on >= kLeastRegionShare * total;
}

// True when the view is already the frame's canonical image: the frame's
// size, one channel, and each eye coordinate within 1 of the frame's eye
// position (truncated).
template <class P>
bool IsCanonicalInput(const ImagePlainT<P>& view, const Coord2D<int>& eye1, const Coord2D<int>& eye2,
                      const CanonicalFace& frame) {
    if (view.width != frame.width || view.height != frame.height || view.channels != 1) return false;
    const auto near = [](int a, float b) {
        const long long d = static_cast<long long>(a) - static_cast<long long>(TruncToInt(b));
        return d > -2 && d < 2;
    };
    return near(eye1.x, frame.eyeXLeft) && near(eye1.y, frame.eyeYLeft) && near(eye2.x, frame.eyeXRight) &&
           near(eye2.y, frame.eyeYRight);
}

}  // namespace OMRA
