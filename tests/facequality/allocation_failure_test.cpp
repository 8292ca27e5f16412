// Running out of memory inside the transform code must come back to the caller as
// the toolkit's allocation error (-1), never end the process. The transform code
// takes its scratch memory through the non-throwing array new, which this test
// program replaces with one that can be told to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "facequality/toolkit/ComplexFFT2D.h"
#include "facequality/toolkit/Spectrum.h"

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

TEST(FFTAllocationFailure, WorkAreaFailureThrowsAllocationError) {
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

TEST(FFTAllocationFailure, SpectrumTableFailureThrowsAllocationError) {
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

}  // namespace
