#pragma once
// Row forms of the ridge period stage's per-pixel rules.
#include <cstddef>
#include <cstdint>

#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/Segmentation.h"

namespace dy6t {
namespace period {

// out[x] = smoothedClass(cls + x, stride, orientation[x]) clamped to the
// classes 3..12, for x0 <= x < x1; cls and orientation point at the row,
// which out must not overlap (a row's last eight may be formed twice).
void smoothClassRow(const std::uint8_t* cls, int stride, const std::uint8_t* orientation, int x0, int x1,
                    std::uint8_t* out);

// descendPeriodRow (FeatureStages.h) for two finer rows under the same parent
// row: the votes of the rows from start and from next on, their classes to
// out and nextOut.
void descendPeriodRowPair(const std::uint8_t* const votes[kClasses], std::ptrdiff_t start, std::ptrdiff_t next,
                          const std::uint8_t* parents, int width, std::uint8_t* out, std::uint8_t* nextOut);

// The first classification of n blocks from `start` on: for each, q =
// suppressHarmonics of its votes (bytes, from votes[k] + start on) goes to
// suppressed[k], its class pickPeriodClass(q, 0) to classes and, where the
// class is not 0, q of that class to strength (0 elsewhere). The outputs
// are indexed from `start` on too.
void classifyRow(const std::uint8_t* const votes[kClasses], std::ptrdiff_t start, int n,
                 std::uint8_t* const suppressed[kClasses], std::uint8_t* classes, std::uint8_t* strength);

// Around a centre whose ring keeps off the frame (ring.clear, with disc rows:
// ring.spans > 0): the number of ring points whose byte is not 0, the sum of
// their bytes and the sum of their squared differences from the centre's
// byte, read over the rows of the ring's disc (the centre left out).
struct DiscSums {
    int count;
    int sum;
    int squares;
};
DiscSums ringSumsOfDisc(const segmentation::RingOffsets& ring, const std::uint8_t* centre);

}  // namespace period
}  // namespace dy6t
