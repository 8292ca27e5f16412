/*
 * Keeps a pyramid of levels, each half the size of the one below, and byte planes for them, all
 * carved out of one allocation. Planes are handed out by key into per-level slots and freed one at
 * a time or by lifetime tag. layoutLevels must run before allocatePlaneBlock, because the block
 * size comes from the level sizes. The begin-visit calls set the current level geometry and run
 * the setup callbacks. The visit and ring walks call the callback slots through small function
 * objects. A cursor can be placed on a plane at a point scaled between levels, and can be saved
 * and restored.
 */
#include "fingerengine/extraction/CBase.h"

#include <cstdlib>
#include <cstring>

#include "fingerengine/extraction/Codex.h"

namespace dy6t {

// Slot counts per level used at construction; setPlaneLimits clamps each one to [0,
// kMaxPlaneSlots].
const int CBase::kConstructionLimits[kLevelCount] = {6, 4, 4, 4, 4};
const int CBase::kRunLimits[kLevelCount] = {14, 24, 24, 62, 0};

CBase::CBase() {
    setPlaneLimits(kConstructionLimits);
    resetPlaneTables();
    // Qualified calls run this class's versions even where a derived class overrides them.
    CBase::resetCallbacks();
}

CBase::~CBase() {
    CBase::releasePlaneMemory();
    CBase::releaseWorkBuffers();
}

void CBase::setPlaneLimits(const int limits[kLevelCount]) {
    for (int k = 0; k < kLevelCount; ++k) planeLimit[k] = clampInt(limits[k], 0, kMaxPlaneSlots);
}

void CBase::releasePlaneMemory() {
    std::free(planeBlock_);
    planeBlock_ = nullptr;
    // The slots point into the freed block: forget them, so that no plane can
    // be handed out from freed memory before the next block is assigned.
    for (auto& lv : slot)
        for (auto& s : lv) s = PlaneSlot{};
    for (auto& buffer : derivative) {
        std::free(buffer);
        buffer = nullptr;
    }
}

void CBase::releaseWorkBuffers() {
    for (int i = 0; i < 2; ++i) {
        std::free(workBuffer[i]);
        workBuffer[i] = nullptr;
        workBufferSize[i] = 0;
    }
}

void CBase::reset() { resetPlaneTables(); }

void CBase::resetCallbacks() {
    onSetup = nullptr;
    onSecondSetup = nullptr;
    onNewPlanes = nullptr;
    onPixel = nullptr;
    onOutsidePixel = nullptr;
    onCellStart = nullptr;
    onOutsideCellStart = nullptr;
    onCellEnd = nullptr;
    onOutsideCellEnd = nullptr;
    onRingPoint = nullptr;
    moveCursors = true;
}

// Level sizes become zero here, so planeBlockSize gives 0 and allocatePlaneBlock fails until
// layoutLevels runs again.
void CBase::resetPlaneTables() {
    for (auto& lv : slot)
        for (auto& s : lv) s = PlaneSlot{};
    for (auto& lv : level) lv = Level{};
    clearVotes();
    // The plane block and the buffers stay owned until releasePlaneMemory and
    // releaseWorkBuffers: forgetting their pointers here would leak them.
}

// Each level rounds up when halving: a width of 101 gives 101, 51, 26, 13, 7, and the scale
// doubles at every level.
void CBase::layoutLevels(int width0, int height0) {
    int w = width0, h = height0;
    for (int k = 0; k < kLevelCount; ++k) {
        Level& lv = level[k];
        lv.width = w;
        lv.height = h;
        lv.size = w * h;
        lv.scale = 1 << k;
        static const int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
        static const int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
        for (int d = 0; d < 8; ++d) {
            LevelStep& s = lv.step[d];
            s.dx = kDx[d];
            s.dy = kDy[d];
            // The offset is the pointer step to that neighbour in this level's row stride; for dx
            // 1 and dy 1 it is w+1.
            s.offset = kDy[d] * w + kDx[d];
            // exitX and exitY hold the column or row at which a move in that direction would leave
            // the level, and kNoExit where that component does not move.
            s.exitX = kDx[d] > 0 ? w - 1 : (kDx[d] < 0 ? 0 : kNoExit);
            s.exitY = kDy[d] > 0 ? h - 1 : (kDy[d] < 0 ? 0 : kNoExit);
        }
        const RingEntry* const ring = engineTables().ring;
        for (int i = 0; i < kRingEntries; ++i)
            lv.ring[i] = RingStep{ring[i].dy * w + ring[i].dx, ring[i].dx, ring[i].dy, ring[i].angle};
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
}

// The sum is taken in 64 bits because limit times size, summed over all levels, can exceed int.
std::int64_t CBase::planeBlockSize() const {
    std::int64_t total = 0;
    for (int k = 0; k < kLevelCount; ++k) total += static_cast<std::int64_t>(planeLimit[k]) * level[k].size;
    return total;
}

// Slots take consecutive pieces of the block, one level size each, and start free (key -1).
void CBase::assignPlanes(std::uint8_t* block) {
    std::uint8_t* p = block;
    for (int k = 0; k < kLevelCount; ++k)
        for (int j = 0; j < planeLimit[k]; ++j) {
            slot[k][j] = PlaneSlot{p, -1, -1};
            p += level[k].size;
        }
}

bool CBase::allocatePlaneBlock(bool zeroed) {
    std::free(planeBlock_);
    planeBlock_ = nullptr;
    const std::int64_t bytes = planeBlockSize();
    // Earlier levels' sizes are needed here, so layoutLevels has to come first.
    if (bytes <= 0) return false;
    planeBlock_ = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(bytes)));
    if (!planeBlock_) return false;
    assignPlanes(planeBlock_);
    // Only slots are ever handed out, and getOrCreatePlane clears a slot the
    // first time it does, so no byte of the block is seen uncleared (planes
    // taken by getOrCreateWholePlane excepted: their writers write every byte).
    if (zeroed)
        for (int k = 0; k < kLevelCount; ++k)
            for (int j = 0; j < planeLimit[k]; ++j) slot[k][j].clearPending = true;
    return true;
}

bool CBase::allocateDerivativeBuffers(bool cleared) {
    const std::size_t count = static_cast<std::size_t>(level[0].size);
    for (auto& buffer : derivative) {
        std::free(buffer);
        // All buffers have level 0's size. With an empty level 0 the first buffer is null, and the
        // call returns false.
        buffer = !count    ? nullptr
                 : cleared ? static_cast<std::int16_t*>(std::calloc(count, sizeof(std::int16_t)))
                           : static_cast<std::int16_t*>(std::malloc(count * sizeof(std::int16_t)));
        if (!buffer) return false;
        // Uncleared buffers take the poison byte too, so that a reader that
        // came before the writer would show in the payload.
        if (!cleared && poisonByte >= 0) std::memset(buffer, poisonByte, count * sizeof(std::int16_t));
    }
    return true;
}

bool CBase::allocateWorkBuffer(int index, std::size_t bytes) {
    // Only indices 0 and 1 are accepted. The old buffer is freed before the new one is allocated,
    // and the size stays 0 when calloc fails.
    if (index < 0 || index > 1 || bytes == 0) return false;
    std::free(workBuffer[index]);
    workBuffer[index] = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    workBufferSize[index] = workBuffer[index] ? bytes : 0;
    return workBuffer[index] != nullptr;
}

std::uint8_t* CBase::getOrCreatePlane(int key, int lv) { return handOutPlane(key, lv, true); }

std::uint8_t* CBase::getOrCreateWholePlane(int key, int lv) { return handOutPlane(key, lv, false); }

// Returns the plane already carrying `key` unchanged, or else claims the first free slot. That
// slot takes the current lifetimeTag, which releasePlanesFrom compares, and it counts toward
// createdPlanes, which decides whether onNewPlanes runs. It returns null when the level is full.
std::uint8_t* CBase::handOutPlane(int key, int lv, bool clearFresh) {
    // Key -1 marks a free slot, so no plane may carry it.
    if (lv < 0 || lv >= kLevelCount || key == -1) return nullptr;
    PlaneSlot* freeSlot = nullptr;
    for (int j = 0; j < planeLimit[lv]; ++j) {
        PlaneSlot& s = slot[lv][j];
        if (s.key == key && s.pixels) return s.pixels;
        if (!freeSlot && s.key == -1 && s.pixels) freeSlot = &s;
    }
    if (!freeSlot) return nullptr;
    freeSlot->key = key;
    freeSlot->tag = lifetimeTag;
    ++createdPlanes;
    if (freeSlot->clearPending) {
        freeSlot->clearPending = false;
        // The pending clear happens once per slot. A slot that is released and handed out again
        // keeps its previous bytes unless the poison byte is set.
        if (clearFresh && poisonByte < 0) std::memset(freeSlot->pixels, 0, static_cast<std::size_t>(level[lv].size));
    }
    // With a poison byte, every fresh hand-out is filled with it, whole planes included.
    if (poisonByte >= 0) std::memset(freeSlot->pixels, poisonByte, static_cast<std::size_t>(level[lv].size));
    return freeSlot->pixels;
}

int CBase::planeExists(int key, int lv) const {
    if (lv < 0 || lv >= kLevelCount || key == -1) return -1;
    for (int j = 0; j < planeLimit[lv]; ++j)
        if (slot[lv][j].key == key && slot[lv][j].pixels) return j;
    return -1;
}

std::uint8_t* CBase::planeIfExists(int key, int lv) const {
    const int j = planeExists(key, lv);
    return j < 0 ? nullptr : slot[lv][j].pixels;
}

// Only marks the slot free; its memory stays in place for the next hand-out.
void CBase::releasePlane(int key, int lv) {
    const int j = planeExists(key, lv);
    if (j < 0) return;
    slot[lv][j].key = -1;
    slot[lv][j].tag = -1;
}

// Frees every plane whose tag is at least `tag`, so planes created under later lifetime tags go
// together.
void CBase::releasePlanesFrom(int tag) {
    for (int k = 0; k < kLevelCount; ++k)
        for (int j = 0; j < planeLimit[k]; ++j) {
            PlaneSlot& s = slot[k][j];
            if (s.key != -1 && s.tag >= tag) {
                s.key = -1;
                s.tag = -1;
            }
        }
}

void CBase::setWindow(int wx0, int wy0, int wx1, int wy1) {
    x0 = wx0;
    y0 = wy0;
    x1 = wx1;
    y1 = wy1;
}

void CBase::setWindowToLevel(int lv) {
    lv = clampIndex(lv, kLevelCount);
    setWindow(0, 0, level[lv].width - 1, level[lv].height - 1);
}

// createdPlanes is reset first, so onNewPlanes runs only when the setup callbacks themselves
// created planes.
int CBase::beginLevelVisit(int lv) {
    lv = clampIndex(lv, kLevelCount);
    Codex& e = engine();
    visitedLevel = fineLevel = coarseLevel = lv;
    width = level[lv].width;
    height = level[lv].height;
    for (int d = 0; d < 8; ++d) neighbourOffset[d] = level[lv].step[d].offset;
    createdPlanes = 0;
    if (onSetup) onSetup(e, lv, lv);
    if (onSecondSetup) onSecondSetup(e, lv, lv);
    if (createdPlanes != 0 && onNewPlanes) onNewPlanes(e);
    return lv;
}

int CBase::beginCellVisit(int mode, int coarse, int fine) {
    coarse = clampIndex(coarse, kLevelCount);
    fine = clampIndex(fine, kLevelCount);
    Codex& e = engine();
    // f is the number of fine pixels per coarse pixel: coarse 2 over fine 0 gives 4/1 = 4. It is 1
    // when coarse is not above fine.
    const int f = (coarse > fine) ? level[coarse].scale / level[fine].scale : 1;
    coarseLevel = coarse;
    fineLevel = fine;
    visitedLevel = fine;
    width = level[fine].width;
    height = level[fine].height;
    coarseWidth = level[coarse].width;
    coarseHeight = level[coarse].height;
    for (int d = 0; d < 8; ++d) neighbourOffset[d] = level[fine].step[d].offset;
    createdPlanes = 0;
    halfCell = 0;
    cellCentreOffset = 0;
    if (onSetup) onSetup(e, coarse, fine);
    if (onSecondSetup) onSecondSetup(e, coarse, fine);
    if (createdPlanes != 0 && onNewPlanes) onNewPlanes(e);
    // These are set after the callbacks, which therefore see 0. In mode 1 with f 4, halfCell is 2
    // and the centre lies 2 rows and 2 columns from the cell corner.
    if (mode == 1) {
        halfCell = f / 2;
        cellCentreOffset = (width + 1) * (f / 2);
    }
    return f;
}

namespace {

// The slot callbacks as function objects; each call reads its slot afresh,
// as the slot forms always have.
struct SlotVisit {
    // The slot is read at each call, so changing a callback during a walk takes effect at the next
    // pixel.
    VisitCallback CBase::*slot;
    CBase* frame;
    void operator()(Codex& e) const {
        if (VisitCallback cb = frame->*slot) cb(e);
    }
};
struct SlotCellStart {
    CellCallback CBase::*slot;
    CBase* frame;
    bool operator()(Codex& e) const {
        CellCallback cb = frame->*slot;
        // An empty start slot counts as true.
        return !cb || cb(e);
    }
};

}  // namespace

void CBase::visitLevel(int lv) {
    const SlotVisit inside{&CBase::onPixel, this}, outside{&CBase::onOutsidePixel, this};
    // moveCursors chooses between the cursor-moving and the non-moving forms of the walk.
    if (moveCursors)
        visitLevelWith<8, 8>(lv, inside, outside);
    else
        visitLevelWith<0, 0>(lv, inside, outside);
}

void CBase::visitCells(int mode, int border, int coarse, int fine) {
    const auto calls = cellCalls(SlotCellStart{&CBase::onCellStart, this}, SlotVisit{&CBase::onPixel, this},
                                 SlotVisit{&CBase::onCellEnd, this}, SlotCellStart{&CBase::onOutsideCellStart, this},
                                 SlotVisit{&CBase::onOutsidePixel, this}, SlotVisit{&CBase::onOutsideCellEnd, this});
    if (moveCursors)
        visitCellsWith<kCursorCount, kCursorCount>(mode, border, coarse, fine, calls);
    else
        visitCellsWith<0, 0>(mode, border, coarse, fine, calls);
}

int CBase::walkRing(int lv, int size, int multiplier) {
    return walkRingWith<4>(lv, size, multiplier, [this](Codex& e, int angle, int index) {
        if (onRingPoint) onRingPoint(e, angle, index);
    });
}

std::uint8_t* CBase::planePointerAt(int key, int cx, int cy, int planeLevel, int coordLevel) {
    planeLevel = clampIndex(planeLevel, kLevelCount);
    coordLevel = clampIndex(coordLevel, kLevelCount);
    std::uint8_t* plane = getOrCreatePlane(key, planeLevel);
    if (!plane) return nullptr;
    // Coordinates convert through the level scales: x 10 at level 0 on a level-2 plane gives
    // 10*1/4 = 2, and x 3 at level 2 on a level-0 plane gives 12. The plane is created when it is
    // missing.
    const int sx = cx * level[coordLevel].scale / level[planeLevel].scale;
    const int sy = cy * level[coordLevel].scale / level[planeLevel].scale;
    return cursorAdvance(plane, static_cast<std::ptrdiff_t>(sy) * level[planeLevel].width + sx);
}

std::uint8_t* CBase::placeCursor(int key, int cx, int cy, int planeLevel, int coordLevel) {
    planeLevel = clampIndex(planeLevel, kLevelCount);
    coordLevel = clampIndex(coordLevel, kLevelCount);
    // px and py are updated even when no plane can be handed out, in which case P becomes null.
    px = cx * level[coordLevel].scale / level[planeLevel].scale;
    py = cy * level[coordLevel].scale / level[planeLevel].scale;
    P = planePointerAt(key, cx, cy, planeLevel, coordLevel);
    return P;
}

void CBase::saveCursor(int s) {
    // Slot indices are clamped into range, so save and restore never index outside the saved
    // array.
    s = clampIndex(s, kSaveSlots);
    saved[s] = SavedCursor{P, px, py};
}

void CBase::restoreCursor(int s) {
    s = clampIndex(s, kSaveSlots);
    P = saved[s].cursor;
    px = saved[s].x;
    py = saved[s].y;
}

}  // namespace dy6t
