/*
 * Fits a deformable face mesh to an image from two eye points and a nose point, then grades the
 * fit. FitModel runs a small grid search over two mesh parameters and, unless the nose is fixed,
 * over nose offsets; each candidate goes through Evaluate, which deforms the mesh, solves a
 * three-point pose, projects the vertices, warps the image into a canonical face through a shared
 * precomputed table, equalises it and scores it by eigenface residuals plus left-right asymmetry.
 * Evaluate overwrites pose_, canonical_, half_ and equalised_ on every call, so PoseAngles and
 * Classify read only the most recent evaluation. The lowest score wins, and Classify then
 * re-checks the eyes on the canonical image to assign a quality class.
 */
#include "facefinder/FaceFitEngine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <new>

#include "facefinder/FindingEngine.h"
#include "facefinder/FixedMath.h"

namespace Halvern {
namespace facefit {
namespace {

constexpr int kRowOffsetNumerator = 126;
// Projected coordinates are kept well inside int: the warp multiplies them by
// weights up to 1024 and sums three.
constexpr double kCoordinateLimit = 1 << 20;

// Maps mesh units to canonical pixels: column = x * scale + 40 and row = y * scale + rowOffset,
// which CanonicalPoint applies and MakeWarpTable inverts.
struct Frame {
    float scale;
    int rowOffset;
};

// scale makes the mesh's full x extent span kWidth pixels.
Frame CanonicalFrame() {
    CandideX mesh;
    const CandideX::Extent ex = mesh.GetExtentX(), ey = mesh.GetExtentY();
    Frame f;
    f.scale = static_cast<float>(kWidth) / static_cast<float>(ex.max - ex.min);
    f.rowOffset = (-kRowOffsetNumerator * ey.min) / (ey.max - ey.min);
    return f;
}

// Built on first use and then shared, so the warp table and CanonicalPoint always agree on one
// frame.
const Frame& TheFrame() {
    static const Frame f = CanonicalFrame();
    return f;
}

// NaN is the only value unequal to itself, so it maps to 0; infinities and huge values clamp, e.g.
// 3e9 becomes 1048576.
std::int32_t ClampToInt(double v) {
    if (!(v == v)) return 0;
    v = std::max(-kCoordinateLimit, std::min(kCoordinateLimit, v));
    return static_cast<std::int32_t>(v);
}

// Twice the signed area of triangle (p, q, r) in projected x, y; its sign gives the winding.
// 64-bit products keep clamped coordinates from overflowing.
std::int64_t Area(const std::int32_t (*v)[3], int p, int q, int r) {
    return static_cast<std::int64_t>(v[p][0]) * (static_cast<std::int64_t>(v[q][1]) - v[r][1]) +
           static_cast<std::int64_t>(v[q][0]) * (static_cast<std::int64_t>(v[r][1]) - v[p][1]) +
           static_cast<std::int64_t>(v[r][0]) * (static_cast<std::int64_t>(v[p][1]) - v[q][1]);
}

// Weights are in 1/1024 units, with wr taking the remainder so the three sum to 1024. For example,
// w0 = 512 and w1 = 256 on x = 10, 20, 30 give (5120 + 5120 + 7680) >> 10 = 17. Points outside the
// image read its nearest edge pixel.
std::uint8_t Sample(const std::uint8_t* image, int width, int height, const std::int32_t (*v)[3], int p, int q,
                    int r, const WarpEntry& e) {
    const std::int64_t wr = 1024 - e.w0 - e.w1;
    std::int64_t x = (e.w0 * static_cast<std::int64_t>(v[p][0]) + e.w1 * static_cast<std::int64_t>(v[q][0]) +
                      wr * v[r][0]) >> 10;
    std::int64_t y = (e.w0 * static_cast<std::int64_t>(v[p][1]) + e.w1 * static_cast<std::int64_t>(v[q][1]) +
                      wr * v[r][1]) >> 10;
    x = std::max<std::int64_t>(0, std::min<std::int64_t>(x, width - 1));
    y = std::max<std::int64_t>(0, std::min<std::int64_t>(y, height - 1));
    return image[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
}

// Each entry holds the base-shape triangle covering that canonical pixel and two of its
// barycentric weights; triangle -1 marks pixels no triangle covers.
void MakeWarpTable(WarpEntry* table) {
    const Frame& f = TheFrame();
    const int(*v)[3] = candidex::kBaseShape;
    for (int row = 0; row < kHeight; ++row)
        for (int col = 0; col < kWidth; ++col) {
            // The mesh point whose canonical position is this pixel's corner,
            // the same point the truncating mapping sends here.
            const double x = (col - 40) / static_cast<double>(f.scale);
            const double y = (row - f.rowOffset) / static_cast<double>(f.scale);
            WarpEntry best{-1, 0, 0};
            double bestZ = -1e300;
            for (int t = 0; t < candidex::kTriangleCount; ++t) {
                const int* tri = candidex::kTriangles[t];
                const double xp = v[tri[0]][0], yp = v[tri[0]][1], xq = v[tri[1]][0], yq = v[tri[1]][1];
                const double xr = v[tri[2]][0], yr = v[tri[2]][1];
                const double area = xp * (yq - yr) + xq * (yr - yp) + xr * (yp - yq);
                // Only counter-clockwise triangles are candidates, which also keeps the division
                // by area away from zero.
                if (area <= 0) continue;  // folded or back-facing in the base shape
                const double l0 = (x * (yq - yr) + xq * (yr - y) + xr * (y - yq)) / area;
                const double l1 = (xp * (y - yr) + x * (yr - yp) + xr * (yp - y)) / area;
                const double l2 = 1.0 - l0 - l1;
                const double eps = 1e-9;
                // The small tolerance lets pixels exactly on a shared edge still find a triangle.
                if (l0 < -eps || l1 < -eps || l2 < -eps) continue;
                // Where triangles overlap (eyelids, nose), the one nearer the
                // viewer is the one a frontal view shows.
                const double z = l0 * v[tri[0]][2] + l1 * v[tri[1]][2] + l2 * v[tri[2]][2];
                if (z <= bestZ) continue;
                bestZ = z;
                // Rounding can push the weights past 1024 together; clamping w1 against 1024 - w0
                // keeps the third weight in Sample non-negative.
                int w0 = static_cast<int>(std::lround(l0 * 1024)), w1 = static_cast<int>(std::lround(l1 * 1024));
                w0 = std::max(0, std::min(1024, w0));
                w1 = std::max(0, std::min(1024 - w0, w1));
                best = {t, w0, w1};
            }
            table[row * kWidth + col] = best;
        }
}

}  // namespace

// Built once and never freed; the language runs a local static's initialiser once, even when the
// first calls are concurrent.
const WarpEntry* WarpTable() {
    static WarpEntry* table = [] {
        WarpEntry* t = new WarpEntry[kPixels];
        MakeWarpTable(t);
        return t;
    }();
    return table;
}

// Truncates toward zero, as MakeWarpTable assumes when it names a pixel's corner.
void CanonicalPoint(const int vertex[3], int& column, int& row) {
    const Frame& f = TheFrame();
    column = static_cast<int>(static_cast<float>(vertex[0]) * f.scale + 40.0f);
    row = static_cast<int>(static_cast<float>(vertex[1]) * f.scale + static_cast<float>(f.rowOffset));
}

namespace {

// Inverse of a 3 x 3 matrix by Gauss-Jordan elimination with full pivoting;
// false when it is singular.
bool Invert3(const double m[3][3], double inv[3][3]) {
    // Augmented matrix [m | I]; eliminating the left half leaves the inverse in the right half.
    double a[3][6];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            a[i][j] = m[i][j];
            a[i][3 + j] = i == j ? 1.0 : 0.0;
        }
    int colOf[3] = {0, 1, 2};  // column permutation from full pivoting
    for (int k = 0; k < 3; ++k) {
        int pr = k, pc = k;
        double best = 0;
        for (int i = k; i < 3; ++i)
            for (int j = k; j < 3; ++j)
                if (std::fabs(a[i][j]) > best) best = std::fabs(a[i][j]), pr = i, pc = j;
        // Rejects a zero or NaN pivot, treating the matrix as singular.
        if (!(best > 1e-300)) return false;
        if (pr != k)
            for (int j = 0; j < 6; ++j) std::swap(a[k][j], a[pr][j]);
        if (pc != k) {
            for (int i = 0; i < 3; ++i) std::swap(a[i][k], a[i][pc]);
            std::swap(colOf[k], colOf[pc]);
        }
        const double d = a[k][k];
        for (int j = 0; j < 6; ++j) a[k][j] /= d;
        for (int i = 0; i < 3; ++i) {
            if (i == k) continue;
            const double f = a[i][k];
            if (f != 0)
                for (int j = 0; j < 6; ++j) a[i][j] -= f * a[k][j];
        }
    }
    // Column swaps of m are row swaps of its inverse.
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j) inv[colOf[k]][j] = a[k][3 + j];
    return true;
}

void Cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Builds a frame from model edges a, b and a x b, and a matching frame from the image edges lifted
// by depths h1, h2. R = I * M^-1 then maps one onto the other. If R is s times a rotation, the
// image cross product is s^2 * rotation(a x b), so dividing it by s makes the third column R * m
// as well.
bool PoseFromDepths(const double model[3][3], const double image[3][2], float s, double h1, double h2,
                    float r[3][3]) {
    double a[3], b[3], m[3], ai[3], bi[3], mi[3];
    for (int k = 0; k < 3; ++k) a[k] = model[1][k] - model[0][k], b[k] = model[2][k] - model[0][k];
    Cross(a, b, m);
    ai[0] = image[1][0] - image[0][0], ai[1] = image[1][1] - image[0][1], ai[2] = h1;
    bi[0] = image[2][0] - image[0][0], bi[1] = image[2][1] - image[0][1], bi[2] = h2;
    Cross(ai, bi, mi);
    for (double& x : mi) x /= s;
    const double M[3][3] = {{a[0], b[0], m[0]}, {a[1], b[1], m[1]}, {a[2], b[2], m[2]}};
    double inv[3][3];
    // Fails when the model points are collinear, since a x b is then zero.
    if (!Invert3(M, inv)) return false;
    const double I[3][3] = {{ai[0], bi[0], mi[0]}, {ai[1], bi[1], mi[1]}, {ai[2], bi[2], mi[2]}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double v = I[i][0] * inv[0][j] + I[i][1] * inv[1][j] + I[i][2] * inv[2][j];
            if (!std::isfinite(v)) return false;
            r[i][j] = static_cast<float>(v);
        }
    return true;
}

// The frontal similarity that carries the first two model points onto the
// first two image points (zero scale when the image points coincide).
void FrontalSimilarity(const double model[3][3], const double image[3][2], float r[3][3]) {
    // For example, a model edge (10, 0) and an image edge (0, 20) give s = 2 and a 90 degree
    // angle, so c = 0 and n = 2.
    const double mdx = model[1][0] - model[0][0], mdy = model[1][1] - model[0][1];
    const double idx = image[1][0] - image[0][0], idy = image[1][1] - image[0][1];
    const double ml = std::hypot(mdx, mdy), il = std::hypot(idx, idy);
    double s = ml > 0 ? il / ml : 0.0;
    if (!std::isfinite(s)) s = 0;
    const double angle = (il > 0 ? std::atan2(idy, idx) : 0.0) - (ml > 0 ? std::atan2(mdy, mdx) : 0.0);
    const double c = std::cos(angle) * s, n = std::sin(angle) * s;
    // Depth is scaled by s alone, with no tilt, so the result is a scaled rotation about the view
    // axis.
    const double R[3][3] = {{c, -n, 0}, {n, c, 0}, {0, 0, s}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = static_cast<float>(R[i][j]);
}

}  // namespace

bool ThreePointPose(const double model[3][3], const double image[3][2], float r[3][3]) {
    const auto dist3 = [](const double* p, const double* q) {
        return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    };
    const auto dist2 = [](const double* p, const double* q) { return std::hypot(p[0] - q[0], p[1] - q[1]); };
    // c, d and n are the model triangle's sides; q, k and p are the image triangle's matching
    // sides.
    const double c = dist3(model[0], model[1]), d = dist3(model[0], model[2]), n = dist3(model[1], model[2]);
    const double q = dist2(image[0], image[1]), k = dist2(image[0], image[2]), p = dist2(image[1], image[2]);
    const double o = d * d + c * c - n * n;
    const double S = (d * d - c * c + n * n) * q * q + (c * c - d * d + n * n) * k * k + p * p * o;
    // Am and Ai are Heron-style products, each 16 times the squared area of the model or image
    // triangle.
    const double Am = (d - c + n) * (d + c + n) * (c - d + n) * (d + c - n);
    const double Ai = (k - q + p) * (k + q + p) * (q - k + p) * (k + q - p);
    // The closed-form scale squared solves the weak-perspective equations. A negative discriminant
    // or a degenerate triangle yields NaN or infinity, which falls to the frontal fallback below.
    const float s = static_cast<float>(std::sqrt((std::sqrt(S * S - Ai * Am) + S) / Am));
    if (std::isfinite(s) && s > 0) {
        const double sc = static_cast<double>(s) * c, sd = static_cast<double>(s) * d;
        // A scaled 3D edge of length s*c projects to length q, so its depth change is sqrt((s*c)^2
        // - q^2), taken as zero when rounding makes the value negative.
        double h1 = sc * sc - q * q > 0 ? std::sqrt(sc * sc - q * q) : 0.0;
        double h2 = sd * sd - k * k > 0 ? std::sqrt(sd * sd - k * k) : 0.0;
        // o is twice the model edge dot product, by the law of cosines, and q^2 + k^2 - p^2 is
        // twice the image one. Since s^2 * (a . b) = image dot + h1 * h2, a smaller left side
        // means the depths have opposite signs.
        if (static_cast<double>(s) * s * o < q * q + k * k - p * p) h2 = -h2;
        if (PoseFromDepths(model, image, s, h1, h2, r)) {
            // Of the two mirror solutions, keep the one with the third point
            // (the nose base) in front of the middle of the first two (the
            // eyes). Measured from the first eye alone, a face turned so far
            // that this eye comes nearer than the nose base (about 25 degrees)
            // would be taken for its mirror image.
            double b[3];
            for (int j = 0; j < 3; ++j) b[j] = model[2][j] - 0.5 * (model[0][j] + model[1][j]);
            const double depth = r[2][0] * b[0] + r[2][1] * b[1] + r[2][2] * b[2];
            if (depth >= 0) return true;
            // Negating both depths gives the mirror solution, which is returned even when its own
            // depth test is not checked.
            if (PoseFromDepths(model, image, s, -h1, -h2, r)) return true;
        }
    }
    // The fallback always reports false, so callers can tell a frontal guess from a solved pose.
    FrontalSimilarity(model, image, r);
    return false;
}

// Angles are in whole degrees, truncated, and any non-finite value becomes 0.
SPose PoseAngles(const float r[3][3]) {
    constexpr double kPi = 3.1416;
    const auto degrees = [](double radians) {
        const double v = radians * 180.0 / kPi;
        return std::isfinite(v) ? static_cast<std::int32_t>(v) : 0;
    };
    SPose pose;
    pose.roll = degrees(std::atan(-static_cast<double>(r[0][1]) / r[0][0]));
    const double t = std::atan(-static_cast<double>(r[1][2]) / r[2][2]);
    pose.pitch = degrees(t);
    // Uses whichever of sin t and cos t is larger in magnitude as the multiplier, avoiding a
    // division by an element near zero.
    const double u = std::fabs(std::sin(t)) > std::fabs(std::cos(t)) ? -(std::sin(t) * r[0][2] / r[1][2])
                                                                       : std::cos(t) * r[0][2] / r[2][2];
    pose.yaw = degrees(std::atan(u));
    return pose;
}

void Warp(const std::uint8_t* image, int width, int height, const std::int32_t (*v)[3], std::uint8_t* canonical,
          std::uint8_t* half) {
    const WarpEntry* table = WarpTable();
    // Pixels with no triangle, or on a back-facing triangle, stay 255 in the canonical image.
    // Half-image pixels with no triangle stay 128.
    std::fill(canonical, canonical + kPixels, std::uint8_t{255});
    std::fill(half, half + kHalfPixels, std::uint8_t{128});
    const int* t0 = candidex::kTriangles[0];
    const int* t184 = candidex::kTriangles[candidex::kTwins[0][0]];
    // Compares the projected size of triangle 0 with its twin, the first entry of its kTwins row,
    // to choose which side of the face feeds the half image.
    const bool rightMoreVisible = Area(v, t0[0], t0[1], t0[2]) < Area(v, t184[0], t184[1], t184[2]);
    // Facing is a property of the triangle: judged once, not per pixel.
    bool frontFacing[candidex::kTriangleCount];
    for (int t = 0; t < candidex::kTriangleCount; ++t) {
        const int* tri = candidex::kTriangles[t];
        frontFacing[t] = Area(v, tri[0], tri[1], tri[2]) > 0;
    }
    for (int row = 0; row < kHeight; ++row)
        for (int col = 0; col < kWidth; ++col) {
            const WarpEntry& e = table[row * kWidth + col];
            if (e.triangle < 0) continue;
            const int* tri = candidex::kTriangles[e.triangle];
            std::uint8_t& out = canonical[row * kWidth + col];
            // Back-facing triangles are skipped here, leaving the fill value in place.
            if (frontFacing[e.triangle]) out = Sample(image, width, height, v, tri[0], tri[1], tri[2], e);
            if (col >= kHalfWidth) continue;
            const int* twin = candidex::kTwins[e.triangle];
            // kTwins entries 1 to 3 are the mirrored triangle's vertices. Sampling them with the
            // same weights reads the other side of the face into the left half, and this path does
            // not test facing.
            half[row * kHalfWidth + col] =
                rightMoreVisible ? Sample(image, width, height, v, twin[1], twin[2], twin[3], e) : out;
        }
}

// Histogram equalisation over masked pixels only. The lookup is the cumulative count scaled to
// 255, e.g. 50 of 100 pixels at or below a value map it to 127. Unmasked pixels become 0, and an
// empty mask zeroes everything.
void Equalise(std::uint8_t* pixels, const FaceModel& model) {
    std::int32_t histogram[256] = {};
    std::int64_t n = 0;
    for (int i = 0; i < model.pixels; ++i)
        if (model.mask[i]) ++histogram[pixels[i]], ++n;
    if (n == 0) {
        std::fill(pixels, pixels + model.pixels, std::uint8_t{0});
        return;
    }
    std::uint8_t lookup[256];
    std::int64_t cumulative = 0;
    for (int v = 0; v < 256; ++v) {
        cumulative += histogram[v];
        lookup[v] = static_cast<std::uint8_t>(std::min<std::int64_t>(cumulative * 255 / n, 255));
    }
    for (int i = 0; i < model.pixels; ++i) pixels[i] = model.mask[i] ? lookup[pixels[i]] : 0;
}

// Sums the absolute differences between each left-half pixel and its mirror in the right half,
// then divides by 80.
int Symmetry(const std::uint8_t* e) {
    std::int64_t sum = 0;
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kHalfWidth; ++x) sum += std::abs(e[row * kWidth + x] - e[row * kWidth + kWidth - 1 - x]);
    return static_cast<int>(sum / 80);
}

// Computes the energy of the doubled, mean-centred pixels minus the energy captured by the
// eigenvector projections, i.e. what the model cannot explain. The >> 2 undoes the doubling, since
// the squares carry a factor of 4, and the square root returns that remainder as an int.
int Residual(const std::uint8_t* e, const FaceModel& model) {
    // 64-bit: a difference reaches 510, so the energy of 10,080 pixels passes
    // 2^31, and so do the projections.
    std::int64_t energy = 0;
    for (int i = 0; i < model.pixels; ++i) {
        const std::int64_t d = 2 * e[i] - model.mean[i];
        energy += d * d;
    }
    std::int64_t projected = 0;
    for (int k = 0; k < kEigenvectors; ++k) {
        const std::int16_t* eig = model.eigenvectors + static_cast<std::size_t>(k) * model.pixels;
        std::int64_t dot = 0;
        for (int i = 0; i < model.pixels; ++i) dot += (2 * e[i] - model.mean[i]) * static_cast<std::int64_t>(eig[i]);
        const std::int64_t c = dot >> model.shift;
        projected += c * c;
    }
    // The clamp stops rounding in the shifted projections from giving a negative remainder.
    const std::int64_t rest = std::max<std::int64_t>(0, energy - projected) >> 2;
    return static_cast<int>(std::sqrt(static_cast<float>(rest)));
}

// Deforms the shared mesh, so mesh must be reset afterwards to return to the base shape.
void PoseAndProject(CandideX& mesh, const std::int32_t parameters[21], const std::int32_t e0[2],
                    const std::int32_t e1[2], const std::int32_t nose[2], float pose[3][3],
                    std::int32_t (*vertices)[3]) {
    int params[21];
    for (int i = 0; i < 21; ++i) params[i] = parameters[i];
    mesh.Deform(params);
    const int(*v)[3] = mesh.Vertices();
    // Model points are paired in order with e0, e1 and nose.
    const int* modelPoints[3] = {v[112], v[113], v[6]};
    const std::int32_t* imagePoints[3] = {e0, e1, nose};
    double model[3][3], image[3][2];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) model[i][j] = modelPoints[i][j];
        image[i][0] = imagePoints[i][0];
        image[i][1] = imagePoints[i][1];
    }
    ThreePointPose(model, image, pose);
    // Vertices are placed relative to vertex 112, so that vertex lands exactly on e0. Depth is
    // left relative and not translated.
    for (int k = 0; k < kMeshVertexCount; ++k) {
        const float d[3] = {static_cast<float>(v[k][0] - v[112][0]), static_cast<float>(v[k][1] - v[112][1]),
                            static_cast<float>(v[k][2] - v[112][2])};
        const double px = static_cast<double>(pose[0][0] * d[0] + pose[0][1] * d[1] + pose[0][2] * d[2]) + e0[0];
        const double py = static_cast<double>(pose[1][0] * d[0] + pose[1][1] * d[1] + pose[1][2] * d[2]) + e0[1];
        const double pz = static_cast<double>(pose[2][0] * d[0] + pose[2][1] * d[1] + pose[2][2] * d[2]);
        vertices[k][0] = ClampToInt(px);
        vertices[k][1] = ClampToInt(py);
        vertices[k][2] = ClampToInt(pz);
    }
}

// The x gap is taken in 64 bits and clamped into int before the int overload is called, so extreme
// eye coordinates cannot overflow.
int GridStep(const std::int32_t e0[2], const std::int32_t e1[2]) {
    return GridStep(static_cast<int>(std::max<std::int64_t>(
        INT_MIN, std::min<std::int64_t>(INT_MAX, static_cast<std::int64_t>(e1[0]) - e0[0]))));
}

// Scores below 6400 are always class 2. For example, f = 8000 with b = 1 fails both f < 7900 and f
// < 7600 and reaches class 1. Class 0 comes only when 7600 <= f < 11900 and b is neither 0 nor 1.
int QualityClass(int f, int b, int d, int m) {
    if (f < 6400) return 2;
    if (f < 7900 && b == 1 && d < 102 && m >= 700) return 2;
    if (f < 7600) return 1;
    if (f < 9000 && b == 1) return 1;
    if (f < 9000 && b == 0) return -1;
    if (f >= 11900) return -2;
    if (b == 1 && d < 102) return 1;
    if (b == 1) return -1;
    if (b == 0) return -2;
    return 0;
}

}  // namespace facefit

using namespace facefit;

// A null models pointer selects the built-in models.
FaceFitEngine::FaceFitEngine(const FaceModels* models) : models_(models ? models : BuiltInFaceModels()) {
    mesh_.Reset();
    for (int i = 0; i < 8; ++i)
        CanonicalPoint(mesh_.Vertices()[kLandmarkVertices[i]], canonicalLandmarks_[i][0], canonicalLandmarks_[i][1]);
    const int dx = canonicalLandmarks_[1][0] - canonicalLandmarks_[0][0];
    const int dy = canonicalLandmarks_[1][1] - canonicalLandmarks_[0][1];
    // The distance between the first two canonical landmarks; Classify scales landmark deviations
    // by it.
    canonicalEyeDistance_ = static_cast<int>(IntSqrt(static_cast<unsigned>(dx * dx + dy * dy)));
    // Builds the shared warp table now, so the first Evaluate does not pay for it.
    WarpTable();
    // A failed allocation leaves checker_ null, which IsOk reports and Classify skips.
    checker_.reset(new (std::nothrow) CVEMLFinderInt());
    if (checker_) checker_->frontalOnly = 1;
}

FaceFitEngine::~FaceFitEngine() = default;

bool FaceFitEngine::IsOk() const { return models_ && checker_ && checker_->IsOk(); }

// Lower is better. The score is the full-face residual plus symmetry plus twice each of the three
// half-model residuals, capped at INT_MAX. equalised_ is scratch reused by each model, so it ends
// holding the last half image.
int FaceFitEngine::Evaluate(const std::uint8_t* image, int width, int height, const std::int32_t e0[2],
                            const std::int32_t e1[2], const std::int32_t nose[2], const std::int32_t parameters[21],
                            FittingResult& result) {
    ++evaluations;
    PoseAndProject(mesh_, parameters, e0, e1, nose, pose_, result.vertices);
    translation_[0] = static_cast<float>(e0[0]);
    translation_[1] = static_cast<float>(e0[1]);
    translation_[2] = 0;
    Warp(image, width, height, result.vertices, canonical_, half_);

    FittingQualityBlock& q = result.quality;
    std::copy(canonical_, canonical_ + kPixels, equalised_);
    Equalise(equalised_, models_->model[0]);
    q.symmetryResidual = Symmetry(equalised_);
    q.fullFaceResidual = Residual(equalised_, models_->model[0]);
    std::int64_t score = static_cast<std::int64_t>(q.fullFaceResidual) + q.symmetryResidual;
    for (int h = 0; h < 3; ++h) {
        std::copy(half_, half_ + kHalfPixels, equalised_);
        Equalise(equalised_, models_->model[1 + h]);
        q.partialResiduals[h] = Residual(equalised_, models_->model[1 + h]);
        score += 2 * static_cast<std::int64_t>(q.partialResiduals[h]);
    }
    q.fittingScore = static_cast<int>(std::min<std::int64_t>(score, INT_MAX));
    return q.fittingScore;
}

void FaceFitEngine::Classify(FittingResult& result) {
    FittingQualityBlock& q = result.quality;
    q.eyeRecheck = q.largestDeviation = q.smallestRecheckScore = 0;
    // Scores below 6400 skip the re-check, leaving eyeRecheck at 0; QualityClass gives them class
    // 2 anyway.
    if (q.fittingScore >= 6400 && checker_) {
        // The candidate the re-check starts from: no rectangle, no yaw, its
        // eye slots on the canonical eyes and no landmarks.
        SPositionVEML2 p;
        p.left = p.top = p.right = p.bottom = 0;
        p.yawIndex = -1;
        p.eyeSmallerX[0] = canonicalLandmarks_[0][0];
        p.eyeSmallerX[1] = canonicalLandmarks_[0][1];
        p.eyeLargerX[0] = canonicalLandmarks_[1][0];
        p.eyeLargerX[1] = canonicalLandmarks_[1][1];
        int scores[8] = {};
        q.eyeRecheck = checker_->RecheckEyes(canonical_, p, scores);
        if (q.eyeRecheck == 1) {
            int smallest = 1000000;
            unsigned largest = 0;
            for (int i = 0; i < 8; ++i) {
                smallest = std::min(smallest, scores[i]);
                const std::int64_t dx = static_cast<std::int64_t>(p.landmarks[i][0]) - canonicalLandmarks_[i][0];
                const std::int64_t dy = static_cast<std::int64_t>(p.landmarks[i][1]) - canonicalLandmarks_[i][1];
                // Squared distances are capped so the unsigned maximum cannot wrap.
                largest = std::max(largest, static_cast<unsigned>(std::min<std::int64_t>(dx * dx + dy * dy, UINT_MAX)));
            }
            q.smallestRecheckScore = smallest;
            // Deviation in 1/1024 eye distances, e.g. 5 pixels off with a 40-pixel eye distance
            // gives 128. The max(1, ...) guards a zero distance.
            q.largestDeviation =
                static_cast<int>(IntSqrt(largest) * 1024u / static_cast<unsigned>(std::max(1, canonicalEyeDistance_)));
        }
    }
    q.qualityClass = QualityClass(q.fittingScore, q.eyeRecheck, q.largestDeviation, q.smallestRecheckScore);
}

// Checks that every nose position FitModel may try, 2 steps either way in x and 1 step in y, stays
// within int. The offsets are added in 64 bits, where they cannot overflow.
bool FaceFitEngine::NoseSearchFits(const std::int32_t landmarks[8][2]) const {
    const std::int64_t g = GridStep(landmarks[landmarkIndices_[0]], landmarks[landmarkIndices_[1]]);
    const std::int32_t* nose = landmarks[landmarkIndices_[2]];
    const auto fits = [](std::int64_t v) { return v >= INT_MIN && v <= INT_MAX; };
    return fits(nose[0] - 2 * g) && fits(nose[0] + 2 * g) && fits(nose[1] - g) && fits(nose[1] + g);
}

void FaceFitEngine::FitModel(const std::uint8_t* image, int width, int height, std::int32_t landmarks[8][2],
                             FittingResult& result, int noseFixed) {
    evaluations = 0;
    const std::int32_t* e0 = landmarks[landmarkIndices_[0]];
    const std::int32_t* e1 = landmarks[landmarkIndices_[1]];
    std::int32_t nose[2] = {landmarks[landmarkIndices_[2]][0], landmarks[landmarkIndices_[2]][1]};
    const int g = GridStep(e0, e1);
    int best = INT_MAX;
    std::int32_t bestParams[21] = {};
    std::int32_t bestNose[2] = {nose[0], nose[1]};
    result.quality = FittingQualityBlock();
    FittingResult work;
    // Grid over parameters 5 and 8: 7 x 10 = 70 combinations, each tried at 15 nose offsets when
    // the nose is free. Strict < keeps the first of equal scores.
    for (int p5 = -12; p5 <= 0; p5 += 2)
        for (int p8 = -10; p8 <= 8; p8 += 2) {
            std::int32_t params[21] = {};
            params[5] = p5;
            params[8] = p8;
            if (noseFixed) {
                const int s = Evaluate(image, width, height, e0, e1, nose, params, work);
                if (s < best) best = s, std::copy(params, params + 21, bestParams);
                continue;
            }
            for (int dy = -g; dy <= g; dy += g)
                for (int dx = -2 * g; dx <= 2 * g; dx += g) {
                    const std::int32_t n[2] = {nose[0] + dx, nose[1] + dy};
                    const int s = Evaluate(image, width, height, e0, e1, n, params, work);
                    if (s < best) {
                        best = s;
                        std::copy(params, params + 21, bestParams);
                        bestNose[0] = n[0];
                        bestNose[1] = n[1];
                    }
                }
        }
    // The best nose position is written back into the caller's landmarks.
    if (!noseFixed) {
        landmarks[landmarkIndices_[2]][0] = nose[0] = bestNose[0];
        landmarks[landmarkIndices_[2]][1] = nose[1] = bestNose[1];
    }
    const int unit[2] = {10, 1};
    const int range[2] = {6, 12};
    // Refines parameters 10 and then 1 in turn; each pass starts from the best parameters so far,
    // including the first pass's result.
    for (int u = 0; u < 2; ++u) {
        std::int32_t params[21];
        std::copy(bestParams, bestParams + 21, params);
        for (int value = -range[u]; value <= range[u]; value += 2) {
            params[unit[u]] = value;
            const int s = Evaluate(image, width, height, e0, e1, nose, params, work);
            if (s < best) best = s, std::copy(params, params + 21, bestParams);
        }
    }
    std::copy(bestParams, bestParams + 21, result.parameters);
    // Re-evaluating the winner refreshes pose_ and canonical_, which PoseAngles and Classify read
    // next; without this step they would describe the last candidate tried.
    Evaluate(image, width, height, e0, e1, nose, result.parameters, result);
    result.pose = PoseAngles(pose_);
    Classify(result);
    // Restores the base shape that Deform changed.
    mesh_.Reset();
}

}  // namespace Halvern
