/*
 * Pins the CandideX tables and the CandideX transforms. The first tests check sampled base-shape,
 * triangle and twin rows, and the contiguous index ranges of the 15 shape units and 6 animation
 * units. They then check the mirror topology that links each triangle to its twin. The remaining
 * tests build CandideX objects and compare their extents, Deform and Rotate against fixed numbers
 * or a double-precision rotation of the same angles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>

#include "facefinder/CandideX.h"
#include "facefinder/CandideXTables.h"
#include "facefinder/FaceRecords.h"
#include "facefinder/FixedMath.h"

using namespace Halvern;
using namespace Halvern::candidex;

namespace {
// One expected base-shape row: vertex index v and its x, y and z.
struct Row {
    int v, x, y, z;
};
}  // namespace

TEST(CandideXTables, FixedRowsAndCounts) {
    const Row rows[] = {{0, 0, -1086, -380}, {5, 0, 228, 215},   {112, -314, -161, -31}, {113, 314, -161, -31},
                        {59, -179, 250, 37}, {6, 0, 272, 126},   {26, 178, 250, 37},     {88, -205, 473, -25},
                        {7, 0, 428, 145},    {87, 204, 473, -25}};
    for (const Row& r : rows) {
        EXPECT_EQ(kBaseShape[r.v][0], r.x) << r.v;
        EXPECT_EQ(kBaseShape[r.v][1], r.y) << r.v;
        EXPECT_EQ(kBaseShape[r.v][2], r.z) << r.v;
    }
    // Vertices 112 and 113 sit at x = -314 and 314, so they are 628 apart.
    EXPECT_EQ(kBaseShape[113][0] - kBaseShape[112][0], 628);

    const int t0[3] = {45, 46, 47}, tw0[4] = {184, 12, 13, 14}, t184[3] = {12, 14, 13};
    for (int k = 0; k < 3; ++k) EXPECT_EQ(kTriangles[0][k], t0[k]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(kTwins[0][k], tw0[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(kTriangles[184][k], t184[k]);

    const int shapeCounts[15] = {17, 8, 38, 20, 24, 38, 2, 6, 14, 3, 21, 14, 8, 10, 8};
    const int shapeFirst[15][4] = {{0, 0, -204, 0}, {15, 0, -102, 0}, {19, 0, -102, 0}, {20, 102, 0, 0},
                                   {19, 0, -102, 0}, {19, 102, 0, 0}, {27, 0, 0, 102},  {5, 0, 0, 102},
                                   {4, 0, -102, 0},  {5, 0, -51, 0},  {7, 0, -102, 0},  {31, 102, 0, 0},
                                   {14, 102, 0, 0},  {76, -51, 0, 0}, {79, 0, -51, 0}};
    // next carries each unit's end forward, which proves the ranges start at 0, follow one another
    // without gaps and, at the end, cover every entry exactly once.
    int next = 0;
    for (int u = 0; u < 15; ++u) {
        EXPECT_EQ(kShapeUnitIndex[u][0], next) << u;
        EXPECT_EQ(kShapeUnitIndex[u][1] - kShapeUnitIndex[u][0], shapeCounts[u]) << u;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(kShapeUnitEntries[kShapeUnitIndex[u][0]][k], shapeFirst[u][k]) << u;
        next = kShapeUnitIndex[u][1];
    }
    EXPECT_EQ(next, kShapeUnitEntryCount);
    const int animationCounts[6] = {12, 18, 14, 10, 14, 8};
    const int animationFirst[6][4] = {{40, 0, 266, -52}, {31, 92, 0, -93},   {31, 0, 143, -11},
                                      {7, 0, -90, 22},   {17, -134, 133, 0}, {15, 22, -179, -23}};
    next = 0;
    for (int u = 0; u < 6; ++u) {
        EXPECT_EQ(kAnimationUnitIndex[u][0], next) << u;
        EXPECT_EQ(kAnimationUnitIndex[u][1] - kAnimationUnitIndex[u][0], animationCounts[u]) << u;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(kAnimationUnitEntries[kAnimationUnitIndex[u][0]][k], animationFirst[u][k]) << u;
        next = kAnimationUnitIndex[u][1];
    }
    EXPECT_EQ(next, kAnimationUnitEntryCount);
    // Each entry's first column names a vertex and must fall in 0..114.
    for (int e = 0; e < kShapeUnitEntryCount; ++e) EXPECT_TRUE(kShapeUnitEntries[e][0] >= 0 && kShapeUnitEntries[e][0] < 115);
    for (int e = 0; e < kAnimationUnitEntryCount; ++e) EXPECT_TRUE(kAnimationUnitEntries[e][0] >= 0 && kAnimationUnitEntries[e][0] < 115);
}

TEST(CandideXTables, TopologyIsMirrorSymmetricAndConsistent) {
    std::set<std::set<int>> seen;
    for (int t = 0; t < kTriangleCount; ++t) {
        const int* T = kTriangles[t];
        const int* W = kTwins[t];
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(T[k] >= 0 && T[k] < kVertexCount) << t;
        // Sets ignore vertex order, so the same triangle listed with another winding still counts
        // as a duplicate.
        EXPECT_TRUE(seen.insert({T[0], T[1], T[2]}).second) << "duplicate triangle " << t;
        // The twin's twin is the triangle itself, and the twin is made of the
        // recorded mirror vertices.
        ASSERT_TRUE(W[0] >= 0 && W[0] < kTriangleCount);
        EXPECT_EQ(kTwins[W[0]][0], t) << t;
        const int* U = kTriangles[W[0]];
        // Compared as sets because the twin may list its vertices in a different order from
        // W[1..3].
        EXPECT_EQ((std::set<int>{U[0], U[1], U[2]}), (std::set<int>{W[1], W[2], W[3]})) << t;
        // Position k of the triangle pairs with W[1+k]: each such pair mirrors across x = 0 with
        // equal y and z.
        for (int k = 0; k < 3; ++k) {
            const int* a = kBaseShape[T[k]];
            const int* m = kBaseShape[W[1 + k]];
            EXPECT_LE(std::abs(a[0] + m[0]), 1) << t;  // mirrored x within rounding
            EXPECT_EQ(a[1], m[1]) << t;
            EXPECT_EQ(a[2], m[2]) << t;
        }
        const int cx = kBaseShape[T[0]][0] + kBaseShape[T[1]][0] + kBaseShape[T[2]][0];
        // The centre is the integer mean of the three x values, truncated toward zero by C++
        // division; for example, a sum of -2 gives 0, not -1.
        EXPECT_EQ(kTriangleCentreX[t], cx / 3) << t;
    }
    // The landmark vertices are used by the surface.
    for (int v : kLandmarkVertices) {
        bool used = false;
        for (int t = 0; t < kTriangleCount; ++t)
            for (int k = 0; k < 3; ++k) used |= kTriangles[t][k] == v;
        EXPECT_TRUE(used) << v;
    }
}

TEST(CandideX, ExtentsOfTheBaseShape) {
    CandideX mesh;
    // x spans -625 to 624, one unit off symmetric, which is within the one-unit mirror tolerance
    // checked above.
    EXPECT_EQ(mesh.GetExtentX().min, -625);
    EXPECT_EQ(mesh.GetExtentX().max, 624);
    EXPECT_EQ(mesh.GetExtentY().min, -1086);
    EXPECT_EQ(mesh.GetExtentY().max, 873);
    EXPECT_EQ(mesh.GetExtentZ().min, -380);
    EXPECT_EQ(mesh.GetExtentZ().max, 215);
}

TEST(CandideX, DeformStartsFromTheBaseShapeAndFloors) {
    CandideX mesh;
    int p[21] = {};
    mesh.Deform(p);
    for (int v = 0; v < kVertexCount; ++v)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(mesh.Vertices()[v][k], kBaseShape[v][k]);
    const struct {
        int parameter, y;
    } cases[] = {{16, -1290}, {-1, -1086 + 12}, {1, -1086 - 13}};
    for (const auto& c : cases) {
        p[0] = c.parameter;
        mesh.Deform(p);
        EXPECT_EQ(mesh.Vertices()[0][1], c.y) << c.parameter;
        mesh.Deform(p);  // not cumulative
        EXPECT_EQ(mesh.Vertices()[0][1], c.y) << c.parameter;
    }
    // Units add up on shared vertices: vertex 19 is in shape units 2, 4 and 5.
    int q[21] = {};
    q[2] = 16;
    q[4] = 16;
    mesh.Deform(q);
    // Units 2 and 4 each move vertex 19 by dy -102 at full weight 16, adding up to -204; unit 5
    // moves it only along x and stays at weight 0.
    EXPECT_EQ(mesh.Vertices()[19][1], kBaseShape[19][1] - 102 - 102);
    // A copy is independent.
    CandideX copy(mesh);
    mesh.Reset();
    EXPECT_EQ(copy.Vertices()[19][1], kBaseShape[19][1] - 204);
    EXPECT_EQ(mesh.Vertices()[19][1], kBaseShape[19][1]);
}

TEST(CandideX, RotateMatchesDoublePrecisionRotation) {
    CandideX mesh;
    mesh.Rotate(0, 0, 0);
    for (int v = 0; v < kVertexCount; ++v)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(mesh.Vertices()[v][k], kBaseShape[v][k]);
    // Yaw 90 swings vertex 5 (0, 228, 215) so that its z of 215 becomes x and its x of 0 becomes
    // z, while y stays 228.
    mesh.Rotate(90, 0, 0);
    EXPECT_EQ(mesh.Vertices()[5][0], 215);
    EXPECT_EQ(mesh.Vertices()[5][1], 228);
    EXPECT_EQ(mesh.Vertices()[5][2], 0);

    // Every shift floors, and the mixed rows floor three times, so single
    // vertices stray by up to about 5 units (0.3 % of the mesh) from the exact
    // rotation with the library's own sines and cosines, and by one or two more
    // from true trigonometry; on average they stay near 1.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> angle(-180, 180);
    const double rad = 3.141592653589793 / 180;
    // Applies roll about z, then yaw about y, then pitch about x, and takes the cosines and sines
    // as arguments so one routine serves both references.
    auto rotate = [](const double* x, double cy, double sy, double cp, double sp, double cr, double sr, double* out) {
        // R = Rx(pitch) Ry(yaw) Rz(roll) in the mesh frame (y down, z to the viewer).
        const double x1 = cr * x[0] - sr * x[1], y1 = sr * x[0] + cr * x[1], z1 = x[2];  // roll
        const double x2 = cy * x1 + sy * z1, z2 = -sy * x1 + cy * z1;                      // yaw
        out[0] = x2;
        out[1] = cp * y1 - sp * z2;  // pitch
        out[2] = sp * y1 + cp * z2;
    };
    double squares = 0;
    int samples = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int yaw = angle(rng), pitch = angle(rng), roll = angle(rng);
        CandideX m;
        m.Rotate(yaw, pitch, roll);
        for (int v = 0; v < kVertexCount; ++v) {
            const double x[3] = {double(kBaseShape[v][0]), double(kBaseShape[v][1]), double(kBaseShape[v][2])};
            double table[3], exact[3];
            // The table reference uses Sin1024 and Cos1024 scaled back by 1024, so its gap to the
            // mesh measures only the fixed-point flooring; the exact reference adds the table's
            // own error.
            rotate(x, Cos1024(yaw) / 1024.0, Sin1024(yaw) / 1024.0, Cos1024(pitch) / 1024.0, Sin1024(pitch) / 1024.0,
                   Cos1024(roll) / 1024.0, Sin1024(roll) / 1024.0, table);
            rotate(x, std::cos(yaw * rad), std::sin(yaw * rad), std::cos(pitch * rad), std::sin(pitch * rad),
                   std::cos(roll * rad), std::sin(roll * rad), exact);
            for (int k = 0; k < 3; ++k) {
                ASSERT_NEAR(m.Vertices()[v][k], table[k], 6.0) << yaw << " " << pitch << " " << roll << " v" << v;
                ASSERT_NEAR(m.Vertices()[v][k], exact[k], 7.5) << yaw << " " << pitch << " " << roll << " v" << v;
                squares += (m.Vertices()[v][k] - table[k]) * (m.Vertices()[v][k] - table[k]);
                ++samples;
            }
        }
    }
    // The root-mean-square deviation per coordinate from the table reference, over all samples,
    // must stay under 1.5.
    EXPECT_LT(std::sqrt(squares / samples), 1.5);
}
