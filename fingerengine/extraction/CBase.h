#pragma once
// The frame of the extraction engine: five image levels, the plane registry,
// the pixel visitors with their moving cursors, the ring walker and the cursor
// helpers. Every stage of both stage chains works through this frame.
//
// Levels. Level 0 is the working image (W0 x H0); level k + 1 has the sides of
// level k halved and rounded up; level k has scale 2^k, so a level-3 pixel is
// a block of 8 x 8 working pixels.
//
// Planes. A plane is a byte image of one level, named by a small integer key
// (the same key may exist on several levels). All planes live in one block
// sized by the plane limits; slot pointers never move while the block exists.
// A new plane takes the current lifetime tag; `releasePlanesFrom(tag)` frees
// every plane whose tag is at least `tag`, which is how a stage discards the
// planes of itself and of every later stage before it runs again. A created
// plane holds whatever its slot held before (zero while the block is new, or
// the poison byte when poisoning is on; see `setPoison`).
//
// Visits. A stage sets the callbacks it needs, then starts a visitor. The
// set-up callback points the cursors F0..F15 (fine or single level) and
// C0..C15 (coarse level) at the first pixel of the planes the callbacks read
// and write; the visitor then advances them pixel by pixel, so a pixel callback
// reads `*F[i]` without computing addresses. Every visit ends by restoring the
// default callbacks.
//
// Walker. P is the leading cursor of the ring walker and of the line and ridge
// walkers, with its position (px, py) at the walker's level; Q[0..3] are
// companion cursors at the same position in other planes and move with P.
// saved[0..3] are save slots and saved[kGeneralSlot] the general save target.
#include <cstdint>

#include "fingerengine/extraction/EngineMath.h"
#include "fingerengine/extraction/EngineTables.h"

namespace dy6t {

class Codex;

constexpr int kLevelCount = 5;
constexpr int kMaxPlaneSlots = 68;
constexpr int kCursorCount = 16;
constexpr int kSaveSlots = 5;
constexpr int kGeneralSlot = 4;
// A direction that cannot leave the level along an axis stores this there.
constexpr int kNoExit = -9;

// Directions in the order of every step table: 0 E, 1 SE, 2 S, 3 SW, 4 W,
// 5 NW, 6 N, 7 NE (rows grow downwards).
struct LevelStep {
    int dx;
    int dy;
    int offset;  // pointer offset of one step in this level
    int exitX;   // x at which a step in this direction leaves the level (or kNoExit)
    int exitY;
};

// A ring entry on one level: the pointer offset and position of the point
// relative to the ring centre, and its polar angle.
struct RingStep {
    int offset;
    int dx;
    int dy;
    int angle;
};

struct Level {
    int width = 0;
    int height = 0;
    int size = 0;   // width * height bytes
    int scale = 0;  // 2^k
    LevelStep step[8] = {};
    RingStep ring[kRingEntries] = {};

    bool inside(int x, int y) const { return x >= 0 && x < width && y >= 0 && y < height; }
    // Inside and off the one-pixel frame.
    bool strictlyInside(int x, int y) const { return x > 0 && x < width - 1 && y > 0 && y < height - 1; }
};

struct PlaneSlot {
    std::uint8_t* pixels = nullptr;
    int key = -1;  // -1: free
    int tag = -1;  // -1: free
    // The slot's bytes are still to be cleared: a cleared block clears each
    // slot when it is first handed out, so the slots a run never uses cost
    // nothing and a slot's clearing happens just before its first writer.
    bool clearPending = false;
};

struct SavedCursor {
    std::uint8_t* cursor = nullptr;
    int x = 0;
    int y = 0;
};

// Where a cell of a cell visit lies: the coarse pixel (x, y) and the first
// fine pixel (fineX, fineY) of the cell.
struct CellPlace {
    int x;
    int y;
    int fineX;
    int fineY;
};

// Callback slots. They take the engine object, whose cursors and position
// fields describe the current pixel.
using SetupCallback = void (*)(Codex& engine, int coarseLevel, int fineLevel);
using VisitCallback = void (*)(Codex& engine);
using CellCallback = bool (*)(Codex& engine);  // true: present the cell's pixels
using RingCallback = void (*)(Codex& engine, int angle, int index);

// Function-object callbacks for the templated visits (CBase::visitLevelWith,
// visitCellsWith, walkRingWith). They take the engine object like the slot
// callbacks; a cell start returns true to present the cell's pixels.
// `NoVisit` and `PresentCell` stand for an empty slot.
struct NoVisit {
    void operator()(Codex&) const {}
};
struct PresentCell {
    bool operator()(Codex&) const { return true; }
};

// The six callbacks of a cell visit: inside cells take start, pixel and end,
// outside cells the outside ones.
template <class Start, class Pixel, class End, class OutStart = PresentCell, class OutPixel = NoVisit,
          class OutEnd = NoVisit>
struct CellCalls {
    Start start;
    Pixel pixel;
    End end;
    OutStart outsideStart{};
    OutPixel outsidePixel{};
    OutEnd outsideEnd{};
};
// Inside cells only.
template <class Start, class Pixel, class End>
CellCalls<Start, Pixel, End> insideCells(Start start, Pixel pixel, End end) {
    return {start, pixel, end};
}
// The same callbacks for every cell.
template <class Start, class Pixel, class End>
CellCalls<Start, Pixel, End, Start, Pixel, End> everyCell(Start start, Pixel pixel, End end) {
    return {start, pixel, end, start, pixel, end};
}
// All six.
template <class Start, class Pixel, class End, class OutStart, class OutPixel, class OutEnd>
CellCalls<Start, Pixel, End, OutStart, OutPixel, OutEnd> cellCalls(Start start, Pixel pixel, End end,
                                                                    OutStart outStart, OutPixel outPixel,
                                                                    OutEnd outEnd) {
    return {start, pixel, end, outStart, outPixel, outEnd};
}
// One call per cell (cell modes other than 0): only the pixel callbacks count.
template <class Pixel, class OutPixel = NoVisit>
CellCalls<PresentCell, Pixel, NoVisit, PresentCell, OutPixel, NoVisit> cellPixels(Pixel pixel,
                                                                                   OutPixel outPixel = {}) {
    return {PresentCell{}, pixel, NoVisit{}, PresentCell{}, outPixel, NoVisit{}};
}

class CBase {
public:
    // The limits the engine object starts with; every run installs its own.
    static const int kConstructionLimits[kLevelCount];  // {6, 4, 4, 4, 4}
    static const int kRunLimits[kLevelCount];           // {14, 24, 24, 62, 0}

    CBase();
    virtual ~CBase();
    CBase(const CBase&) = delete;
    CBase& operator=(const CBase&) = delete;

    // ---- operations of the primary table -------------------------------------
    // Slot count of level k = min(limits[k], 68) (negative counts as 0).
    virtual void setPlaneLimits(const int limits[kLevelCount]);
    // Frees the plane block and the five derivative buffers, clearing their
    // pointers and every slot (no plane can outlive the block).
    virtual void releasePlaneMemory();
    // Frees the two work buffers of the feature chain, clearing their pointers.
    virtual void releaseWorkBuffers();
    // The engine object's reset (CBase's own version: `resetPlaneTables`).
    virtual void reset();
    // Callback slots back to their defaults.
    virtual void resetCallbacks();

    // ---- levels and registry --------------------------------------------------
    // Widths, heights, sizes, scales and step tables of the five levels.
    void layoutLevels(int width0, int height0);
    // Sum over k of limit[k] * size[k] (64-bit: it is a byte count).
    std::int64_t planeBlockSize() const;
    // Gives every slot its pointer in `block` (level 0 first) and frees it.
    void assignPlanes(std::uint8_t* block);
    // Allocates a block of `planeBlockSize` bytes owned by the engine and
    // assigns it. With `zeroed` every plane reads as zero when its slot is
    // first handed out (the slot is cleared then). False when the allocation
    // fails.
    bool allocatePlaneBlock(bool zeroed);
    // Allocates the five 16-bit derivative buffers of level-0 size (zeroed
    // when `cleared`, else filled with the poison byte when poisoning is on).
    bool allocateDerivativeBuffers(bool cleared = true);
    // Allocates work buffer `index` (0 or 1) of `bytes` zeroed bytes.
    bool allocateWorkBuffer(int index, std::size_t bytes);

    // The slot pointer holding `key` on `level`; otherwise the first free slot
    // takes `key` and the current tag; null when the level is full or invalid.
    std::uint8_t* getOrCreatePlane(int key, int level);
    // getOrCreatePlane for a writer that writes every byte of the plane
    // before anything reads it: a slot handed out for the first time in a
    // cleared block is not cleared (poison still fills it, so that a byte
    // left unwritten would show).
    std::uint8_t* getOrCreateWholePlane(int key, int level);
    // Slot number holding `key` on `level`, or -1.
    int planeExists(int key, int level) const;
    // The pointer of an existing plane, or null (never creates).
    std::uint8_t* planeIfExists(int key, int level) const;
    // Frees the first slot of `level` holding `key`.
    void releasePlane(int key, int level);
    // On every level frees every slot whose tag is at least `tag`.
    void releasePlanesFrom(int tag);
    // Every slot pointer null, key and tag -1; level sizes 0; vote arrays
    // cleared; buffer pointers null (without freeing: release first).
    void resetPlaneTables();

    void setLifetimeTag(int tag) { lifetimeTag = tag; }

    // Debug aid: with a byte 0..255 every plane is filled with it when it is
    // created, so a stage that reads what no stage wrote changes the output;
    // -1 turns it off (created planes keep their slot's old bytes).
    void setPoison(int byte) { poisonByte = byte; }
    int poison() const { return poisonByte; }

    // ---- visitors -------------------------------------------------------------
    // The visit window (inclusive), in the coordinates of the visited level.
    void setWindow(int wx0, int wy0, int wx1, int wy1);
    void setWindowToLevel(int level);  // the whole level

    // Single-level visit: set-up(level, level), second set-up, new planes (when
    // the set-ups created planes), then pixel inside the window and outside
    // pixel elsewhere for every pixel in raster order, with x, y the pixel and
    // F0..F7, C0..C7 advanced by one byte after each pixel.
    void visitLevel(int level);
    // Two-level visit: each pixel (x, y) of `coarse` is a cell of f x f pixels
    // of `fine`, f = scale[coarse] / scale[fine]. Mode 0 presents the cell's
    // pixels (fineX, fineY) between cell start and cell end; any other mode
    // calls pixel once per cell (mode 1 also sets halfCell = f / 2 and
    // cellCentreOffset, the bytes from a cell's first pixel to its centre). A
    // cell is inside when border is 0 or it lies `border` cells away from the
    // coarse level's edges. Cells that would reach past the right or bottom
    // edge of the fine level are shifted back so that they end at the edge.
    // F0..F15 are fine cursors (first pixel of the cell), C0..C15 coarse ones.
    void visitCells(int mode, int border, int coarse, int fine);

    // The same visits with the callbacks given as function objects, which the
    // compiler inlines into the loop: the pixels, their order, the visit state
    // (x, y, fineX, fineY, ...) the callbacks see and the set-up slots
    // (onSetup, onSecondSetup, onNewPlanes) are those of the slot forms. Only
    // the cursors a callback reads need to move: F0..F(kFine - 1) and
    // C0..C(kCoarse - 1) move, the others keep their places. Every visit ends
    // by restoring the default callbacks.
    template <int kFine = 0, int kCoarse = kFine, class Inside, class Outside = NoVisit>
    void visitLevelWith(int level, Inside inside, Outside outside = {});
    template <int kFine = 0, int kCoarse = kFine, class Calls>
    void visitCellsWith(int mode, int border, int coarse, int fine, Calls calls);
    // A mode-0 cell visit for callbacks that read no cursor and take no
    // pixels (every cell start returns false): inside(cell) or outside(cell)
    // for each cell in the same order, with the cell's position handed over
    // in `cell` instead of the visit state. The inside test is made once per
    // row. The visit state, the set-ups and the callbacks afterwards are those
    // the slot form leaves.
    template <class Inside, class Outside>
    void visitCellRowsWith(int border, int coarse, int fine, Inside inside, Outside outside);

    // ---- ring walker and cursors ----------------------------------------------
    // Follows the first ringPointCount(size) entries of the ring path from
    // (px, py) at `level`, moving P, Q[0..3] and (px, py), and calls ring point
    // (polar angle, entry index) at every ring point inside the level. Returns
    // the number of entries of the ring. P is not brought back to the centre.
    // `multiplier` turns a stored direction byte into degrees for the votes.
    int walkRing(int level, int size, int multiplier);
    // The same walk with the ring-point callback `point(engine, angle, index)`
    // inlined. P and (px, py) move as in walkRing; of the companions only
    // Q0..Q(kCompanions - 1) move. Which points are presented depends only on
    // where the centre lies, so the walk places the walker on each presented
    // point from the centre (the callbacks read the walker, never move it).
    template <int kCompanions = 4, class Point>
    int walkRingWith(int level, int size, int multiplier, Point point);
    // The walk taken step by step along the path, testing at every step
    // whether it leaves the level: the rule the faster walk follows, and the
    // walk for a centre outside its level.
    template <int kCompanions = 4, class Point>
    int walkRingStepwise(int level, int size, int multiplier, Point point);

    // Points P at (x, y) of plane `key` of `planeLevel`, (x, y) given at
    // `coordLevel` and converted by x * scale[coordLevel] / scale[planeLevel];
    // the plane is created when missing. Returns P (null when no plane).
    std::uint8_t* placeCursor(int key, int x, int y, int planeLevel, int coordLevel);
    // The same pixel pointer without moving P.
    std::uint8_t* planePointerAt(int key, int x, int y, int planeLevel, int coordLevel);
    // Copies P with (px, py) into save slot 0..4 (4 = general target) and back.
    void saveCursor(int slot);
    void restoreCursor(int slot);

    // Clears the vote arrays the ring accumulators add to.
    void clearVotes() {
        for (int i = 0; i < 8; ++i) voteX[i] = voteY[i] = voteN[i] = voteH[i] = 0;
        sideX[0] = sideX[1] = sideY[0] = sideY[1] = 0;
        votePoints = 0;
    }

    // ---- state shared by visitors, walkers and callbacks ----------------------
    Level level[kLevelCount];
    int planeLimit[kLevelCount] = {};
    PlaneSlot slot[kLevelCount][kMaxPlaneSlots];
    int lifetimeTag = 0;
    int createdPlanes = 0;  // planes created since the last visit set-up

    // Visit state. For a single-level visit: visitedLevel, width, height, x, y.
    // For a cell visit: fineLevel, coarseLevel, width/height of the fine level,
    // coarseWidth/coarseHeight, (x, y) the cell, (fineX, fineY) the fine pixel.
    // A single-level visit keeps (fineX, fineY) equal to (x, y), so per-pixel
    // operations can read (fineX, fineY) under either visitor.
    int visitedLevel = 0;
    int fineLevel = 0;
    int coarseLevel = 0;
    int width = 0;
    int height = 0;
    int coarseWidth = 0;
    int coarseHeight = 0;
    int x = 0;
    int y = 0;
    int fineX = 0;
    int fineY = 0;
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // visit window, inclusive
    int neighbourOffset[8] = {};            // pointer offsets of the 8 neighbours
    int halfCell = 0;
    int cellCentreOffset = 0;
    std::int64_t visitedCount = 0;

    std::uint8_t* F[kCursorCount] = {};
    std::uint8_t* C[kCursorCount] = {};

    // Walker cursor, its position and companions.
    std::uint8_t* P = nullptr;
    int px = 0;
    int py = 0;
    std::uint8_t* Q[4] = {};
    SavedCursor saved[kSaveSlots];

    // Vote arrays of the ring accumulators (cleared by the stage before a walk):
    // per sector sums X, Y, weight totals N, agreement sums H; the forward (0)
    // and backward (1) side sums; the agreement point count; the centre
    // direction byte and the multiplier of the current ring walk.
    int voteX[8] = {}, voteY[8] = {}, voteN[8] = {}, voteH[8] = {};
    int sideX[2] = {}, sideY[2] = {};
    int votePoints = 0;
    int voteCentre = 0;
    int ringMultiplier = 1;

    // Callback slots.
    SetupCallback onSetup = nullptr;
    SetupCallback onSecondSetup = nullptr;
    VisitCallback onNewPlanes = nullptr;
    VisitCallback onPixel = nullptr;
    VisitCallback onOutsidePixel = nullptr;
    CellCallback onCellStart = nullptr;
    CellCallback onOutsideCellStart = nullptr;
    VisitCallback onCellEnd = nullptr;
    VisitCallback onOutsideCellEnd = nullptr;
    RingCallback onRingPoint = nullptr;

    // Whether the visit moves the cursors F and C: a stage whose callbacks
    // read none of them clears it before a visit (after which the cursors
    // keep the places they had); every visit ends by setting it again.
    bool moveCursors = true;

    // Free for a stage to hand its own state to its callbacks (not reset).
    void* stageContext = nullptr;

    // Work memory outside the registry.
    std::int16_t* derivative[5] = {};
    std::uint8_t* workBuffer[2] = {};
    std::size_t workBufferSize[2] = {};

protected:
    // Defined in Codex.h, where Codex is complete.
    inline Codex& engine();

private:
    // The parts of a visit before its pixels: visit state and set-ups.
    // Return the clamped level and the cell side f.
    int beginLevelVisit(int level);
    int beginCellVisit(int mode, int coarse, int fine);
    // getOrCreatePlane, clearing a slot's first hand-out when `clearFresh`.
    std::uint8_t* handOutPlane(int key, int level, bool clearFresh);
    template <int kMoved>
    void moveCursorsBy(std::uint8_t* (&cursors)[kCursorCount], std::ptrdiff_t n) {
        static_assert(kMoved >= 0 && kMoved <= kCursorCount, "at most 16 cursors");
        for (int i = 0; i < kMoved; ++i) cursors[i] = cursorAdvance(cursors[i], n);
    }

private:
    std::uint8_t* planeBlock_ = nullptr;
    int poisonByte = -1;
};

// The mask of the ring entries that a walk from (x, y), a pixel of a level
// width x height, presents near the frame: by the distances to the four
// edges, each as far as kRingEdgeFar. The tables are the caller's, so that
// a hot walk looks them up once.
[[gnu::always_inline]] inline const std::uint64_t* ringCallsAt(const EngineTables& tables, int width, int height, int x,
                                                               int y) {
    const auto key = [](int d) { return d < kRingEdgeFar ? d : kRingEdgeFar; };
    return tables.ringCalls[key(x)][key(width - 1 - x)][key(y)][key(height - 1 - y)];
}

// Whether a ring reaching `reach` pixels around (cx, cy) keeps off the frame
// of a width x height level: a walk from there presents every entry, in
// order.
inline bool ringKeepsOffFrame(int width, int height, int cx, int cy, int reach) {
    return cx > reach && cy > reach && width - 1 - cx > reach && height - 1 - cy > reach;
}

// The ring entries begin..end - 1 (end at most ringPointCount(size)) that a
// ring walk from (cx, cy), a pixel of L, presents, as visit(step, index) in
// path order, where step is the entry's offset, position and angle from the
// centre. Nothing of the walker moves: for stages that read the ring's
// planes through their own pointers. visit returns false to stop early.
// Inlined into its callers so that what the visits add stays in registers.
template <class Visit>
[[gnu::always_inline]] inline void forEachRingEntry(const Level& L, int cx, int cy, int size, int begin, int end, Visit visit) {
    const EngineTables& tables = engineTables();
    const int reach = tables.ringReach[ringSizeIndex(size)];
    if (ringKeepsOffFrame(L.width, L.height, cx, cy, reach)) {
        for (int i = begin; i < end; ++i)
            if (!visit(L.ring[i], i)) return;
        return;
    }
    const std::uint64_t* const calls = ringCallsAt(tables, L.width, L.height, cx, cy);
    for (int word = begin / 64; word * 64 < end; ++word) {
        std::uint64_t bits = calls[word];
        const int from = begin - word * 64, to = end - word * 64;
        if (from > 0) bits &= ~std::uint64_t{0} << from;
        if (to < 64) bits &= (std::uint64_t{1} << to) - 1;
        while (bits) {
            const int i = word * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            if (!visit(L.ring[i], i)) return;
        }
    }
}

template <int kFine, int kCoarse, class Inside, class Outside>
void CBase::visitLevelWith(int lv, Inside inside, Outside outside) {
    static_assert(kFine <= 8 && kCoarse <= 8, "a level visit moves at most F0..F7 and C0..C7");
    beginLevelVisit(lv);
    Codex& e = engine();
    for (y = 0; y < height; ++y) {
        for (x = 0; x < width; ++x) {
            fineX = x;
            fineY = y;
            if (x >= x0 && x <= x1 && y >= y0 && y <= y1)
                inside(e);
            else
                outside(e);
            moveCursorsBy<kFine>(F, 1);
            moveCursorsBy<kCoarse>(C, 1);
            ++visitedCount;
        }
    }
    resetCallbacks();
}

template <int kFine, int kCoarse, class Calls>
void CBase::visitCellsWith(int mode, int border, int coarse, int fine, Calls calls) {
    const int f = beginCellVisit(mode, coarse, fine);
    Codex& e = engine();
    const int wf = width, hf = height;
    const int wc = coarseWidth, hc = coarseHeight;
    for (int r = 0; r < hc; ++r) {
        y = r;
        for (int c = 0; c < wc; ++c) {
            x = c;
            int cellX = c * f, cellY = r * f;
            // A cell that would reach past the fine level's right or bottom
            // edge is moved back so that it ends at the edge.
            const int shiftX = (cellX + f > wf) ? (cellX + f - wf) : 0;
            const int shiftY = (cellY + f > hf) ? (cellY + f - hf) : 0;
            const std::ptrdiff_t shift = -static_cast<std::ptrdiff_t>(shiftX) -
                                         static_cast<std::ptrdiff_t>(shiftY) * wf;
            if (shift) moveCursorsBy<kFine>(F, shift);
            cellX -= shiftX;
            cellY -= shiftY;
            fineX = cellX;
            fineY = cellY;
            const bool inside =
                border == 0 || (c >= border && c <= wc - border - 1 && r >= border && r <= hc - border - 1);
            if (mode != 0) {
                if (inside)
                    calls.pixel(e);
                else
                    calls.outsidePixel(e);
            } else if (inside ? calls.start(e) : calls.outsideStart(e)) {
                for (int i = 0; i < f; ++i) {
                    fineY = cellY + i;
                    fineX = cellX;
                    for (int j = 0; j < f; ++j) {
                        if (inside)
                            calls.pixel(e);
                        else
                            calls.outsidePixel(e);
                        moveCursorsBy<kFine>(F, 1);
                        ++fineX;
                    }
                    moveCursorsBy<kFine>(F, static_cast<std::ptrdiff_t>(wf) - f);
                }
                moveCursorsBy<kFine>(F, -static_cast<std::ptrdiff_t>(wf) * f);
                fineX = cellX;
                fineY = cellY;
                if (inside)
                    calls.end(e);
                else
                    calls.outsideEnd(e);
            }
            if (shift) moveCursorsBy<kFine>(F, -shift);
            moveCursorsBy<kFine>(F, f);
            moveCursorsBy<kCoarse>(C, 1);
            ++visitedCount;
        }
        if (f > 1) moveCursorsBy<kFine>(F, static_cast<std::ptrdiff_t>(wf) * f - static_cast<std::ptrdiff_t>(wc) * f);
    }
    resetCallbacks();
}

template <class Inside, class Outside>
void CBase::visitCellRowsWith(int border, int coarse, int fine, Inside inside, Outside outside) {
    const int f = beginCellVisit(0, coarse, fine);
    const int wf = width, hf = height;
    const int wc = coarseWidth, hc = coarseHeight;
    // In a row of inside cells, the columns lo..hi - 1 are inside (all of
    // them without a border, none when the border leaves no room).
    const int lo = border <= 0 ? 0 : (border < wc ? border : wc);
    const int hi = border <= 0 ? wc : (wc - border > lo ? wc - border : lo);
    CellPlace cell{0, 0, 0, 0};
    for (int r = 0; r < hc; ++r) {
        cell.y = r;
        // A cell that would reach past the fine level's right or bottom edge
        // is moved back so that it ends at the edge.
        cell.fineY = r * f + f > hf ? hf - f : r * f;
        const bool rowInside = border == 0 || (r >= border && r <= hc - border - 1);
        const int from = rowInside ? lo : wc, to = rowInside ? hi : wc;
        const auto place = [&cell, f, wf](int c) {
            cell.x = c;
            cell.fineX = c * f + f > wf ? wf - f : c * f;
        };
        int c = 0;
        for (; c < from; ++c) {
            place(c);
            outside(static_cast<const CellPlace&>(cell));
        }
        for (; c < to; ++c) {
            place(c);
            inside(static_cast<const CellPlace&>(cell));
        }
        for (; c < wc; ++c) {
            place(c);
            outside(static_cast<const CellPlace&>(cell));
        }
    }
    if (hc > 0) y = hc - 1;
    if (hc > 0 && wc > 0) {
        x = cell.x;
        fineX = cell.fineX;
        fineY = cell.fineY;
        visitedCount += static_cast<std::int64_t>(wc) * hc;
    }
    resetCallbacks();
}

template <int kCompanions, class Point>
int CBase::walkRingWith(int lv, int size, int multiplier, Point point) {
    static_assert(kCompanions >= 0 && kCompanions <= 4, "four companion cursors");
    lv = clampIndex(lv, kLevelCount);
    const Level& L = level[lv];
    const int cx = px, cy = py;
    if (static_cast<unsigned>(cx) >= static_cast<unsigned>(L.width) ||
        static_cast<unsigned>(cy) >= static_cast<unsigned>(L.height))
        return walkRingStepwise<kCompanions>(lv, size, multiplier, point);
    Codex& e = engine();
    ringMultiplier = multiplier;
    const int n = ringPointCount(size);
    const EngineTables& tables = engineTables();
    std::uint8_t* const centre = P;
    std::uint8_t* companion[kCompanions > 0 ? kCompanions : 1];
    for (int q = 0; q < kCompanions; ++q) companion[q] = Q[q];
    const RingStep* const ring = L.ring;
    const auto placeAt = [&](const RingStep& s) {
        P = cursorAdvance(centre, s.offset);
        for (int q = 0; q < kCompanions; ++q) Q[q] = cursorAdvance(companion[q], s.offset);
        px = cx + s.dx;
        py = cy + s.dy;
    };
    const int reach = tables.ringReach[ringSizeIndex(size)];
    if (ringKeepsOffFrame(L.width, L.height, cx, cy, reach)) {
        // The whole path keeps off the level's frame: every point is presented.
        for (int i = 0; i < n; ++i) {
            placeAt(ring[i]);
            point(e, ring[i].angle, i);
        }
        return n;
    }
    const std::uint64_t* const calls = ringCallsAt(tables, L.width, L.height, cx, cy);
    for (int word = 0; word * 64 < n; ++word) {
        std::uint64_t bits = calls[word];
        if (n - word * 64 < 64) bits &= (std::uint64_t{1} << (n - word * 64)) - 1;
        while (bits) {
            const int i = word * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            placeAt(ring[i]);
            point(e, ring[i].angle, i);
        }
    }
    // The walker ends on the path's last entry, presented or not.
    placeAt(ring[n - 1]);
    return n;
}

template <int kCompanions, class Point>
int CBase::walkRingStepwise(int lv, int size, int multiplier, Point point) {
    static_assert(kCompanions >= 0 && kCompanions <= 4, "four companion cursors");
    lv = clampIndex(lv, kLevelCount);
    Codex& e = engine();
    ringMultiplier = multiplier;
    const Level& L = level[lv];
    const RingEntry* const ring = engineTables().ring;
    const int n = ringPointCount(size);
    int skipUntil = 0;
    for (int i = 0; i < n; ++i) {
        const RingEntry& r = ring[i];
        const LevelStep& s = L.step[r.direction];
        if ((s.exitX != kNoExit && px == s.exitX) || (s.exitY != kNoExit && py == s.exitY)) {
            if (i + r.skip > skipUntil) skipUntil = i + r.skip;
        }
        P = cursorAdvance(P, s.offset);
        for (int q = 0; q < kCompanions; ++q) Q[q] = cursorAdvance(Q[q], s.offset);
        px += s.dx;
        py += s.dy;
        // The skip counts bring the path back inside on any level of at least
        // the ring's size; the bounds test also keeps smaller levels safe.
        const bool inside = px >= 0 && px < L.width && py >= 0 && py < L.height;
        if (i >= skipUntil && inside) point(e, r.angle, i);
    }
    return n;
}

}  // namespace dy6t
