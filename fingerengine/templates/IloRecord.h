#pragma once
// The ILO biometric information record: a fixed head and a compact finger
// minutiae record with one or two views of at most 52 five-byte card
// minutiae each. Not a template type; the conversion dispatcher does not
// know it.
#include <cstddef>
#include <cstdint>

#include "fingerengine/templates/DY5CTemplate.h"

namespace dy6t {

constexpr int kIloMaxMinutiaePerFinger = 52;
constexpr int kIloMaxRecordSize = 566;  // 16 + 5 x (52 + 52 + 6)
constexpr int kIloMinRecordSize = 46;

// Packs one or two fingers (f1, f2 may be NULL); `out` must hold
// 16 + 5 (c1 + c2 + 6) bytes, at most 566. A finger's view holds the 52
// minutiae nearest its centre among those the 5-byte card minutiae can hold
// (pixels 0..3225 each axis; the others are left out, never cut). 0, or 1
// with nothing written when a finger has minutiae and none fits that range.
int buildIloBir(const DY5CTemplate* f1, std::uint8_t quality1, std::uint8_t position1, const DY5CTemplate* f2,
                std::uint8_t quality2, std::uint8_t position2, std::uint8_t* out, int* size);

// Unpacks a record of `length` bytes into two records (both required).
// 0, or 1 when any check fails (the outputs may then be partly written).
int decodeIloBir(const std::uint8_t* record, std::size_t length, DY5CTemplate* f1, std::uint8_t* quality1,
                 std::uint8_t* position1, DY5CTemplate* f2, std::uint8_t* quality2, std::uint8_t* position2);

// The 5-byte card minutiae of the `limit` minutiae nearest the record centre
// among those the form can hold, nearest first; returns the end of what was
// written.
std::uint8_t* writeNearestCardMinutiae(const DY5CTemplate* t, std::uint8_t* out, unsigned limit);

}  // namespace dy6t
