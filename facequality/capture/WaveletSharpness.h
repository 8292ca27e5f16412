#pragma once
// Pieces of the wavelet sharpness measure (TQualitySharpness2::
// ComputeWaveletSharpness): the face box around the eyes, the per-level
// maximum maps of the Haar detail energy and the classification of their
// positions into sharp and blurred edges.
//
// An edge point is a map position where some level's maximum exceeds 35; it
// is a roof or gradual-step point when its energy grows towards the coarse
// levels (E1 < E2 < E3) or peaks at the middle level, and such a point is
// blurred when its finest-level energy stays below 35.
#include "facequality/toolkit/ImageT.h"

namespace OMRA {

constexpr float kWaveletEdgeThreshold = 35.0f;
// The sharpness mixes the blur-extent score and the edge-energy score with
// these weights; the second is the float just below 0.4.
constexpr float kWaveletExtentWeight = 0.6f;
constexpr float kWaveletEnergyWeight = 0.39999998f;

// Face box of the measure, inclusive corners, before capping to the image:
// the eyes' face box (EyeFaceBox: from 0.8 d left of the first eye and d
// above it to 0.8 d right of the second eye and 1.6 d below it, d the eyes'
// distance), each side then trimmed evenly to a multiple of 8. Corners that
// fall left of or above pixel 1 become 0; the far corners are at most width
// and height.
struct WaveletBox {
    int x0, y0, x1, y1;
};
WaveletBox WaveletFaceBox(int eyeX1, int eyeY1, int eyeX2, int eyeY2, float d, int width, int height);

// emax(i, j) := the largest sqrt(LH^2 + HL^2 + HH^2) over the s x s block at
// (i s, j s) of one level's detail bands, each band value multiplied by
// `scale` first; emax has (width / s) x (height / s) pixels.
void WaveletMaxMap(const ImageT<float>& lh, const ImageT<float>& hl, const ImageT<float>& hh, int s, float scale,
                   ImageT<float>& emax);

// Counts over the positions of three maps of equal size (finest first).
struct WaveletEdges {
    int edges = 0;         // some level above the threshold
    int roofs = 0;         // roof and gradual-step points among them
    int blurredRoofs = 0;  // ... whose finest level stays below it
    float energy = 0.0f;   // (sum E3 + sum E2 + sum E1) / area of E1; 0 without area
};
WaveletEdges ClassifyWaveletEdges(const ImageT<float>& e1, const ImageT<float>& e2, const ImageT<float>& e3);

// Share of blurred roof points, trusted once either count reaches
// minRoofEdges; with fewer edges the face counts as wholly blurred (1).
float WaveletBlurExtent(const WaveletEdges& edges, int minRoofEdges);

}  // namespace OMRA
