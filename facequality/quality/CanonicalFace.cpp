/*
 * Holds the geometry of a normalised face frame and places it on a source image. SetLayout or
 * SetCustomLayout fixes the frame size and the frame eye positions for an eye distance. SetEyes
 * then derives rotation, scale and origin from two source eye points, and the Region queries pass
 * that placement to the Grid helpers. The placed flag gates those queries, and swapEyes, set by a
 * custom layout, reverses the order in which SetEyes takes the eyes.
 */
#include "facequality/quality/CanonicalFace.h"

#include <cmath>

#include "facequality/toolkit/Resample.h"
#include "facequality/toolkit/Saturate.h"

namespace OMRA {

namespace {

// Size and eye line of the built-in layouts at an eye distance of 60.
struct LayoutRow {
    float width, height, eyeLine;
};
// Indexed by layout 0..10 and scaled by d ÷ 60. Layout 1 at d 30 gives a 96 × 120 frame with the
// eye line at 60, plus the margins.
constexpr LayoutRow kLayouts[11] = {
    {240.0f, 320.0f, 144.0f}, {192.0f, 240.0f, 120.0f}, {150.0f, 180.0f, 60.0f}, {110.0f, 140.0f, 40.0f},
    {110.0f, 100.0f, 40.0f},  {104.0f, 54.0f, -3.0f},   {60.0f, 66.0f, 0.0f},    {110.0f, 110.0f, 50.0f},
    {128.0f, 136.0f, 64.0f},  {240.0f, 300.0f, 144.0f}, {171.4286f, 228.5714f, 114.0f},
};

constexpr float kUnit = 0.016666668f;  // 1 / 60 as the frames were always sized

}  // namespace

CanonicalFace::CanonicalFace(int eyeDistance_, int layout_)
    : layout(0),
      eyeDistance(0),
      unitScale(0.0f),
      width(0),
      height(0),
      eyeXLeft(0.0f),
      eyeXRight(0.0f),
      eyeYLeft(0.0f),
      eyeYRight(0.0f),
      marginX(0),
      marginY(0),
      fracLeft(0.0f),
      fracRight(0.0f),
      fracUp(0.0f),
      fracDown(0.0f),
      sourceWidth(0),
      sourceHeight(0),
      srcEyeXa(0.0f),
      srcEyeXb(0.0f),
      srcEyeYa(0.0f),
      srcEyeYb(0.0f),
      interpolation(0),
      angle(0.0f),
      srcScale(0.0f),
      dx(0.0f),
      dy(0.0f),
      srcDistance(0.0f),
      originX(0.0f),
      originY(0.0f),
      swapEyes(0),
      placed(0) {
    // SetLayout runs first; the defaults below then overwrite its fractions and swapEyes. An
    // out-of-range layout leaves the size and eyes at zero.
    SetLayout(eyeDistance_, layout_);
    fracLeft = 0.5f;
    fracRight = 0.5f;
    fracUp = 1.2f;
    fracDown = 1.6f;
    interpolation = 0;
    swapEyes = 0;
}

void CanonicalFace::SetLayout(int d, int i) {
    if (i == kCustomLayout) {
        SetCustomLayout(d, 0.5f, 0.5f, 1.2f, 1.6f);
        return;
    }
    if (i < 0 || i > 10) return;
    layout = i;
    eyeDistance = d;
    const float k = static_cast<float>(d) * kUnit;
    unitScale = k;
    const LayoutRow& row = kLayouts[i];
    width = TruncToInt(row.width * k + 0.5f) + 2 * marginX;
    height = TruncToInt(row.height * k + 0.5f) + 2 * marginY;
    // The eyes are centred on the frame: width 96 and d 30 give x 33 and 62. Their separation is d
    // - 1 for even d and d - 2 for odd d.
    eyeXLeft = static_cast<float>((width >> 1) - (d >> 1));
    eyeXRight = static_cast<float>((d >> 1) + (width >> 1) - 1);
    eyeYLeft = eyeYRight = static_cast<float>(TruncToInt(row.eyeLine * k) + marginY);
    swapEyes = 0;
}

void CanonicalFace::SetCustomLayout(int d, float left, float right, float up, float down) {
    eyeDistance = d;
    const float fd = static_cast<float>(d);
    unitScale = fd * kUnit;
    layout = kCustomLayout;
    // The extra 1 is the gap between the eyes, so the defaults at d 60 give a width of 120 plus
    // the margins.
    width = TruncToInt((left + right + 1.0f) * fd + static_cast<float>(2 * marginX) + 0.5f);
    const float v = up + down;
    if (v > 0.0f) {
        height = TruncToInt(v * fd + static_cast<float>(2 * marginY) + 0.5f);
        swapEyes = 0;
    } else {
        // With a negative vertical extent, its absolute value sets the height: up -1.2 and down
        // -1.6 at d 60 give 168 plus the margins.
        height = TruncToInt(static_cast<float>(2 * marginY) - v * fd + 0.5f);
        swapEyes = 1;
    }
    // Defaults at d 60 put the left eye at x 30 and the right eye at 89; the eye line is at
    // marginY + 72, or marginY - u when flipped.
    const int t = TruncToInt(std::round(fd * left));
    eyeXLeft = static_cast<float>(t);
    eyeXRight = static_cast<float>(t + d - 1);
    const int u = TruncToInt(fd * up);
    eyeYLeft = eyeYRight = static_cast<float>(swapEyes == 1 ? marginY - u : marginY + u);
    fracLeft = left;
    fracRight = right;
    fracUp = up;
    fracDown = down;
}

bool CanonicalFace::SetEyes(float x1, float y1, float x2, float y2) {
    float xa = x1, ya = y1, xb = x2, yb = y2;
    if (swapEyes == 1) {
        xa = x2;
        ya = y2;
        xb = x1;
        yb = y1;
    }
    const float ddx = xb - xa, ddy = yb - ya;
    const float dist = std::sqrt(ddx * ddx + ddy * ddy);
    const float scale = dist / static_cast<float>(eyeDistance);
    // Coincident eyes give no direction and no scale.
    if (!(dist > 0.0f) || !std::isfinite(dist) || !(scale > 0.0f) || !std::isfinite(scale) || !std::isfinite(xa) ||
        !std::isfinite(ya)) {
        placed = 0;
        return false;
    }
    srcEyeXa = xa;
    srcEyeYa = ya;
    srcEyeXb = xb;
    srcEyeYb = yb;
    dx = ddx;
    dy = ddy;
    srcDistance = dist;
    srcScale = scale;
    // The clamp keeps rounding just beyond ±1 from making asin return NaN.
    const float ratio = std::fmax(-1.0f, std::fmin(1.0f, ddy / dist));
    angle = std::asin(ratio);
    // asin covers only -90..90 degrees, so a leftward eye vector is reflected into the other half:
    // eyes (100, 100) and (40, 100) give an angle of about pi.
    if (ddx < 0.0f) angle = 3.1415925f - angle;
    const float a = eyeXLeft * srcScale;
    const float b = eyeYLeft * srcScale;
    const float c = std::cos(angle), s = std::sin(angle);
    // The origin is chosen so that FrameToSource maps the frame's left eye onto (xa, ya). With
    // angle 0, scale 2, eyeXLeft 30 and xa 200, originX is 140.
    originX = xa - (c * a - s * b);
    originY = ya - (c * b + s * a);
    placed = 1;
    return true;
}

void CanonicalFace::FrameToSource(float u, float v, float& sx, float& sy) const {
    const float c = std::cos(angle), s = std::sin(angle);
    sx = originX + srcScale * (c * u - s * v);
    sy = originY + srcScale * (s * u + c * v);
}

bool CanonicalFace::RegionMeetsSource(float u0, float v0, float u1, float v1, int sourceW, int sourceH) const {
    return placed == 1 && GridRegionMeetsSource(sourceW, sourceH, originX, originY, srcScale, angle, u0, v0, u1, v1);
}

// The corners are inclusive, so the whole frame is 0..width-1 by 0..height-1.
bool CanonicalFace::MeetsSource(int sourceW, int sourceH) const {
    return RegionMeetsSource(0.0f, 0.0f, static_cast<float>(width - 1), static_cast<float>(height - 1), sourceW,
                             sourceH);
}

double CanonicalFace::RegionAreaOnSource(float u0, float v0, float u1, float v1, int sourceW, int sourceH) const {
    if (placed != 1) return 0.0;
    return GridRegionAreaOnSource(sourceW, sourceH, originX, originY, srcScale, angle, u0, v0, u1, v1);
}

double CanonicalFace::RegionShareOfSource(float u0, float v0, float u1, float v1, int sourceW, int sourceH) const {
    if (placed != 1) return 0.0;
    return GridRegionShareOfSource(sourceW, sourceH, originX, originY, srcScale, angle, u0, v0, u1, v1);
}

// An unplaced frame has share 0 and so always gives false.
bool CanonicalFace::RegionInSource(float u0, float v0, float u1, float v1, int sourceW, int sourceH) const {
    return RegionShareOfSource(u0, v0, u1, v1, sourceW, sourceH) >= kLeastRegionShare;
}

bool CanonicalFace::InSource(int sourceW, int sourceH) const {
    return RegionInSource(0.0f, 0.0f, static_cast<float>(width - 1), static_cast<float>(height - 1), sourceW, sourceH);
}

}  // namespace OMRA
