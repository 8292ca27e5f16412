#pragma once
// Eyeglasses detector: looks for the straight frame lines of glasses, the
// lower rims below each eye and the bridge between the eyes. It equalises the
// area around the eyes, cuts three small regions placed by the eye pair,
// turns each into a map of horizontal edges shrunk to a fixed cell (32 x 32
// for the rims, 16 x 16 for the bridge), votes for lines in each cell with a
// Hough transform and sums up the 50 strongest line cells. It returns a
// decision (0 glasses, 0.5 doubtful, 1 no glasses) and a continuous score in
// 0..1 (1 = no glasses). Works on the 8-bit grey image itself, not on a
// canonical face.
#include "facequality/toolkit/ScalarMapper.h"

namespace OMRA {

class CCGlasses {
public:
    // Regions: left rim, bridge, right rim, equalisation area.
    enum Region { kLeftRim = 0, kBridge, kRightRim, kEqualisation };
    static constexpr int kLineRegions = 3;
    static constexpr int kStrongestLines = 50;

    // A rectangle with exclusive right and bottom ends.
    struct Rect {
        int x0, y0, x1, y1;
    };

    // Hough parameters: angles in degrees, rho in cell pixels.
    struct HoughParams {
        int angleMin, angleMax, angleStep;
        int rhoMin, rhoMax, rhoStep;
    };

    // What the 50 strongest line cells of one region give.
    struct LineSummary {
        float strength;  // sum of the 50 values / (max(cell width, height) x 50)
        float spread;    // mean |rho - mean rho| over the 50 entries
        // The entries, strongest first: vote count, rho and angle (degrees).
        float values[kStrongestLines];
        int rho[kStrongestLines];
        int angle[kStrongestLines];
    };

    CCGlasses();
    virtual ~CCGlasses();
    CCGlasses(const CCGlasses&) = delete;
    CCGlasses& operator=(const CCGlasses&) = delete;

    void InitParameters();

    // Decision for a grey image (one byte per pixel, rows `width` apart) with
    // the eyes in the evaluator's order (smaller x first); *continuous gets
    // the continuous score. A line region of which the image holds less than
    // the least share (kLeastRegionShare), or none at all, gives -1 as both.
    float Detect(const unsigned char* pixels, int width, int height, int x1, int y1, int x2, int y2,
                 float* continuous);
    void FreeBuffers();

    // The four rectangles for an eye pair, widths and heights brought to
    // multiples of 4 and clipped to the image.
    void SetRegions(int x1, int y1, int x2, int y2);
    // Whether the image (width x height) holds at least the least share of
    // each of the three line regions of an eye pair.
    bool LineRegionsInImage(int x1, int y1, int x2, int y2) const;
    // Histogram equalisation of the image copy inside the equalisation area.
    void EqualizeRegion();
    // Horizontal-edge cell of line region i from the equalised copy (cells[i]).
    void MakeEdgeCell(int i);
    // Line votes of a cw x ch cell into the accumulator (angle bins x rho
    // bins, rho bin by rho bin), with the parameters in `hough`.
    void HoughTransform(const unsigned char* cell, int cw, int ch);
    // The 50 strongest accumulator cells and their summary.
    void StrongestLines(int cw, int ch, LineSummary& out) const;

    ScalarMapperQuadSigmoid<float> rimCurve;
    ScalarMapperQuadSigmoid<float> bridgeCurve;
    unsigned char* image;
    int width, height;
    Rect regions[4];
    unsigned char* cells[kLineRegions];
    int cellSizes[6];
    HoughParams hough;
    float* accumulator;
    int angleBins, rhoBins;

    // The last Detect's summaries of the three line regions and its rim
    // strength l, rim spread f and bridge strength h.
    LineSummary lines[kLineRegions];
    float rimStrength, rimSpread, bridgeStrength;
};

}  // namespace OMRA
