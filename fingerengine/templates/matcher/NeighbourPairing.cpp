// Gallery preparation and candidate minutia pairs of the neighbour matcher.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fingerengine/templates/matcher/NeighbourMatcher.h"
#include "fingerengine/templates/matcher/NeighbourSearch.h"

namespace dy6t {

namespace {

// Prepares a gallery record for neighbour matching and pairs each probe minutia with gallery
// minutiae whose neighbourhoods agree. PrepareGallery has to run first: it makes gallery
// directions absolute, builds per-node neighbour tests and chains the nodes into direction buckets
// that PairCandidates walks. ExpandProbe precomputes the probe keys that those tests compare with.
// For each probe minutia, PairCandidates fills a MatchMatrix of agreeing neighbour sectors,
// resolves duplicate matches with a one-to-one assignment search, scores the result with
// neighbourScore and keeps the best-matched candidates in pairs. AddNeighbourPairs then adds pairs
// for the neighbours linked from those entries.
constexpr int kCodeOffset = 80;  // bucket index of direction code c is c + 80

// Masks with k modulo 8, so bit(k + 1) and bit(k + 7) name the sectors after and before k, with
// sector 7 wrapping to 0 and sector 0 wrapping to 7.
inline std::uint8_t bit(int k) { return static_cast<std::uint8_t>(1u << (k & 7)); }

// Per-candidate comparison of the two neighbour structures: row = gallery
// neighbour sector, column = probe neighbour sector.
struct MatchMatrix {
    // flag[g][p] is set when gallery sector g and probe sector p passed one of the gallery node's
    // tests.
    bool flag[8][8];
    // Bearing delta Theta1 - Theta1' plus the test's sector offset.
    int delta[8][8];
    NeighbourLink link[8][8];
    int rowCount[8];
    int columnCount[8];
    std::uint8_t rowBits[8];  // bit c set where flag[row][c] is
    int matched;
    int ridgeSum;
    bool multiple;  // some row or column matched more than once

    // delta and link are read only where flag is set, so only the flags and
    // the counts need clearing.
    void clear() {
        std::memset(flag, 0, sizeof flag);
        std::memset(rowCount, 0, sizeof rowCount);
        std::memset(columnCount, 0, sizeof columnCount);
        std::memset(rowBits, 0, sizeof rowBits);
        matched = 0;
        ridgeSum = 0;
        multiple = false;
    }
    // Enters one agreeing test. A second entry in the same row or column sets multiple, which
    // sends the candidate through assignNeighbours instead of the per-row shortcut.
    void add(int row, int column, int d, const NeighbourEntry& gn, const NeighbourEntry& pn, int drc) {
        flag[row][column] = true;
        rowBits[row] = static_cast<std::uint8_t>(rowBits[row] | (1u << column));
        delta[row][column] = d;
        link[row][column] = NeighbourLink{gn.Index, pn.Index, static_cast<std::uint8_t>(drc)};
        ++rowCount[row];
        ++columnCount[column];
        if (rowCount[row] > 1 || columnCount[column] > 1) multiple = true;
        ++matched;
        ridgeSum += drc;
    }
};

// Result of a one-to-one choice. cost is spread plus the mean ridge difference; links sit at each
// item's row or column index and stay default elsewhere.
struct Assignment {
    bool found = false;
    float cost = 0;
    float spread = 0;  // the square-root term
    int ridgeSum = 0;
    int items = 0;
    NeighbourLink links[8];
};

// Depth-first search of a one-to-one assignment of items to partners; only
// complete assignments are costed and the first of least cost is kept.
class AssignmentSearch {
public:
    // partners[item] lists (partner, row, column) cells of the matrix.
    struct Cell {
        int partner, row, column;
    };
    // Only the first itemCount rows are used; partnerCount and itemIndex give each row's length
    // and the matrix row or column it came from.
    Cell partners[8][8];
    int partnerCount[8] = {};
    int itemIndex[8] = {};
    int itemCount = 0;

    const MatchMatrix* matrix = nullptr;
    Assignment best;

    void run() {
        best = Assignment{};
        if (itemCount == 0) return;
        // The second argument is a bitmask of partners already taken; partners are 0..7, so it
        // fits in the low byte.
        descend(0, 0u);
    }

private:
    int chosen[8] = {};

    // chosen[depth] holds the index into partners[depth] on the current path, so reaching depth ==
    // itemCount means every item got a distinct partner. An item with no free partner ends the
    // branch uncosted, so if no branch completes, best.found stays false.
    void descend(int depth, unsigned used) {
        if (depth == itemCount) {
            cost();
            return;
        }
        for (int p = 0; p < partnerCount[depth]; ++p) {
            const Cell& c = partners[depth][p];
            if (used & (1u << c.partner)) continue;
            chosen[depth] = p;
            descend(depth + 1, used | (1u << c.partner));
        }
    }

    // Cost is the population standard deviation of the chosen deltas plus their mean ridge
    // difference. For deltas 1 and 3 with ridge differences 0 and 2: the mean is 2, the spread is
    // sqrt(2 / 2) = 1 and the total is 1 + 2 / 2 = 2.
    void cost() {
        const int n = itemCount;
        float sum = 0;
        int drc = 0;
        for (int i = 0; i < n; ++i) {
            const Cell& c = partners[i][chosen[i]];
            sum += static_cast<float>(matrix->delta[c.row][c.column]);
            drc += matrix->link[c.row][c.column].ridgeDifference;
        }
        const float mean = sum / static_cast<float>(n);
        float squares = 0;
        for (int i = 0; i < n; ++i) {
            const Cell& c = partners[i][chosen[i]];
            const float d = static_cast<float>(matrix->delta[c.row][c.column]) - mean;
            squares += d * d;
        }
        const float spread = std::sqrt(squares / static_cast<float>(n));
        const float total = spread + static_cast<float>(drc) / static_cast<float>(n);
        // Strict less-than keeps the first assignment reached among equal costs, the one whose
        // earlier items take lower-indexed partners.
        if (best.found && !(total < best.cost)) return;
        best.found = true;
        best.cost = total;
        best.spread = spread;
        best.ridgeSum = drc;
        best.items = n;
        // Cleared first so items outside this assignment do not keep links from an earlier,
        // costlier one.
        for (NeighbourLink& l : best.links) l = NeighbourLink{};
        for (int i = 0; i < n; ++i) {
            const Cell& c = partners[i][chosen[i]];
            best.links[itemIndex[i]] = matrix->link[c.row][c.column];
        }
    }
};

// Items are the rows (byRows) or the columns of `flags`.
Assignment assignOver(const MatchMatrix& mm, const bool flags[8][8], bool byRows) {
    AssignmentSearch search;
    search.matrix = &mm;
    // Rows or columns without any flagged cell are skipped, so itemCount counts only matched ones,
    // and itemIndex keeps each one's original index.
    for (int item = 0; item < 8; ++item) {
        int count = 0;
        for (int partner = 0; partner < 8; ++partner) {
            const int row = byRows ? item : partner;
            const int column = byRows ? partner : item;
            if (flags[row][column]) search.partners[search.itemCount][count++] = {partner, row, column};
        }
        if (count == 0) continue;
        search.partnerCount[search.itemCount] = count;
        search.itemIndex[search.itemCount] = item;
        ++search.itemCount;
    }
    search.run();
    return search.best;
}

// A one-to-one choice between matched gallery and probe neighbours when some
// neighbour matched twice.
Assignment assignNeighbours(const MatchMatrix& mm) {
    bool rowsMultiple = false, columnsMultiple = false;
    for (int i = 0; i < 8; ++i) {
        if (mm.rowCount[i] > 1) rowsMultiple = true;
        if (mm.columnCount[i] > 1) columnsMultiple = true;
    }
    // If no column matched twice, rows are the items and their columns the partners; the next line
    // is the mirror case. Either way only the duplicated side needs choosing.
    if (!columnsMultiple) return assignOver(mm, mm.flag, true);
    if (!rowsMultiple) return assignOver(mm, mm.flag, false);

    // Both: every way of keeping exactly one match of each row that holds
    // several, the last such row varying fastest.
    int multiRows[8], multiCount = 0;
    int options[8][8], optionCount[8] = {};
    // Both sides duplicated: for each row with more than one match, its matched columns are
    // recorded as the options to keep.
    for (int r = 0; r < 8; ++r) {
        if (mm.rowCount[r] <= 1) continue;
        for (int c = 0; c < 8; ++c)
            if (mm.flag[r][c]) options[multiCount][optionCount[multiCount]++] = c;
        multiRows[multiCount++] = r;
    }
    int choice[8] = {};
    Assignment best;
    // Odometer over the choices: two such rows with 2 and 3 options give the runs (0,0), (0,1),
    // (0,2), (1,0), (1,1), (1,2). Each run keeps only the chosen column in those rows and assigns
    // by columns.
    for (;;) {
        bool flags[8][8];
        std::memcpy(flags, mm.flag, sizeof flags);
        for (int i = 0; i < multiCount; ++i)
            for (int c = 0; c < 8; ++c) flags[multiRows[i]][c] = c == options[i][choice[i]];
        const Assignment a = assignOver(mm, flags, false);
        // A tie on cost goes to the assignment covering more items; otherwise the earliest run
        // found stays.
        if (a.found && (!best.found || a.cost < best.cost || (a.cost == best.cost && a.items > best.items)))
            best = a;
        int i = multiCount - 1;
        while (i >= 0 && ++choice[i] == optionCount[i]) choice[i--] = 0;
        if (i < 0) break;
    }
    return best;
}

// Links by row and the spread of the bearing deltas when every neighbour
// matched at most once.
float firstMatchPerRow(const MatchMatrix& mm, NeighbourLink links[8]) {
    // The flagged cells are visited row by row, columns ascending.
    float sum = 0;
    // links[r] takes the lowest flagged column of row r, and a row without a match is reset, so
    // all eight entries are written.
    for (int r = 0; r < 8; ++r) {
        links[r] = NeighbourLink{};
        if (mm.rowBits[r] == 0) continue;
        const int c = __builtin_ctz(mm.rowBits[r]);
        links[r] = mm.link[r][c];
        sum += static_cast<float>(mm.delta[r][c]);
    }
    // The mean divides the first-per-row sum by all matched cells, while squares cover every
    // flagged cell; when no row holds more than one cell, both cover the same cells.
    if (mm.matched <= 0) return 0.0f;
    const float m = static_cast<float>(mm.matched);
    const float mean = sum / m;
    float squares = 0;
    for (int r = 0; r < 8; ++r)
        for (unsigned bits = mm.rowBits[r]; bits != 0; bits &= bits - 1) {
            const int c = __builtin_ctz(bits);
            const float d = static_cast<float>(mm.delta[r][c]) - mean;
            squares += d * d;
        }
    // Population standard deviation: deltas 2, 2 and 5 give a mean of 3 and sqrt(6 / 3) ≈ 1.41.
    return std::sqrt(squares / m);
}

}  // namespace

// Weighs matches (up to 64), ridge agreement (up to 32) and angle agreement (up to 16) after
// clamping n to 8, r to 16 and e to 8. For example, n 5, r 9 and e 4.5 give 40 + 14 + 7 = 61. The
// cap of 112 also bounds a negative angle error.
std::uint16_t neighbourScore(std::uint16_t ridgeSum, float angleError, std::uint16_t matched) {
    const int n = matched < 8 ? matched : 8;
    const int r = ridgeSum < 16 ? ridgeSum : 16;
    float e = angleError < 8.0f ? angleError : 8.0f;
    // NaN compares unequal to itself and is scored as the worst error.
    if (!(e == e)) e = 8.0f;
    const int score = 8 * n + 2 * (16 - r) + static_cast<int>(2.0f * (8.0f - e));
    return static_cast<std::uint16_t>(score < 112 ? score : 112);
}

// Copies slot k of m into a NeighbourEntry: Theta1 takes the slot's position within its sector and
// Theta2 the slot's relative direction.
NeighbourEntry NeighbourMatcher::entryOf(const DY5CMinutia& m, int k, int count) {
    const DY5CSlot& s = m.slots[k];
    // A slot that names no minutia of its own record is treated as empty:
    // its index would otherwise reach a minutia that is not there.
    if (s.ridgeCount == 0 || m.neighbours[k] >= count) return NeighbourEntry{};
    NeighbourEntry e;
    e.Index = m.neighbours[k];
    e.Distance = s.distance;
    e.Theta2 = static_cast<std::int8_t>(s.relativeDirection);
    e.Theta1 = static_cast<std::int8_t>(s.sectorPosition);
    e.RidgeCount = s.ridgeCount;
    return e;
}

// Probe direction made comparable with the absolute gallery directions: radial angle plus relative
// direction, turned by directionRotation, taken against the probe record direction and wrapped.
int NeighbourMatcher::probeDirectionOf(const DY5CMinutia& m) const {
    return wrapDifference(static_cast<long long>(m.radialAngle) + m.relativeDirection + directionRotation -
                          probe.recordDirection());
}

// Rewrites each gallery relativeDirection in place as radialAngle + relativeDirection - record
// direction; MakeDirectionsRelative subtracts the same terms again.
void NeighbourMatcher::MakeDirectionsAbsolute() {
    const int R = gallery.recordDirection();
    for (int i = 0; i < gallery.count; ++i) {
        DY5CMinutia& m = gallery.minutiae[i];
        m.relativeDirection = static_cast<std::int8_t>(
            wrapDifference(static_cast<long long>(m.radialAngle) + m.relativeDirection - R));
    }
}

void NeighbourMatcher::MakeDirectionsRelative() {
    const int R = gallery.recordDirection();
    for (int i = 0; i < gallery.count; ++i) {
        DY5CMinutia& m = gallery.minutiae[i];
        m.relativeDirection = static_cast<std::int8_t>(
            wrapDifference(static_cast<long long>(m.relativeDirection) - m.radialAngle + R));
    }
}

void NeighbourMatcher::PrepareGallery() {
    // Directions are made absolute before the nodes copy the minutiae and the buckets are keyed on
    // them.
    MakeDirectionsAbsolute();
    params.positionWindowY = params.positionWindow;
    // The diagonal limit is the window times 1.41, rounded: a window of 20 gives (2820 + 50) / 100
    // = 28.
    params.positionWindowSum = static_cast<std::int16_t>((141 * params.positionWindow + 50) / 100);
    params.finePositionWindowSum = static_cast<std::int16_t>((141 * params.finePositionWindow + 50) / 100);
    // Setting bit 0x2 of matcherFlags skips recomputing the gallery centre, leaving galleryCentreX
    // and galleryCentreY unchanged.
    if ((params.matcherFlags & 0x2) == 0) {
        std::int16_t centre[2];
        minutiaeCentre(gallery.count, gallery.minutiae, centre);
        galleryCentreX = centre[0];
        galleryCentreY = centre[1];
    }

    for (std::int16_t& h : bucketHeads) h = -1;
    const int n = gallery.count;
    // The per-pair gallery tables are n by n and reset to unknown values for each new gallery.
    std::fill(galleryLength, galleryLength + n * n, -1);
    std::fill(galleryDirection, galleryDirection + n * n, kSegmentUnknown);
    for (int i = 0; i < n; ++i) {
        GalleryNode& node = galleryNodes[i];
        node.minutia = gallery.minutiae[i];
        // Node indices are 1-based; pairs store them as galleryIndex, and AddNeighbourPairs
        // subtracts 1.
        node.index = static_cast<std::uint8_t>(i + 1);
        for (int k = 0; k < 8; ++k) {
            node.neighbours[k] = entryOf(node.minutia, k, n);
            const NeighbourEntry& e = node.neighbours[k];
            std::uint8_t mask = 0;
            // A neighbour near the end of its sector (Theta1 6 or more) may also match in the next
            // sector, and one near the start (3 or less) in the sector before. The two cases
            // exclude each other, so a mask has at most two bits.
            if (e.RidgeCount != 0) {
                mask = bit(k);
                if (e.Theta1 >= 6) mask |= bit(k + 1);
                if (e.Theta1 <= 3) mask |= bit(k + 7);
            }
            node.masks[k] = mask;
        }
        node.testCount = 0;
        for (int k = 0; k < 8; ++k) {
            const std::uint8_t mask = node.masks[k];
            if (mask == 0) continue;
            // Every present neighbour gets a same-sector test and at most one cross-border test,
            // so testCount is at most 16, the size of the hits buffer in PairCandidates.
            node.tests[node.testCount++] = neighbourTestOf(node.neighbours[k], k, kSameSector);
            if (mask == (bit(k) | bit(k + 7))) node.tests[node.testCount++] = neighbourTestOf(node.neighbours[k], k, kSectorBefore);
            if (mask == (bit(k) | bit(k + 1))) node.tests[node.testCount++] = neighbourTestOf(node.neighbours[k], k, kSectorAfter);
        }
        const int code = node.minutia.relativeDirection;  // -39..40
        // Pushes onto the front of the bucket's chain, so each chain lists nodes by descending
        // index.
        node.next = bucketHeads[code + kCodeOffset];
        bucketHeads[code + kCodeOffset] = static_cast<std::int16_t>(i);
    }
    // Wrap copies so that a window around any direction in -39..40 finds
    // the nodes whose direction lies in it modulo 80.
    for (int c = -39; c <= 0; ++c) bucketHeads[c + 80 + kCodeOffset] = bucketHeads[c + kCodeOffset];
    for (int c = 1; c <= 40; ++c) bucketHeads[c - 80 + kCodeOffset] = bucketHeads[c + kCodeOffset];
    // nextBucket[c] becomes the smallest code above c that has a chain, or 81 when none is left;
    // scanning down from 80 lets each entry take the last non-empty code seen.
    int next = 81;
    nextBucket[81 + kCodeOffset] = 81;
    for (int c = 80; c >= -80; --c) {
        nextBucket[c + kCodeOffset] = static_cast<std::int16_t>(next);
        if (bucketHeads[c + kCodeOffset] >= 0) next = c;
    }
}

// Without neighbours only the minutiae are copied, and the neighbours and keys keep their previous
// contents; PairCandidates reads both.
void NeighbourMatcher::ExpandProbe(bool withNeighbours) {
    const int n = probe.count;
    for (int i = 0; i < n; ++i) {
        ExpandedMinutia& e = probeExpanded[i];
        e.minutia = probe.minutiae[i];
        if (!withNeighbours) continue;
        for (int k = 0; k < 8; ++k) {
            const NeighbourEntry& PN = e.neighbours[k] = entryOf(e.minutia, k, n);
            e.keys[k] = neighbourKeyOf(PN);
        }
    }
}

NeighbourTest NeighbourMatcher::neighbourTestOf(const NeighbourEntry& GN, int row, int kind) const {
    // The bearing delta and its range: Theta1 - Theta1' within the
    // tolerance in the same sector; across the border to the sector before,
    // Theta1 + 10 - Theta1' at most the tolerance; to the sector after,
    // -(Theta1' + 10 - Theta1) at least minus the tolerance.
    const int tol = params.thetaOneTolerance;
    const int offset = kind == kSameSector ? 0 : (kind == kSectorBefore ? 10 : -10);
    const int lo = kind == kSectorBefore ? INT16_MIN : -tol;
    const int hi = kind == kSectorAfter ? INT16_MAX : tol;
    NeighbourTest t;
    t.row = static_cast<std::uint8_t>(row);
    // Probe sector the test compares with: the same sector, the one before (row + 7 modulo 8) or
    // the one after.
    t.column = static_cast<std::uint8_t>((row + (kind == kSameSector ? 0 : (kind == kSectorBefore ? 7 : 1))) & 7);
    t.offset = static_cast<std::int16_t>(offset);
    // With tolerance 3, a same-sector test has lo -3 and hi 3, so deltaBase is Theta1 + 3 and
    // deltaSpan is 6. Theta1 + 3 - Theta1' then lies in 0..6 exactly when the delta lies in -3..3.
    // Cross-border tests leave one end open at the int16 limit.
    t.deltaBase = GN.Theta1 + offset - lo;
    t.deltaSpan = static_cast<std::uint32_t>(hi - lo);
    if (hi < lo) {  // a negative tolerance admits no delta
        t.deltaBase = INT32_MIN / 2;
        t.deltaSpan = 0;
    }
    t.theta2 = GN.Theta2;
    t.distance = GN.Distance;
    t.ridgeCount = GN.RidgeCount;
    // A count of 15 means "not known": a difference of 0.
    t.anyRidgeCount = GN.RidgeCount == 15 && params.ridgeCountTolerance >= 0;
    return t;
}

NeighbourKey NeighbourMatcher::neighbourKeyOf(const NeighbourEntry& PN) const {
    NeighbourKey key;
    key.theta1 = PN.Theta1;
    key.theta2Base = 255 - PN.Theta2;
    // An empty probe slot, or a negative ridge-count tolerance below, leaves the remaining ranges
    // at their defaults.
    if (PN.RidgeCount == 0) return key;
    // |gallery - probe distance| <= tolerance of the probe distance.
    key.distanceLow = PN.Distance - distanceTolerance[PN.Distance];
    // For example, distance 40 with tolerance 5 gives low 35 and span 10, covering 35..45.
    key.distanceSpan = 2u * distanceTolerance[PN.Distance];
    // Ridge counts differ by at most the tolerance, 15 on either side
    // counting as no difference.
    const int rcTol = params.ridgeCountTolerance;
    if (rcTol < 0) return key;
    if (PN.RidgeCount == 15) {
        key.ridgeCountLow = 0;
        // The span covers every unsigned offset from 0, so any gallery count passes.
        key.ridgeCountSpan = 0xFFFFFFFFu;
    } else {
        key.ridgeCountLow = PN.RidgeCount - rcTol;
        key.ridgeCountSpan = 2u * static_cast<std::uint32_t>(rcTol);
    }
    return key;
}

// Rebuilds pairs from scratch. For each probe minutia, only candidates tied on the best neighbour
// count survive, because a better candidate overwrites from that minutia's start.
void NeighbourMatcher::PairCandidates() {
    pairCount = 0;
    const MatcherParameters& pp = params;
    const int nP = probe.count;
    const bool bothFlagged = probe.recordFlag() != 0 && gallery.recordFlag() != 0;
    // At least one agreeing test is always required, even when minNeighbourMatches is 0 or
    // negative.
    const int needed = pp.minNeighbourMatches > 1 ? pp.minNeighbourMatches : 1;
    MatchMatrix mm;
    Assignment assigned;  // of the current candidate, when its neighbours matched more than once

    // k is the 1-based probe index stored in each pair.
    for (int k = 1; k <= nP; ++k) {
        const ExpandedMinutia& P = probeExpanded[k - 1];
        const DY5CMinutia& pm = P.minutia;
        const int tx = pm.x + translationX;
        const int ty = pm.y + translationY;
        const int p = probeDirectionOf(pm);
        int bestCount = 0, bestScore = 0;
        const int start = pairCount;

        // Window of direction codes around p. lo is clamped to the bucket range and codes above 80
        // are never walked; the wrap copies let a window reaching past ±40 stay contiguous.
        int lo = p - pp.directionWindow;
        const int hi = p + pp.directionWindow;
        if (lo < -80) lo = -80;
        if (lo > 81) continue;
        // Starts at lo if its bucket has nodes, otherwise at the next non-empty code.
        int c = (lo <= 80 && bucketHeads[lo + kCodeOffset] >= 0) ? lo : (lo <= 80 ? nextBucket[lo + kCodeOffset] : 81);
        for (; c <= hi && c <= 80; c = nextBucket[c + kCodeOffset]) {
            for (int g = bucketHeads[c + kCodeOffset]; g >= 0; g = galleryNodes[g].next) {
                const GalleryNode& G = galleryNodes[g];
                const int ax = std::abs(G.minutia.x - tx);
                const int ay = std::abs(G.minutia.y - ty);
                // Box and diagonal limits on the translated position: with window 20, a node 15
                // and 15 away passes the box but fails because 30 > 28.
                if (ax > pp.positionWindow || ay > pp.positionWindowY || ax + ay > pp.positionWindowSum) continue;

                // Every comparison is formed without branches (their
                // outcomes are too irregular to predict) and only the ones
                // that hold are entered in the matrix.
                const int tests = G.testCount;
                std::uint8_t hits[16];
                int hitCount = 0;
                for (int t = 0; t < tests; ++t) {
                    const NeighbourTest& T = G.tests[t];
                    // hits[hitCount] is always written but kept only when the test agrees, since
                    // the count advances by the 0 or 1 outcome.
                    hits[hitCount] = static_cast<std::uint8_t>(t);
                    hitCount += neighboursAgree(T, P.keys[T.column]);
                }
                // Too few matches for a candidate (the matrix's matches can
                // only shrink when assigned one to one).
                if (hitCount < needed) continue;
                mm.clear();
                for (int h = 0; h < hitCount; ++h) {
                    const NeighbourTest& T = G.tests[hits[h]];
                    const NeighbourEntry& GN = G.neighbours[T.row];
                    const NeighbourEntry& PN = P.neighbours[T.column];
                    // A ridge count of 15 on either side means unknown and adds no difference.
                    const int drc = (GN.RidgeCount == 15 || PN.RidgeCount == 15) ? 0 : std::abs(GN.RidgeCount - PN.RidgeCount);
                    mm.add(T.row, T.column, GN.Theta1 - PN.Theta1 + T.offset, GN, PN, drc);
                }

                int m = mm.matched, ridgeSum = mm.ridgeSum;
                float angleError = 0;
                bool settled = false;
                // Duplicates are resolved one to one. If no complete assignment is found, the raw
                // counts stay and the per-row shortcut supplies the links and the spread.
                if (mm.multiple) {
                    assigned = assignNeighbours(mm);
                    if (assigned.found) {
                        m = assigned.items;
                        ridgeSum = assigned.ridgeSum;
                        angleError = assigned.spread;
                        settled = true;
                    }
                }
                if (m < pp.minNeighbourMatches || m <= 0) continue;
                NeighbourLink links[8];
                if (settled)
                    for (int i = 0; i < 8; ++i) links[i] = assigned.links[i];
                else
                    angleError = firstMatchPerRow(mm, links);

                // Each unmatched sector is charged 2 ridge differences and 1 angle unit. For
                // example, m 5, ridgeSum 3 and spread 1.5 become 9 and 4.5, so the score is 40 +
                // 14 + 7 = 61.
                const int unmatched = m < 8 ? 8 - m : 0;
                int score = neighbourScore(static_cast<std::uint16_t>(ridgeSum + 2 * unmatched),
                                           angleError + static_cast<float>(unmatched), static_cast<std::uint16_t>(m));
                if ((pm.flags & kBifurcationBit) == (G.minutia.flags & kBifurcationBit)) score += pp.sameTypeBonus;
                if (bothFlagged) {
                    const int half = pm.halfDistance;
                    // Circular difference of radial angles modulo 80: 78 and 1 give 77, folded to
                    // 3, which misses the limit of 2.
                    int radial = std::abs(int(pm.radialAngle) - int(G.minutia.radialAngle)) % 80;
                    if (80 - radial <= radial) radial = 80 - radial;
                    const int pt = pm.flags & 0x7F, gt = G.minutia.flags & 0x7F;
                    // Adds 4 when the half distance, the radial angle and the low seven flag bits
                    // all agree; 15 in those bits on either side accepts any value.
                    if (std::abs(half - G.minutia.halfDistance) < distanceToleranceAt(half) && radial <= 2 &&
                        (pt == 15 || gt == 15 || std::abs(pt - gt) <= 2))
                        score += 4;
                }

                bool record = false;
                // A higher count, or under any rule but 3 an equal count with a better score,
                // resets pairCount to this minutia's start. Rule 3 keeps every candidate tied on
                // the best count; the other rules keep at most one.
                if (m > bestCount || (currentCandidateRule != 3 && m == bestCount && score > bestScore)) {
                    pairCount = static_cast<std::int16_t>(start);
                    bestCount = m;
                    bestScore = score;
                    record = true;
                } else if (currentCandidateRule == 3 && m == bestCount) {
                    record = true;
                }
                // When pairs is full, further ties are dropped, but a better candidate can still
                // reset and overwrite from start.
                if (!record || pairCount >= kMaxPairs) continue;

                PairEntry& e = pairs[pairCount++];
                e.galleryIndex = G.index;
                e.probeIndex = static_cast<std::uint8_t>(k);
                // c may be a wrap copy (60 standing for -20), hence the wrapped difference; a raw
                // gap over 80 is stored as 81.
                e.directionDifference = static_cast<std::int8_t>(std::abs(c - p) > 80 ? 81 : wrapDifference(c - p));
                e.galleryX = G.minutia.x;
                e.galleryY = G.minutia.y;
                e.probeX = pm.x;
                e.probeY = pm.y;
                e.galleryDirection = G.minutia.relativeDirection;
                e.probeDirection = static_cast<std::int8_t>(p);
                e.level = 0;
                // The weight is raised to at least minPairWeight and stored in a byte; support
                // starts equal to it.
                const int weight = score > pp.minPairWeight ? score : pp.minPairWeight;
                e.weight = static_cast<std::uint8_t>(weight);
                e.support = static_cast<std::uint16_t>(weight);
                e.matched = static_cast<std::uint8_t>(m);
                for (int i = 0; i < 8; ++i) e.links[i] = links[i];
            }
        }
    }
}

// Grows pairs with the neighbours linked by existing entries, using each gallery and probe minutia
// at most once. Only the entries present at the start are expanded, so added pairs do not spawn
// further ones.
void NeighbourMatcher::AddNeighbourPairs() {
    const int nG = gallery.count, nP = probe.count;
    bool usedG[kMaxDY5CMinutiae] = {}, usedP[kMaxDY5CMinutiae] = {};
    for (int i = 0; i < pairCount; ++i) {
        usedG[pairs[i].galleryIndex - 1] = true;
        usedP[pairs[i].probeIndex - 1] = true;
    }
    const int present = pairCount;
    for (int i = 0; i < present; ++i) {
        for (int l = 0; l < 8; ++l) {
            const NeighbourLink link = pairs[i].links[l];
            if (link.gallery == kNoLink) continue;
            // Stops one short of kMaxPairs, leaving the last slot unfilled.
            if (pairCount >= kMaxPairs - 1) return;
            const int gi = link.gallery, pi = link.probe;
            // Link indices are 0-based, unlike pair indices; links outside either record are
            // skipped.
            if (gi >= nG || pi >= nP) continue;
            if (usedG[gi] || usedP[pi]) continue;
            usedG[gi] = usedP[pi] = true;

            PairEntry& e = pairs[pairCount++];
            e = PairEntry{};
            e.galleryIndex = static_cast<std::uint8_t>(gi + 1);
            e.probeIndex = static_cast<std::uint8_t>(pi + 1);
            e.galleryX = gallery.minutiae[gi].x;
            e.galleryY = gallery.minutiae[gi].y;
            e.probeX = probe.minutiae[pi].x;
            e.probeY = probe.minutiae[pi].y;
            // The absolute direction is read from the prepared node: the slot
            // itself holds relative directions again after a two-record match.
            e.galleryDirection = galleryNodes[gi].minutia.relativeDirection;
            const int p = probeDirectionOf(probe.minutiae[pi]);
            e.probeDirection = static_cast<std::int8_t>(p);
            e.directionDifference = static_cast<std::int8_t>(wrapDifference(e.galleryDirection - p));
            e.matched = 1;
            // With one match the weight is 10 + 2 * (16 - r), where r = min(ridgeDifference + 14,
            // 16): 14 for difference 0, 12 for 1 and 10 for 2 or more.
            const std::uint16_t weight = neighbourScore(static_cast<std::uint16_t>(link.ridgeDifference + 14), 7.0f, 1);
            e.weight = static_cast<std::uint8_t>(weight);
            e.support = weight;
            e.level = 0;
            // The added pair links back to the pair it came from, using 0-based indices.
            e.links[0] = NeighbourLink{static_cast<std::uint8_t>(pairs[i].galleryIndex - 1),
                                       static_cast<std::uint8_t>(pairs[i].probeIndex - 1), link.ridgeDifference};
        }
    }
}

}  // namespace dy6t
