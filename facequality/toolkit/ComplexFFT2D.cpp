#include "facequality/toolkit/ComplexFFT2D.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

// Layout of the caller's tables, built for a longest transform of Lmax complex points:
//   bits[0]        2 x Lmax (the governing length in floats; 0 = not built)
//   bits[1]        number of bits q of the reversal held in bits[2..]
//   bits[2 ..]     reversal of every q-bit number, q = floor(log2(L) / 2) for the
//                  length L of the pass at hand (at most sqrt(Lmax) entries)
//   twiddle[2j..]  exp(-2 pi i j / Lmax) for j < 3 Lmax / 4, which covers the three
//                  twiddles w^k, w^2k, w^3k of every radix-4 stage of every length
//                  that divides Lmax.
// The 1-D transform is a radix-4 decimation in frequency (one radix-2 stage when
// log2 L is odd) whose butterflies emit their outputs in bit-reversed leg order, so
// that one base-2 bit-reversal permutation at the end restores natural order.
// Columns (and rows, when the work area holds four of them) are transformed four
// at a time as 4-wide vectors, one lane each; lanes and single transforms do the
// same operations in the same order, so the path taken never changes a result.

namespace OMRA {

namespace {

typedef float v4sf __attribute__((vector_size(16)));

int log2Exact(long long n) {
    int b = 0;
    while ((1LL << b) < n) ++b;
    return b;
}

int reversalEntries(int length) {
    return 1 << (log2Exact(length) / 2);
}

int requiredBitTable(int lmax) {
    return 2 + reversalEntries(lmax);
}

int requiredTwiddles(int lmax) {
    return lmax >= 4 ? lmax / 4 * 3 * 2 : 0;
}

// Element access for the two data forms the kernel runs on.
struct Interleaved {
    typedef float T;
    static void load(const float* a, int j, T& re, T& im) {
        re = a[2 * j];
        im = a[2 * j + 1];
    }
    static void store(float* a, int j, T re, T im) {
        a[2 * j] = re;
        a[2 * j + 1] = im;
    }
    static void swap(float* a, int i, int j) {
        float r = a[2 * i], m = a[2 * i + 1];
        a[2 * i] = a[2 * j];
        a[2 * i + 1] = a[2 * j + 1];
        a[2 * j] = r;
        a[2 * j + 1] = m;
    }
};

// Four transforms side by side: element j is 4 real parts then 4 imaginary parts.
struct Lanes4 {
    typedef v4sf T;
    static void load(const float* a, int j, T& re, T& im) {
        std::memcpy(&re, a + 8 * j, sizeof(T));
        std::memcpy(&im, a + 8 * j + 4, sizeof(T));
    }
    static void store(float* a, int j, T re, T im) {
        std::memcpy(a + 8 * j, &re, sizeof(T));
        std::memcpy(a + 8 * j + 4, &im, sizeof(T));
    }
    static void swap(float* a, int i, int j) {
        float t[8];
        std::memcpy(t, a + 8 * i, sizeof t);
        std::memcpy(a + 8 * i, a + 8 * j, sizeof t);
        std::memcpy(a + 8 * j, t, sizeof t);
    }
};

// Fills bits[2 ..] with the reversal of every q-bit number for a transform of
// `length` points (cheap: at most sqrt(length) entries, so it is rebuilt per pass
// rather than trusted from an earlier call).
void prepareReversal(int* bits, int length) {
    const int q = log2Exact(length) / 2;
    int* rev = bits + 2;
    rev[0] = 0;
    for (int m = 1, top = 1 << q; m < (1 << q); m <<= 1) {
        top >>= 1;
        for (int j = 0; j < m; ++j) rev[m + j] = rev[j] + top;
    }
    bits[1] = q;
}

template <class E>
void bitReverse(float* a, int length, const int* bits) {
    const int b = log2Exact(length);
    if (b < 2) return;
    const int q = b / 2;
    const int* rev = bits + 2;
    const int half = 1 << q;
    if (b % 2 == 0) {
        // j = hi | lo (q bits each) -> rev(lo) | rev(hi)
        for (int hi = 0; hi < half; ++hi)
            for (int lo = 0; lo < half; ++lo) {
                int j = (hi << q) | lo;
                int r = (rev[lo] << q) | rev[hi];
                if (r > j) E::swap(a, j, r);
            }
    } else {
        // j = hi | mid | lo with one middle bit that stays in place
        for (int hi = 0; hi < half; ++hi)
            for (int mid = 0; mid < 2; ++mid)
                for (int lo = 0; lo < half; ++lo) {
                    int j = (hi << (q + 1)) | (mid << q) | lo;
                    int r = (rev[lo] << (q + 1)) | (mid << q) | rev[hi];
                    if (r > j) E::swap(a, j, r);
                }
    }
}

// In-place 1-D DFT of `length` points. `twiddle` holds exp(-2 pi i j / tableLength).
// Positive selects the exp(+...) direction.
template <class E, bool Positive>
void transform1D(float* a, int length, const float* twiddle, int tableLength, const int* bits) {
    typedef typename E::T T;
    int span = length;
    while (span >= 4) {
        const int quarter = span / 4;
        const int stride = tableLength / span;
        for (int k = 0; k < quarter; ++k) {
            const float c1 = twiddle[2 * k * stride];
            const float s1 = Positive ? -twiddle[2 * k * stride + 1] : twiddle[2 * k * stride + 1];
            const float c2 = twiddle[4 * k * stride];
            const float s2 = Positive ? -twiddle[4 * k * stride + 1] : twiddle[4 * k * stride + 1];
            const float c3 = twiddle[6 * k * stride];
            const float s3 = Positive ? -twiddle[6 * k * stride + 1] : twiddle[6 * k * stride + 1];
            for (int base = k; base < length; base += span) {
                T r0, i0, r1, i1, r2, i2, r3, i3;
                E::load(a, base, r0, i0);
                E::load(a, base + quarter, r1, i1);
                E::load(a, base + 2 * quarter, r2, i2);
                E::load(a, base + 3 * quarter, r3, i3);
                const T sr = r0 + r2, si = i0 + i2;
                const T dr = r0 - r2, di = i0 - i2;
                const T tr = r1 + r3, ti = i1 + i3;
                const T ur = r1 - r3, ui = i1 - i3;
                // u times -i (exp(-) direction) or +i (exp(+) direction)
                const T vr = Positive ? -ui : ui;
                const T vi = Positive ? ur : -ur;
                const T y0r = sr + tr, y0i = si + ti;
                const T y2r = sr - tr, y2i = si - ti;
                const T y1r = dr + vr, y1i = di + vi;
                const T y3r = dr - vr, y3i = di - vi;
                E::store(a, base, y0r, y0i);
                if (k == 0) {
                    E::store(a, base + quarter, y2r, y2i);
                    E::store(a, base + 2 * quarter, y1r, y1i);
                    E::store(a, base + 3 * quarter, y3r, y3i);
                } else {
                    E::store(a, base + quarter, y2r * c2 - y2i * s2, y2r * s2 + y2i * c2);
                    E::store(a, base + 2 * quarter, y1r * c1 - y1i * s1, y1r * s1 + y1i * c1);
                    E::store(a, base + 3 * quarter, y3r * c3 - y3i * s3, y3r * s3 + y3i * c3);
                }
            }
        }
        span = quarter;
    }
    if (span == 2) {
        for (int base = 0; base < length; base += 2) {
            T r0, i0, r1, i1;
            E::load(a, base, r0, i0);
            E::load(a, base + 1, r1, i1);
            E::store(a, base, r0 + r1, i0 + i1);
            E::store(a, base + 1, r0 - r1, i0 - i1);
        }
    }
    bitReverse<E>(a, length, bits);
}

template <class E>
void transform1D(float* a, int length, bool positive, const float* twiddle, int tableLength,
                 const int* bits) {
    if (positive)
        transform1D<E, true>(a, length, twiddle, tableLength, bits);
    else
        transform1D<E, false>(a, length, twiddle, tableLength, bits);
}

void buildTwiddles(float* twiddle, int lmax) {
    const int count = requiredTwiddles(lmax) / 2;
    const double step = 6.283185307179586476925286766559 / lmax;
    for (int j = 0; j < count; ++j) {
        twiddle[2 * j] = static_cast<float>(std::cos(step * j));
        twiddle[2 * j + 1] = static_cast<float>(-std::sin(step * j));
    }
}

[[noreturn]] void argumentError() {
    throw kFFTArgumentError;
}

}  // namespace

bool IsFFTSide(long long n) {
    return n >= 1 && n <= kFFTMaxSide && (n & (n - 1)) == 0;
}

int FFTPaddedSize(long long n) {
    if (n < 1 || n > kFFTMaxSide) argumentError();
    return 1 << log2Exact(n);
}

int FFTBitReversalTableLength(int rows, int columns) {
    int m = rows > columns ? rows : columns;
    if (m < 1) m = 1;
    return 2 + static_cast<int>(std::floor(std::sqrt(m + 0.5)));
}

int FFTTwiddleTableLength(int rows, int columns) {
    long long m = 2LL * columns > rows ? 2LL * columns : rows;
    return static_cast<int>(m * 3 / 2);
}

int FFTWorkLength(int rows, int rowLength) {
    if (rowLength > 4) return 8 * rows;
    if (rowLength == 4) return 4 * rows;
    return 2 * rows;
}

void ComplexFFT2D(int rows, int rowLength, int sign, float** rowPointers, float* work,
                  int* bitReversalTable, float* twiddleTable, int bitReversalTableLength,
                  int twiddleTableLength, int workLength) {
    if (!IsFFTSide(rows) || rowLength % 2 != 0 || !IsFFTSide(rowLength / 2)) argumentError();
    if (!rowPointers || !bitReversalTable || bitReversalTableLength < 2) argumentError();
    for (int r = 0; r < rows; ++r)
        if (!rowPointers[r]) argumentError();
    const int columns = rowLength / 2;
    const int lmax = rows > columns ? rows : columns;

    // The record in element 0 is trusted only when the tables can hold what it
    // claims; otherwise they are rebuilt for this call.
    int* bits = bitReversalTable;
    const long long built = bits[0];
    const bool usable = built >= 2LL * lmax && built % 2 == 0 && IsFFTSide(built / 2) &&
                        requiredBitTable(static_cast<int>(built / 2)) <= bitReversalTableLength &&
                        requiredTwiddles(static_cast<int>(built / 2)) <= twiddleTableLength &&
                        (twiddleTable || requiredTwiddles(static_cast<int>(built / 2)) == 0);
    if (!usable) {
        if (requiredBitTable(lmax) > bitReversalTableLength ||
            requiredTwiddles(lmax) > twiddleTableLength ||
            (!twiddleTable && requiredTwiddles(lmax) > 0))
            argumentError();
        if (requiredTwiddles(lmax) > 0) buildTwiddles(twiddleTable, lmax);
        bits[0] = 2 * lmax;
    }
    const int tableLength = bits[0] / 2;

    const int needWork = FFTWorkLength(rows, rowLength);
    std::unique_ptr<float[]> ownWork;
    if (work) {
        if (workLength < needWork) argumentError();
    } else {
        ownWork.reset(new (std::nothrow) float[needWork]);
        if (!ownWork) {
            std::fputs("fft2d memory allocation error\n", stderr);
            throw kFFTAllocationError;
        }
        work = ownWork.get();
    }
    const bool positive = sign >= 0;

    if (columns > 1) {
        prepareReversal(bits, columns);
        // Rows four at a time as vector lanes when the work area holds four rows
        // (square and tall grids); otherwise, and for the last rows, one by one.
        const int workHeld = work == ownWork.get() ? needWork : workLength;
        int r = 0;
        if (columns >= 4 && 8LL * columns <= workHeld) {
            for (; r + 4 <= rows; r += 4) {
                const float* src[4] = {rowPointers[r], rowPointers[r + 1], rowPointers[r + 2], rowPointers[r + 3]};
                for (int j = 0; j < columns; ++j) {
                    float* dst = work + 8 * j;
                    for (int k = 0; k < 4; ++k) {
                        dst[k] = src[k][2 * j];
                        dst[4 + k] = src[k][2 * j + 1];
                    }
                }
                transform1D<Lanes4>(work, columns, positive, twiddleTable, tableLength, bits);
                for (int j = 0; j < columns; ++j) {
                    const float* from = work + 8 * j;
                    for (int k = 0; k < 4; ++k) {
                        rowPointers[r + k][2 * j] = from[k];
                        rowPointers[r + k][2 * j + 1] = from[4 + k];
                    }
                }
            }
        }
        for (; r < rows; ++r)
            transform1D<Interleaved>(rowPointers[r], columns, positive, twiddleTable, tableLength,
                                     bits);
    }
    if (rows == 1) return;

    prepareReversal(bits, rows);
    if (columns >= 4) {
        for (int c = 0; c < rowLength; c += 8) {
            for (int r = 0; r < rows; ++r) {
                const float* src = rowPointers[r] + c;
                float* dst = work + 8 * r;
                dst[0] = src[0];
                dst[1] = src[2];
                dst[2] = src[4];
                dst[3] = src[6];
                dst[4] = src[1];
                dst[5] = src[3];
                dst[6] = src[5];
                dst[7] = src[7];
            }
            transform1D<Lanes4>(work, rows, positive, twiddleTable, tableLength, bits);
            for (int r = 0; r < rows; ++r) {
                const float* src = work + 8 * r;
                float* dst = rowPointers[r] + c;
                dst[0] = src[0];
                dst[2] = src[1];
                dst[4] = src[2];
                dst[6] = src[3];
                dst[1] = src[4];
                dst[3] = src[5];
                dst[5] = src[6];
                dst[7] = src[7];
            }
        }
    } else {
        for (int c = 0; c < columns; ++c) {
            float* column = work + 2 * rows * c;
            for (int r = 0; r < rows; ++r) {
                column[2 * r] = rowPointers[r][2 * c];
                column[2 * r + 1] = rowPointers[r][2 * c + 1];
            }
        }
        for (int c = 0; c < columns; ++c)
            transform1D<Interleaved>(work + 2 * rows * c, rows, positive, twiddleTable,
                                     tableLength, bits);
        for (int c = 0; c < columns; ++c) {
            const float* column = work + 2 * rows * c;
            for (int r = 0; r < rows; ++r) {
                rowPointers[r][2 * c] = column[2 * r];
                rowPointers[r][2 * c + 1] = column[2 * r + 1];
            }
        }
    }
}

}  // namespace OMRA
