#pragma once
// The library's own single-precision complex two-dimensional DFT, in place, on
// grids whose two sides are powers of two.
//
// The grid is M rows of N complex values; each row is 2 x N floats with real and
// imaginary parts interleaved, reached through an array of M row pointers (the
// rows need not be contiguous). sign >= 0 computes
//     X[k1][k2] = sum x[j1][j2] exp(+2 pi i (j1 k1 / M + j2 k2 / N)),
// sign < 0 the same with exp(-...). Neither direction scales, so one transform of
// each sign multiplies every element by M x N. Output is in natural order.
//
// The caller owns two tables that persist between calls: an int table whose
// element 0 records the length the tables were built for (set it to 0 before the
// first call) and a float twiddle table. They are rebuilt only when a call needs a
// longer transform than they cover. Their lengths are passed in and checked, as is
// the optional work area (null: one is allocated for the call).
//
// Errors are thrown as plain ints, as everywhere in the toolkit:
//   kFFTAllocationError (-1) the work area could not be allocated (the toolkit's
//                            allocation error);
//   kFFTArgumentError (-6)   a side that is not a power of two, a null row, or a
//                            table or work area shorter than the call needs.

namespace OMRA {

constexpr int kFFTAllocationError = -1;
constexpr int kFFTArgumentError = -6;

// Largest side the transform accepts (keeps every index and table length in int).
constexpr int kFFTMaxSide = 1 << 24;

// True for 1, 2, 4, ... up to kFFTMaxSide.
bool IsFFTSide(long long n);

// Smallest power of two >= n (n >= 1); throws kFFTArgumentError beyond kFFTMaxSide.
int FFTPaddedSize(long long n);

// Table lengths that suffice for a grid of `rows` x `columns` complex values
// (and for every smaller one): 2 + floor(sqrt(max + 0.5)) ints and
// max(2 x columns, rows) x 3 / 2 floats.
int FFTBitReversalTableLength(int rows, int columns);
int FFTTwiddleTableLength(int rows, int columns);

// Length of the column work area for rows of `rowLength` floats:
// 8 x rows when rowLength > 4, 4 x rows when it is 4, 2 x rows when it is 2.
int FFTWorkLength(int rows, int rowLength);

void ComplexFFT2D(int rows, int rowLength, int sign, float** rowPointers, float* work,
                  int* bitReversalTable, float* twiddleTable, int bitReversalTableLength,
                  int twiddleTableLength, int workLength = 0);

}  // namespace OMRA
