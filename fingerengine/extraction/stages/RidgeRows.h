#pragma once
// Row forms of the ridge-distance stage's gradient and tally steps, beside
// the plain row helpers of RidgeDistances.h that they are held against.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingerengine/extraction/stages/RidgeDistances.h"

namespace dy6t {

// The places in HalfAngleTables::half of eight Sobel gradients (|x|, |y| <= 1020)
// side by side. The quotient (a + 128 b) / a, b <= a, is 1 + 128 b / a, and a
// float division gives 128 b / a exactly once truncated: the quotient is at
// most 128 and a at most 1020, so a quotient that is not whole lies at least
// 1 / 1020 below the next whole number, far more than the division's
// rounding error (at most 128 * 2^-24).
inline __m128i halfAnglePlaces(__m128i x, __m128i y) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ax = _mm_max_epi16(x, _mm_sub_epi16(zero, x)), ay = _mm_max_epi16(y, _mm_sub_epi16(zero, y));
    const __m128i steep = _mm_cmpgt_epi16(ay, ax);
    // a is 0 only for (0, 0), which is on an axis: any divisor will do there.
    const __m128i a = _mm_max_epi16(_mm_max_epi16(ax, ay), _mm_set1_epi16(1)), b = _mm_min_epi16(ax, ay);
    const auto quotient = [](__m128i a32, __m128i b32) {
        return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(_mm_slli_epi32(b32, 7)), _mm_cvtepi32_ps(a32)));
    };
    const __m128i q = _mm_packs_epi32(quotient(_mm_unpacklo_epi16(a, zero), _mm_unpacklo_epi16(b, zero)),
                                      quotient(_mm_unpackhi_epi16(a, zero), _mm_unpackhi_epi16(b, zero)));
    const __m128i xNegative = _mm_cmplt_epi16(x, zero), yNegative = _mm_cmplt_epi16(y, zero);
    const __m128i octantRow = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(xNegative, _mm_set1_epi16(130)), _mm_and_si128(yNegative, _mm_set1_epi16(260))),
        _mm_and_si128(steep, _mm_set1_epi16(520)));
    const __m128i general = _mm_add_epi16(_mm_add_epi16(octantRow, q), _mm_set1_epi16(1));
    const __m128i yZero = _mm_cmpeq_epi16(y, zero), xZero = _mm_cmpeq_epi16(x, zero);
    const __m128i onAxis = _mm_or_si128(yZero, xZero);
    // y = 0: kAxes + (x < 0); otherwise x = 0: kAxes + 2 + (y < 0).
    const __m128i axis = _mm_sub_epi16(
        _mm_set1_epi16(HalfAngleTables::kAxes),
        _mm_or_si128(_mm_and_si128(yZero, xNegative), _mm_andnot_si128(yZero, _mm_sub_epi16(yNegative, _mm_set1_epi16(2)))));
    return _mm_or_si128(_mm_and_si128(onAxis, axis), _mm_andnot_si128(onAxis, general));
}

// The nearest roots of four squares below kRoundedSqrtTableSize (the table's
// entries), side by side: no square lies within 1/4 of (k + 1/2)^2, so its
// root lies at least 1 / (8 * 255.5) from k + 1/2, far more than the float
// root's error (at most 2^-16 below 256). Adding 1/2 to it is exact, and
// truncation needs no rounding mode.
inline __m128i smallRoots(__m128i n) {
    return _mm_cvttps_epi32(_mm_add_ps(_mm_sqrt_ps(_mm_cvtepi32_ps(n)), _mm_set1_ps(0.5f)));
}

// largeRoot with the three starts after the bucket's step read side by side
// rather than one after another: the starts rise, so the steps that n has
// reached are those of the starts it is not below, counted in any order.
struct SideBySideRoots {
    std::vector<std::int32_t> start;  // LargeRoots::start, two more kLimit after its last
    const std::uint16_t* value;
    const std::uint16_t* atBucket;

    // n in kRoundedSqrtTableSize .. LargeRoots::kLimit - 1.
    int root(int n) const {
        const std::int32_t* const s = start.data() + atBucket[n >> LargeRoots::kBucketShift];
        return value[s - start.data() + (n >= s[1]) + (n >= s[2]) + (n >= s[3])];
    }
};
const SideBySideRoots& sideBySideRoots();

// One pass of a row instead of sobelRow then normaliseRow's angles: the
// rounded Sobel magnitudes at x = 1 .. width - 2, and the Sobel half angles
// there whatever the strength (0 at both ends).
void sobelAngleRow(const std::uint8_t* up, const std::uint8_t* row, const std::uint8_t* down, int width,
                   std::int16_t* magnitude, std::uint8_t* angle);
// The rest of normaliseRow: strength byMagnitude[magnitude] at x = 1 ..
// width - 2 (0 at both ends), and the angle row cleared where the strength
// is 0.
void strengthRow(const std::uint8_t* byMagnitude, const std::int16_t* magnitude, int width, std::uint8_t* angle,
                 std::uint8_t* strength);

// The turns of the pre-filter's two lines along the ridge of each of `count`
// cells of a row, wrapAngle(n - v / 5 + 90) and wrapAngle(n + v / 5 - 90)
// with n = o + 90 where the side is 1, else o - 90 (o, v the cell's
// orientation and deviation bytes).
void alongTurnsOfRow(const std::uint8_t* orientation, const std::uint8_t* side, const std::uint8_t* deviation,
                     int count, std::int16_t* first, std::int16_t* second);

// out[x] = rankMean7 of samples[0..6][x] for x < width (out apart from the
// samples).
void rankMeansOfRow(const std::uint8_t* const (&samples)[7], int width, std::uint8_t* out);

// splitTallies, clearing every tally to 0 once it is read.
void takeTallies(std::uint8_t* tally, std::ptrdiff_t count, std::uint8_t* const* votes);

}  // namespace dy6t
