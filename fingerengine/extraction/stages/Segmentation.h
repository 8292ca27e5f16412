#pragma once
// The rules of the foreground segmentation (stage 7), apart from its passes.
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/EngineTables.h"

namespace dy6t {

class Codex;
struct Level;

namespace segmentation {

// Reliability (signed byte) from which a pixel is reliable; the threshold of
// the unreliable flag's decisions.
constexpr int kReliableFrom = 132;

// The value of a working pixel of grey g under a pixel of reliability R
// (signed byte): 255 sin^2(g * 90 / 255) weighed twice by cos^2 of the
// reliability's excess over 127 in degrees (0 for R = 254 or 255).
int pixelValue(int grey, int reliability);
// pixelValue(g, reliability) at index g = 0..255, from a table formed once
// per process (the value depends on the reliability only through its 91
// weights).
const std::uint8_t* pixelValueRow(int reliability);
// The same rows by reliability byte: pixelValueRows()[R] is pixelValueRow(R)
// for R = 0..255.
const std::uint8_t* const* pixelValueRows();

// The background threshold of a smoothed 256-bin histogram: the brightest
// peak above 300 among bins 255..181 (255 when there is none), n the bin
// below it where the count falls under a third of the peak (not below 180),
// T = max(0, 2 n - peak). *peak receives the peak's bin.
int threshold(const std::int32_t curve[256], int* peak = nullptr);

// The ring points of size index `size` at `level` as offsets from the centre,
// for the centres whose whole ring keeps off the level's frame: there the walk
// visits every point, in this order.
// The ring points and the centre also form a disc whose rows are runs of
// neighbouring pixels: `spans` of them (0 when the points do not), row k
// read as the kSpanLanes bytes from offset spanOffset[k], those of
// spanLanes[k] (0xFF) being the disc's.
constexpr int kSpanLanes = 16;
constexpr int kMaxSpans = 2 * 6 + 1;
struct RingOffsets {
    int count = 0;
    int x0 = 0, x1 = -1, y0 = 0, y1 = -1;  // the centres so placed
    std::int32_t offset[kRingEntries] = {};
    int spans = 0;
    std::int32_t spanOffset[kMaxSpans] = {};
    std::uint8_t spanLanes[kMaxSpans][kSpanLanes] = {};

    RingOffsets(const Codex& e, int level, int size);
    bool clear(int x, int y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

#if defined(__SSE2__)
// Disc row k around `centre`: its kSpanLanes bytes as read, and the mask of
// those that are the disc's (0xFF; the others 0).
inline __m128i spanRow(const RingOffsets& ring, const std::uint8_t* centre, int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + ring.spanOffset[k]));
}
inline __m128i spanMask(const RingOffsets& ring, int k) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring.spanLanes[k]));
}
#endif

// Around a centre whose ring keeps off the frame: the number of ring points
// with any bit of `bits`, and the largest and smallest value of the ring
// and the centre. The disc's rows serve when the ring has them (and rows of
// at least kSpanLanes bytes), else its points one by one.
int ringCount(const RingOffsets& ring, const std::uint8_t* centre, int bits);
void ringExtremes(const RingOffsets& ring, const std::uint8_t* centre, int* largest, int* smallest);

// The rounded mean of pixelValue over the working pixels (level 0) under each
// pixel of `level` (1..3), by that pixel's reliability.
void meanValues(const Level& L0, const Level& L, int level, const std::uint8_t* grey,
                const std::uint8_t* reliability, std::uint8_t* mean);

// meanValues at level 3 and, from the same pixel values, their histogram:
// each working pixel's value counted into curve[] up under a pixel of
// reliability below kReliableFrom, down under the others.
void meanValuesAndHistogram(const Level& L0, const Level& L3, const std::uint8_t* grey,
                            const std::uint8_t* reliability, std::uint8_t* mean, std::int32_t curve[256]);

// Row forms of the stage's flag passes over n pixels of plane 128 (parent
// rows of the next coarser level read at x >> 1):
// child[x] = parent[x >> 1] is copyParentRow (BlockCells.h);
// pixels without 0x01 take 0x40 where their parent has it;
void inheritUnreliableRow(const std::uint8_t* parent, int n, std::uint8_t* flags);
// pixels without 0x01 have 0x40 set where reliability <= kReliableFrom,
// cleared elsewhere;
void unreliableRow(const std::uint8_t* reliability, int n, std::uint8_t* flags);
// pixels with neither 0x01 nor 0x40 take 0x20.
void markUsable(std::uint8_t* flags, int n);

// The values of plane (at `level`) at the ring points of size index `size`
// that a ring walk from (x, y), a pixel of the level, presents, in its
// order, read without the walker; returns their number.
int ringValuesAt(const Codex& e, int level, int size, const std::uint8_t* plane, int x, int y, std::uint8_t* out);

// Ring classification of a mixed neighbourhood from its flagged share s
// (0..99): 2 set the bit, 1 undecided, 0 clear it.
int ringClass(int s);

// Decisions for an undecided pixel against the largest and smallest value of
// the pixel and the ring around it: background when its mean value is above
// (7 largest + 2 smallest + 9 T) / 18; unreliable when its reliability is
// below (4 largest + smallest + 9 T) / 14.
bool brighterThanMix(int value, int largest, int smallest, int T);
bool lessReliableThanMix(int value, int largest, int smallest, int T);

// The ring revision of one level (1..3) deciding `bit` (0x01 or 0x40) of
// plane 128 with threshold T, for ring sizes level - 1 down to 0: a pixel at
// least 2 from the border whose 3 x 3 neighbourhood is mixed is classified by
// the flagged share of the ring around it, and an undecided one by its own
// value (plane 241 for 0x01, 145 for 0x40) against the values of a wider
// ring. Pixels with 0x01 are left alone while 0x40 is decided. Uses planes
// 240 and 241 of the level (the caller fills 241).
void reviseByRings(Codex& e, int level, int bit, int T);

}  // namespace segmentation
}  // namespace dy6t
