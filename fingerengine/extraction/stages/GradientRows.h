#pragma once
// Row forms of the directional gradient stage: the four 3 x 3 operators of a
// row of the grey image, their sampled magnitude histogram, and the operators
// mapped straight to the four gradient planes.
#include <cstdint>

namespace dy6t {
class Codex;
namespace gradients {

// Every derivative of bytes lies within +-kRange.
constexpr int kRange = 4 * 255;

// For the odd columns 1, 3, ... below w - 1 of a row r (up and dn the rows
// above and below it, all w bytes), adds one to counts[|d >> 2|] for each of
// the four derivatives d there.
void countSampledRow(const std::uint8_t* up, const std::uint8_t* r, const std::uint8_t* dn, int w, int counts[256]);

// countSampledRow over the odd rows 1, 3, ... below h - 1 of a w x h grey
// image, added to counts.
void countSampledImage(const std::uint8_t* grey, int w, int h, int counts[256]);

// Forms the response curve (curve, gain) from the sampled magnitude
// histogram held in the engine's curve.
void formResponseCurve(Codex& e);

// For the columns 1..w - 2 of a row: derivative k into g[k][x] and the byte
// atDerivative[d] (a table of 2 kRange + 1 entries 0..255, centred) of
// derivative kSource[p] into out[p][x], where planes 0..3 take derivatives 2,
// 3, 0, 1.
// The outputs must not overlap the rows (a row's last eight may be formed
// twice).
constexpr int kSource[4] = {2, 3, 0, 1};
void deriveAndMapRow(const std::uint8_t* up, const std::uint8_t* r, const std::uint8_t* dn, int w,
                     const std::uint16_t* atDerivative, std::int16_t* const g[4], std::uint8_t* const out[4]);

}  // namespace gradients
}  // namespace dy6t
