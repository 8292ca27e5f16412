#pragma once
// The geometry of a normalised face frame: a face rotated, scaled and cropped
// so that its eyes sit at fixed positions. A frame has a size and two eye
// positions (from a built-in layout or a custom one in eye distances);
// SetEyes places it on a source image, after which frame point (u, v) lies at
//   (originX + srcScale (cos(angle) u - sin(angle) v),
//    originY + srcScale (sin(angle) u + cos(angle) v)).
namespace OMRA {

class CanonicalFace {
public:
    // Layout 11 is the custom layout with its default extents.
    static constexpr int kCustomLayout = 11;
    // Sizes of the built-in layouts are given for this eye distance.
    static constexpr int kReferenceEyeDistance = 60;

    CanonicalFace(int eyeDistance, int layout);
    virtual ~CanonicalFace() = default;

    // Built-in layout 0..10, or 11 for the default custom layout; any other
    // value changes nothing.
    void SetLayout(int eyeDistance, int layout);
    // Extents in eye distances beyond the left eye, beyond the right eye,
    // above and below the eye line. A negative vertical extent turns the
    // frame over: the source eyes are then taken in the other order.
    void SetCustomLayout(int eyeDistance, float left, float right, float up, float down);
    // Places the frame on the source so that its left eye lands on (x1, y1)
    // and its right eye on the line towards (x2, y2). Two eyes at one point
    // (or a frame or eyes that give no finite scale) cannot place a frame:
    // false, and the frame stays unplaced so that no warp uses it.
    bool SetEyes(float x1, float y1, float x2, float y2);

    // Source position of frame point (u, v); valid once placed.
    void FrameToSource(float u, float v, float& sx, float& sy) const;
    // True when the frame's rectangle (u0, v0)-(u1, v1) (frame pixels,
    // corners inclusive), as placed, meets a width x height source anywhere;
    // MeetsSource asks it of the whole frame. Eyes past an edge still cut
    // the face; a frame wholly outside would be measured on the warp's fill
    // alone. False for an unplaced frame.
    bool RegionMeetsSource(float u0, float v0, float u1, float v1, int sourceW, int sourceH) const;
    bool MeetsSource(int sourceW, int sourceH) const;
    // How much of that rectangle the source holds, as placed (0 for an
    // unplaced frame): its area on the source in frame pixels, and its share
    // of the rectangle; and whether the share is enough for a measure to read
    // the region from the photo (kLeastRegionShare, a tenth): a region all
    // but wholly past the edges would be measured on the warp's fill and its
    // copies of the edge. InSource asks it of the whole frame.
    double RegionAreaOnSource(float u0, float v0, float u1, float v1, int sourceW, int sourceH) const;
    double RegionShareOfSource(float u0, float v0, float u1, float v1, int sourceW, int sourceH) const;
    bool RegionInSource(float u0, float v0, float u1, float v1, int sourceW, int sourceH) const;
    bool InSource(int sourceW, int sourceH) const;

    int layout;
    int eyeDistance;
    float unitScale;
    int width, height;
    float eyeXLeft, eyeXRight;
    float eyeYLeft, eyeYRight;
    int marginX, marginY;
    float fracLeft, fracRight, fracUp, fracDown;
    int sourceWidth, sourceHeight;
    float srcEyeXa, srcEyeXb, srcEyeYa, srcEyeYb;
    int interpolation;
    float angle;
    float srcScale;
    float dx, dy, srcDistance;
    float originX, originY;
    int swapEyes;
    // 1 after a successful SetEyes, 0 before and after a refused one.
    int placed;
};

}  // namespace OMRA
