// The engine's run: the request's pixels become the normalised working image;
// the feature core runs the feature chain and, for a template, re-expresses
// its results at 500 dpi and encodes the foreground mask.
#include "fingerengine/extraction/EngineRun.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/ByteCounts.h"
#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeRelations.h"

namespace dy6t {

namespace {

#if !defined(__SSE2__)
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Lanes16 = std::uint16_t __attribute__((vector_size(32)));
#endif

}  // namespace

std::uint16_t integritySum(const std::uint8_t* pixels, int width, int height) {
    const std::int64_t n = std::int64_t(width) * height;
    std::int64_t i = 0;
    std::uint16_t sum = 0;
#if defined(__SSE2__)
    // Sixteen bytes summed by one sum of absolute differences from zero,
    // into two 64-bit lanes that never overflow.
    __m128i lanes = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
        lanes = _mm_add_epi64(lanes, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i)),
                                                   _mm_setzero_si128()));
    sum = static_cast<std::uint16_t>(static_cast<std::uint32_t>(_mm_cvtsi128_si32(lanes)) +
                                     static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lanes, 8))));
#else
    // Only the sum modulo 2^16 is kept, so sixteen 16-bit lanes may wrap as
    // they add up bytes: their own sum modulo 2^16 is the same.
    Lanes16 lanes{};
    for (; i + 16 <= n; i += 16) {
        Bytes16 b;
        std::memcpy(&b, pixels + i, sizeof b);
        lanes += __builtin_convertvector(b, Lanes16);
    }
    for (int k = 0; k < 16; ++k) sum = static_cast<std::uint16_t>(sum + lanes[k]);
#endif
    for (; i < n; ++i) sum = static_cast<std::uint16_t>(sum + pixels[i]);
    return sum;
}

int Codex::run(RunRequest* request, const int* limits) {
    releasePlaneMemory();
    releaseWorkBuffers();
    resetPlaneTables();
    resetCallbacks();
    setDefaults();
    singularCount = 0;
    minutiaCount = 0;
    minutiae = nullptr;

    scanLetter = request->scanLetter;
    fingerCode = request->fingerCode;
    inputResolution = request->inputResolution;
    workingResolution = request->workingResolution;
    rotation = request->rotation;
    int k = request->kernelSize;
    if (k > 17 || k < 5) k = 17;
    kernelSize = static_cast<std::uint8_t>(k | 1);
    requestByte15 = request->reserved15;
    if (scanLetter == 'F') {
        rotation = 0;
        workingResolution = 500;
    }
    request->rotation = static_cast<std::uint16_t>(rotation);
    request->workingResolution = workingResolution;
    request->kernelSize = kernelSize;

    setPlaneLimits(limits ? limits : kRunLimits);
    const int result = loadWorkingImage(*request);
    if (result != 0) {
        releasePlaneMemory();
        releaseWorkBuffers();
        resetPlaneTables();
    }
    return result;
}

int Codex::loadWorkingImage(const RunRequest& request) {
    const int w = request.width / 4 * 4, h = request.height / 4 * 4;
    layoutLevels(w, h);
    setWindowToLevel(0);
    if (w > 1024 || h > 1024) return kRunImageTooLarge;
    if (w < 64 || h < 64) return kRunImageTooSmall;
    if (!request.pixels) return kRunOutOfMemory;
    // Without a slot for the working image or with no block at all no image
    // can run; an image found flat or altered needs no planes, so those tests
    // come before the allocation.
    if (planeLimit[0] < 1 || planeBlockSize() <= 0) return kRunOutOfMemory;
    {
        PartialCounts counts;
        for (int y = 0; y < h; ++y)
            counts.addBytes(request.pixels + std::ptrdiff_t(y) * request.width, static_cast<std::size_t>(w));
        for (int v = 0; v < 256; ++v) curve[v] = static_cast<std::int32_t>(counts.total(v));
    }
    if (integritySum(request.pixels, request.width, request.height) != request.integritySum) return kRunIntegrity;
    if (PeakShare(255) >= 160) return kRunImageFlat;
    SmoothCurve(1);
    SmoothCurve(3);
    SmoothCurve(1);
    LowPermille(6);
    HighPermille(9);
    const int span = highBin - lowBin;
    if (span > 240)
        Identity();
    else if (span <= 16)
        return kRunImageFlat;
    else
        LinearStretch();
    std::uint8_t byGrey[256];
    for (int v = 0; v < 256; ++v) byGrey[v] = static_cast<std::uint8_t>(curveAt(v));

    // The derivative buffers are not cleared: the gradient stage, first of the
    // chain and the only stage without an input plane, writes every element of
    // buffers 0..3 and clears buffer 4 before any other stage can run and read
    // them.
    if (!allocatePlaneBlock(true) || !allocateDerivativeBuffers(false)) return kRunOutOfMemory;
    // Every row of the working image is written below.
    std::uint8_t* plane0 = getOrCreateWholePlane(0, 0);
    if (!plane0) return kRunOutOfMemory;
    // The working image is the request's pixels, cut to whole cells and mapped
    // (copied where the map is the identity).
    bool identity = true;
    for (int v = 0; v < 256; ++v) identity = identity && byGrey[v] == v;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* row = request.pixels + std::ptrdiff_t(y) * request.width;
        std::uint8_t* out = plane0 + std::ptrdiff_t(y) * w;
        if (identity) {
            std::memcpy(out, row, static_cast<std::size_t>(w));
            continue;
        }
#pragma GCC unroll 8
        for (int x = 0; x < w; ++x) out[x] = byGrey[row[x]];
    }
    return 0;
}

void Codex::featureCore() {
    if (planeExists(plane::kRidgeRelations, 1) < 0) encodeRidgeRelations(1);
    if (writeSwitch) {
        reexpressAt500();
        setLifetimeTag(22);
        releasePlanesFrom(22);
        encodeMask();
    }
    for (int key : {256, 257, 258, 259, 261, 262, 263, 264}) releasePlane(key, 3);
}

void Codex::reexpressAt500() {
    const int W1 = level[1].width, H1 = level[1].height;
    const int A = imageWidth500, B = imageHeight500;
    const int W1n = (A + 1) / 2, H1n = (B + 1) / 2;
    const std::size_t n = static_cast<std::size_t>(W1n) * static_cast<std::size_t>(H1n);
    if (n == 0) throw -1;
    std::vector<std::uint8_t> flags(n, 0), relations(n, 0), list(n, 0);
    const std::uint8_t* f = planeIfExists(plane::kBlockFlags, 1);
    const int rows = std::min(static_cast<int>(std::lround(static_cast<float>(H1) * 1.4285715f)), H1n);
    const int cols = std::min(static_cast<int>(std::lround(static_cast<float>(W1) * 1.4285715f)), W1n);
    // Source rows and columns are clamped: round(0.7 i) can reach H1.
    auto source = [](int i, int limit) {
        return std::min(static_cast<int>(std::floor(0.7f * static_cast<float>(i) + 0.5f)), limit - 1);
    };
    std::vector<int> sourceColumn(static_cast<std::size_t>(std::max(cols, 0)));
    for (int j = 0; j < cols; ++j) sourceColumn[static_cast<std::size_t>(j)] = source(j, W1);
    for (int i = 0; f && i < rows; ++i) {
        const std::uint8_t* from = f + std::ptrdiff_t(source(i, H1)) * W1;
        std::uint8_t* to = flags.data() + std::size_t(i) * W1n;
        const int* column = sourceColumn.data();
#pragma GCC unroll 8
        for (int j = 0; j < cols; ++j) to[j] = from[column[j]];
    }
    const std::size_t old = static_cast<std::size_t>(level[1].size);
    const std::size_t keep = std::min(old, n);
    if (const std::uint8_t* p = planeIfExists(plane::kRidgeRelations, 1)) std::memcpy(relations.data(), p, keep);
    if (const std::uint8_t* p = planeIfExists(plane::kMinutiaList, 1)) std::memcpy(list.data(), p, keep);
    // The list and the section must survive whole.
    if (std::size_t(minutiaCount) * sizeof(EngineRecord) > n ||
        std::size_t(sectionLength[kSectionRidgeRelations]) > n)
        throw kSectionDoesNotFit;

    layoutLevels(A, B);
    setWindowToLevel(0);
    releasePlaneMemory();
    if (!allocatePlaneBlock(false)) throw -1;
    // The block is not cleared: every byte is written below or by the mask.
    auto fill = [&](int key, const std::vector<std::uint8_t>& src) {
        std::uint8_t* p = getOrCreatePlane(key, 1);
        if (!p) throw -1;
        std::memcpy(p, src.data(), n);
        return p;
    };
    fill(plane::kBlockFlags, flags);
    fill(plane::kRidgeRelations, relations);
    minutiae = reinterpret_cast<EngineRecord*>(fill(plane::kMinutiaList, list));
}

void maskCells(const std::uint8_t* flags, int width1, int height1, std::uint8_t bad, int width3, int height3,
               std::uint8_t* cells) {
    for (int cy = 0; cy < height3; ++cy) {
        const int y0 = std::max(0, std::min(4 * cy, height1 - 4));
        for (int cx = 0; cx < width3; ++cx) {
            const int x0 = std::max(0, std::min(4 * cx, width1 - 4));
            int balance = 0;
            if (width1 >= 4 && height1 >= 4) {
                // The four flags of a cell's row side by side in a word: each
                // byte's top bit says whether the flag has a bad bit.
                std::uint32_t marked = 0;
                for (int y = y0; y < y0 + 4; ++y) {
                    std::uint32_t four;
                    std::memcpy(&four, flags + std::ptrdiff_t(y) * width1 + x0, sizeof four);
                    const std::uint32_t masked = four & (0x01010101u * bad);
                    const std::uint32_t any = ((masked & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | masked;
                    marked += (any >> 7) & 0x01010101u;
                }
                // Up to four marks per byte, added up by the top byte.
                balance = 16 - 2 * static_cast<int>((marked * 0x01010101u) >> 24);
            } else {
                for (int y = y0; y < y0 + 4 && y < height1; ++y)
                    for (int x = x0; x < x0 + 4 && x < width1; ++x)
                        balance += (flags[std::ptrdiff_t(y) * width1 + x] & bad) ? -1 : 1;
            }
            cells[std::size_t(cy) * width3 + cx] = balance > 0 ? 1 : 0;
        }
    }
}

void Codex::encodeMask() {
    const Level& L1 = level[1];
    const Level& L3 = level[3];
    const std::uint8_t* flags = planeIfExists(plane::kBlockFlags, 1);
    std::uint8_t* out = getOrCreatePlane(182, 3);
    if (!flags || !out) throw -1;
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(L3.size), 0);
    maskCells(flags, L1.width, L1.height, blockflag::kBackground | blockflag::kUnreliable, L3.width, L3.height,
              cells.data());
    const int length = encodeMaskSection(cells.data(), L3.width, L3.height, out, L3.size);
    if (length < 0) throw kSectionDoesNotFit;
    sectionLength[kSectionMask] = length;
}

}  // namespace dy6t
