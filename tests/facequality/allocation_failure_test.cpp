// Running out of memory inside the transform and repair code must come back to
// the caller as the toolkit's allocation error (-1), never end the process. That
// code takes its memory through the non-throwing array new, which this test
// program replaces with one that can be told to fail.
#include <gtest/gtest.h>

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

}  // namespace
