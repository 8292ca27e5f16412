#pragma once
// Rotate-scale resampling of raw interleaved buffers into a destination grid:
// destination pixel (j, i) samples the source at
//   (x0 + j C - i S, y0 + j S + i C),  C = cos(a) s, S = sin(a) s,
// with a bilinear (type 1), cubic B-spline (type 2) or nearest (type 3)
// kernel; any other type picks the B-spline for strong scaling (s > 5 or
// s < 0.2) and bilinear otherwise.
//
// Samples whose kernel does not fit in the source take the fill value of the
// forms that have one, and otherwise a 3-tap average or a clamped pixel near
// the border. Sources smaller than 5 x 5 and non-finite sample positions are
// never read: they give the fill value (0 in the forms without one).
namespace OMRA {

// Grey source, grey destination.
void RotateScaleResample(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0, float y0,
                         float s, float a, int type);
void RotateScaleResample(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0, float y0,
                         float s, float a, int type, int fill);

// R, G, B source, studio-range luma destination.
void RotateScaleResampleLuma(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0,
                             float y0, float s, float a, int type);
void RotateScaleResampleLuma(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0,
                             float y0, float s, float a, int type, int fill);

// R, G, B source, R, G, B destination.
void RotateScaleResampleRGB(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0,
                            float y0, float s, float a, int type);
void RotateScaleResampleRGB(const unsigned char* src, int W, int H, unsigned char* dst, int w, int h, float x0,
                            float y0, float s, float a, int type, int fill);

// Studio-range BT.601 luma of a (possibly fractional) R, G, B triple.
unsigned char LumaOf(float r, float g, float b);

// The cubic B-spline weight.
float CubicBSpline(float t);

// True when the part (j0, i0)-(j1, i1) of a destination grid placed as above
// (origin (x0, y0), scale s, angle a; corners inclusive, in grid pixels)
// meets the source's pixel area [0, W - 1] x [0, H - 1] anywhere. False when
// it lies wholly outside, where every sample would be fill or a border rule's
// copy of the edge, and for a grid with no finite placing.
bool GridRegionMeetsSource(int W, int H, float x0, float y0, float s, float a, float j0, float i0, float j1,
                           float i1);

// The area, in grid pixels, of the same part (taken as the area of its
// pixels, j0 - 1/2 .. j1 + 1/2 by i0 - 1/2 .. i1 + 1/2) that lies on the
// source's pixels (-1/2 .. W - 1/2 by -1/2 .. H - 1/2); 0 for a grid with no
// finite placing.
double GridRegionAreaOnSource(int W, int H, float x0, float y0, float s, float a, float j0, float i0, float j1,
                              float i1);

// The share of the part that lies on the source: that area against the
// part's own (0..1).
double GridRegionShareOfSource(int W, int H, float x0, float y0, float s, float a, float j0, float i0, float j1,
                               float i1);

// How much of the source box (x0, y0)-(x1, y1) (corners inclusive, in source
// pixels, possibly reaching past the source's edges) a W x H source holds:
// the pixels they share against the most they could share, the smaller of
// the two areas (0..1); 0 for an empty box. A box read straight from the
// source has no fill to fear: only a sliver of the photo in it is too
// little, so a box larger than the photo that covers it whole gives 1.
double BoxShareOfSource(int W, int H, int x0, int y0, int x1, int y1);

// The face box that interlacing and sharpness read around eyes d apart (the
// first eye the left one): 0.8 d beside the eyes, d above the first eye and
// 1.6 d below the second. Its edges in source pixels before any truncation:
// each reader truncates and cuts them to the photo in its own way, and the
// share check below asks about the very box they read.
struct EyeFaceBoxEdges {
    float left, top, right, bottom;
};
EyeFaceBoxEdges EyeFaceBox(int x1, int y1, int x2, int y2, float d);

// The share (BoxShareOfSource) of that box, each edge truncated towards zero.
double EyeFaceBoxShareOfSource(int W, int H, int x1, int y1, int x2, int y2, float d);

// A measure reads the part of the photo its region covers. Where the photo
// holds only a sliver of a warped region, the warp's fill and its copies of
// the photo's edge decide the score whatever the photo shows; where it holds
// only a sliver of what a box read straight from it could hold, the box reads
// little but the border. Below this share the measure treats the eyes as
// unusable instead. Tight crops hold well under half of the larger regions
// (the eye band's skin, a motion-blur frame) and a face cut by an edge may
// hold less still, yet what the photo holds moves their scores: they keep
// them.
constexpr double kLeastRegionShare = 0.1;

// True when a W x H source holds at least that share of the box (x0, y0)-
// (x1, y1) (BoxShareOfSource), and of the eyes' face box (EyeFaceBox).
bool BoxInSource(int W, int H, int x0, int y0, int x1, int y1);
bool EyeFaceBoxInSource(int W, int H, int x1, int y1, int x2, int y2, float d);

}  // namespace OMRA
