/*
 * Finds registered outline shapes in an 8-bit image using integer arithmetic. FindShapes reduces
 * the image, or its region, to block means, optionally smooths them and stretches them to
 * 0..255·4096. CCannyInt then marks edge points with a 4-degree orientation bin.
 * CHoughInt::VoteAndDetect makes each edge vote, for every radius scale and configured group, into
 * boxes of a half-resolution accumulator, placed at the offsets of the entries in that edge's bin.
 * Those entries come from AddShape, grouped by AddShapeGroup, and must be registered before a
 * search. Cells backed by enough distinct entries become detections, merged and kept sorted by
 * InsertCandidate; FindShapes finally converts them to image coordinates.
 */
#include "facefinder/ShapeFinder.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "facefinder/FixedMath.h"

namespace Halvern {

namespace {

// 1069547520 = 255 * 2^22: the stretched map spans 0..255 * 4096.
constexpr std::uint32_t kStretchScale = 1069547520u;
// The object's half-size is 5671 / 8192 of the radius.
constexpr std::int64_t kHalfSizePerRadius = 5671;
// Scaled offsets are kept within this magnitude: anything beyond lies far
// outside any accumulator, and sums with coordinates stay within 32 bits.
constexpr std::int64_t kOffsetLimit = std::int64_t(1) << 30;

// Saturates rather than wrapping, so a far-off detection clamps to the int32 limits.
std::int32_t clampToInt32(std::int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The open interval excludes −2^31 as well as 2^31.
bool fitsInt32(double v) { return v > -2147483648.0 && v < 2147483648.0; }

// One line of the 7-tap smoothing, read with a stride; sums in 64 bits.
void smoothLine(const std::int32_t* in, std::int32_t* out, int length, std::ptrdiff_t stride) {
    // The taps sum to 4736. kSide folds the missing half onto the present one (1806 = 2·903, 1242
    // = 2·621, 664 = 2·332), so the border sums match. A flat line of 1024 therefore comes out as
    // 4736 everywhere, and the later stretch removes this gain.
    static const std::int64_t kTaps[7] = {332, 621, 903, 1024, 903, 621, 332};
    static const std::int64_t kSide[4] = {1024, 1806, 1242, 664};
    auto at = [&](int i) -> std::int64_t {
        // Only lines shorter than seven reach past an end: their border taps
        // read the nearest sample instead.
        i = std::clamp(i, 0, length - 1);
        return in[i * stride];
    };
    for (int i = 0; i < length; ++i) {
        std::int64_t sum = 0;
        if (i < 3) {
            for (int k = 0; k < 4; ++k) sum += kSide[k] * at(i + k);
        } else if (i >= length - 3) {
            for (int k = 0; k < 4; ++k) sum += kSide[k] * at(i - k);
        } else {
            for (int k = 0; k < 7; ++k) sum += kTaps[k] * in[(i + k - 3) * stride];
        }
        out[i * stride] = static_cast<std::int32_t>(sum >> 10);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Edges

int CCannyInt::Orientation(std::int64_t gx, std::int64_t gy) {
    // Returns 0..180 degrees. A zero gx gives 90, or 0 when gy is zero as well. Otherwise m comes
    // from AtanDegrees of |gy|·1024/|gx|, and components of opposite sign reflect it to 180 − m.
    if (gx == 0) return gy != 0 ? 90 : 0;
    if (gy == 0) return 0;
    std::int64_t ratio = gy * 1024 / gx;
    if (ratio < 0) ratio = -ratio;
    const int m = AtanDegrees(static_cast<int>(std::min<std::int64_t>(ratio, INT_MAX)));
    return (gx > 0) != (gy > 0) ? 180 - m : m;
}

int CCannyInt::Detect(const std::int32_t* p, int width, int height) {
    m_edges.clear();
    if (width <= 0 || height <= 0) return 0;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    // Every pixel starts at 127, including when the map is too small to search.
    m_edgeImage.assign(n, 127);
    // Second differences reach two pixels out, so maps with a side of 4 or less have no interior.
    if (width <= 4 || height <= 4) return 0;
    m_sign.assign(n, 0);
    m_strong.assign(n, 0);
    // Squaring the threshold lets the gradient magnitude be tested without a square root.
    const std::int64_t limit = static_cast<std::int64_t>(threshold) * threshold;
    const std::ptrdiff_t W = width;
    for (int y = 2; y < height - 2; ++y) {
        for (int x = 2; x < width - 2; ++x) {
            const std::ptrdiff_t i = y * W + x;
            const std::int64_t gx = static_cast<std::int64_t>(p[i + 1]) - p[i - 1];
            const std::int64_t gy = static_cast<std::int64_t>(p[i + W]) - p[i - W];
            // g2 is zero only when both differences are zero; such pixels keep sign 0 and are not
            // strong.
            const std::int64_t g2 = gx * gx + gy * gy;
            if (g2 <= 0) continue;
            const std::int64_t c = 2 * static_cast<std::int64_t>(p[i]);
            const std::int64_t lxx = static_cast<std::int64_t>(p[i + 2]) + p[i - 2] - c;
            const std::int64_t lyy = static_cast<std::int64_t>(p[i + 2 * W]) + p[i - 2 * W] - c;
            const std::int64_t lxy = static_cast<std::int64_t>(p[i + W + 1]) + p[i - W - 1] - p[i + W - 1] - p[i - W + 1];
            // The stretched map keeps this within 64 bits; 128 bits keep any map safe.
            const __int128 second = static_cast<__int128>(gx * gx) * lxx + static_cast<__int128>(2 * gx * gy) * lxy +
                                    static_cast<__int128>(gy * gy) * lyy;
            // lxx and lyy (step 2) and lxy (diagonal) are each about four times their derivative,
            // so the quadratic form weighs them alike. Its sign is that of the second derivative
            // along the gradient.
            m_sign[i] = second > 0;
            m_strong[i] = g2 > limit;
        }
    }
    for (int y = 2; y < height - 2; ++y) {
        for (int x = 2; x < width - 2; ++x) {
            const std::ptrdiff_t i = y * W + x;
            // An edge is a change of that sign toward the right or lower neighbour with at least
            // one strong side. It is recorded at the left or upper pixel, the half pixel that
            // FindShapes later corrects for.
            const bool across = m_sign[i] != m_sign[i + 1] && (m_strong[i] | m_strong[i + 1]);
            const bool down = m_sign[i] != m_sign[i + W] && (m_strong[i] | m_strong[i + W]);
            if (!across && !down) continue;
            const int o = Orientation(static_cast<std::int64_t>(p[i + 1]) - p[i - 1],
                                      static_cast<std::int64_t>(p[i + W]) - p[i - W]);
            // o = 180 gives bin 180 >> 2 = 45. VoteGroup folds a bin equal to kOrientationBins
            // onto bin 0.
            m_edges.push_back({x, y, o >> 2});
            // Edge pixels get grey levels o·5/4, from 0 to 225; all other pixels stay at 127.
            m_edgeImage[i] = static_cast<std::uint8_t>(o * 5 >> 2);
        }
    }
    return static_cast<int>(m_edges.size());
}

// ---------------------------------------------------------------------------
// Shapes and groups

int CHoughInt::AddShape(const HermitePoint* points, int count, float spacing, float b, float c, float d) {
    if (points == nullptr || count < 2) return -1;
    for (int i = 0; i < count; ++i) {
        const HermitePoint& q = points[i];
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.tx) || !std::isfinite(q.ty)) return -1;
    }
    if (!std::isfinite(spacing) || !std::isfinite(b) || !std::isfinite(c) || !std::isfinite(d)) return -1;

    struct Sample {
        std::int32_t X, Y, bin;
    };
    std::vector<Sample> kept;
    double lastX = 0, lastY = 0;
    int lastBin = 0;
    const double spacing2 = static_cast<double>(spacing) * spacing;
    for (int i = 1; i < count; ++i) {
        const HermitePoint& p0 = points[i - 1];
        const HermitePoint& p1 = points[i];
        // Each segment is sampled at o = 0, 0.01, …, 0.99. o = 1 is reached only as o = 0 of the
        // next segment, so the last control point itself is not sampled.
        for (int k = 0; k < 100; ++k) {
            const double o = k * 0.01, o2 = o * o, o3 = o2 * o;
            const double h00 = 2 * o3 - 3 * o2 + 1, h01 = 3 * o2 - 2 * o3, h10 = o3 - 2 * o2 + o, h11 = o3 - o2;
            const double d00 = 6 * o2 - 6 * o, d01 = 6 * o - 6 * o2, d10 = 3 * o2 - 4 * o + 1, d11 = 3 * o2 - 2 * o;
            // These are Hermite basis functions, with each tangent scaled by 5; dx and dy are
            // their derivatives.
            const double x = h00 * p0.x + h01 * p1.x + 5 * h10 * p0.tx + 5 * h11 * p1.tx;
            const double y = h00 * p0.y + h01 * p1.y + 5 * h10 * p0.ty + 5 * h11 * p1.ty;
            const double dx = d00 * p0.x + d01 * p1.x + 5 * d10 * p0.tx + 5 * d11 * p1.tx;
            const double dy = d00 * p0.y + d01 * p1.y + 5 * d10 * p0.ty + 5 * d11 * p1.ty;
            // Orientation of the normal, folded into 0..180.
            double orientation = 0;
            if (dy != 0) orientation = std::atan(dx / dy) * 57.29578;
            else if (dx != 0) orientation = 90;
            // Folding maps −30 to 150, so the orientation ignores the direction of travel.
            if (orientation < 0) orientation += 180;
            if (orientation >= 180) orientation -= 180;
            const int bin = std::min(static_cast<int>(orientation / 4), kOrientationBins - 1);
            // y is negated, so control points are taken as y-up while the edge map is y-down.
            const double px = x, py = -y;
            // A sample is kept if it lies more than spacing from the last kept sample, or if its
            // bin differs by more than one. With spacing 2, a nearby step from bin 10 to bin 11 is
            // dropped, but a step to bin 12 is kept. Bins 0 and 44 count as far apart.
            const bool keep = kept.empty() || (px - lastX) * (px - lastX) + (py - lastY) * (py - lastY) > spacing2 ||
                              std::abs(bin - lastBin) > 1;
            if (!keep) continue;
            // Coordinates are stored ×1024, so each must fit int32 after scaling.
            if (!fitsInt32(1024 * px) || !fitsInt32(1024 * py)) return -1;
            kept.push_back({static_cast<std::int32_t>(1024 * px), static_cast<std::int32_t>(1024 * py), bin});
            lastX = px;
            lastY = py;
            lastBin = bin;
        }
    }

    double ref = b;
    if (ref <= 0) {
        // The RMS distance in the control points' own units, so that a shape
        // registered without a size still spans about one radius.
        double sum = 0;
        for (const Sample& s : kept) sum += (double(s.X) * s.X + double(s.Y) * s.Y) / (1024.0 * 1024.0);
        // kept cannot be empty, because count ≥ 2 yields 100 samples and the first is always kept.
        ref = std::sqrt(sum / kept.size());
        if (!(ref > 0)) return -1;
    }

    Shape shape;
    const double rx = 1024.0 * c / ref, ry = 1024.0 * d / ref;
    if (!fitsInt32(rx) || !fitsInt32(ry)) return -1;
    shape.referenceX = static_cast<std::int32_t>(rx);
    shape.referenceY = static_cast<std::int32_t>(ry);
    shape.entries.reserve(kept.size());
    // Entries are laid out bin by bin, with binStart and binEnd bracketing each bin's run. Within
    // a bin they keep sampling order.
    for (int bin = 0; bin < kOrientationBins; ++bin) {
        shape.binStart[bin] = static_cast<std::int32_t>(shape.entries.size());
        for (const Sample& s : kept) {
            if (s.bin != bin) continue;
            // An entry is the offset from the sample to the reference point (c, d), in 1/1024 of
            // ref. With ref 50 and the reference at the origin, a sample at x = 25 gives −512,
            // half a radius to the left.
            const double ex = (1024.0 * c - s.X) / ref, ey = (1024.0 * d - s.Y) / ref;
            if (!fitsInt32(ex) || !fitsInt32(ey)) return -1;
            shape.entries.push_back({static_cast<std::int32_t>(ex), static_cast<std::int32_t>(ey), bin});
        }
        shape.binEnd[bin] = static_cast<std::int32_t>(shape.entries.size());
    }
    m_shapes.push_back(std::move(shape));
    return static_cast<int>(m_shapes.size()) - 1;
}

int CHoughInt::AddShapeGroup(const int* shapes, int count) {
    if (shapes == nullptr || count < 1) return -1;
    for (int i = 0; i < count; ++i)
        if (shapes[i] < 0 || shapes[i] >= ShapeCount()) return -1;
    // The group copies the indices, which are checked only against the shapes registered so far.
    m_groups.emplace_back(shapes, shapes + count);
    return static_cast<int>(m_groups.size()) - 1;
}

// ---------------------------------------------------------------------------
// Voting and detection

void CHoughInt::PrepareRadii(int n) {
    // Radii are in reduced pixels ×1024. Scale i gets lo + (hi − lo)·(i²/n² + i/n)/2. For lo =
    // 1000, hi = 3000 and n = 4 this gives 1000, 1312, 1750 and 2312, so the largest radius stays
    // below maxRadius.
    m_radii.resize(n);
    m_boxHalf.resize(n);
    const std::int64_t lo = minRadius, hi = maxRadius;
    if (n == 1) {
        m_radii[0] = static_cast<std::int32_t>((lo + hi) / 2);
    } else {
        for (int i = 0; i < n; ++i) {
            // Spaced closer at the small end; 128 bits since G * i grows with i^2.
            const __int128 G = static_cast<__int128>(hi - lo) * i;
            const __int128 nn = static_cast<__int128>(n) * n;
            m_radii[i] = static_cast<std::int32_t>((G * i / nn + G / n + 2 * lo) >> 1);
        }
    }
    // Each scale's box half-size c comes from ScaledSqrt of its radius, shifted by 11.
    for (int i = 0; i < n; ++i) m_boxHalf[i] = ScaledSqrt(m_radii[i]) >> 11;

    // Scaled entries are rebuilt only when the scale count or the radius range differs from the
    // last build.
    for (Shape& shape : m_shapes) {
        if (shape.cachedScales == n && shape.cachedMinRadius == minRadius && shape.cachedMaxRadius == maxRadius)
            continue;
        const std::size_t count = shape.entries.size();
        shape.scaled.resize(count * n);
        for (int s = 0; s < n; ++s) {
            const std::int64_t r = m_radii[s];
            for (std::size_t k = 0; k < count; ++k) {
                const Entry& e = shape.entries[k];
                Entry& out = shape.scaled[s * count + k];
                // A radius ×1024 times an entry in 1/1024 of ref, shifted by 20, gives reduced
                // pixels: r = 20480 with dx = −512 gives −10. The product of two int32 values fits
                // int64.
                out.dx = static_cast<std::int32_t>(std::clamp((r * e.dx) >> 20, -kOffsetLimit, kOffsetLimit));
                out.dy = static_cast<std::int32_t>(std::clamp((r * e.dy) >> 20, -kOffsetLimit, kOffsetLimit));
                out.bin = e.bin;
            }
        }
        shape.cachedScales = n;
        shape.cachedMinRadius = minRadius;
        shape.cachedMaxRadius = maxRadius;
    }
}

int CHoughInt::VoteAndDetect(const HoughEdgePoint* edges, int edgeCount, int reducedWidth, int reducedHeight,
                             const ShapeConfiguration& configuration) {
    m_detections.clear();
    m_accWidth = m_accHeight = 0;
    if (configuration.count < 0 || configuration.count > ShapeConfiguration::kMaxGroups) return 0;
    for (int j = 0; j < configuration.count; ++j)
        if (configuration.groups[j] < 0 || configuration.groups[j] >= GroupCount()) return 0;
    // A scale count below 1 is treated as one scale, at the mean of the two radii.
    const int n = scaleCount < 1 ? 1 : scaleCount;
    if (n > kMaxShapeScaleCount || minRadius <= 0 || maxRadius <= 0) return 0;
    if (reducedWidth <= 0 || reducedHeight <= 0 ||
        static_cast<std::int64_t>(reducedWidth) * reducedHeight > kMaxReducedArea)
        return 0;

    PrepareRadii(n);
    // Each accumulator cell covers 2 x 2 reduced pixels.
    m_accWidth = reducedWidth >> 1;
    m_accHeight = reducedHeight >> 1;
    const std::size_t cells = static_cast<std::size_t>(m_accWidth) * m_accHeight;
    if (edges == nullptr || edgeCount <= 0 || maxDetections <= 0 || cells == 0) return 0;
    m_votes.resize(cells);
    m_support.resize(cells);
    m_cellStart.resize(cells + 1);
    // The per-edge arrays hold one slot per edge point, and m_cellEntries holds one per assigned
    // edge at most.
    m_assignedCell.resize(edgeCount);
    m_assignedEntry.resize(edgeCount);
    m_cellEntries.resize(edgeCount);

    // Detections accumulate across all scales and groups; InsertCandidate merges them as they
    // arrive.
    for (int s = 0; s < n; ++s)
        for (int j = 0; j < configuration.count; ++j) {
            const int group = configuration.groups[j];
            VoteGroup(edges, edgeCount, s, m_groups[group]);
            // Detect: cells backed by enough distinct shape points.
            std::int64_t total = 0;
            for (int shape : m_groups[group]) total += m_shapes[shape].entries.size();
            if (total == 0) continue;
            const std::int64_t c = m_boxHalf[s];
            // A cell needs a support larger than c·minScore·total/1024 before its distinct entries
            // are counted.
            const std::int64_t needed = (c * minScore * total) >> 10;
            const std::int64_t r = m_radii[s];
            // sizeFactor is 1024 at maxRadius and rises toward 2048 as the radius shrinks (1536 at
            // half of maxRadius), favouring smaller scales.
            const std::int64_t sizeFactor = 1024 + ((maxRadius - r) * 1024) / maxRadius;
            // A serial number per cell replaces clearing the stamps. An entry stamped with the
            // current serial has already been counted for this cell.
            m_stamp.assign(static_cast<std::size_t>(total), -1);
            std::int32_t serial = 0;
            for (std::size_t cell = 0; cell < cells; ++cell) {
                if (m_support[cell] <= needed) continue;
                std::int64_t distinct = 0;
                const std::int32_t begin = m_cellStart[cell], end = begin + m_support[cell];
                for (std::int32_t k = begin; k < end; ++k) {
                    const std::int32_t e = m_cellEntries[k];
                    if (m_stamp[e] != serial) {
                        m_stamp[e] = serial;
                        ++distinct;
                    }
                }
                ++serial;
                // For total 200, distinct 100 and sizeFactor 1536, score = (512·1536) >> 10 = 768.
                const std::int64_t score = (((distinct * 1024) / total) * sizeFactor) >> 10;
                if (score <= minScore) continue;
                InsertCandidate(static_cast<std::int32_t>(cell % m_accWidth), static_cast<std::int32_t>(cell / m_accWidth),
                                static_cast<std::int32_t>(r), clampToInt32(score), group);
            }
        }
    return static_cast<int>(m_detections.size());
}

void CHoughInt::VoteGroup(const HoughEdgePoint* edges, int edgeCount, int s, const std::vector<int>& group) {
    // Both maps are rebuilt for each scale and group, so nothing carries over between calls.
    std::fill(m_votes.begin(), m_votes.end(), 0);
    std::fill(m_support.begin(), m_support.end(), 0);
    const int c = m_boxHalf[s];
    // A box [u − c, u + c] must end at least one cell before the accumulator edge.
    const std::int64_t uEnd = static_cast<std::int64_t>(m_accWidth) - c - 1;
    const std::int64_t vEnd = static_cast<std::int64_t>(m_accHeight) - c - 1;
    const std::ptrdiff_t W = m_accWidth;

    // Calls f(entry index within the group, top-left cell of its box) for every
    // box an edge point votes into.
    auto forEachBox = [&](const HoughEdgePoint& p, auto&& f) {
        // Bins outside 0..kOrientationBins are ignored.
        if (p.bin < 0 || p.bin > kOrientationBins) return;
        const int bin = p.bin == kOrientationBins ? 0 : p.bin;
        std::int32_t base = 0;
        for (int shapeIndex : group) {
            const Shape& shape = m_shapes[shapeIndex];
            const std::size_t count = shape.entries.size();
            const Entry* scaled = shape.scaled.data() + s * count;
            for (std::int32_t k = shape.binStart[bin]; k < shape.binEnd[bin]; ++k) {
                // The edge position plus the scaled offset, halved, gives the accumulator cell.
                const std::int64_t u = (static_cast<std::int64_t>(p.x) + scaled[k].dx) >> 1;
                const std::int64_t v = (static_cast<std::int64_t>(p.y) + scaled[k].dy) >> 1;
                if (u < c || u >= uEnd || v < c || v >= vEnd) continue;
                // base adds up the entry counts of earlier shapes, so entry indices run 0..total −
                // 1 across the group, matching m_stamp.
                f(base + k, (v - c) * W + (u - c));
            }
            base += static_cast<std::int32_t>(count);
        }
    };

    const int side = 2 * c + 1;
    for (int e = 0; e < edgeCount; ++e)
        forEachBox(edges[e], [&](std::int32_t, std::ptrdiff_t corner) {
            std::int32_t* row = m_votes.data() + corner;
            for (int dy = 0; dy < side; ++dy, row += W)
                for (int dx = 0; dx < side; ++dx) ++row[dx];
        });

    // Assign every edge point to the first best-voted cell of its boxes.
    for (int e = 0; e < edgeCount; ++e) {
        // An edge whose boxes all fall outside the accumulator keeps best at 0 and is left
        // unassigned.
        std::ptrdiff_t best = 0;
        std::int32_t bestVotes = 0, bestEntry = -1;
        // Each edge takes the single most-voted cell over all its boxes. The strict test keeps the
        // first one found on ties.
        forEachBox(edges[e], [&](std::int32_t entry, std::ptrdiff_t corner) {
            for (int dy = 0; dy < side; ++dy)
                for (int dx = 0; dx < side; ++dx) {
                    const std::ptrdiff_t cell = corner + dy * W + dx;
                    if (m_votes[cell] > bestVotes) {
                        bestVotes = m_votes[cell];
                        best = cell;
                        bestEntry = entry;
                    }
                }
        });
        if (best > 0) {
            ++m_support[best];
            m_assignedCell[e] = static_cast<std::int32_t>(best);
            m_assignedEntry[e] = bestEntry;
        } else {
            m_assignedCell[e] = -1;
        }
    }

    // Each cell's assigned entries, contiguous: m_cellStart[cell] ends up at
    // the first of them.
    const std::size_t cells = m_votes.size();
    // This is a counting sort: running ends as each cell's end offset, and placement counts down
    // to its start. Supports [2, 0, 1] give ends [2, 2, 3] and, after placement, starts [0, 2, 2].
    std::int32_t running = 0;
    for (std::size_t cell = 0; cell < cells; ++cell) {
        running += m_support[cell];
        m_cellStart[cell] = running;
    }
    for (int e = 0; e < edgeCount; ++e)
        if (m_assignedCell[e] >= 0) m_cellEntries[--m_cellStart[m_assignedCell[e]]] = m_assignedEntry[e];
}

void CHoughInt::InsertCandidate(std::int32_t u, std::int32_t v, std::int32_t radius, std::int32_t score,
                                std::int32_t group) {
    const std::int64_t r = radius;
    // reach and radiusReach are the radius scaled by the merge factors /1024.
    const std::int64_t reach = (r * mergeDistanceFactor) >> 10;
    const std::int64_t radiusReach = (r * mergeRadiusFactor) >> 10;
    bool changed = false;
    bool matched = false;
    // Detections are scanned from the lowest score upward, and the first one within reach in both
    // position and radius absorbs the candidate. The candidate replaces it only when its own score
    // is higher; otherwise the candidate is dropped.
    for (std::size_t k = m_detections.size(); k-- > 0;) {
        HoughDetection& d = m_detections[k];
        // d.x and d.y hold cell indices doubled, so the shift recovers the cell.
        const __int128 dx = 1024 * (static_cast<std::int64_t>(u) - (d.x >> 1));
        const __int128 dy = 1024 * (static_cast<std::int64_t>(v) - (d.y >> 1));
        const std::int64_t dr = r - d.radius;
        if (dx * dx + dy * dy > static_cast<__int128>(reach) * reach || (dr < 0 ? -dr : dr) > radiusReach) continue;
        matched = true;
        if (score > d.score) {
            d.x = u << 1;
            d.y = v << 1;
            d.radius = radius;
            d.score = score;
            d.group = group;
            changed = true;
        }
        break;
    }
    // An unmatched candidate is appended while there is room; when the list is full, it replaces
    // the last, lowest-scored detection only if it scores higher.
    if (!matched) {
        const HoughDetection fresh{u << 1, v << 1, 0, group, radius, 0, 0, 0, score};
        if (static_cast<std::int64_t>(m_detections.size()) < maxDetections) {
            m_detections.push_back(fresh);
            changed = true;
        } else if (!m_detections.empty() && m_detections.back().score < score) {
            m_detections.back() = fresh;
            changed = true;
        }
    }
    // The list is already ordered when nothing changed. A changed detection's score only rose, so
    // moving it upward restores descending order.
    if (!changed) return;
    // One pass from the end moves the changed detection to its place.
    for (std::size_t k = m_detections.size(); k-- > 1;)
        if (m_detections[k].score > m_detections[k - 1].score) std::swap(m_detections[k], m_detections[k - 1]);
}

// ---------------------------------------------------------------------------
// The whole search

int CShapeFinderInt::FindShapes(int height, int width, const std::uint8_t* image,
                                const ShapeConfiguration& configuration) {
    m_detections.clear();
    m_reducedWidth = m_reducedHeight = 0;
    if (image == nullptr || width <= 0 || height <= 0 || minSize <= 0 || maxSize <= 0 || maxDetections <= 0) return 0;

    int left = 0, top = 0, right = width - 1, bottom = height - 1;
    // The region's corners may come in any order; they are sorted and clipped to the image.
    if (roiFlag) {
        left = std::max(std::min(roi[0], roi[2]), 0);
        right = std::min(std::max(roi[0], roi[2]), width - 1);
        top = std::max(std::min(roi[1], roi[3]), 0);
        bottom = std::min(std::max(roi[1], roi[3]), height - 1);
        if (right < left || bottom < top) return 0;
    }

    const std::int64_t step = reductionStep < 1 ? 1 : reductionStep;
    // Partial blocks at the right and bottom are dropped.
    const std::int64_t W = (static_cast<std::int64_t>(right) - left + 1) / step;
    const std::int64_t H = (static_cast<std::int64_t>(bottom) - top + 1) / step;
    if (W * H <= 0 || W * H > kMaxReducedArea) return 0;
    // Radii in reduced pixels x1024 must fit their 32-bit fields.
    const std::int64_t minR = (static_cast<std::int64_t>(minSize) << 23) / (step * kHalfSizePerRadius);
    const std::int64_t maxR = (static_cast<std::int64_t>(maxSize) << 23) / (step * kHalfSizePerRadius);
    if (maxR > INT32_MAX || minR > INT32_MAX) return 0;
    m_reducedWidth = static_cast<int>(W);
    m_reducedHeight = static_cast<int>(H);

    // Block means x4096; sums in 64 bits, as a block can hold more than 2^24 pixels.
    const std::size_t n = static_cast<std::size_t>(W * H);
    m_map.resize(n);
    m_work.resize(n);
    const std::uint64_t blockArea = static_cast<std::uint64_t>(step * step);
    for (std::int64_t ry = 0; ry < H; ++ry)
        for (std::int64_t rx = 0; rx < W; ++rx) {
            std::uint64_t sum = 0;
            const std::int64_t x0 = left + rx * step, y0 = top + ry * step;
            for (std::int64_t y = y0; y < y0 + step; ++y) {
                const std::uint8_t* row = image + y * width + x0;
                for (std::int64_t x = 0; x < step; ++x) sum += row[x];
            }
            // A 2 x 2 block summing to 510 is stored as 127.5·4096 = 522240.
            m_map[ry * W + rx] = static_cast<std::int32_t>(sum * 4096 / blockArea);
        }

    // The rows are smoothed into m_work, then the columns back into m_map.
    if (smoothing) {
        for (std::int64_t y = 0; y < H; ++y) smoothLine(&m_map[y * W], &m_work[y * W], static_cast<int>(W), 1);
        for (std::int64_t x = 0; x < W; ++x) smoothLine(&m_work[x], &m_map[x], static_cast<int>(H), W);
    }

    const auto [lo, hi] = std::minmax_element(m_map.begin(), m_map.end());
    const std::int64_t low = *lo;
    const std::int64_t range = *hi > *lo ? static_cast<std::int64_t>(*hi) - *lo : 1;
    // The largest value lands near 255·4096: a range of 1000 gives scale 1069547 and top value
    // 1044479. A flat map becomes all zero.
    const std::int64_t scale = kStretchScale / static_cast<std::uint64_t>(range);
    for (std::int32_t& v : m_map) v = static_cast<std::int32_t>(((v - low) * scale) >> 10);

    const int edgeCount = canny.Detect(m_map.data(), m_reducedWidth, m_reducedHeight);

    // The radii are stored in the Hough members only now; VoteAndDetect checks them before voting.
    minRadius = static_cast<std::int32_t>(minR);
    maxRadius = static_cast<std::int32_t>(maxR);
    VoteAndDetect(canny.Edges().data(), edgeCount, m_reducedWidth, m_reducedHeight, configuration);

    if (outlineFlag) DrawOutlines();

    for (HoughDetection& d : m_detections) {
        // A cell spans two reduced pixels, and an edge point sits half a pixel
        // before its zero crossing: the cell's image position is 1.5 reduced
        // pixels past its index, whether or not the search has a region (the
        // region's corner is 0, 0 without one).
        const std::int64_t ix = ((1024 * static_cast<std::int64_t>(d.x) + 1536) * step + 1024 * static_cast<std::int64_t>(left)) >> 10;
        const std::int64_t iy = ((1024 * static_cast<std::int64_t>(d.y) + 1536) * step + 1024 * static_cast<std::int64_t>(top)) >> 10;
        // With d.x = 20, step 2 and left 100, ix = ((20480 + 1536)·2 + 102400) >> 10 = 143, which
        // is (20 + 1.5)·2 + 100.
        d.imageX = clampToInt32(ix);
        d.imageY = clampToInt32(iy);
        // This reverses the radius formula and yields image pixels ×1024: radius 29583 with step 2
        // gives 40958, about 40·1024.
        d.size = clampToInt32((static_cast<std::int64_t>(d.radius) * step * kHalfSizePerRadius) >> 13);
    }
    return static_cast<int>(m_detections.size());
}

void CShapeFinderInt::DrawOutlines() {
    // Only group 3 is drawn, and nothing is drawn when fewer groups exist. Drawing writes into the
    // Canny edge image, over its 127 background and 0..225 edges.
    constexpr int kDrawnGroup = 3;
    if (kDrawnGroup >= GroupCount()) return;
    std::vector<std::uint8_t>& edges = canny.EdgeImage();
    const int W = m_reducedWidth, H = m_reducedHeight;
    auto draw = [&](std::int64_t cx, std::int64_t cy, std::int64_t r, std::uint8_t value) {
        for (int shapeIndex : m_groups[kDrawnGroup])
            for (const Entry& e : m_shapes[shapeIndex].entries) {
                // A vote goes from the edge by +offset to the centre, so an outline point lies at
                // the centre − offset, scaled as in PrepareRadii.
                const std::int64_t x = cx - ((e.dx * r) >> 20), y = cy - ((e.dy * r) >> 20);
                if (x >= 0 && x < W && y >= 0 && y < H) edges[static_cast<std::size_t>(y * W + x)] = value;
            }
    };
    // Every search radius is drawn at the map centre with value 150, and each detection at its
    // doubled cell position with value 255.
    for (std::int32_t r : m_radii) draw(W / 2, H / 2, r, 150);
    for (const HoughDetection& d : m_detections) draw(d.x, d.y, d.radius, 255);
}

}  // namespace Halvern
