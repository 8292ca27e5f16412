// The 2-D transform against FFTW (reference only) and its own identities.
#include "facequality/toolkit/ComplexFFT2D.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace {

// A grid of rows x columns complex values in one buffer, with the tables the
// transform keeps between calls.
struct Grid {
    // Values are stored interleaved as real and imaginary parts, so each row takes 2 x columns
    // floats in data.
    int rows, columns;
    std::vector<float> data;
    std::vector<float*> rowPointers;

    // The data starts as all zeros, and row r begins 2 x r x n floats into data; in an 8 x 8 grid,
    // for example, row 5 begins at float 80.
    Grid(int m, int n) : rows(m), columns(n), data(2 * size_t(m) * n, 0.0f), rowPointers(m) {
        for (int r = 0; r < m; ++r) rowPointers[r] = data.data() + 2 * size_t(r) * n;
    }
    // Complex entry (r, c) sits at float 2 x (r x columns + c), with its imaginary part right
    // after.
    std::complex<float> at(int r, int c) const {
        return {data[2 * (size_t(r) * columns + c)], data[2 * (size_t(r) * columns + c) + 1]};
    }
    void set(int r, int c, std::complex<float> v) {
        data[2 * (size_t(r) * columns + c)] = v.real();
        data[2 * (size_t(r) * columns + c) + 1] = v.imag();
    }
    // Every float, real or imaginary, is drawn uniformly from -1 to 1, so a given seed always
    // gives the same grid.
    void randomise(unsigned seed) {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (float& v : data) v = dist(gen);
    }
};

// The lengths come from the library's own sizing functions; bits[0] is then read by the tests as
// the transform length the tables were last built for.
struct Tables {
    std::vector<int> bits;
    std::vector<float> twiddles;
    Tables(int rows, int columns)
        : bits(OMRA::FFTBitReversalTableLength(rows, columns), 0),
          twiddles(OMRA::FFTTwiddleTableLength(rows, columns), 0.0f) {}
};

// The row length is passed in floats (2 x columns), not in complex values, and the table sizes are
// passed as the vectors' actual sizes.
void transform(Grid& g, int sign, Tables& t, float* work = nullptr, int workLength = 0) {
    OMRA::ComplexFFT2D(g.rows, 2 * g.columns, sign, g.rowPointers.data(), work, t.bits.data(),
                       t.twiddles.data(), int(t.bits.size()), int(t.twiddles.size()), workLength);
}

// This is the root-sum-square difference divided by the reference's norm; an all-zero reference
// divides by 1, which gives the absolute error instead.
double relativeError(const std::vector<float>& got, const std::vector<float>& want) {
    double num = 0, den = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        num += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        den += double(want[i]) * want[i];
    }
    return std::sqrt(num / (den > 0 ? den : 1));
}

// The input is copied so g stays untouched for the transform under test. A negative sign maps to
// FFTW_FORWARD, as in exp(-2 pi i ...). FFTW_ESTIMATE plans without overwriting the arrays, and
// FFTW leaves both directions unnormalised.
std::vector<float> fftwReference(const Grid& g, int sign) {
    std::vector<float> out(g.data.size());
    std::vector<float> in(g.data);
    fftwf_plan plan = fftwf_plan_dft_2d(g.rows, g.columns, reinterpret_cast<fftwf_complex*>(in.data()),
                                        reinterpret_cast<fftwf_complex*>(out.data()),
                                        sign < 0 ? FFTW_FORWARD : FFTW_BACKWARD, FFTW_ESTIMATE);
    fftwf_execute(plan);
    fftwf_destroy_plan(plan);
    return out;
}

// These are all power-of-two shapes up to 1024 on a side whose area is at most 2^18; 1024 x 256 is
// included, 1024 x 512 is not. Two 65536-long single strips are added to test one-dimensional
// extremes.
std::vector<std::pair<int, int>> supportedShapes() {
    std::vector<std::pair<int, int>> shapes;
    for (int m = 1; m <= 1024; m *= 2)
        for (int n = 1; n <= 1024; n *= 2)
            if (size_t(m) * n <= (1u << 18)) shapes.push_back({m, n});
    shapes.push_back({1, 1 << 16});
    shapes.push_back({1 << 16, 1});
    return shapes;
}

TEST(ComplexFFT2D, MatchesFftwForEveryShapeAndBothSigns) {
    // One pair of tables for the whole sweep: shapes grow and shrink, so the tables
    // are both reused for smaller grids and rebuilt for larger ones.
    Tables shared(1 << 16, 1 << 16);
    unsigned seed = 1;
    for (auto [m, n] : supportedShapes()) {
        for (int sign : {-1, +1}) {
            Grid g(m, n);
            g.randomise(seed++);
            std::vector<float> want = fftwReference(g, sign);
            transform(g, sign, shared);
            // Single-precision error is measured relative to FFTW's result on the same input.
            EXPECT_LT(relativeError(g.data, want), 2e-6) << m << " x " << n << " sign " << sign;
        }
    }
}

// Neither direction normalises, so a round trip multiplies every value by m x n; for 512 x 512
// that factor is 262144.
TEST(ComplexFFT2D, ForwardThenBackwardScalesByArea) {
    for (auto [m, n] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {1, 2}, {8, 2}, {2, 8},
                                                         {16, 64}, {128, 32}, {512, 512}}) {
        Grid g(m, n);
        g.randomise(m * 7919 + n);
        std::vector<float> want(g.data);
        for (float& v : want) v *= float(m) * float(n);
        Tables t(m, n);
        transform(g, +1, t);
        transform(g, -1, t);
        EXPECT_LT(relativeError(g.data, want), 2e-6) << m << " x " << n;
    }
}

TEST(ComplexFFT2D, ImpulsesGiveKnownSpectra) {
    {
        Grid g(1, 1);
        g.set(0, 0, {3.5f, -2.0f});
        Tables t(1, 1);
        transform(g, -1, t);
        // A 1 x 1 transform is the identity, so the value must come back exactly.
        EXPECT_EQ(g.at(0, 0), std::complex<float>(3.5f, -2.0f));
    }
    for (int sign : {-1, +1}) {
        Grid g(8, 16);
        // A unit impulse at the origin has a flat spectrum of ones for either sign.
        g.set(0, 0, 1.0f);
        Tables t(8, 16);
        transform(g, sign, t);
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 16; ++c) EXPECT_EQ(g.at(r, c), std::complex<float>(1.0f, 0.0f));
    }
    // A 1 at (0, 1) gives exp(sign 2 pi i k2 / N) in every row.
    for (int sign : {-1, +1}) {
        const int m = 4, n = 32;
        Grid g(m, n);
        g.set(0, 1, 1.0f);
        Tables t(m, n);
        transform(g, sign, t);
        for (int r = 0; r < m; ++r)
            for (int c = 0; c < n; ++c) {
                const double a = sign * 2 * M_PI * c / n;
                EXPECT_NEAR(g.at(r, c).real(), std::cos(a), 1e-6);
                EXPECT_NEAR(g.at(r, c).imag(), std::sin(a), 1e-6);
            }
    }
}

TEST(ComplexFFT2D, CallerWorkAreaOfTheDocumentedLengthSuffices) {
    // Row lengths 2 and 4 need only 2 x M and 4 x M floats; longer rows 8 x M.
    // A guard value past the end catches any write beyond the documented length.
    for (int n : {1, 2, 4, 16}) {
        const int m = 64;
        // The row length here is in floats: with m = 64 this gives 128 for n = 1, 256 for n = 2,
        // and 512 for n = 4 or n = 16.
        const int need = OMRA::FFTWorkLength(m, 2 * n);
        EXPECT_EQ(need, n == 1 ? 2 * m : n == 2 ? 4 * m : 8 * m);
        std::vector<float> work(need + 1, 0.0f);
        // The guard sits one float past the stated length and must survive the call unchanged.
        work[need] = 12345.0f;
        Grid g(m, n);
        g.randomise(n);
        std::vector<float> want = fftwReference(g, -1);
        Tables t(m, n);
        transform(g, -1, t, work.data(), need);
        EXPECT_LT(relativeError(g.data, want), 2e-6);
        EXPECT_EQ(work[need], 12345.0f);
    }
}

TEST(ComplexFFT2D, TablesAreRebuiltOnlyForALongerTransform) {
    Tables t(256, 256);
    Grid big(64, 128);
    // The tables were allocated for 256 x 256, but this call records 2 x max(64, 128) = 256 as the
    // governing length.
    transform(big, -1, t);
    EXPECT_EQ(t.bits[0], 256);  // governing length 2 x max(M, N) floats
    Grid small(16, 8);
    small.randomise(3);
    std::vector<float> want = fftwReference(small, -1);
    // A snapshot of the twiddles shows that the smaller transform reuses them rather than
    // rewriting them.
    std::vector<float> twiddlesBefore(t.twiddles);
    transform(small, -1, t);
    EXPECT_EQ(t.bits[0], 256);
    EXPECT_EQ(t.twiddles, twiddlesBefore);
    EXPECT_LT(relativeError(small.data, want), 2e-6);
    // 2 x max(256, 4) = 512 exceeds the recorded 256, so this call must rebuild the tables.
    Grid larger(256, 4);
    transform(larger, -1, t);
    EXPECT_EQ(t.bits[0], 512);
}

TEST(ComplexFFT2D, RefusesWhatItCannotTransform) {
    Grid g(8, 8);
    Tables t(8, 8);
    // ComplexFFT2D reports a refusal by throwing an int code; the lambda returns that code, or 0
    // when the call completes.
    auto call = [&](int rows, int rowLength, float** rowPointers, int bitLen, int twLen, float* work,
                    int workLen) {
        try {
            OMRA::ComplexFFT2D(rows, rowLength, -1, rowPointers, work, t.bits.data(),
                               t.twiddles.data(), bitLen, twLen, workLen);
        } catch (int code) {
            return code;
        }
        return 0;
    };
    const int bl = int(t.bits.size()), tl = int(t.twiddles.size());
    float** rp = g.rowPointers.data();
    std::vector<float> work(64);
    EXPECT_EQ(call(6, 16, rp, bl, tl, nullptr, 0), OMRA::kFFTArgumentError);   // rows not 2^k
    EXPECT_EQ(call(8, 12, rp, bl, tl, nullptr, 0), OMRA::kFFTArgumentError);   // 6 columns
    EXPECT_EQ(call(8, 15, rp, bl, tl, nullptr, 0), OMRA::kFFTArgumentError);   // odd row length
    EXPECT_EQ(call(0, 16, rp, bl, tl, nullptr, 0), OMRA::kFFTArgumentError);
    EXPECT_EQ(call(8, 16, nullptr, bl, tl, nullptr, 0), OMRA::kFFTArgumentError);
    EXPECT_EQ(call(8, 16, rp, 3, tl, nullptr, 0), OMRA::kFFTArgumentError);    // int table short
    EXPECT_EQ(call(8, 16, rp, bl, 5, nullptr, 0), OMRA::kFFTArgumentError);    // twiddles short
    // For 8 rows of 16 floats the work area must hold 64 floats (8 x M), so 63 is refused and 64
    // is accepted below.
    EXPECT_EQ(call(8, 16, rp, bl, tl, work.data(), 63), OMRA::kFFTArgumentError);  // work short
    g.rowPointers[5] = nullptr;
    EXPECT_EQ(call(8, 16, rp, bl, tl, nullptr, 0), OMRA::kFFTArgumentError);
    // This restores row 5 to its own start, 2 x 5 x 8 = 80 floats in, so that the following call
    // sees valid input.
    g.rowPointers[5] = g.data.data() + 80;
    EXPECT_EQ(call(8, 16, rp, bl, tl, work.data(), 64), 0);

    // A record claiming larger tables than were passed is not believed: the tables
    // are rebuilt for this call and the result is right.
    Grid h(8, 8);
    h.randomise(9);
    std::vector<float> want = fftwReference(h, -1);
    Tables lying(8, 8);
    // This fakes a record saying the tables were built for 2^20; after the call, bits[0] holds 16,
    // which is 2 x max(8, 8).
    lying.bits[0] = 1 << 20;
    transform(h, -1, lying);
    EXPECT_EQ(lying.bits[0], 16);
    EXPECT_LT(relativeError(h.data, want), 2e-6);
}

}  // namespace
