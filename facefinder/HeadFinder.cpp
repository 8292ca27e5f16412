/*
 * Finds square head boxes. The constructor loads the five outlines and four groups into the shape
 * finder. FindHeads derives the reduction step and scale count from the size range, passes every
 * setting to the shape finder and runs it with the chosen configuration. TakeDetections turns each
 * detection into a box, and MergeCandidates folds overlapping boxes together and orders them by
 * votes. The candidate vectors only grow, so entries past m_count hold stale data.
 */
#include "facefinder/HeadFinder.h"

#include <algorithm>
#include <climits>

#include "facefinder/FixedMath.h"

namespace Halvern {

// Head outlines in their own units (y up): three whole outlines of different
// width and the crown and chin arcs that vote together.
const HeadOutline kHeadOutlines[kHeadOutlineCount] = {
    {{{-51.6471f, -74.5435f, 22.0439f, 13.6324f},
      {-50.5508f, 11.39f, 2.90845f, 12.7197f},
      {1.5941f, 67.7966f, 27.4971f, -0.125447f},
      {53.4422f, 12.524f, 3.12246f, -10.9757f},
      {54.4393f, -73.369f, 20.2335f, -14.7312f}},
     5, 4.0f, 48.0f, 0.0f, -5.0f},
    {{{-71.313f, -69.6827f, 34.3967f, 1.0546f},
      {-46.4742f, 13.2867f, -4.20775f, 10.3845f},
      {2.30573f, 71.4967f, 25.9619f, 0.30688f},
      {51.3846f, 14.0659f, -0.916861f, -8.43455f},
      {68.2006f, -67.4364f, 29.869f, -3.79921f}},
     5, 4.0f, 43.0f, 0.0f, -6.5f},
    {{{-72.3839f, -63.6257f, 6.41319f, 11.3674f},
      {-53.9784f, 8.11402f, 5.32316f, 15.1568f},
      {0.593592f, 67.0953f, 23.561f, -0.535683f},
      {55.9868f, 9.88829f, 1.71057f, -12.8352f},
      {72.5305f, -64.1569f, 4.84578f, -11.5903f}},
     5, 3.5f, 42.0f, 0.0f, -5.0f},
    {{{-49.0f, 11.5f, 0.0f, 13.0f}, {0.0f, 68.0f, 26.0f, 0.0f}, {49.0f, 11.5f, 0.0f, -13.0f}},
     3, 4.0f, 48.0f, 0.0f, 0.0f},
    {{{49.0f, 11.5f, 0.0f, -5.0f}, {0.0f, -60.0f, -21.0f, 0.0f}, {-49.0f, 11.5f, 0.0f, 5.0f}},
     3, 5.0f, 48.0f, 0.0f, 0.0f},
};

namespace {

// Each group lists shape indices, counted in the order the constructor adds kHeadOutlines.
const int kGroup0[] = {0};
const int kGroup1[] = {1};
const int kGroup2[] = {2};
// Outlines 3 and 4, the crown and chin arcs, form one group so they vote for one head together.
const int kGroup3[] = {3, 4};

// Groups searched by each configuration.
const ShapeConfiguration kConfigurations[CHead2KInt::kConfigurationCount] = {
    {4, {0, 1, 2, 3, 0}}, {3, {0, 1, 2, 0, 0}}, {2, {0, 1, 0, 0, 0}}, {3, {1, 2, 3, 0, 0}},
    {2, {1, 3, 0, 0, 0}}, {1, {1, 0, 0, 0, 0}}, {1, {3, 0, 0, 0, 0}},
};

// Narrows a 64-bit intermediate to int32 by clamping, so overflowing sums and products become
// INT32_MIN or INT32_MAX rather than wrapping.
std::int32_t saturate(std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

CHead2KInt::CHead2KInt() {
    // Starts from the shape finder's own default step; FindHeads later writes its value back into
    // the shape finder.
    m_reductionStep = m_shapes.reductionStep;
    for (const HeadOutline& s : kHeadOutlines)
        m_shapes.AddShape(s.points, s.count, s.spacing, s.size, s.referenceX, s.referenceY);
    // Groups get indices 0..3 in this order, which are the numbers kConfigurations uses.
    m_shapes.AddShapeGroup(kGroup0, 1);
    m_shapes.AddShapeGroup(kGroup1, 1);
    m_shapes.AddShapeGroup(kGroup2, 1);
    m_shapes.AddShapeGroup(kGroup3, 2);
    std::copy(std::begin(kConfigurations), std::end(kConfigurations), m_configurations);
}

bool CHead2KInt::SetReductionStep(int step) {
    if (step < 1 || step > kMaxHeadScale) return false;
    m_reductionStep = step;
    return true;
}

bool CHead2KInt::SetScaleCount(int count) {
    if (count < 1 || count > kMaxHeadSizeCount) return false;
    m_scaleCount = count;
    return true;
}

const ShapeConfiguration& CHead2KInt::Configuration(int index) const {
    // An out-of-range index falls back to configuration 0 instead of reading past the array.
    return m_configurations[index >= 0 && index < kConfigurationCount ? index : 0];
}

int CHead2KInt::FindHeads(int maximumSize, int width, const std::uint8_t* image, int height, int minimumSize) {
    // Cleared first so that a refused call reports no stale candidates.
    m_count = 0;
    if (width < 1 || height < 1 || maxCandidates <= 0 || image == nullptr) return 0;

    if (autoStep) {
        // The step is the mean of the two sizes over 25, plus 1. For example, sizes 40 and 100
        // give 70 / 25 + 1 = 3, or 4 with stepIncrement.
        std::int64_t step = ((static_cast<std::int64_t>(maximumSize) + minimumSize) / 2) / 25 + 1;
        if (stepIncrement) ++step;
        m_reductionStep = saturate(std::max<std::int64_t>(step, 1));
    }
    // Keeps the division by the step below well defined.
    if (m_reductionStep < 1) m_reductionStep = 1;
    m_shapes.roiFlag = roiFlag;
    m_shapes.roi[0] = roi.left;
    m_shapes.roi[1] = roi.top;
    m_shapes.roi[2] = roi.right;
    m_shapes.roi[3] = roi.bottom;
    if (autoScaleCount) {
        // This gives about 0.35 radii per size unit and step (2867 / 8192). For example, sizes
        // 40..100 with step 3 give (60 * 2867 / 3) >> 13 = 57340 >> 13 = 6 radii, plus
        // scaleCountOffset.
        std::int64_t count =
            ((((static_cast<std::int64_t>(maximumSize) - minimumSize) * 2867) / m_reductionStep) >> 13) + scaleCountOffset;
        // A manual small step on a very large size range could ask for more
        // radii than a search accepts.
        m_scaleCount = static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 1, kMaxHeadSizeCount));
    }
    if (m_scaleCount < 1) m_scaleCount = 1;

    m_shapes.reductionStep = m_reductionStep;
    m_shapes.scaleCount = m_scaleCount;
    m_shapes.minSize = minimumSize;
    m_shapes.maxSize = maximumSize;
    m_shapes.maxDetections = maxCandidates;
    // The default 2560 gives a minimum score of 256.
    m_shapes.minScore = minScoreX10 / 10;
    m_shapes.outlineFlag = outlineFlag;
    m_shapes.canny.maskFlag = maskFlag;
    // Both merge factors are either set or zero together, following mergeFlag.
    m_shapes.mergeDistanceFactor = mergeFlag ? 768 : 0;
    m_shapes.mergeRadiusFactor = mergeFlag ? 512 : 0;
    // A negative or too-large index is reset to 0 and stays so in the public field.
    if (configurationIndex >= kConfigurationCount || configurationIndex < 0) configurationIndex = 0;

    const int found = m_shapes.FindShapes(height, width, image, m_configurations[configurationIndex]);
    // The search's first found detections are copied out at once; merging then works only on these
    // copies.
    TakeDetections(m_shapes.Detections().data(), found);
    MergeCandidates();
    return m_count;
}

void CHead2KInt::TakeDetections(const HoughDetection* detections, int count) {
    // A negative count from the search is taken as none.
    m_count = count > 0 ? count : 0;
    // Vectors are only enlarged, never shrunk, so storage from an earlier, larger search is
    // reused.
    if (static_cast<std::size_t>(m_count) > m_rectangles.size()) {
        m_rectangles.resize(m_count);
        m_votes.resize(m_count);
        m_smallest.resize(m_count);
        m_largest.resize(m_count);
    }
    for (int i = 0; i < m_count; ++i) {
        const HoughDetection& d = detections[i];
        // size holds the half-size times 1024, so the shift yields whole pixels. For example,
        // imageX 200 with size 30720 gives h 30, a box from 170 to 230, and both size bounds 60.
        const std::int64_t h = d.size >> 10;
        m_rectangles[i] = {saturate(d.imageX - h), saturate(d.imageY - h), saturate(d.imageX + h), saturate(d.imageY + h)};
        m_votes[i] = d.score;
        m_smallest[i] = m_largest[i] = saturate(2 * h);
    }
}

void CHead2KInt::RemoveCandidate(int index) {
    // Shifts every later entry of all four arrays down by one, keeping their order and the arrays
    // aligned.
    for (int k = index; k + 1 < m_count; ++k) {
        m_rectangles[k] = m_rectangles[k + 1];
        m_votes[k] = m_votes[k + 1];
        m_smallest[k] = m_smallest[k + 1];
        m_largest[k] = m_largest[k + 1];
    }
    --m_count;
}

void CHead2KInt::MergeCandidates() {
    // Fewer than two boxes have nothing to merge and are already in order.
    if (m_count < 2) return;
    bool merged = true;
    // Sweeps repeat until one finds no pair, because a merged box moves and may then overlap a box
    // already passed.
    while (merged) {
        merged = false;
        for (int a = 0; a < m_count; ++a) {
            for (int b = a + 1; b < m_count;) {
                // Pairs whose CornerRatio is 256 or more stay apart.
                if (CornerRatio(m_rectangles[a], m_rectangles[b]) >= 256) {
                    ++b;
                    continue;
                }
                const std::int64_t va = m_votes[a], vb = m_votes[b];
                const std::int64_t total = va + vb;
                // Each coordinate becomes the vote-weighted mean, with the products formed in 128
                // bits. For example, votes 300 and 100 with lefts 100 and 120 give (100 * 120 +
                // 300 * 100) / 400 = 105.
                auto mean = [&](int ca, int cb) {
                    // Votes are positive scores; should both be 0 the boxes count alike.
                    if (total == 0) return saturate((static_cast<std::int64_t>(ca) + cb) / 2);
                    return saturate(static_cast<std::int64_t>((static_cast<__int128>(vb) * cb + static_cast<__int128>(va) * ca) / total));
                };
                HvnVemloRectangle& ra = m_rectangles[a];
                const HvnVemloRectangle& rb = m_rectangles[b];
                ra = {mean(ra.left, rb.left), mean(ra.top, rb.top), mean(ra.right, rb.right), mean(ra.bottom, rb.bottom)};
                // The merged box keeps the widest size range of the two and their summed votes.
                m_smallest[a] = std::min(m_smallest[a], m_smallest[b]);
                m_largest[a] = std::max(m_largest[a], m_largest[b]);
                m_votes[a] = saturate(total);
                // b is not advanced, because the removal moves the next box into slot b.
                RemoveCandidate(b);
                merged = true;
            }
        }
    }
    // Descending votes; equal votes keep their order (a plain exchange sort
    // would not: swapping a larger vote forward can carry an equal one past
    // its twin).
    std::vector<int> order(m_count);
    // Sorts an index permutation, then gathers every array through it into copies, since
    // reordering in place would overwrite entries still to be read.
    for (int i = 0; i < m_count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return m_votes[x] > m_votes[y]; });
    std::vector<HvnVemloRectangle> rectangles(m_count);
    std::vector<std::int32_t> votes(m_count), smallest(m_count), largest(m_count);
    for (int i = 0; i < m_count; ++i) {
        rectangles[i] = m_rectangles[order[i]];
        votes[i] = m_votes[order[i]];
        smallest[i] = m_smallest[order[i]];
        largest[i] = m_largest[order[i]];
    }
    // Only the first m_count entries are rewritten.
    std::copy(rectangles.begin(), rectangles.end(), m_rectangles.begin());
    std::copy(votes.begin(), votes.end(), m_votes.begin());
    std::copy(smallest.begin(), smallest.end(), m_smallest.begin());
    std::copy(largest.begin(), largest.end(), m_largest.begin());
}

}  // namespace Halvern
