// The GL utility library's parts that need no GL context.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "facefinder/gllib/GlDisplayList.h"
#include "facefinder/gllib/GlTexture.h"
#include "facefinder/gllib/GlUtility.h"
#include "facefinder/gllib/Texture.h"

TEST(GlLibException, FullMessageNamesThePlaceAndTheNarrowTextIsWhat) {
    // The constructor takes the message, then the function name, then the file path, then the line
    // number.
    const Exception e(L"texture upload failed", "GlTexture::LoadToVideoMemory", "/src/facefinder/gllib/GlTexture.cpp", 7);
    // Only the file name after the last '/' appears in the location, followed by the line in
    // parentheses and then the function.
    EXPECT_EQ(e.GetFullMessage(),
              L"texture upload failed\nError location: GlTexture.cpp(7) in GlTexture::LoadToVideoMemory");
    EXPECT_STREQ(e.what(), "texture upload failed");
    // A Windows path is cut at its last backslash in the same way, leaving N.cpp.
    EXPECT_EQ(Exception("m", "F", "C:\\src\\N.cpp", 7).GetFullMessage(), L"m\nError location: N.cpp(7) in F");
    // With an empty function name no location line is added, so the full message is the text
    // alone.
    EXPECT_EQ(Exception("only the message", "", "x.cpp", 1).GetFullMessage(), L"only the message");

    // A GlException is built from a raw GL error code, which ErrorCode returns unchanged and
    // Message turns into readable text.
    const GlException gl(GL_INVALID_ENUM, "checkGlError", "GlUtility.cpp", 3);
    EXPECT_EQ(gl.ErrorCode(), static_cast<unsigned>(GL_INVALID_ENUM));
    EXPECT_NE(gl.Message().find(L"invalid enum"), std::wstring::npos);
}

TEST(GlLibException, TextOutsideTheLocaleStillMakesTheIntendedException) {
    // In the "C" locale a wide 'é' has no multi-byte form: the conversions
    // refuse it, but an exception carrying it stays that exception.
    EXPECT_THROW(MakeString(L"caf\u00e9"), Exception);
    EXPECT_EQ(MakeString(L"plain"), "plain");
    EXPECT_EQ(MakeWideString("plain"), L"plain");
    try {
        throw Exception(L"caf\u00e9", "F", "f.cpp", 1);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), L"caf\u00e9");
        // what() gives a narrow copy where the character that cannot be converted becomes '?', so
        // reading it does not throw again inside the handler.
        EXPECT_STREQ(e.what(), "caf?");
    }
}

TEST(GlLib, RoundUpToPowerOf2) {
    // Each input maps to the smallest power of two at or above it; 1 << 30 is the largest power of
    // two an int holds.
    const int cases[][2] = {{1, 1}, {2, 2}, {3, 4}, {64, 64}, {65, 128}, {1 << 30, 1 << 30}};
    for (const auto& c : cases) EXPECT_EQ(RoundUpToPowerOf2(c[0]), c[1]) << c[0];
    // Zero and negatives fail the assertion, and anything above 1 << 30 would need 1 << 31, which
    // no int can hold, so every one of these throws.
    for (int bad : {0, -5, (1 << 30) + 1, INT_MAX}) EXPECT_THROW(RoundUpToPowerOf2(bad), Exception) << bad;
    try {
        RoundUpToPowerOf2(0);
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), L"Assertion failure: x > 0");
    }
}

TEST(GlLib, PowerOf2DimensionsHalveTheLongerSideUntilTheProxyAccepts) {
    auto any = [](int, int) { return true; };
    // As an example, 3000 x 1000 rounds up to 4096 x 1024, which this test refuses, and halving
    // the longer side gives 2048 x 1024, which it accepts.
    auto upTo2048 = [](int w, int h) { return w <= 2048 && h <= 2048; };
    auto none = [](int, int) { return false; };
    struct Case {
        int w, h;
        GlTexture::SizeTest test;
        int ew, eh;
    } cases[] = {
        {100, 60, any, 128, 64},
        {3000, 1000, upTo2048, 2048, 1024},   // 4096 x 1024 refused
        {1000, 3000, upTo2048, 1024, 2048},
        {5000, 5000, upTo2048, 2048, 2048},   // 8192 x 8192: height first, then width
    };
    for (const Case& c : cases) {
        const GlTexture::Size s = GlTexture::GetPowerOf2Dimensions(c.w, c.h, c.test);
        EXPECT_EQ(s.width, c.ew) << c.w << " x " << c.h;
        EXPECT_EQ(s.height, c.eh) << c.w << " x " << c.h;
    }
    // A context that accepts nothing ends at 1 x 1 with an error, not a loop.
    EXPECT_THROW(GlTexture::GetPowerOf2Dimensions(100, 60, none), Exception);
    // A side of zero or below is refused before any rounding starts.
    EXPECT_THROW(GlTexture::GetPowerOf2Dimensions(0, 60, any), Exception);
    EXPECT_THROW(GlTexture::GetPowerOf2Dimensions(100, -1, any), Exception);
}

TEST(GlLib, FittingDimensionsCutSidesToTheLimitThenHalveUntilAccepted) {
    auto any = [](int, int) { return true; };
    // The test includes its bound: 100 x 60 is 6000 pixels and is refused, while 50 x 60 is
    // exactly 3000 and is accepted.
    auto upTo3000Pixels = [](int w, int h) { return w * h <= 3000; };
    struct Case {
        int w, h, maxSide;
        GlTexture::SizeTest test;
        int ew, eh;
    } cases[] = {
        {100, 60, 16384, any, 100, 60},                // fits: kept
        {16385, 1, 16384, any, 16384, 1},              // one past the limit
        {1, 1 << 25, 16384, any, 1, 16384},
        {100, 60, 16384, upTo3000Pixels, 50, 60},      // 6000 refused: the longer side halved
        {101, 61, 64, upTo3000Pixels, 32, 61},         // cut to 64 x 61, refused, then 32 x 61
    };
    for (const Case& c : cases) {
        const GlTexture::Size s = GlTexture::GetFittingDimensions(c.w, c.h, c.maxSide, c.test);
        EXPECT_EQ(s.width, c.ew) << c.w << " x " << c.h;
        EXPECT_EQ(s.height, c.eh) << c.w << " x " << c.h;
    }
    EXPECT_THROW(GlTexture::GetFittingDimensions(100, 60, 16384, [](int, int) { return false; }), Exception);
    EXPECT_THROW(GlTexture::GetFittingDimensions(0, 60, 16384, any), Exception);
}

TEST(GlLib, ResizeSamplesTheNearestSourcePixelByFixedPointSteps) {
    // Each source pixel holds its own column and row.
    const int W = 100, H = 60;
    // The buffer holds tightly packed RGB: three bytes per pixel, row by row.
    std::vector<unsigned char> rgb(W * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            unsigned char* p = &rgb[(y * W + x) * 3];
            // Columns stop at 99 and rows at 59, so each one fits in a byte without wrapping.
            p[0] = static_cast<unsigned char>(x);
            p[1] = static_cast<unsigned char>(y);
            p[2] = 7;
        }
    const Texture source(W, H, rgb.data());
    const Texture out = resizeTexture(source, 128, 64);
    ASSERT_EQ(out.Width(), 128);
    ASSERT_EQ(out.Height(), 64);
    // Steps of 100/128 and 60/64 are exact in 16.16 fixed point.
    for (int j = 0; j < 64; ++j)
        for (int i = 0; i < 128; ++i) {
            const unsigned char* p = out.Pixels() + (j * 128 + i) * 3;
            // The step 100/128 is 51200/65536, so output column i samples source column floor(i *
            // 100 / 128); for example, i = 127 reads column 99.
            ASSERT_EQ(p[0], i * 100 / 128) << i << "," << j;
            ASSERT_EQ(p[1], j * 60 / 64) << i << "," << j;
            ASSERT_EQ(p[2], 7);
        }
    // A zero target size gives an empty texture, and so does a source that has no pixels.
    EXPECT_TRUE(resizeTexture(source, 0, 64).Empty());
    EXPECT_TRUE(resizeTexture(Texture(5, 5, nullptr), 8, 8).Empty());

    // Sizes are recorded even without pixels; a copy is deep.
    const Texture sized(5, 4, nullptr);
    EXPECT_TRUE(sized.Empty());
    EXPECT_EQ(sized.Width(), 5);
    Texture copy = source;
    // Writing to the copy must leave the source's first pixel at column 0, which proves the copy
    // owns its own buffer.
    copy.Pixels()[0] = 99;
    EXPECT_EQ(source.Pixels()[0], 0);
}

TEST(GlLib, ADisplayListNeverCreatedRefusesToBeCalled) {
    // A default-constructed list has never been created, so it is invalid.
    const GlDisplayList list;
    try {
        list.Call();
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), L"Internal error: GlDisplayList::Call called on an invalid list");
        // Function() returns the function name the exception was built with.
        EXPECT_EQ(e.Function(), "GlDisplayList::Call");
    }
}
