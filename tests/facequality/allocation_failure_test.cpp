// Running out of memory inside the transform and repair code must come back to
// the caller as the toolkit's allocation error (-1), never end the process. That
// code takes its memory through the non-throwing array new, which this test
// program replaces with one that can be told to fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "facequality/toolkit/ComplexFFT2D.h"
#include "facequality/toolkit/FrequencyDomain.h"
#include "OMRAFaceQuality.h"

namespace {
// Number of non-throwing array allocations that still succeed before one fails;
// -1: none fails.
int allocationsBeforeFailure = -1;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        return nullptr;
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

TEST(AllocationFailure, WorkAreaFailureThrowsAllocationError) {
    const int m = 16, n = 16;
    std::vector<float> data(2 * m * n, 1.0f);
    std::vector<float*> rows(m);
    for (int r = 0; r < m; ++r) rows[r] = data.data() + 2 * r * n;
    std::vector<int> bits(OMRA::FFTBitReversalTableLength(m, n), 0);
    std::vector<float> twiddles(OMRA::FFTTwiddleTableLength(m, n));
    allocationsBeforeFailure = 0;
    int code = 0;
    testing::internal::CaptureStderr();
    try {
        OMRA::ComplexFFT2D(m, 2 * n, -1, rows.data(), nullptr, bits.data(), twiddles.data(),
                           int(bits.size()), int(twiddles.size()));
    } catch (int c) {
        code = c;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    allocationsBeforeFailure = -1;
    EXPECT_EQ(code, -1);
    EXPECT_EQ(err, "fft2d memory allocation error\n");
}

TEST(AllocationFailure, SpectrumTableFailureThrowsAllocationError) {
    OMRA::ImageT<float> img;
    img.Create(1, 30, 20, 1.0f);
    OMRA::ImageT<float> spectrum;
    OMRA::FFT2D(img, spectrum, -1);  // sized now, so the next call allocates only tables
    for (int skip : {0, 1, 2}) {     // row pointers, bit-reversal table, twiddle table
        allocationsBeforeFailure = skip;
        int code = 0;
        testing::internal::CaptureStderr();
        try {
            OMRA::FFT2D(img, spectrum, -1);
        } catch (int c) {
            code = c;
        }
        const std::string err = testing::internal::GetCapturedStderr();
        allocationsBeforeFailure = -1;
        EXPECT_EQ(code, -1) << skip;
        EXPECT_EQ(err, skip == 0 ? "" : "Allocation Failure!\n") << skip;
    }
}

// Whichever allocation of a repair fails, the export returns -1 and hands out
// nothing.
TEST(AllocationFailure, RepairReturnsAllocationErrorAtEveryFailurePoint) {
    std::vector<unsigned char> pixels(90 * 70 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 % 251);
    FaceQuality fq;
    fq.m_image = pixels.data();
    fq.m_width = 90;
    fq.m_height = 70;
    fq.m_channels = 3;
    fq.m_eye1X = 30;
    fq.m_eye1Y = 30;
    fq.m_eye2X = 60;
    fq.m_eye2Y = 30;
    int failures = 0;
    for (int skip = 0; skip < 500; ++skip) {
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        allocationsBeforeFailure = skip;
        testing::internal::CaptureStderr();
        const int code = fq.LightingCorrectionINDANE(out, w, h, c, 1.0f, 1, 0.0f, 0.0f);
        testing::internal::GetCapturedStderr();
        const bool injected = allocationsBeforeFailure == -1;
        allocationsBeforeFailure = -1;
        if (!injected) {  // ran out of allocations to fail: the repair completed
            EXPECT_EQ(code, 0);
            fq.FreeOutputtedImageBuffer(out);
            break;
        }
        ++failures;
        EXPECT_EQ(code, -1) << skip;
        EXPECT_EQ(out, nullptr) << skip;
    }
    EXPECT_GT(failures, 5);
}

// The restorations and both cascades: a failure anywhere (the lighting stage,
// the measures, the deconvolution, the intermediate images) comes back as -1
// with nothing handed out; under the sanitizers nothing leaks either. The
// failure points are spread evenly over all the calls' allocations.
TEST(AllocationFailure, RestorationsAndCascadesReturnAllocationErrorAtSpreadFailurePoints) {
    const int W = 96, H = 112;
    std::vector<unsigned char> pixels(W * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(y * W + x) * 3 + c] = static_cast<unsigned char>(60 + 50 * ((x / 6 + y / 9) % 3) + 20 * c);
    FaceQuality fq;
    fq.m_image = pixels.data();
    fq.m_width = W;
    fq.m_height = H;
    fq.m_channels = 3;
    fq.m_eye1X = 34;
    fq.m_eye1Y = 44;
    fq.m_eye2X = 62;
    fq.m_eye2Y = 44;
    using Run = int (*)(FaceQuality&, unsigned char*&, int&, int&, int&);
    const Run runs[] = {
        [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) { return q.Deblur(o, w, h, c, 1); },
        [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) { return q.RemoveMotionBlur(o, w, h, c, 1); },
        [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
            return q.LCDeblurCascade(o, w, h, c, 0.0f, 11.0f, 1);
        },
        [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
            return q.DeblurMotionBlurLCCascade(o, w, h, c, 0.0f, 11.0f, 1);
        },
    };
    for (int r = 0; r < 4; ++r) {
        // How many allocations a whole call makes.
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        constexpr int kPlenty = 1 << 30;
        allocationsBeforeFailure = kPlenty;
        const int code = runs[r](fq, out, w, h, c);
        const int total = kPlenty - allocationsBeforeFailure;
        allocationsBeforeFailure = -1;
        ASSERT_EQ(code, 0) << r;
        fq.FreeOutputtedImageBuffer(out);
        ASSERT_GT(total, 10) << r;
        const int points = std::min(total, 15);
        int refused = 0;
        for (int k = 0; k < points; ++k) {
            const int skip = static_cast<int>(static_cast<long long>(total) * k / points);
            out = nullptr;
            allocationsBeforeFailure = skip;
            testing::internal::CaptureStderr();
            const int failed = runs[r](fq, out, w, h, c);
            testing::internal::GetCapturedStderr();
            const bool injected = allocationsBeforeFailure == -1;
            allocationsBeforeFailure = -1;
            if (!injected) {
                fq.FreeOutputtedImageBuffer(out);
                continue;
            }
            // A measure that runs out of memory may only close its stage's
            // gate; then the call still succeeds.
            if (failed == -1) {
                ++refused;
                EXPECT_EQ(out, nullptr) << r << " " << skip;
            } else {
                EXPECT_EQ(failed, 0) << r << " " << skip;
                fq.FreeOutputtedImageBuffer(out);
            }
        }
        EXPECT_GT(refused, points / 2) << r;
    }
}

}  // namespace
