#pragma once
// The head finder proposes square head boxes for the finding engine: it looks
// for head outlines (five built-in shapes in four groups) with the shape
// finder and turns the detections into boxes with vote counts, merging boxes
// that describe the same head.
#include <cstdint>
#include <vector>

#include "HvnVEMLO.h"
#include "facefinder/ShapeFinder.h"

namespace Halvern {

// Upper bounds of the reduction step and of the number of head sizes a caller
// may choose (the automatic values stay far below them on any real image:
// the automatic step is about a 25th of the head size, the automatic count
// below 20). A reduction step of 1024 leaves a map of a few pixels even on an
// image of several thousand pixels a side.
constexpr int kMaxHeadScale = 1024;
constexpr int kMaxHeadSizeCount = kMaxShapeScaleCount;

// A built-in outline: Hermite control points, sample spacing, reference size
// and reference point, in the outline's own units (y up).
struct HeadOutline {
    HermitePoint points[5];
    int count;
    float spacing, size, referenceX, referenceY;
};
constexpr int kHeadOutlineCount = 5;
extern const HeadOutline kHeadOutlines[kHeadOutlineCount];

class CHead2KInt {
public:
    static constexpr int kConfigurationCount = 7;

    CHead2KInt();
    CHead2KInt(const CHead2KInt&) = delete;
    CHead2KInt& operator=(const CHead2KInt&) = delete;
    virtual ~CHead2KInt() = default;

    std::int32_t outlineFlag = 0;         // draw the outlines into the shape finder's edge image
    std::int32_t roiFlag = 0;             // search only inside roi
    HvnVemloRectangle roi = {0, 0, 0, 0};  // image pixels
    std::int32_t autoScaleCount = 1;      // derive the scale count from the size range
    std::int32_t scaleCountOffset = 0;    // added to the derived scale count
    std::int32_t autoStep = 1;            // derive the reduction step from the sizes
    std::int32_t maxCandidates = 5;
    std::int32_t minScoreX10 = 2560;      // the shape finder's minimum score is a tenth of it
    std::int32_t stepIncrement = 0;       // adds 1 to the derived step
    std::int32_t mergeFlag = 1;           // let the shape finder merge near detections
    std::int32_t configurationIndex = 3;  // 0..6; 7 or more means 0
    std::int32_t maskFlag = 0;

    // Reduction step 1..kMaxHeadScale and scale count 1..kMaxHeadSizeCount;
    // anything else is refused (false) and changes nothing. With the automatic
    // flags on, each search overwrites them with the derived values.
    bool SetReductionStep(int step);
    int ReductionStep() const { return m_reductionStep; }
    bool SetScaleCount(int count);
    int ScaleCount() const { return m_scaleCount; }

    // Head boxes of an 8-bit grey image (width bytes a row) for head
    // half-sizes between minimumSize and maximumSize image pixels; returns the
    // number of boxes, which are held in descending order of votes.
    int FindHeads(int maximumSize, int width, const std::uint8_t* image, int height, int minimumSize);

    int CandidateCount() const { return m_count; }
    const HvnVemloRectangle* CandidateRectangles() const { return m_rectangles.data(); }
    const std::int32_t* CandidateVotes() const { return m_votes.data(); }
    const std::int32_t* CandidateSmallestSizes() const { return m_smallest.data(); }
    const std::int32_t* CandidateLargestSizes() const { return m_largest.data(); }

    // The groups searched by a configuration (index as configurationIndex).
    const ShapeConfiguration& Configuration(int index) const;
    CShapeFinderInt& ShapeFinder() { return m_shapes; }
    const CShapeFinderInt& ShapeFinder() const { return m_shapes; }

protected:
    // Square boxes from shape detections (centre, half-size x1024, score).
    void TakeDetections(const HoughDetection* detections, int count);
    // Merges boxes of one head, weighted by votes, then orders by votes.
    void MergeCandidates();

private:
    void RemoveCandidate(int index);

    std::int32_t m_reductionStep = 4;
    std::int32_t m_scaleCount = 7;
    CShapeFinderInt m_shapes;
    ShapeConfiguration m_configurations[kConfigurationCount];
    int m_count = 0;
    std::vector<HvnVemloRectangle> m_rectangles;
    std::vector<std::int32_t> m_votes, m_smallest, m_largest;
};

}  // namespace Halvern
