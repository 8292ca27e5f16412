// Ridge relations: the minutia list is put into a spatial chain order; every
// minutia and the ridges beside it are labelled; then, for each minutia, the
// neighbouring ridges on both sides are walked and the minutiae those ridges
// lead to are recorded, bit-packed into the ridge-relation section. Last, the
// minutia coordinates move from the working grid to 500 dpi.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Skeleton.h"

namespace dy6t {

namespace {

constexpr int kLabels = plane::kScratchFirst;  // 240 at level 0
constexpr int kNoLabel = 255;
constexpr int kMaxKernel = 17;
constexpr int kWindow = 9;
// The branch records follow each ridge as far as it goes (to its end, a fork
// or a minutia's side mark), bounded only by the visit's depth limit: a
// ridge "leads to" a minutia wherever along it that minutia lies, and the
// short flag tells a nearby end from a distant one only when the trace may
// run beyond a period.
constexpr int kBranchTraceDepth = 255;
constexpr int kNoVector = 1 << 20;  // no line vector is this long

// The side-ridge search's fan of lines: angle offsets 0, 6, -6, 12, -12, ...
// up to 48 degrees, and their sizes.
constexpr int kFanLines = 17;
struct Fan {
    int offset[kFanLines];
    int spread[kFanLines];
};

constexpr Fan makeFan() {
    Fan f{};
    for (int i = 0; i < kFanLines; ++i) {
        f.offset[i] = (i == 0) ? 0 : ((i + 1) / 2) * 6 * ((i & 1) ? 1 : -1);
        f.spread[i] = f.offset[i] < 0 ? -f.offset[i] : f.offset[i];
    }
    return f;
}

constexpr Fan kFan = makeFan();

int wrapSigned(int d) {
    d = normaliseAngle(d);
    return d > 180 ? d - 360 : d;
}

bool reversed(int a, int b) {
    const int t = normaliseAngle(a - b);
    return t >= 90 && t <= 269;
}

// What a side-ridge line does at a code: crosses it (marked branch pixels and
// background), finds it (a ridge pixel, 7) or ends there.
enum LineCode : std::uint8_t { kLineEnds, kLineCrosses, kLineFinds };

struct LineCodeTable {
    std::uint8_t code[256];
};

constexpr LineCodeTable makeLineCodes() {
    LineCodeTable t{};
    for (int v = 0; v < 256; ++v)
        t.code[v] = v == 7 ? kLineFinds : (v >= 20 && v <= 23) || v == 128 ? kLineCrosses : kLineEnds;
    return t;
}

constexpr LineCodeTable kLineCodes = makeLineCodes();

// The line vector of length L at the angle a, already normalised.
inline void lineVectorOfNormalised(const Codex& e, int a, int L, int& dx, int& dy) {
    const int row = clampIndex(L, kLineLengths);
    dx = e.tables.lineDx[row][a];
    dy = e.tables.lineDy[row][a];
}

// The line vector of prepareLineOf(e, t, L, 0).
void sideLineVector(const Codex& e, int t, int L, int& dx, int& dy) {
    lineVectorOfNormalised(e, normaliseAngle(t), L, dx, dy);
}

// The steps of a side-ridge line of vector (dx, dy) over level 0, from the
// pixel at p: each moves along the major axis, and diagonally when the error
// has not gone below zero.
struct SideLineSteps {
    int major, minor, stepX, rowStep;
    bool xMajor;
    std::ptrdiff_t straight, diagonal;
    int incrementStraight, incrementDiagonal;

    SideLineSteps(std::ptrdiff_t width, int dx, int dy) {
        const int adx = std::abs(dx), ady = std::abs(dy);
        xMajor = ady < adx;
        major = xMajor ? adx : ady;
        minor = xMajor ? ady : adx;
        stepX = dx < 0 ? -1 : 1;
        rowStep = dy < 0 ? -1 : 1;
        const std::ptrdiff_t stepRow = std::ptrdiff_t(rowStep) * width;
        straight = xMajor ? stepX : stepRow;
        diagonal = stepX + stepRow;
        incrementStraight = 2 * minor;
        incrementDiagonal = 2 * (minor - major);
    }
    int firstError() const { return 2 * minor - major; }
    // Whether no step from (x, y) can leave the level.
    bool staysInside(const Level& lv, int x, int y) const {
        return x - major >= 0 && y - major >= 0 && x + major <= lv.width - 1 && y + major <= lv.height - 1;
    }
};

// The walk of such a line: x, y and p are left on the last pixel stepped on
// (which may lie outside the level, unread), `steps` counts the pixels
// crossed. Returns whether the line ends on a ridge pixel.
inline bool walkSideLine(const Level& lv, int dx, int dy, int& x, int& y, std::uint8_t*& p, int& steps) {
    const SideLineSteps l(lv.width, dx, dy);
    const int straightX = l.xMajor ? l.stepX : 0, straightY = l.xMajor ? 0 : l.rowStep;
    const int limitX = lv.width - 1, limitY = lv.height - 1;
    int err = l.firstError();
    // A line that cannot leave the level in `major` steps needs no test of
    // its pixels' places.
    const bool staysInside = l.staysInside(lv, x, y);
    steps = 0;
    for (int i = 0; i < l.major; ++i) {
        if (err < 0) {
            x += straightX;
            y += straightY;
            p = cursorAdvance(p, l.straight);
            err += l.incrementStraight;
        } else {
            x += l.stepX;
            y += l.rowStep;
            p = cursorAdvance(p, l.diagonal);
            err += l.incrementDiagonal;
        }
        if (!staysInside && (x > limitX || y > limitY || x < 0 || y < 0)) return false;
        const int what = kLineCodes.code[*p];
        if (what != kLineCrosses) return what == kLineFinds;
        ++steps;
    }
    return false;
}

// walkSideLine's result alone. A line that stays inside the level is
// stepped without its place: only the pixel and the error move, each step
// picking the straight or diagonal move by a mask of the error's sign rather
// than a branch (the pattern of the two is too irregular to predict).
inline bool sideLineFinds(const Level& lv, int dx, int dy, int x, int y, std::uint8_t* p) {
    const SideLineSteps l(lv.width, dx, dy);
    if (!l.staysInside(lv, x, y)) {
        int steps = 0;
        return walkSideLine(lv, dx, dy, x, y, p, steps);
    }
    const std::uintptr_t turnPixel = static_cast<std::uintptr_t>(l.straight - l.diagonal);
    const int turnError = l.incrementStraight - l.incrementDiagonal;
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
    int err = l.firstError();
    for (int i = 0; i < l.major; ++i) {
        const int straightStep = -static_cast<int>(err < 0);  // all ones when err < 0
        at += static_cast<std::uintptr_t>(l.diagonal) + (static_cast<std::uintptr_t>(std::intptr_t(straightStep)) & turnPixel);
        err += l.incrementDiagonal + (straightStep & turnError);
        const int what = kLineCodes.code[*reinterpret_cast<const std::uint8_t*>(at)];
        if (what != kLineCrosses) return what == kLineFinds;
    }
    return false;
}

// sideLineFinds by a line of the table whose steps cannot leave the level.
inline bool tabledLineFinds(const std::int32_t* line, const std::uint8_t* p) {
    const int n = line[0];
    for (int i = 1; i <= n; ++i) {
        const int what = kLineCodes.code[p[line[i]]];
        if (what != kLineCrosses) return what == kLineFinds;
    }
    return false;
}

// The largest step count of a line from (x, y) that cannot leave the level.
inline int insideReach(const Level& lv, int x, int y) {
    return std::min(std::min(x, y), std::min(lv.width - 1 - x, lv.height - 1 - y));
}

// sideLineFinds, by the table where it can; `reach` is insideReach of (x, y).
inline bool sideLineFindsFrom(SideLineTable& table, const Level& lv, int dx, int dy, int x, int y, int reach,
                              const std::uint8_t* p) {
    if (const std::int32_t* line = table.line(dx, dy); line && line[0] <= reach) return tabledLineFinds(line, p);
    return sideLineFinds(lv, dx, dy, x, y, const_cast<std::uint8_t*>(p));
}

struct Entry {
    int code = 0;
    int neighbour = -1;
    int isShort = 0;
};

struct Relations {
    Relations(Codex& engine, std::uint8_t* skeletonPlane, std::uint8_t* labelPlane, const std::uint8_t* periodPlane,
              const std::uint8_t* orientationPlane)
        : e(engine), skeleton(skeletonPlane), labels(labelPlane), period(periodPlane), orientation(orientationPlane) {}
    Codex& e;
    std::uint8_t* skeleton;
    std::uint8_t* labels;
    const std::uint8_t* period;
    const std::uint8_t* orientation;
    int current = -1;  // minutia being encoded
    Entry table[kMaxKernel][4];
    bool stop = false;
    // The pixels the last branch marking marked, for its unmarking; at most
    // one marking stands at a time.
    std::vector<std::uint8_t*> branchMarks;

    void markBranchesHere(int depth) { markBranchesListed(e, depth, branchMarks); }
    void unmarkBranchesHere(int depth) { unmarkBranchesListed(e, depth, branchMarks); }

    int at1(const std::uint8_t* plane, int x, int y) const {
        const Level& L1 = e.level[1];
        const int x1 = clampInt(x >> 1, 0, L1.width - 1), y1 = clampInt(y >> 1, 0, L1.height - 1);
        return plane[std::ptrdiff_t(y1) * L1.width + x1];
    }
    void place(int x, int y) {
        const std::ptrdiff_t i = std::ptrdiff_t(y) * e.level[0].width + x;
        e.P = skeleton + i;
        e.Q[0] = labels + i;
        e.Q[1] = e.Q[2] = e.Q[3] = nullptr;
        e.px = x;
        e.py = y;
        e.walk.level = 0;
        e.skeleton.level = 0;
    }

    // Walks lines across the ridges in direction a (fanned out by up to 48
    // degrees, over 0.9 to 1.8 periods) until one meets a ridge pixel; the
    // walker is left there. The lines are tried without moving the walker or
    // setting the walk state; only the line that finds the ridge, or else the
    // last one, is walked again for them.
    bool findSideRidge(int a) {
        const int x = e.px, y = e.py;
        std::uint8_t* const at = skeleton + std::ptrdiff_t(y) * e.level[0].width + x;
        const int L0 = at1(period, x, y) * 90 / 100;
        SideLineTable& lines = e.skeleton.sideLines;
        const int reach = insideReach(e.level[0], x, y);
        auto walkAgain = [&](int angle, int length) {
            place(x, y);
            e.walk.found = 0;
            return lineFindsSeven(e, angle, length);
        };
        if (L0 <= 0) {
            place(x, y);
            return false;
        }
        const Level& lv = e.level[0];
        auto finds = [&](const SideLineTable::FanLine& l) {
            if (l.vector != SideLineTable::kFar) {
                const std::int32_t made = lines.lineAt(l.vector, l.dx, l.dy);  // may move the steps
                const std::int32_t* line = lines.steps.data() + made;
                if (line[0] <= reach) return tabledLineFinds(line, at);
            }
            return sideLineFinds(lv, l.dx, l.dy, x, y, at);
        };
        auto foundBy = [&](const SideLineTable::FanLine& l) {
            walkAgain(a + kFan.offset[l.fan], l.length);
            const SavedCursor& s = e.saved[kGeneralSlot];
            place(s.x, s.y);
            return true;
        };
        // A line of a vector met before in this search failed then, and
        // would again: the fan holds each kept vector once, and longer ones
        // once in a row for each angle. The fan is made as far as searches
        // go, and kept for the next ones.
        SideLineTable::Fan& fan = lines.fan(normaliseAngle(a), L0);
        for (const SideLineTable::FanLine& l : fan.lines)
            if (finds(l)) return foundBy(l);
        const int all = L0 * kFanLines;
        if (fan.made < all) {
            fan.lines.reserve(std::size_t(all));
            lines.startSearch();
            for (const SideLineTable::FanLine& l : fan.lines)
                if (l.vector != SideLineTable::kFar) lines.meet(l.vector);
            // Kept fans hold no long vector, so only a fan made in one go
            // needs the last of each angle.
            int lastDx[kFanLines], lastDy[kFanLines], angle[kFanLines];
            for (int i = 0; i < kFanLines; ++i) {
                lastDx[i] = lastDy[i] = kNoVector;
                angle[i] = normaliseAngle(a + kFan.offset[i]);
            }
            for (int L = L0 + fan.made / kFanLines, i = fan.made % kFanLines; L < 2 * L0; ++L, i = 0) {
                const int row = clampIndex(L, kLineLengths);
                for (; i < kFanLines; ++i) {
                    const int length = e.tables.lineDx[row][kFan.spread[i]];
                    int dx = 0, dy = 0;
                    lineVectorOfNormalised(e, angle[i], length, dx, dy);
                    std::uint16_t vector = SideLineTable::kFar;
                    if (SideLineTable::keeps(dx, dy)) {
                        vector = static_cast<std::uint16_t>(SideLineTable::vectorIndex(dx, dy));
                        if (!lines.meet(vector)) continue;
                    } else {
                        if (dx == lastDx[i] && dy == lastDy[i]) continue;
                        lastDx[i] = dx;
                        lastDy[i] = dy;
                    }
                    if (dx == 0 && dy == 0) continue;  // steps nowhere
                    const SideLineTable::FanLine l{static_cast<std::int16_t>(dx), static_cast<std::int16_t>(dy), vector,
                                                   static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(i)};
                    fan.lines.push_back(l);
                    if (finds(l)) {
                        fan.made = (L - L0) * kFanLines + i + 1;
                        return foundBy(l);
                    }
                }
            }
            fan.made = all;
        }
        // The last line tried leaves the walker.
        walkAgain(a + kFan.offset[kFanLines - 1],
                  e.tables.lineDx[clampIndex(2 * L0 - 1, kLineLengths)][kFan.spread[kFanLines - 1]]);
        place(x, y);
        return false;
    }

    // Branch records at the walker, ordered as the section stores them.
    void recordBranches(int slot, int reference) {
        const int x = e.px, y = e.py;
        const int P = at1(period, x, y);
        SkeletonState& s = e.skeleton;
        s.check = isCurrentMinutia;
        minutiaBranches(e, kBranchTraceDepth);
        s.check = nullptr;
        place(x, y);
        const int n = std::min(s.recordCount, 4);
        Entry got[4];
        for (int r = 0; r < n; ++r) {
            const BranchRecord& b = s.record[r];
            if (b.flag == 0) continue;
            Entry& en = got[r];
            en.neighbour = nearestMinutia(e, b.x, b.y, b.value);
            en.isShort = b.chordLength <= P / 3 + 8;
            if (b.flag == 1 && en.neighbour >= 0) {
                const EngineRecord& m = e.minutiae[en.neighbour];
                const int towards = vectorAngle(m.x - b.x, m.y - b.y);
                en.code = wrapSigned(b.chordDirection - towards) < 0 ? 1 : 2;
                if (reversed(2 * m.direction, b.chordDirection)) en.code += 4;
            } else {
                en.code = b.flag;
                if ((b.flag & 3) == 3 && en.isShort) stop = true;
            }
        }
        branchDirections16(e, P);
        place(x, y);
        int dir[4], order[4];
        for (int r = 0; r < n; ++r) {
            dir[r] = s.record[r].chordDirection;
            order[r] = r;
        }
        auto exchangeSort = [&](auto key) {
            for (int i = 0; i < n; ++i)
                for (int j = i + 1; j < n; ++j)
                    if (key(order[j]) < key(order[i])) std::swap(order[i], order[j]);
        };
        exchangeSort([&](int r) { return -std::abs(wrapSigned(dir[r] - reference)); });
        if (n > 0) {
            const int base = dir[order[0]];
            exchangeSort([&](int r) { return normaliseAngle(dir[r] - base); });
        }
        for (int j = 0; j < n; ++j) table[slot][j] = got[order[j]];
    }

    void walkSide(int direction, int turn, bool first, int firstStep) {
        const int mx = e.px, my = e.py;
        int trace = direction;
        int prevP = at1(period, mx, my);
        const int H = e.kernelSize / 2 + 1;
        stop = false;
        int steps = 0;
        while (!stop && steps < H - 1 && findSideRidge(trace + turn)) {
            const int fx = e.px, fy = e.py;
            place(prevX, prevY);
            unmarkBranchesHere(prevP);
            place(fx, fy);
            prevX = fx;
            prevY = fy;
            prevP = at1(period, fx, fy);
            int o = at1(orientation, fx, fy);
            if (reversed(o, trace)) o += 180;
            trace = normaliseAngle(o);
            ++steps;
            const int step = firstStep + steps - 1;
            const int slot = first ? 2 * step - 1 : 2 * (step - H + 1);
            recordBranches(slot, normaliseAngle(first ? o + 180 : o));
            place(fx, fy);
            markBranchesHere(prevP);
            place(fx, fy);
        }
        place(prevX, prevY);
        unmarkBranchesHere(prevP);
        place(mx, my);
    }
    int prevX = 0, prevY = 0;
};

void writeBlock(BitSink& out, const Entry (*table)[4], int slots, int kind, int Wn, int Ww) {
    const Entry* written[3 + 2 * kMaxKernel];
    int count = 0;
    for (int slot = 0; slot < slots; ++slot) {
        const int entries = slot == 0 ? (kind == kRidgeEnd ? 1 : 3) : 2;
        for (int j = 0; j < entries; ++j) {
            const Entry& en = table[slot][j];
            if (en.code == 0) {
                out.put(0, 2);
            } else if ((en.code & 3) == 3) {
                out.put(static_cast<std::uint32_t>(en.code), 4);
                out.put(static_cast<std::uint32_t>(en.isShort), 1);
            } else {
                out.put(static_cast<std::uint32_t>(en.code), 3);
            }
            if (en.code != 0) written[count++] = &en;
        }
    }
    int low = 2550, high = -1;
    for (int i = 0; i < count; ++i) {
        low = std::min(low, std::max(written[i]->neighbour, 0));
        high = std::max(high, written[i]->neighbour);
    }
    out.put(static_cast<std::uint32_t>(low), Wn);
    const int w = count > 0 ? bitsFor(high - low) : 0;
    out.put(static_cast<std::uint32_t>(w), Ww);
    for (int i = 0; i < count; ++i) out.put(static_cast<std::uint32_t>(std::max(written[i]->neighbour, low) - low), w);
}

}  // namespace

bool holdsMarkedBranchCode(const std::uint8_t* p, int n) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i marked = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(char(0xFC))), _mm_set1_epi8(20));
        if (_mm_movemask_epi8(marked) != 0) return true;
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, sizeof v);
        // Bytes 20..23 become zero; the high bit of a byte marks it non-zero.
        v = (v & 0xFCFCFCFCFCFCFCFCull) ^ 0x1414141414141414ull;
        const std::uint64_t nonZero = (((v & kLow7) + kLow7) | v) & ~kLow7;
        if (nonZero != ~kLow7) return true;
    }
    for (; i < n; ++i)
        if ((p[i] & 0xFC) == 20) return true;
    return false;
}

void BitSink::put(std::uint32_t value, int width) {
    if (bit + width > capacity * 8) throw kSectionDoesNotFit;
    // A byte's share at a time; a byte is cleared by the first bit written to it.
    while (width > 0) {
        const int at = static_cast<int>(bit & 7);
        const int take = std::min(8 - at, width);
        std::uint8_t& byte = data[bit >> 3];
        const unsigned bits = (value & ((1u << take) - 1u)) << at;
        byte = static_cast<std::uint8_t>(at == 0 ? bits : byte | bits);
        value >>= take;
        bit += take;
        width -= take;
    }
}

void chainOrder(EngineRecord* m, int n, std::vector<std::int32_t>& distances) {
    if (n <= 1) return;
    // Every distance the ordering looks at, worked out once for each pair.
    const std::size_t size = static_cast<std::size_t>(n);
    distances.resize(size * size);
    for (int a = 0; a < n; ++a) {
        std::int32_t* row = distances.data() + std::size_t(a) * size;
        row[a] = 0;
        for (int b = a + 1; b < n; ++b) {
            const std::int64_t dx = m[a].x - m[b].x, dy = m[a].y - m[b].y;
            row[b] = distances[std::size_t(b) * size + std::size_t(a)] = roundedSqrt(dx * dx + dy * dy);
        }
    }
    std::vector<int> rank(size, -1);
    int window[kWindow];
    int windowSize = 0, windowNext = 0;
    int current = 0;
    rank[0] = 0;
    for (int r = 1; r < n; ++r) {
        int best = -1, bestCost = 0;
        for (int c = 0; c < n; ++c) {
            if (rank[static_cast<std::size_t>(c)] >= 0) continue;
            const std::int32_t* row = distances.data() + std::size_t(c) * size;
            int near = 10000;
            for (int w = 0; w < windowSize; ++w) near = std::min(near, row[window[w]]);
            const int cost = row[current] + near;
            if (best < 0 || cost < bestCost) {
                best = c;
                bestCost = cost;
            }
        }
        rank[static_cast<std::size_t>(best)] = r;
        window[windowNext] = current;
        windowNext = (windowNext + 1) % kWindow;
        if (windowSize < kWindow) ++windowSize;
        current = best;
    }
    std::vector<EngineRecord> sorted(size);
    for (int i = 0; i < n; ++i) sorted[static_cast<std::size_t>(rank[static_cast<std::size_t>(i)])] = m[i];
    std::memcpy(m, sorted.data(), sizeof(EngineRecord) * size);
}

bool lineFindsSeven(Codex& e, int t, int L) {
    // The walker is left as the line walk leaves it, but the steps are taken
    // by the side-line rule rather than through the step callback.
    WalkState& w = e.walk;
    prepareLineOf(e, t, L, 0);
    w.onStep = stopAtSeven;
    const Level& lv = e.level[0];
    std::uint8_t* const start = e.P;
    std::uint8_t* p = start;
    int x = e.px, y = e.py;
    if (walkSideLine(lv, w.dx, w.dy, x, y, p, w.stepCount)) {
        e.saved[kGeneralSlot] = SavedCursor{p, x, y};
        w.found = 1;
    }
    const std::ptrdiff_t moved =
        static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(start));
    e.P = p;
    e.px = x;
    e.py = y;
    for (auto& q : e.Q) q = cursorAdvance(q, moved);
    return w.found != 0;
}

bool sideLineFindsSeven(const Codex& e, int t, int L, int x, int y, std::uint8_t* p) {
    int dx = 0, dy = 0;
    sideLineVector(e, t, L, dx, dy);
    return sideLineFinds(e.level[0], dx, dy, x, y, p);
}

void SideLineTable::useWidth(std::ptrdiff_t w) {
    if (w == width) return;
    width = w;
    start.assign(std::size_t(kSide) * kSide, -1);
    steps.clear();
}

std::int32_t SideLineTable::make(int dx, int dy) {
    // The steps of walkSideLine, summed.
    const SideLineSteps l(width, dx, dy);
    const auto at = static_cast<std::int32_t>(steps.size());
    start[vectorIndex(dx, dy)] = at;
    steps.push_back(l.major);
    std::ptrdiff_t offset = 0;
    int err = l.firstError();
    for (int i = 0; i < l.major; ++i) {
        if (err < 0) {
            offset += l.straight;
            err += l.incrementStraight;
        } else {
            offset += l.diagonal;
            err += l.incrementDiagonal;
        }
        steps.push_back(static_cast<std::int32_t>(offset));
    }
    return at;
}

bool sideLineFindsByTable(SideLineTable& table, const Level& lv, int dx, int dy, int x, int y,
                          const std::uint8_t* p) {
    return sideLineFindsFrom(table, lv, dx, dy, x, y, insideReach(lv, x, y), p);
}

bool findSideRidgeAt(Codex& e, std::uint8_t* skeleton, std::uint8_t* labels, const std::uint8_t* period, int x, int y,
                     int a) {
    Relations rel{e, skeleton, labels, period, nullptr};
    rel.place(x, y);
    return rel.findSideRidge(a);
}

int nearestMinutia(Codex& e, int x, int y, int label) {
    // Only indices congruent to the label modulo 128 can match it: visit
    // those alone, in the same order.
    if (label != -1 && (label < 0 || label >= 128)) return -1;
    const int first = label == -1 ? 0 : label, stride = label == -1 ? 1 : 128;
    int best = -1;
    std::int64_t bestD = 0;
    for (int i = first; i < e.minutiaCount; i += stride) {
        const std::int64_t dx = e.minutiae[i].x - x, dy = e.minutiae[i].y - y;
        const std::int64_t d = dx * dx + dy * dy;
        if (best < 0 || d < bestD) {
            best = i;
            bestD = d;
        }
    }
    return best;
}

bool isCurrentMinutia(Codex& e, int label) {
    auto* r = static_cast<Relations*>(e.stageContext);
    return r && nearestMinutia(e, e.px, e.py, label) == r->current;
}

void ridgeRelationStageBody(Codex& e, int) {
    inputPlane(e, plane::kMinutiaList, 1);
    std::uint8_t* section = outputPlane(e, plane::kRidgeRelations, 1);
    e.sectionLength[kSectionRidgeRelations] = 0;
    if (e.writeSwitch) {
        const Level& L0 = e.level[0];
        Relations rel{e,
                      inputPlane(e, plane::kRidgeMap2, 0),
                      outputPlane(e, kLabels, 0),
                      inputPlane(e, plane::kPeriodClass, 1),
                      inputPlane(e, plane::kRefinedOrientation, 1)};
        void* const savedContext = e.stageContext;
        e.stageContext = &rel;
        // Every marking below is undone before the next starts, so with no
        // marked branch code in the skeleton to begin with, the unmarkings
        // only undo lists.
        struct ListedMarks {
            SkeletonState& s;
            ~ListedMarks() { s.marksListed = false; }
        } listed{e.skeleton};
        listed.s.marksListed = !holdsMarkedBranchCode(rel.skeleton, L0.size);
        const int K = clampInt(e.kernelSize, 1, kMaxKernel);
        const int H = K / 2 + 1;
        e.skeleton.sideLines.useWidth(L0.width);
        chainOrder(e.minutiae, e.minutiaCount, e.skeleton.chainDistances);
        // A palm's list can hold ten times a finger's: its distance table
        // (some 26 MB at the most) is not kept for the engine's next image.
        if (e.minutiaCount > 255) std::vector<std::int32_t>().swap(e.skeleton.chainDistances);
        std::memset(rel.labels, kNoLabel, static_cast<std::size_t>(L0.size));
        const int n = e.minutiaCount;
        const std::int32_t* sine = sineTable();
        for (int i = 0; i < n; ++i) {
            const EngineRecord& m = e.minutiae[i];
            const int b = 2 * m.direction;
            const int P = rel.at1(rel.period, m.x, m.y);
            const int folded = b % 180;
            const int sinB = sine[folded <= 90 ? folded : 180 - folded];
            const int cosB = sine[folded <= 90 ? 90 - folded : folded - 90];
            const int D = q13Round(std::int64_t(P) * std::max(sinB, cosB)) / 2 + 3;
            rel.place(m.x, m.y);
            *rel.e.Q[0] = static_cast<std::uint8_t>(i % 128);
            rel.markBranchesHere(D);
            for (int side : {b + 90, b - 90}) {
                rel.place(m.x, m.y);
                if (rel.findSideRidge(normaliseAngle(side))) {
                    *e.P = 4;
                    *e.Q[0] = static_cast<std::uint8_t>(i % 128);
                }
            }
            rel.place(m.x, m.y);
            rel.unmarkBranchesHere(D);
        }

        BitSink out{section, e.level[1].size};
        const int Wn = bitsFor(n), Ww = bitsFor(Wn);
        for (int v : {4, 3, 2, 1, Wn, Ww}) out.put(static_cast<std::uint32_t>(v), 4);
        for (int i = 0; i < n; ++i) {
            const EngineRecord& m = e.minutiae[i];
            const int b = 2 * m.direction;
            rel.current = i;
            for (auto& slot : rel.table)
                for (auto& en : slot) en = Entry{};
            const int P = rel.at1(rel.period, m.x, m.y);
            rel.place(m.x, m.y);
            rel.recordBranches(0, b);
            rel.place(m.x, m.y);
            rel.markBranchesHere(P);
            rel.place(m.x, m.y);
            rel.prevX = m.x;
            rel.prevY = m.y;
            rel.walkSide(b, 90, true, 1);
            rel.place(m.x, m.y);
            rel.markBranchesHere(P);
            rel.place(m.x, m.y);
            rel.prevX = m.x;
            rel.prevY = m.y;
            rel.walkSide(b, -90, false, H);
            writeBlock(out, rel.table, K, m.kind, Wn, Ww);
        }
        e.sectionLength[kSectionRidgeRelations] = out.bytes();
        e.stageContext = savedContext;
        e.releasePlane(kLabels, 0);
    }
    // 350 to 500 dpi, rounding half up.
    for (int i = 0; i < e.minutiaCount; ++i) {
        e.minutiae[i].x = static_cast<std::int32_t>((std::int64_t(e.minutiae[i].x) * 20 + 7) / 14);
        e.minutiae[i].y = static_cast<std::int32_t>((std::int64_t(e.minutiae[i].y) * 20 + 7) / 14);
    }
}

}  // namespace dy6t
