/*
 * Exercises the 2D and 3D coordinate templates (normalising, rotating, translating, dot products
 * and angles), where int coordinates truncate each floating result and float ones keep it.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "facequality/toolkit/Coord.h"

using namespace OMRA;

namespace {

// (3, 4) has length 5, so the unit vector (0.6, 0.8) truncates to (0, 0) for ints; along an axis,
// -7 / 7 survives as -1.
TEST(Coord, NormalizeTruncatesIntsAndScalesFloats) {
    Coord2D<int> i(3, 4);
    i.Normalize();
    EXPECT_EQ(i.x, 0);
    EXPECT_EQ(i.y, 0);
    Coord2D<int> axis(0, -7);
    axis.Normalize();
    EXPECT_EQ(axis.y, -1);

    Coord2D<float> f(3.0f, 4.0f);
    f.Normalize();
    EXPECT_FLOAT_EQ(f.x, 0.6f);
    EXPECT_FLOAT_EQ(f.y, 0.8f);
    EXPECT_FLOAT_EQ(f.Length(), 1.0f);
}

// A zero vector has no direction: it stays as it is instead of turning into NaN
// (float) or an undefined conversion (int).
TEST(Coord, NormalizeOfZeroLeavesItUnchanged) {
    Coord2D<float> f(0.0f, 0.0f);
    f.Normalize();
    EXPECT_EQ(f.x, 0.0f);
    EXPECT_EQ(f.y, 0.0f);
    Coord2D<int> i(0, 0);
    i.Normalize();
    EXPECT_EQ(i.x, 0);
    EXPECT_EQ(i.y, 0);
}

TEST(Coord, RotateTranslateDotAngle) {
    const float halfPi = 1.5707963f;
    Coord2D<int> i(10, 0);
    i.Rotate(halfPi);
    EXPECT_EQ(i.x, 0);  // trunc(10 cos) = 0
    EXPECT_EQ(i.y, 10);
    Coord2D<float> f(1.0f, 0.0f);
    f.Rotate(halfPi);
    EXPECT_NEAR(f.x, 0.0f, 1e-6f);
    EXPECT_NEAR(f.y, 1.0f, 1e-6f);
    f.Translate(2.0f, 3.0f);
    EXPECT_NEAR(f.y, 4.0f, 1e-6f);
    EXPECT_FLOAT_EQ(Coord2D<int>(2, 3).Dot(Coord2D<int>(4, -1)), 5.0f);
    EXPECT_NEAR(Coord2D<float>(0.0f, 2.0f).Angle(), halfPi, 1e-6f);
    Coord2D<int> n(5, 5);
    n.Rotate(std::nanf(""));  // defined: saturating truncation
    EXPECT_EQ(n.x, 0);
}

TEST(Coord, Coord3DThroughTheBaseCopiesOnlyXY) {
    Coord3D<float> a(1.0f, 2.0f, 3.0f), b(4.0f, 5.0f, 6.0f);
    Coord2D<float>& base = a;
    // Assigning through the base reference runs the 2D assignment, so z keeps 3; Dot3D then sums
    // 16 + 25 + 18 = 59, while Dot stops at 41.
    base = b;
    EXPECT_EQ(a.x, 4.0f);
    EXPECT_EQ(a.y, 5.0f);
    EXPECT_EQ(a.z, 3.0f);
    EXPECT_FLOAT_EQ(Coord3D<float>(2.0f, 3.0f, 6.0f).Length(), 7.0f);
    EXPECT_FLOAT_EQ(a.Dot3D(b), 4 * 4 + 5 * 5 + 3 * 6.0f);
    EXPECT_FLOAT_EQ(a.Dot(b), 4 * 4 + 5 * 5.0f);
}

}  // namespace
