// Running out of memory inside the transform code must come back to the caller as
// the toolkit's allocation error (-1), never end the process. The transform code
// takes its scratch memory through the non-throwing array new, which this test
// program replaces with one that can be told to fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "facequality/toolkit/ComplexFFT2D.h"

namespace {
int failuresToInject = 0;
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (failuresToInject > 0) {
        --failuresToInject;
        return nullptr;
    }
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
    failuresToInject = 1;
    int code = 0;
    testing::internal::CaptureStderr();
    try {
        OMRA::ComplexFFT2D(m, 2 * n, -1, rows.data(), nullptr, bits.data(), twiddles.data(),
                           int(bits.size()), int(twiddles.size()));
    } catch (int c) {
        code = c;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    failuresToInject = 0;
    EXPECT_EQ(code, -1);
    EXPECT_EQ(err, "fft2d memory allocation error\n");
}

}  // namespace
