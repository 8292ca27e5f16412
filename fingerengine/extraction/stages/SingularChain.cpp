#include "fingerengine/extraction/stages/SingularChain.h"

#include <emmintrin.h>

#include <cstring>

#include "fingerengine/extraction/Codex.h"

namespace dy6t {

namespace {

const StageBody kBodies[kSingularStageCount] = {gradientStageBody,       blockOrientationStageBody,
                                                clippingStageBody,       reliableRegionStageBody,
                                                singularPointStageBody,  pyramidStageBody};

}  // namespace

// Input plane checked on entry, lifetime tag, and the plane that shows the
// stage has run.
const StageEntry kSingularStages[kSingularStageCount] = {
    {"computeGradients", -1, 0, 2, plane::kGradientFirst, 0},
    {"estimateBlockOrientation", plane::kGradientFirst, 0, 3, spplane::kFittedOrientation, 3},
    {"clipStrengthPeaks", spplane::kFittedOrientation, 3, 4, spplane::kClippedStrength, 3},
    {"markReliableBlocks", spplane::kClippedStrength, 3, 5, plane::kBlockFlags, 3},
    {"findSingularPoints", plane::kBlockFlags, 3, 6, plane::kSingularMark, 3},
    {"buildOrientationPyramid", plane::kSingularMark, 3, 7, spplane::kVectorMagnitude, 3},
};

void runSingularStage(Codex& engine, int order, int finestLevel) {
    runChainStage(engine, kSingularStages, kBodies, kSingularStageCount, order, finestLevel);
}

std::uint8_t* pixelOf(Codex& e, int key, int level, int x, int y) {
    std::uint8_t* p = e.planeIfExists(key, level);
    return p ? p + static_cast<std::ptrdiff_t>(y) * e.level[level].width + x : nullptr;
}

RingOffsets::RingOffsets(const Codex& e, int lv, int sz) : level(clampIndex(lv, kLevelCount)), size(sz) {
    // The level's own ring entries, which the walk places its cursors by.
    const Level& L = e.level[level];
    count = ringPointCount(size);
    reach_ = engineTables().ringReach[ringSizeIndex(size)];
    width_ = L.width;
    height_ = L.height;
    for (int i = 0; i < count; ++i) {
        offset[i] = L.ring[i].offset;
        angle[i] = L.ring[i].angle;
    }
    endX_ = L.ring[count - 1].dx;
    endY_ = L.ring[count - 1].dy;
}

const std::uint64_t* RingOffsets::presented(int x, int y) const {
    // The walk's own mask, by the distances to the four edges.
    return ringCallsAt(engineTables(), width_, height_, x, y);
}

void visitBlockPixels(Codex& e, void* context, CellCallback start, VisitCallback pixel, VisitCallback end) {
    void* const savedContext = e.stageContext;
    e.stageContext = context;
    visitBlockPixelsWith(
        e, [start](Codex& en) { return !start || start(en); },
        [pixel](Codex& en) {
            if (pixel) pixel(en);
        },
        [end](Codex& en) {
            if (end) end(en);
        });
    e.stageContext = savedContext;
}

void Codex::computeGradients() {
    // A missing working image is refused before any plane is touched.
    if (planeExists(spplane::kWorkingImage, 0) < 0) throw -5;
    runSingularStage(*this, 0, 1);
}
void Codex::estimateBlockOrientation() { runSingularStage(*this, 1, 1); }
void Codex::clipStrengthPeaks() { runSingularStage(*this, 2, 1); }
void Codex::markReliableBlocks() { runSingularStage(*this, 3, 1); }
void Codex::findSingularPoints(int finestLevel) { runSingularStage(*this, 4, finestLevel); }
void Codex::buildOrientationPyramid(int finestLevel) { runSingularStage(*this, 5, finestLevel); }

namespace {

// dst[x] = src[min(x >> k, n - 1)] for x < width: whole runs of 2^k while
// their parent lies inside the row, then the rest one by one.
template <int kRun>
int spreadRuns(const std::uint8_t* src, int n, std::uint8_t* dst, int width) {
    // Sixteen bytes at a time: the parents' bytes doubled up to runs of kRun.
    constexpr int kGroup = 16 / kRun;
    int x = 0, c = 0;
    for (; c + kGroup <= n && x + 16 <= width; c += kGroup, x += 16) {
        std::uint64_t parents = 0;
        std::memcpy(&parents, src + c, kGroup);
        __m128i run = _mm_cvtsi64_si128(static_cast<long long>(parents));
        run = _mm_unpacklo_epi8(run, run);
        if (kRun >= 4) run = _mm_unpacklo_epi16(run, run);
        if (kRun >= 8) run = _mm_unpacklo_epi32(run, run);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), run);
    }
    for (; c < n && x + kRun <= width; ++c, x += kRun)
        for (int j = 0; j < kRun; ++j) dst[x + j] = src[c];
    return x;
}

void spreadRow(const std::uint8_t* src, int n, int k, std::uint8_t* dst, int width) {
    int x = k == 1 ? spreadRuns<2>(src, n, dst, width)
            : k == 2 ? spreadRuns<4>(src, n, dst, width)
            : k == 3 ? spreadRuns<8>(src, n, dst, width)
                     : 0;
    for (; x < width; ++x) dst[x] = src[clampInt(x >> k, 0, n - 1)];
}

}  // namespace

bool replicateToFiner(Codex& e, int key, int coarseLevel, int fineLevel) {
    if (fineLevel >= coarseLevel) return fineLevel == coarseLevel;
    const std::uint8_t* coarse = e.planeIfExists(key, coarseLevel);
    if (!coarse) return false;
    std::uint8_t* fine = e.getOrCreatePlane(key, fineLevel);
    if (!fine) return false;
    const int k = coarseLevel - fineLevel;
    const Level& C = e.level[coarseLevel];
    const Level& F = e.level[fineLevel];
    for (int y = 0; y < F.height; ++y) {
        const int cy = clampInt(y >> k, 0, C.height - 1);
        std::uint8_t* dst = fine + static_cast<std::ptrdiff_t>(y) * F.width;
        // Rows with the same parent row are the same.
        if (y > 0 && cy == clampInt((y - 1) >> k, 0, C.height - 1)) {
            std::memcpy(dst, dst - F.width, static_cast<std::size_t>(F.width));
            continue;
        }
        const std::uint8_t* src = coarse + static_cast<std::ptrdiff_t>(cy) * C.width;
        spreadRow(src, C.width, k, dst, F.width);
    }
    return true;
}

}  // namespace dy6t
