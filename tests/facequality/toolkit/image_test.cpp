/*
 * Checks with GoogleTest how ImageT, ImagePadT and ImagePlainT keep their geometry, buffers and
 * ROI. The tests cover non-positive sides, which give an empty image, and int -1 throws when a
 * pixel or byte count exceeds int. They also cover buffer reuse on Create, Resize and assignment,
 * converting assignments between pixel types, ROI clipping and walking, and adopting, borrowing
 * and releasing buffers. Every image is a local, so no state passes between tests; the free
 * functions LowByteOfTrunc and EyeCoordinateToInt are checked directly.
 */
#include <climits>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "facequality/toolkit/ImageT.h"

using namespace OMRA;

namespace {

// Checks the empty state: no buffer, zero sizes, and ROI corners (0,0) to (-1,-1), so any x1 - x0
// + 1 span works out to 0. Callers differ only in the active flag, which is true after Create and
// false after Release.
template <class T>
void ExpectEmptyWithRoi(const ImageT<T>& im, bool roiActive) {
    EXPECT_EQ(im.count, 0);
    EXPECT_EQ(im.data, nullptr);
    EXPECT_EQ(im.width, 0);
    EXPECT_EQ(im.height, 0);
    EXPECT_EQ(im.rowBytes, 0);
    EXPECT_EQ(im.totalBytes, 0);
    EXPECT_EQ(im.bytesPerPixel, 0.0f);
    EXPECT_EQ(im.roiActive, roiActive);
    EXPECT_EQ(im.roiX0, 0);
    EXPECT_EQ(im.roiY0, 0);
    EXPECT_EQ(im.roiX1, -1);
    EXPECT_EQ(im.roiY1, -1);
}

TEST(ImageT, NonPositiveSidesGiveAnEmptyImage) {
    // Covers a zero side, a negative side on either axis, and two negative sides.
    const int sizes[][2] = {{0, 5}, {5, 0}, {-3, 5}, {5, -1}, {-2, -3}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << " x " << s[1]);
        ImageT<float> a;
        // A live 4 x 4 buffer is made first, so the following Create has to discard it rather than
        // start from nothing.
        a.Create(1, 4, 4, 1.0f);
        a.Create(1, s[0], s[1]);
        ExpectEmptyWithRoi(a, true);

        // Two negative sides must not multiply into a positive pixel count.
        ImageT<unsigned char> b;
        b.Allocate(3, 3);
        b.Allocate(s[0], s[1]);
        EXPECT_EQ(b.count, 0);
        EXPECT_EQ(b.data, nullptr);
    }
}

TEST(ImageT, SizesBeyondIntThrowTheAllocationError) {
    ImageT<unsigned char> a;
    EXPECT_THROW(
        try { a.Create(1, 46341, 46341); } catch (int e) {
            EXPECT_EQ(e, -1);
            throw;
        },
        int);
    ImageT<float> f;  // fits as pixels, not as bytes
    // 30000 x 30000 = 9e8 pixels fits in int, but at 4 bytes each that is 3.6e9 bytes.
    EXPECT_THROW(f.Allocate(30000, 30000), int);
    ImageT<ColorRGB<GREY8>> c;
    // 40000 x 20000 = 8e8 pixels times 3 bytes gives 2.4e9, which is over INT_MAX.
    EXPECT_THROW(c.Create(1, 40000, 20000), int);
    // A failed allocation leaves no buffer behind.
    EXPECT_EQ(f.data, nullptr);
}

// Row and total byte counts of the widest images an int can index. A borrowed
// buffer is never read here, so no such buffer needs to exist; in float the
// width 2^31 - 64 would round to 2^31 and convert to a negative count.
TEST(ImageT, ByteCountsOfTheWidestImagesStayExact) {
    unsigned char byte = 0;
    for (int width : {INT_MAX - 64, INT_MAX - 63, INT_MAX}) {
        ImagePadT<unsigned char> wide;
        wide.Borrow(&byte, width, 1);
        EXPECT_EQ(wide.rowBytes, width);
        EXPECT_EQ(wide.totalBytes, width);
    }
    float value = 0.0f;
    ImagePadT<float> floats;
    floats.Borrow(&value, (INT_MAX - 63) / 4, 1);
    EXPECT_EQ(floats.rowBytes, (INT_MAX - 63) / 4 * 4);
}

TEST(ImageT, CreateRecordsGeometryPerPixelType) {
    ImageT<ColorRGB<GREY8>> c;
    // The packed fill value arrives in every pixel as ColorRGB(1, 2, 3). 5 x 3 gives 15 pixels,
    // rows of 5 x 3 = 15 bytes, 45 bytes in all, and an active ROI spanning the whole image.
    c.Create(1, 5, 3, 0x030201);
    EXPECT_EQ(c.count, 15);
    EXPECT_EQ(c.bytesPerPixel, 3.0f);
    EXPECT_EQ(c.rowBytes, 15);
    EXPECT_EQ(c.totalBytes, 45);
    EXPECT_EQ(c.data[14], ColorRGB<GREY8>(1, 2, 3));
    EXPECT_TRUE(c.roiActive);
    EXPECT_EQ(c.roiX1, 4);
    EXPECT_EQ(c.roiY1, 2);

    ImageT<GREY8> g;  // GREY8 pixels start at 0
    g.Create(1, 4, 2);
    for (int i = 0; i < g.count; ++i) EXPECT_EQ(g.data[i].value, 0);
    // This overload takes no mode and fills 4 x 2 = 8 pixels, so index 7 is the last one.
    g.Create(4, 2, GREY8(9));
    EXPECT_EQ(g.data[7].value, 9);

    ImageT<float> f;
    f.Create(1, 3, 2);
    // 3 floats x 4 bytes = 12 bytes per row, times 2 rows = 24.
    EXPECT_EQ(f.rowBytes, 12);
    EXPECT_EQ(f.totalBytes, 24);
}

// A mode other than 1 is only recorded: the pixel count keeps describing the
// buffer that is held, so no later walk can run past it.
TEST(ImageT, CreateWithAnotherModeTouchesNoStorage) {
    ImageT<unsigned char> a;
    a.Create(1, 4, 4, 7);
    unsigned char* before = a.data;
    a.Create(0, 100, 100);
    EXPECT_EQ(a.mode, 0);
    EXPECT_EQ(a.data, before);
    EXPECT_EQ(a.count, 16);
    EXPECT_EQ(a.width, 4);
}

TEST(ImageT, ResizeToTheSameSizeKeepsContentAndRoi) {
    ImageT<unsigned char> a;
    a.Create(1, 6, 4, 5);
    a.SetROI(1, 1, 2, 2);
    unsigned char* before = a.data;
    // An unchanged size keeps the buffer, the pixels and the ROI that SetROI set.
    a.Resize(6, 4);
    EXPECT_EQ(a.data, before);
    EXPECT_EQ(a.data[0], 5);
    EXPECT_EQ(a.roiX1, 2);
    a.Resize(3, 3);
    EXPECT_EQ(a.count, 9);
    EXPECT_EQ(a.roiX1, 2);  // whole image again
    // ResizeClear zeroes every pixel of the new size.
    a.ResizeClear(4, 4);
    for (int i = 0; i < a.count; ++i) EXPECT_EQ(a.data[i], 0);
}

TEST(ImageT, AssignmentWithEqualCountKeepsTheBuffer) {
    ImageT<float> src, dst;
    src.Create(1, 10, 20, 1.5f);
    dst.Create(1, 20, 10, 0.0f);
    float* before = dst.data;
    // Both images hold 200 pixels, so dst keeps its buffer and takes src's 10 x 20 shape, giving
    // rowBytes = 10 x 4 = 40.
    dst = src;
    EXPECT_EQ(dst.data, before);
    EXPECT_EQ(dst.width, 10);
    EXPECT_EQ(dst.height, 20);
    EXPECT_EQ(dst.rowBytes, 40);
    EXPECT_EQ(dst.data[199], 1.5f);
}

// Float to byte stores the low 8 bits of the truncated value, no saturation:
// the scores were calibrated on it. Only the undefined cases are pinned to 0.
TEST(ImageT, FloatToByteWrapsAroundAndIsDefinedEverywhere) {
    const float inf = std::numeric_limits<float>::infinity();
    // Worked cases: 300.7 truncates to 300, whose low byte is 300 - 256 = 44, and -1.2 truncates
    // to -1, which gives 255. 2147483520 is 2^31 - 128, the largest float below 2^31, and its low
    // byte is 128. 1e10, -3e9, both infinities and NaN lie outside int and give 0.
    const struct {
        float in;
        unsigned char out;
    } cases[] = {{300.7f, 44},    {-1.2f, 255},  {255.9f, 255}, {256.0f, 0},   {-0.9f, 0},
                 {-256.5f, 0},    {511.0f, 255}, {1e10f, 0},    {-3e9f, 0},    {inf, 0},
                 {-inf, 0},       {std::nanf(""), 0},          {2147483520.0f, 128}};
    ImageT<float> f;
    f.Create(1, static_cast<int>(std::size(cases)), 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) f.data[i] = cases[i].in;
    ImageT<unsigned char> b;
    // Assigning a float image to a byte image converts each pixel the same way LowByteOfTrunc
    // does, as the loop below checks both.
    b = f;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(b.data[i], cases[i].out) << "value " << cases[i].in;
        EXPECT_EQ(LowByteOfTrunc(cases[i].in), cases[i].out);
    }
}

TEST(ImageT, ConvertingAssignments) {
    ImageT<ColorRGB<GREY8>> c;
    c.Create(1, 3, 1);
    c.data[0] = ColorRGB<GREY8>(0, 0, 0);
    c.data[1] = ColorRGB<GREY8>(255, 255, 255);
    c.data[2] = ColorRGB<GREY8>(255, 0, 0);
    ImageT<unsigned char> y;
    y = c;
    EXPECT_EQ(y.data[0], 16);   // studio-range black
    EXPECT_EQ(y.data[1], 235);  // and white
    EXPECT_EQ(y.data[2], 81);   // 65.738 x 255 / 256 + 16 = 81.48

    ImageT<float> f;
    // The chain byte to float, byte to GREY8 and GREY8 back to byte keeps each value unchanged.
    f = y;
    EXPECT_EQ(f.data[1], 235.0f);
    ImageT<GREY8> g;
    g = y;
    EXPECT_EQ(g.data[2].value, 81);
    ImageT<unsigned char> back;
    back = g;
    EXPECT_EQ(back.data[1], 235);
}

TEST(ImageT, AssignmentWithActiveRoiConvertsOnlyTheRoi) {
    ImageT<float> src;
    src.Create(1, 5, 4, 9.0f);
    src.SetROI(1, 1, 3, 2);
    ImageT<unsigned char> dst;
    dst.Create(1, 4, 5, 1);  // same count: no reallocation
    // Only the 3 x 2 ROI of src is converted; dst takes src's width, and pixels outside the ROI
    // keep their earlier 1.
    dst = src;
    EXPECT_EQ(dst.width, 5);
    int nines = 0, ones = 0;
    for (int yy = 0; yy < 4; ++yy)
        for (int xx = 0; xx < 5; ++xx) {
            const unsigned char v = *dst.PixelAt(xx, yy);
            const bool inside = xx >= 1 && xx <= 3 && yy >= 1 && yy <= 2;
            EXPECT_EQ(v, inside ? 9 : 1) << xx << "," << yy;
            (v == 9 ? nines : ones)++;
        }
    // The ROI holds 3 x 2 = 6 pixels and the other 20 - 6 = 14 keep the old value.
    EXPECT_EQ(nines, 6);
    EXPECT_EQ(ones, 14);
}

TEST(ImageT, RoiRules) {
    ImageT<unsigned char> a;
    a.Create(1, 100, 50);
    // Corners outside the image are clipped to 0..99 and 0..49.
    a.SetROI(-5, -5, 1000, 1000);
    EXPECT_EQ(a.roiX0, 0);
    EXPECT_EQ(a.roiY0, 0);
    EXPECT_EQ(a.roiX1, 99);
    EXPECT_EQ(a.roiY1, 49);
    EXPECT_TRUE(a.ROICoversImage());

    a.SetROI(Coord2D<int>(10, 5), Coord2D<int>(20, 8));
    EXPECT_FALSE(a.ROICoversImage());
    a.roiActive = false;
    EXPECT_TRUE(a.InROI(15, 6));  // corners answer even when inactive
    EXPECT_FALSE(a.InROI(21, 6));
    // An inactive ROI counts as covering the image.
    EXPECT_TRUE(a.ROICoversImage());

    a.roiActive = true;
    // Each side moves out by the given amount and is clipped: x runs 10 - 15 -> 0 and 20 + 15 =
    // 35, y runs 5 - 100 -> 0 and 8 + 100 -> 49.
    a.ExpandROI(15, 100);
    EXPECT_EQ(a.roiX0, 0);
    EXPECT_EQ(a.roiX1, 35);
    EXPECT_EQ(a.roiY0, 0);
    EXPECT_EQ(a.roiY1, 49);

    ImageT<float> f;
    // CopyROI carries the corners over to an image of another pixel type.
    ImageT<unsigned char>::CopyROI(a, f);
    EXPECT_EQ(f.roiX1, 35);
}

TEST(ImageT, BeginRoiWalksExactlyTheRoi) {
    ImageT<unsigned char> a;
    a.Create(1, 7, 5);
    for (int i = 0; i < a.count; ++i) a.data[i] = static_cast<unsigned char>(i);
    a.SetROI(2, 1, 4, 3);
    int rowLength = 0, rowSkip = 0, visited = 0, sum = 0;
    // For x 2..4 and y 1..3 in a width of 7: rowLength = 3 and rowSkip = 7 - 3 = 4; the cursor
    // starts at pixel 1 x 7 + 2 = 9.
    a.BeginROI(rowLength, rowSkip);
    EXPECT_EQ(rowLength, 3);
    EXPECT_EQ(rowSkip, 4);
    while (a.cursor < a.end) {
        for (int i = 0; i < rowLength; ++i, ++visited) sum += *a.cursor++;
        a.cursor += rowSkip;
    }
    EXPECT_EQ(visited, 9);
    // Pixel values equal their indices, so the sum names exactly the nine ROI pixels.
    EXPECT_EQ(sum, (9 + 10 + 11) + (16 + 17 + 18) + (23 + 24 + 25));

    a.SetFullROI();
    a.BeginROI(rowLength, rowSkip);
    EXPECT_EQ(rowLength, 7);
    EXPECT_EQ(rowSkip, 0);
    EXPECT_EQ(a.end - a.cursor, 35);

    // An inverted ROI visits nothing; corners outside the image are cut.
    a.roiX0 = 5;
    a.roiX1 = 2;
    // x0 > x1 gives a span with no pixels.
    EXPECT_EQ(a.WalkSpan().rows * a.WalkSpan().rowLength, 0);
    a.roiX0 = -4;
    a.roiX1 = 90;
    a.roiY0 = 3;
    a.roiY1 = 70;
    // CornerSpan clips x -4..90 to 0..6 (7 pixels) and y 3..70 to 3..4 (2 rows).
    const auto s = a.CornerSpan();
    EXPECT_EQ(s.rowLength, 7);
    EXPECT_EQ(s.rows, 2);
}

TEST(ImageT, AttachReleaseAndCopy) {
    ImageT<float> f;
    f.Attach(new float[6]{1, 2, 3, 4, 5, 6}, 3, 2);  // freed by the image
    EXPECT_EQ(f.count, 6);
    EXPECT_EQ(f.roiX1, 2);
    // The copy constructor gives the copy its own buffer holding the same pixels.
    ImageT<float> copy(f);
    EXPECT_NE(copy.data, f.data);
    EXPECT_EQ(copy.data[5], 6.0f);

    ImageT<unsigned char> b;
    b.Create(1, 2, 2, 3);
    unsigned char* kept = b.data;
    b.Release();  // forgotten, not freed
    ExpectEmptyWithRoi(b, false);
    EXPECT_EQ(kept[3], 3);
    delete[] kept;

    ImageT<unsigned char> none;  // nothing usable to adopt
    // A null buffer or a zero side leaves the image empty.
    none.Attach(nullptr, 4, 4);
    EXPECT_EQ(none.count, 0);
    none.Attach(new unsigned char[4], 0, 4);
    EXPECT_EQ(none.count, 0);
}

TEST(ImagePadT, NeverFreesABorrowedBuffer) {
    std::vector<unsigned char> mine(12, 4);
    {
        ImagePadT<unsigned char> pad;
        pad.Borrow(mine.data(), 4, 3);
        // Borrow leaves owns at 0, so the image does not take ownership of the caller's buffer.
        EXPECT_EQ(pad.owns, 0);
        EXPECT_EQ(*pad.PixelAt(3, 2), 4);
        pad.Resize(2, 2);  // lets the borrowed buffer go and owns its new one
        EXPECT_EQ(pad.owns, 1);
        EXPECT_NE(pad.data, mine.data());
    }
    {
        ImagePadT<float> pad;
        std::vector<float> floats(4, 1.0f);
        pad.Borrow(floats.data(), 2, 2);
        // ReleaseBuffer drops the borrowed pointer and resets the ROI to the empty corners.
        pad.ReleaseBuffer();
        EXPECT_EQ(pad.data, nullptr);
        EXPECT_EQ(pad.roiX1, -1);
    }
    // Both pads have been destroyed and the borrowed vector still holds its values.
    EXPECT_EQ(mine[11], 4);
}

TEST(ImagePlainT, WrapAndResizeRgb) {
    std::vector<unsigned char> caller(2 * 3 * 3);
    ImagePlainT<unsigned char> v;
    // 2 x 3 pixels of 3 channels make 18 bytes, the size of caller.
    v.Wrap(caller.data(), 2, 3, 3);
    EXPECT_EQ(v.owns, 0);
    v.ResizeRGB(3, 2);  // same byte count: buffer and ownership kept
    EXPECT_EQ(v.data, caller.data());
    EXPECT_EQ(v.owns, 0);
    EXPECT_EQ(v.width, 3);
    v.ResizeRGB(0, 5);  // no effect
    EXPECT_EQ(v.width, 3);
    // 4 x 4 x 3 = 48 bytes is more than 18, so a new owned buffer replaces the wrapped one.
    v.ResizeRGB(4, 4);
    EXPECT_NE(v.data, caller.data());
    EXPECT_EQ(v.owns, 1);
    EXPECT_EQ(v.channels, 3);
    v.ResizeRGB(50000, 50000);  // beyond int: no buffer, no stale size
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.width, 0);
    // After the failed size, a valid ResizeRGB allocates again.
    v.ResizeRGB(4, 4);
    EXPECT_NE(v.data, nullptr);
}

TEST(EyeCoordinateToInt, TruncatesSaturatesAndZeroesNaN) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in;
        int out;
    } cases[] = {{170.9f, 170}, {-3.7f, -3}, {0.4f, 0}, {std::nanf(""), 0},
                 {1e30f, 16777216}, {-inf, -16777216}, {inf, 16777216}};
    for (const auto& c : cases) EXPECT_EQ(EyeCoordinateToInt(c.in), c.out) << c.in;
}

}  // namespace
