#include "facefinder/SoftwareRenderer.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "facefinder/CandideXTables.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/FixedMath.h"

namespace Halvern {

namespace {

// Products below are 64-bit: for ordinary images they equal the 32-bit ones,
// and large or lopsided images cannot overflow them.
using i64 = std::int64_t;

int clampToInt(i64 v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

i64 floorSqrt(std::uint64_t v) {
    if (v <= 0xFFFFFFFFu) return IntSqrt(static_cast<unsigned>(v));
    std::uint64_t r = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return static_cast<i64>(r);
}

i64 doubledArea(const int* a, const int* b, const int* c) {
    return (static_cast<i64>(a[1]) - b[1]) * c[0] + (static_cast<i64>(c[1]) - a[1]) * b[0] +
           (static_cast<i64>(b[1]) - c[1]) * a[0];
}

int truncatedAngle(double a) {
    if (!(a > -2147483648.0 && a < 2147483648.0)) return 0;
    return static_cast<int>(a);
}

}  // namespace

int fitScale(const CandideX& mesh, int W, int H) {
    if (W <= 0 || H <= 0) return 1;
    const CandideX::Extent ex = mesh.GetExtentX(), ey = mesh.GetExtentY();
    const i64 X = ex.max > -static_cast<i64>(ex.min) ? ex.max : -static_cast<i64>(ex.min);
    const i64 Y = ey.max > -static_cast<i64>(ey.min) ? ey.max : -static_cast<i64>(ey.min);
    const i64 sx = (X << 11) / W, sy = (Y << 11) / H;
    const i64 c = sx > sy ? sx : sy;
    // A scale of 0 would divide by zero below; an image far larger than the
    // mesh simply gets one mesh unit per output pixel.
    return c < 1 ? 1 : clampToInt(c);
}

void rasteriseFace(const CandideX& rotated, const std::int32_t (*src)[3], const RenderRecord& record,
                   const std::uint8_t* source, int SW, int SH, std::uint8_t* destination, FaceGeometry& result) {
    using namespace candidex;
    const int W = record.width, H = record.height;
    const int (*v)[3] = rotated.Vertices();

    std::memset(destination, 128, static_cast<std::size_t>(W) * static_cast<std::size_t>(H));

    std::vector<i64> meshArea(kTriangleCount), sourceArea(kTriangleCount);
    for (int t = 0; t < kTriangleCount; ++t) {
        const int* T = kTriangles[t];
        const i64 a = doubledArea(v[T[0]], v[T[1]], v[T[2]]);
        const i64 s = doubledArea(src[T[0]], src[T[1]], src[T[2]]);
        meshArea[t] = a > 0 ? a : 0;
        sourceArea[t] = s > 0 ? s : 0;
    }

    i64 c;
    if (record.eyeDistance <= 0) {
        c = fitScale(rotated, W, H);
    } else {
        const i64 dx = static_cast<i64>(v[112][0]) - v[113][0];
        const i64 dy = static_cast<i64>(v[112][1]) - v[113][1];
        c = (floorSqrt(static_cast<std::uint64_t>(dx * dx + dy * dy)) << 10) / record.eyeDistance;
        if (c < 1) c = 1;
    }
    const i64 ox = -(((W / 2) * c) >> 10);
    const i64 oy = -(((H / 2) * c) >> 10);

    // Bounding boxes of the front-facing triangles: a pure speed-up, the
    // containment test below decides.
    struct Box {
        int t;
        int minX, maxX, minY, maxY;
    };
    std::vector<Box> front;
    front.reserve(kTriangleCount);
    for (int t = 0; t < kTriangleCount; ++t) {
        if (meshArea[t] <= 0) continue;
        const int* T = kTriangles[t];
        Box b{t, v[T[0]][0], v[T[0]][0], v[T[0]][1], v[T[0]][1]};
        for (int k = 1; k < 3; ++k) {
            const int* p = v[T[k]];
            if (p[0] < b.minX) b.minX = p[0];
            if (p[0] > b.maxX) b.maxX = p[0];
            if (p[1] < b.minY) b.minY = p[1];
            if (p[1] > b.maxY) b.maxY = p[1];
        }
        front.push_back(b);
    }
    std::vector<const Box*> row;
    row.reserve(front.size());

    const bool mirroring = record.mirroring != 0;
    const i64 faceYaw = record.faceYaw;
    const bool mirrorFar = mirroring && (faceYaw < 0 ? -faceYaw : faceYaw) > record.maxYawBeforeMirroring;

    for (int j = 0; j < H; ++j) {
        const i64 E = ((j * c) >> 10) + oy;
        row.clear();
        for (const Box& b : front)
            if (E >= b.minY && E <= b.maxY) row.push_back(&b);
        std::uint8_t* out = destination + static_cast<std::size_t>(j) * static_cast<std::size_t>(W);
        if (row.empty()) continue;
        for (int i = 0; i < W; ++i) {
            const i64 D = ((i * c) >> 10) + ox;
            int chosen = -1;
            i64 bestDepth = -1000000, wA = 0, wB = 0;
            for (const Box* b : row) {
                if (D < b->minX || D > b->maxX) continue;
                const int t = b->t;
                const int* A = v[kTriangles[t][0]];
                const int* B = v[kTriangles[t][1]];
                const int* C = v[kTriangles[t][2]];
                const i64 F = meshArea[t];
                const i64 eA = (C[1] - E) * (B[0] - D) - (C[0] - D) * (B[1] - E);
                const i64 eB = (C[0] - D) * (A[1] - E) - (C[1] - E) * (A[0] - D);
                const i64 eC = (B[1] - E) * (A[0] - D) - (B[0] - D) * (A[1] - E);
                if (eA < 0 || eB < 0 || eC < 0) continue;  // F > 0 here, so h = +1
                const i64 depth = (eA * A[2] + eB * B[2] + eC * C[2]) / F;
                if (depth > bestDepth) {
                    bestDepth = depth;
                    chosen = t;
                    wA = (eA << 10) / F;
                    wB = (eB << 10) / F;
                }
            }
            if (chosen < 0) continue;
            const i64 wC = 1024 - wA - wB;
            const int* corners = kTriangles[chosen];
            if (mirroring) {
                if (mirrorFar && faceYaw * kTriangleCentreX[chosen] > 0) corners = kTwins[chosen] + 1;
            } else if (sourceArea[chosen] <= 0) {
                continue;  // turned away from the camera in the source image
            }
            const std::int32_t* sA = src[corners[0]];
            const std::int32_t* sB = src[corners[1]];
            const std::int32_t* sC = src[corners[2]];
            i64 sx = (sA[0] * wA + sB[0] * wB + sC[0] * wC) >> 10;
            i64 sy = (sA[1] * wA + sB[1] * wB + sC[1] * wC) >> 10;
            if (sx >= SW) sx = SW - 1;
            if (sx < 0) sx = 0;
            if (sy >= SH) sy = SH - 1;
            if (sy < 0) sy = 0;
            out[i] = source[static_cast<std::size_t>(sy) * static_cast<std::size_t>(SW) + static_cast<std::size_t>(sx)];
        }
    }

    for (int k = 0; k < kLandmarkCount; ++k) {
        const int* p = v[kLandmarkVertices[k]];
        result.values[FaceGeometry::kPoints + 2 * k] = clampToInt(((p[0] - ox) * 1024) / c);
        result.values[FaceGeometry::kPoints + 2 * k + 1] = clampToInt(((p[1] - oy) * 1024) / c);
    }
}

void renderSoftware(const RenderRecord& record, FaceGeometry& result, const std::uint8_t* source, int SW, int SH,
                    const CandideX& mesh, const std::int32_t (*sourceVertices)[3], std::uint8_t* destination) {
    std::memset(result.values, 0, sizeof result.values);
    result.values[FaceGeometry::kPose + 0] = truncatedAngle(record.pitch);
    result.values[FaceGeometry::kPose + 1] = truncatedAngle(record.yaw);
    result.values[FaceGeometry::kPose + 2] = truncatedAngle(record.roll);

    auto inRange = [](double a) { return a >= -180.0 && a <= 180.0; };  // false for NaN too
    if (!inRange(record.pitch) || !inRange(record.yaw) || !inRange(record.roll)) {
        std::memset(destination, 0, static_cast<std::size_t>(record.width) * static_cast<std::size_t>(record.height));
        return;
    }
    CandideX rotated(mesh);
    rotated.Rotate(static_cast<int>(record.yaw), static_cast<int>(record.pitch), static_cast<int>(record.roll));
    rasteriseFace(rotated, sourceVertices, record, source, SW, SH, destination, result);
}

}  // namespace Halvern
