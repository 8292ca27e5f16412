#include "fingerengine/extraction/CBase.h"

#include <cstdlib>
#include <cstring>

#include "fingerengine/extraction/Codex.h"

namespace dy6t {

const int CBase::kConstructionLimits[kLevelCount] = {6, 4, 4, 4, 4};
const int CBase::kRunLimits[kLevelCount] = {14, 24, 24, 62, 0};

CBase::CBase() {
    setPlaneLimits(kConstructionLimits);
    resetPlaneTables();
    CBase::resetCallbacks();
}

CBase::~CBase() {
    CBase::releasePlaneMemory();
    CBase::releaseWorkBuffers();
}

Codex& CBase::engine() { return static_cast<Codex&>(*this); }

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

void CBase::resetPlaneTables() {
    for (auto& lv : slot)
        for (auto& s : lv) s = PlaneSlot{};
    for (auto& lv : level) lv = Level{};
    clearVotes();
    // The plane block and the buffers stay owned until releasePlaneMemory and
    // releaseWorkBuffers: forgetting their pointers here would leak them.
}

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
            s.offset = kDy[d] * w + kDx[d];
            s.exitX = kDx[d] > 0 ? w - 1 : (kDx[d] < 0 ? 0 : kNoExit);
            s.exitY = kDy[d] > 0 ? h - 1 : (kDy[d] < 0 ? 0 : kNoExit);
        }
        w = (w + 1) / 2;
        h = (h + 1) / 2;
    }
}

std::int64_t CBase::planeBlockSize() const {
    std::int64_t total = 0;
    for (int k = 0; k < kLevelCount; ++k) total += static_cast<std::int64_t>(planeLimit[k]) * level[k].size;
    return total;
}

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
    if (bytes <= 0) return false;
    planeBlock_ = static_cast<std::uint8_t*>(zeroed ? std::calloc(static_cast<std::size_t>(bytes), 1)
                                                    : std::malloc(static_cast<std::size_t>(bytes)));
    if (!planeBlock_) return false;
    assignPlanes(planeBlock_);
    return true;
}

bool CBase::allocateDerivativeBuffers() {
    const std::size_t count = static_cast<std::size_t>(level[0].size);
    for (auto& buffer : derivative) {
        std::free(buffer);
        buffer = count ? static_cast<std::int16_t*>(std::calloc(count, sizeof(std::int16_t))) : nullptr;
        if (!buffer) return false;
    }
    return true;
}

bool CBase::allocateWorkBuffer(int index, std::size_t bytes) {
    if (index < 0 || index > 1 || bytes == 0) return false;
    std::free(workBuffer[index]);
    workBuffer[index] = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    workBufferSize[index] = workBuffer[index] ? bytes : 0;
    return workBuffer[index] != nullptr;
}

std::uint8_t* CBase::getOrCreatePlane(int key, int lv) {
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

void CBase::releasePlane(int key, int lv) {
    const int j = planeExists(key, lv);
    if (j < 0) return;
    slot[lv][j].key = -1;
    slot[lv][j].tag = -1;
}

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

void CBase::visitLevel(int lv) {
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
    for (y = 0; y < height; ++y) {
        for (x = 0; x < width; ++x) {
            fineX = x;
            fineY = y;
            const bool inside = x >= x0 && x <= x1 && y >= y0 && y <= y1;
            VisitCallback cb = inside ? onPixel : onOutsidePixel;
            if (cb) cb(e);
            if (moveCursors)
                for (int i = 0; i < 8; ++i) {
                    F[i] = cursorAdvance(F[i], 1);
                    C[i] = cursorAdvance(C[i], 1);
                }
            ++visitedCount;
        }
    }
    resetCallbacks();
}

void CBase::visitCells(int mode, int border, int coarse, int fine) {
    coarse = clampIndex(coarse, kLevelCount);
    fine = clampIndex(fine, kLevelCount);
    Codex& e = engine();
    const int f = (coarse > fine) ? level[coarse].scale / level[fine].scale : 1;
    coarseLevel = coarse;
    fineLevel = fine;
    visitedLevel = fine;
    const int wf = level[fine].width, hf = level[fine].height;
    const int wc = level[coarse].width, hc = level[coarse].height;
    width = wf;
    height = hf;
    coarseWidth = wc;
    coarseHeight = hc;
    for (int d = 0; d < 8; ++d) neighbourOffset[d] = level[fine].step[d].offset;
    createdPlanes = 0;
    halfCell = 0;
    cellCentreOffset = 0;
    if (onSetup) onSetup(e, coarse, fine);
    if (onSecondSetup) onSecondSetup(e, coarse, fine);
    if (createdPlanes != 0 && onNewPlanes) onNewPlanes(e);
    if (mode == 1) {
        halfCell = f / 2;
        cellCentreOffset = (wf + 1) * (f / 2);
    }
    auto moveFine = [this](std::ptrdiff_t n) {
        if (moveCursors)
            for (auto& c : F) c = cursorAdvance(c, n);
    };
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
            if (shift) moveFine(shift);
            cellX -= shiftX;
            cellY -= shiftY;
            fineX = cellX;
            fineY = cellY;
            const bool inside =
                border == 0 || (c >= border && c <= wc - border - 1 && r >= border && r <= hc - border - 1);
            if (mode != 0) {
                VisitCallback cb = inside ? onPixel : onOutsidePixel;
                if (cb) cb(e);
            } else {
                CellCallback start = inside ? onCellStart : onOutsideCellStart;
                if (!start || start(e)) {
                    VisitCallback cb = inside ? onPixel : onOutsidePixel;
                    for (int i = 0; i < f; ++i) {
                        fineY = cellY + i;
                        fineX = cellX;
                        for (int j = 0; j < f; ++j) {
                            if (cb) cb(e);
                            moveFine(1);
                            ++fineX;
                        }
                        moveFine(static_cast<std::ptrdiff_t>(wf) - f);
                    }
                    moveFine(-static_cast<std::ptrdiff_t>(wf) * f);
                    fineX = cellX;
                    fineY = cellY;
                    VisitCallback end = inside ? onCellEnd : onOutsideCellEnd;
                    if (end) end(e);
                }
            }
            if (shift) moveFine(-shift);
            moveFine(f);
            if (moveCursors)
                for (auto& cc : C) cc = cursorAdvance(cc, 1);
            ++visitedCount;
        }
        if (f > 1) moveFine(static_cast<std::ptrdiff_t>(wf) * f - static_cast<std::ptrdiff_t>(wc) * f);
    }
    resetCallbacks();
}

int CBase::walkRing(int lv, int size, int multiplier) {
    lv = clampIndex(lv, kLevelCount);
    Codex& e = engine();
    ringMultiplier = multiplier;
    const Level& L = level[lv];
    const EngineTables& t = engineTables();
    const int n = ringPointCount(size);
    int skipUntil = 0;
    for (int i = 0; i < n; ++i) {
        const RingEntry& r = t.ring[i];
        const LevelStep& s = L.step[r.direction];
        if ((s.exitX != kNoExit && px == s.exitX) || (s.exitY != kNoExit && py == s.exitY)) {
            if (i + r.skip > skipUntil) skipUntil = i + r.skip;
        }
        P = cursorAdvance(P, s.offset);
        for (auto& q : Q) q = cursorAdvance(q, s.offset);
        px += s.dx;
        py += s.dy;
        // The skip counts bring the path back inside on any level of at least
        // the ring's size; the bounds test also keeps smaller levels safe.
        const bool inside = px >= 0 && px < L.width && py >= 0 && py < L.height;
        if (i >= skipUntil && inside && onRingPoint) onRingPoint(e, r.angle, i);
    }
    return n;
}

std::uint8_t* CBase::planePointerAt(int key, int cx, int cy, int planeLevel, int coordLevel) {
    planeLevel = clampIndex(planeLevel, kLevelCount);
    coordLevel = clampIndex(coordLevel, kLevelCount);
    std::uint8_t* plane = getOrCreatePlane(key, planeLevel);
    if (!plane) return nullptr;
    const int sx = cx * level[coordLevel].scale / level[planeLevel].scale;
    const int sy = cy * level[coordLevel].scale / level[planeLevel].scale;
    return cursorAdvance(plane, static_cast<std::ptrdiff_t>(sy) * level[planeLevel].width + sx);
}

std::uint8_t* CBase::placeCursor(int key, int cx, int cy, int planeLevel, int coordLevel) {
    planeLevel = clampIndex(planeLevel, kLevelCount);
    coordLevel = clampIndex(coordLevel, kLevelCount);
    px = cx * level[coordLevel].scale / level[planeLevel].scale;
    py = cy * level[coordLevel].scale / level[planeLevel].scale;
    P = planePointerAt(key, cx, cy, planeLevel, coordLevel);
    return P;
}

void CBase::saveCursor(int s) {
    s = clampIndex(s, kSaveSlots);
    saved[s] = SavedCursor{P, px, py};
}

void CBase::restoreCursor(int s) {
    s = clampIndex(s, kSaveSlots);
    P = saved[s].cursor;
    px = saved[s].x;
    py = saved[s].y;
}

void CBase::clearVotes() {
    for (int i = 0; i < 8; ++i) voteX[i] = voteY[i] = voteN[i] = voteH[i] = 0;
    sideX[0] = sideX[1] = sideY[0] = sideY[1] = 0;
    votePoints = 0;
}

}  // namespace dy6t
