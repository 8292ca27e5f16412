#pragma once
// Outline shapes found by a generalised Hough transform: the image is reduced,
// smoothed and stretched, oriented edge points are taken from zero crossings
// of the second directional derivative, and every edge point votes through an
// orientation-indexed table of offsets (R-table) for the shape centres it may
// belong to, at a set of radii. Each edge point then backs its single best
// centre, and centres backed by enough distinct shape points are detections.
//
// CHoughInt holds the shapes, groups, accumulators and detections;
// CShapeFinderInt adds the image preparation around it and owns the edge
// detector CCannyInt. Everything is integer except the spline sampling of
// AddShape.
#include <cstdint>
#include <vector>

namespace Halvern {

// Orientations 0..180 degrees in 45 bins of 4 degrees; 180 shares bin 0.
constexpr int kOrientationBins = 45;

// A Hermite control point: position and tangent.
struct HermitePoint {
    float x, y, tx, ty;
};

// An edge point of the reduced map with its orientation bin (0..45).
struct HoughEdgePoint {
    std::int32_t x, y, bin;
};

struct HoughDetection {
    std::int32_t x, y;      // reduced pixels (accumulator cell << 1)
    std::int32_t rotation;  // always 0
    std::int32_t group;     // group that produced it
    std::int32_t radius;    // x1024, reduced pixels
    std::int32_t size;      // radius in image pixels, x1024 (filled at the end)
    std::int32_t imageX, imageY;
    std::int32_t score;
};

// The groups searched by one call; each is searched separately.
struct ShapeConfiguration {
    static constexpr int kMaxGroups = 5;
    std::int32_t count;
    std::int32_t groups[kMaxGroups];
};

// Number of radii a search accepts: the passes cost one vote over the whole
// accumulator each, and more radii than this add nothing a real image shows.
constexpr int kMaxShapeScaleCount = 256;
// Reduced maps beyond this many pixels are refused, which keeps every index,
// vote count and support count within 32 bits.
constexpr std::int64_t kMaxReducedArea = std::int64_t(1) << 26;

class CCannyInt {
public:
    virtual ~CCannyInt() = default;

    // Minimum gradient magnitude of a strong pixel, on the stretched 0..1044480
    // scale.
    std::int32_t threshold = 40960;
    // Handed on by the head finder; the detector has no mask to apply.
    std::int32_t maskFlag = 0;

    // Edge points of a width x height map (both must exceed 4, else none).
    // Fills the edge image (127 where there is no edge, else orientation x 5/4)
    // and the edge list; returns the number of edge points.
    int Detect(const std::int32_t* map, int width, int height);

    // Gradient orientation folded into 0..180 whole degrees.
    static int Orientation(std::int64_t gx, std::int64_t gy);

    const std::vector<HoughEdgePoint>& Edges() const { return m_edges; }
    std::vector<std::uint8_t>& EdgeImage() { return m_edgeImage; }
    const std::vector<std::uint8_t>& EdgeImage() const { return m_edgeImage; }

private:
    std::vector<std::uint8_t> m_sign, m_strong, m_edgeImage;
    std::vector<HoughEdgePoint> m_edges;
};

class CHoughInt {
public:
    CHoughInt() = default;
    CHoughInt(const CHoughInt&) = delete;
    CHoughInt& operator=(const CHoughInt&) = delete;
    virtual ~CHoughInt() = default;

    // Registers a shape sampled from the Hermite spline through the control
    // points: spacing between kept samples, reference size b (b <= 0: the RMS
    // distance of the samples from the origin) and reference point (c, d).
    // Returns the shape index, or -1 for fewer than two points or values that
    // are not finite or do not fit the fixed-point table.
    int AddShape(const HermitePoint* points, int count, float spacing, float b, float c, float d);
    // A group of shapes that vote together; -1 when empty or naming no shape.
    int AddShapeGroup(const int* shapes, int count);

    int ShapeCount() const { return static_cast<int>(m_shapes.size()); }
    int GroupCount() const { return static_cast<int>(m_groups.size()); }
    int EntryCount(int shape) const { return static_cast<int>(m_shapes[shape].entries.size()); }

    // Search parameters.
    std::int32_t minRadius = 3072;  // x1024, reduced pixels
    std::int32_t maxRadius = 6144;
    std::int32_t scaleCount = 6;  // radii searched
    std::int32_t maxDetections = 20;
    std::int32_t minScore = 256;  // also scales the support threshold
    std::int32_t mergeDistanceFactor = 512;  // x1024 of the radius
    std::int32_t mergeRadiusFactor = 256;    // x1024 of the radius

    // Votes with the edge points of a reducedWidth x reducedHeight map for the
    // groups of the configuration at every radius and fills the detection list
    // (best first). Returns the number of detections; 0 for a configuration
    // naming no group, non-positive radii or more radii than allowed.
    int VoteAndDetect(const HoughEdgePoint* edges, int edgeCount, int reducedWidth, int reducedHeight,
                      const ShapeConfiguration& configuration);

    const std::vector<HoughDetection>& Detections() const { return m_detections; }
    // Radii (x1024) of the last search, and the accumulators' size (half the
    // reduced map's).
    const std::vector<std::int32_t>& Radii() const { return m_radii; }
    int AccumulatorWidth() const { return m_accWidth; }
    int AccumulatorHeight() const { return m_accHeight; }

protected:
    struct Entry {
        std::int32_t dx, dy, bin;
    };
    struct Shape {
        std::int32_t referenceX = 0, referenceY = 0;
        std::int32_t binStart[kOrientationBins] = {};
        std::int32_t binEnd[kOrientationBins] = {};
        std::vector<Entry> entries;
        std::vector<Entry> scaled;  // scales x entries, offsets in reduced pixels
        std::int32_t cachedScales = 0, cachedMinRadius = 0, cachedMaxRadius = 0;
    };

    // Files a candidate at accumulator cell (u, v): it updates a detection of
    // the same object when it scores higher, or joins the list while there is
    // room, or replaces the last detection when that scores lower.
    void InsertCandidate(std::int32_t u, std::int32_t v, std::int32_t radius, std::int32_t score, std::int32_t group);

    std::vector<Shape> m_shapes;
    std::vector<std::vector<int>> m_groups;
    std::vector<HoughDetection> m_detections;
    std::vector<std::int32_t> m_radii, m_boxHalf;

private:
    void PrepareRadii(int scales);
    void VoteGroup(const HoughEdgePoint* edges, int edgeCount, int scale, const std::vector<int>& group);

    int m_accWidth = 0, m_accHeight = 0;
    std::vector<std::int32_t> m_votes, m_support;
    std::vector<std::int32_t> m_assignedCell, m_assignedEntry;
    std::vector<std::int32_t> m_cellStart, m_cellEntries, m_stamp;
};

class CShapeFinderInt : public CHoughInt {
public:
    CShapeFinderInt() = default;

    std::int32_t reductionStep = 4;  // block size of the image reduction
    std::int32_t minSize = 20;       // expected object half-size, image pixels
    std::int32_t maxSize = 100;
    std::int32_t smoothing = 1;
    std::int32_t roiFlag = 0;
    std::int32_t roi[4] = {0, 0, 0, 0};  // left, top, right, bottom in image pixels
    std::int32_t outlineFlag = 0;        // draw searched and found outlines into the edge image

    CCannyInt canny;

    // Finds the configuration's shapes in an 8-bit grey image of width bytes a
    // row; returns the number of detections (0 on bad input).
    int FindShapes(int height, int width, const std::uint8_t* image, const ShapeConfiguration& configuration);

    // The map of the last search (stretched to 0..1044480) and its size.
    int ReducedWidth() const { return m_reducedWidth; }
    int ReducedHeight() const { return m_reducedHeight; }
    const std::vector<std::int32_t>& ReducedMap() const { return m_map; }

private:
    void DrawOutlines();

    int m_reducedWidth = 0, m_reducedHeight = 0;
    std::vector<std::int32_t> m_map, m_work;
};

}  // namespace Halvern
