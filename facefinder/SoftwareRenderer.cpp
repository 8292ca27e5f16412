/*
 * Renders a face image by warping: the mesh is rotated to the requested pose, each output pixel is
 * mapped to a mesh point through a fixed-point scale, the nearest front-facing triangle containing
 * that point is found, and the pixel is copied from the same barycentric place in the source
 * image's projected vertices. renderSoftware checks the pose and rotates a copy of the mesh.
 * rasteriseFace derives the scale, triangle areas, source visibility and bounding boxes, passes
 * them to scan through a Frame, then writes the landmarks in output pixels. Pixels that no
 * triangle covers stay grey 128, while a rejected pose leaves the image all 0.
 */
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

// Products below are at least 64-bit: for ordinary images and meshes they equal
// the 32-bit ones, and large or lopsided images cannot overflow them. A mesh
// far larger than any face (coordinates beyond 2^16) takes a 128-bit path.
using i64 = std::int64_t;
using i128 = __int128;

int clampToInt(i64 v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Twice the signed area of the triangle in x and y, in 128 bits so that any int coordinates fit.
// For a=(0,0), b=(1,0), c=(0,1) it gives +1, and only triangles with a positive result are drawn.
i128 doubledArea(const int* a, const int* b, const int* c) {
    return (static_cast<i128>(a[1]) - b[1]) * c[0] + (static_cast<i128>(c[1]) - a[1]) * b[0] +
           (static_cast<i128>(b[1]) - c[1]) * a[0];
}

// NaN, infinities and values outside int give 0; any other value is truncated toward zero.
int truncatedAngle(double a) {
    if (!(a > -2147483648.0 && a < 2147483648.0)) return 0;
    return static_cast<int>(a);
}

// Eye distance of the rotated mesh in mesh units, floored.
i64 eyeDistance(const int (*v)[3]) {
    const i64 dx = static_cast<i64>(v[112][0]) - v[113][0];
    const i64 dy = static_cast<i64>(v[112][1]) - v[113][1];
    const std::uint64_t adx = static_cast<std::uint64_t>(dx < 0 ? -dx : dx);
    const std::uint64_t ady = static_cast<std::uint64_t>(dy < 0 ? -dy : dy);
    // Below 46341 per axis the sum of squares is at most 2 x 46340^2, which stays under 2^32, so
    // the integer root is used. Larger differences fall back to a long double root, truncated.
    if (adx < 46341 && ady < 46341) return IntSqrt(static_cast<unsigned>(adx * adx + ady * ady));
    return static_cast<i64>(std::sqrt(static_cast<long double>(adx) * adx + static_cast<long double>(ady) * ady));
}

struct Box {
    int t;
    int minX, maxX, minY, maxY;
};

// Parameters shared by every pixel of one scan; c is mesh units per output pixel x1024, and (ox,
// oy) is the mesh point of pixel (0, 0).
struct Frame {
    const int (*v)[3];
    const std::int32_t (*src)[3];
    const std::uint8_t* source;
    int SW, SH, W, H;
    i64 c, ox, oy;
    const i64* meshArea;       // > 0 for front-facing triangles (fits in 64 bits on both paths)
    const i128* meshAreaWide;
    const bool* sourceVisible;
    const std::vector<Box>* front;
    bool mirroring, mirrorFar;
    i64 faceYaw;
};

// One pass over the output: per pixel the nearest front-facing triangle that
// contains the pixel's mesh point, then the source pixel at the same place of
// that triangle in the source projection.
template <typename Wide>
void scan(const Frame& f, std::uint8_t* destination) {
    using namespace candidex;
    std::vector<const Box*> row;
    row.reserve(f.front->size());
    for (int j = 0; j < f.H; ++j) {
        // Mesh y of this row. Only boxes spanning it are kept, so a row that no triangle reaches
        // is skipped and keeps its grey.
        const i64 E = ((j * f.c) >> 10) + f.oy;
        row.clear();
        for (const Box& b : *f.front)
            if (E >= b.minY && E <= b.maxY) row.push_back(&b);
        if (row.empty()) continue;
        std::uint8_t* out = destination + static_cast<std::size_t>(j) * static_cast<std::size_t>(f.W);
        for (int i = 0; i < f.W; ++i) {
            const i64 D = ((i * f.c) >> 10) + f.ox;
            int chosen = -1;
            // A triangle whose interpolated depth is not above this start value is never chosen.
            Wide bestDepth = -1000000;
            i64 wA = 0, wB = 0;
            for (const Box* b : row) {
                if (D < b->minX || D > b->maxX) continue;
                const int t = b->t;
                const int* A = f.v[kTriangles[t][0]];
                const int* B = f.v[kTriangles[t][1]];
                const int* C = f.v[kTriangles[t][2]];
                // The bounding box keeps every difference within 33 bits.
                const Wide eA = Wide(C[1] - E) * (B[0] - D) - Wide(C[0] - D) * (B[1] - E);
                const Wide eB = Wide(C[0] - D) * (A[1] - E) - Wide(C[1] - E) * (A[0] - D);
                const Wide eC = Wide(B[1] - E) * (A[0] - D) - Wide(B[0] - D) * (A[1] - E);
                if (eA < 0 || eB < 0 || eC < 0) continue;  // the area is positive here, so h = +1
                const Wide F = sizeof(Wide) > sizeof(i64) ? Wide(f.meshAreaWide[t]) : Wide(f.meshArea[t]);
                // eA, eB and eC are the sub-areas opposite each corner and sum to F, so dividing
                // by F interpolates z barycentrically. The largest depth wins.
                const Wide depth = (eA * A[2] + eB * B[2] + eC * C[2]) / F;
                if (depth > bestDepth) {
                    bestDepth = depth;
                    chosen = t;
                    wA = static_cast<i64>((eA * 1024) / F);
                    wB = static_cast<i64>((eB * 1024) / F);
                }
            }
            if (chosen < 0) continue;
            // wC is taken as the remainder, so the three weights always sum to exactly 1024
            // despite the truncated divisions.
            const i64 wC = 1024 - wA - wB;
            const int* corners = kTriangles[chosen];
            if (f.mirroring) {
                // When mirroring beyond the yaw limit, triangles on the side that the yaw's sign
                // points to take their source corners from kTwins, starting at its second element.
                // When mirroring, the source visibility test is not applied.
                if (f.mirrorFar && f.faceYaw * kTriangleCentreX[chosen] > 0) corners = kTwins[chosen] + 1;
            } else if (!f.sourceVisible[chosen]) {
                continue;  // turned away from the camera in the source image
            }
            const std::int32_t* sA = f.src[corners[0]];
            const std::int32_t* sB = f.src[corners[1]];
            const std::int32_t* sC = f.src[corners[2]];
            // Weights are x1024, so the shift returns source pixels. The result is clamped to the
            // image and sampled at the nearest lower pixel.
            i64 sx = (sA[0] * wA + sB[0] * wB + sC[0] * wC) >> 10;
            i64 sy = (sA[1] * wA + sB[1] * wB + sC[1] * wC) >> 10;
            if (sx >= f.SW) sx = f.SW - 1;
            if (sx < 0) sx = 0;
            if (sy >= f.SH) sy = f.SH - 1;
            if (sy < 0) sy = 0;
            out[i] = f.source[static_cast<std::size_t>(sy) * static_cast<std::size_t>(f.SW) + static_cast<std::size_t>(sx)];
        }
    }
}

}  // namespace

int fitScale(const CandideX& mesh, int W, int H) {
    if (W <= 0 || H <= 0) return 1;
    const CandideX::Extent ex = mesh.GetExtentX(), ey = mesh.GetExtentY();
    const i64 X = ex.max > -static_cast<i64>(ex.min) ? ex.max : -static_cast<i64>(ex.min);
    const i64 Y = ey.max > -static_cast<i64>(ey.min) ? ey.max : -static_cast<i64>(ey.min);
    // The scale lets half the output span the larger absolute extent. For example, X=512 and W=256
    // give (512<<11)/256 = 4096, which is 4 mesh units per pixel, so 128 pixels cover 512.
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

    // Grey 128 is the background for every pixel that no visible triangle claims.
    std::memset(destination, 128, static_cast<std::size_t>(W) * static_cast<std::size_t>(H));

    std::vector<i128> meshAreaWide(kTriangleCount);
    std::vector<i64> meshArea(kTriangleCount);
    bool sourceVisible[kTriangleCount];
    // With coordinates within 2^16, edge differences stay within 2^17, and every edge, depth and
    // weight product fits in 64 bits, so scan<i64> can be used. z is only checked once x and y
    // pass.
    bool small = true;  // every rotated coordinate within 2^16
    for (int k = 0; k < kVertexCount; ++k)
        for (int a = 0; a < 2; ++a) small = small && v[k][a] >= -65536 && v[k][a] <= 65536;
    for (int k = 0; k < kVertexCount && small; ++k) small = v[k][2] >= -65536 && v[k][2] <= 65536;
    for (int t = 0; t < kTriangleCount; ++t) {
        const int* T = kTriangles[t];
        const i128 a = doubledArea(v[T[0]], v[T[1]], v[T[2]]);
        meshAreaWide[t] = a > 0 ? a : 0;
        // The 64-bit areas are filled only for the 64-bit path. The wide path reads meshAreaWide.
        meshArea[t] = small ? static_cast<i64>(meshAreaWide[t]) : 0;
        // Orientation in the source projection; scan skips triangles facing away there unless
        // mirroring.
        sourceVisible[t] = doubledArea(src[T[0]], src[T[1]], src[T[2]]) > 0;
    }

    i64 c;
    if (record.eyeDistance <= 0) {
        c = fitScale(rotated, W, H);
    } else {
        // Mesh eye distance over the wanted eye distance in pixels gives the scale. For example,
        // 200 mesh units over 50 pixels gives c = 4096, which is 4 units per pixel.
        c = (eyeDistance(v) << 10) / record.eyeDistance;
        if (c < 1) c = 1;
        if (c > INT_MAX) c = INT_MAX;  // keeps pixel-to-mesh products within 64 bits
    }
    // Places the mesh origin at output pixel (W/2, H/2). For W=256 and c=4096, ox =
    // -(128*4096>>10) = -512.
    const i64 ox = -(((W / 2) * c) >> 10);
    const i64 oy = -(((H / 2) * c) >> 10);

    // Bounding boxes of the front-facing triangles: a pure speed-up, the
    // containment test decides.
    std::vector<Box> front;
    front.reserve(kTriangleCount);
    for (int t = 0; t < kTriangleCount; ++t) {
        // Triangles with zero or negative area get no box, so scan never considers them.
        if (meshAreaWide[t] <= 0) continue;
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

    Frame f;
    f.v = v;
    f.src = src;
    f.source = source;
    f.SW = SW;
    f.SH = SH;
    f.W = W;
    f.H = H;
    f.c = c;
    f.ox = ox;
    f.oy = oy;
    f.meshArea = meshArea.data();
    f.meshAreaWide = meshAreaWide.data();
    f.sourceVisible = sourceVisible;
    f.front = &front;
    f.mirroring = record.mirroring != 0;
    f.faceYaw = record.faceYaw;
    // mirrorFar requires mirroring and a yaw magnitude above the record's limit.
    f.mirrorFar = f.mirroring && (f.faceYaw < 0 ? -f.faceYaw : f.faceYaw) > record.maxYawBeforeMirroring;
    if (small) scan<i64>(f, destination);
    else scan<i128>(f, destination);

    for (int k = 0; k < kLandmarkCount; ++k) {
        const int* p = v[kLandmarkVertices[k]];
        // This is the inverse of the pixel-to-mesh mapping. A vertex at mesh x 0 with ox=-512 and
        // c=4096 lands at 512*1024/4096 = 128, which is the centre column.
        result.values[FaceGeometry::kPoints + 2 * k] = clampToInt(((p[0] - ox) * 1024) / c);
        result.values[FaceGeometry::kPoints + 2 * k + 1] = clampToInt(((p[1] - oy) * 1024) / c);
    }
}

bool renderSoftware(const RenderRecord& record, FaceGeometry& result, const std::uint8_t* source, int SW, int SH,
                    const CandideX& mesh, const std::int32_t (*sourceVertices)[3], std::uint8_t* destination) {
    // The pose is stored before validation, so a rejected pose is still reported, truncated.
    std::memset(result.values, 0, sizeof result.values);
    result.values[FaceGeometry::kPose + 0] = truncatedAngle(record.pitch);
    result.values[FaceGeometry::kPose + 1] = truncatedAngle(record.yaw);
    result.values[FaceGeometry::kPose + 2] = truncatedAngle(record.roll);

    auto inRange = [](double a) { return a >= -180.0 && a <= 180.0; };  // false for NaN too
    if (!inRange(record.pitch) || !inRange(record.yaw) || !inRange(record.roll)) {
        // A rejected pose clears the image to 0, which is distinct from the grey 128 background of
        // a render.
        std::memset(destination, 0, static_cast<std::size_t>(record.width) * static_cast<std::size_t>(record.height));
        return false;
    }
    CandideX rotated(mesh);
    // The angles are truncated to whole degrees and passed in the order yaw, pitch, roll.
    rotated.Rotate(static_cast<int>(record.yaw), static_cast<int>(record.pitch), static_cast<int>(record.roll));
    rasteriseFace(rotated, sourceVertices, record, source, SW, SH, destination, result);
    return true;
}

}  // namespace Halvern
