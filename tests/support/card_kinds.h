#pragma once
// Every card kind the engine writes: its type, the bytes a minutia takes,
// whether its minutiae lie in a tag-length-value card, and the bytes before
// that card (the wrapped forms' 12-byte head).
#include <cstddef>

#include "Dactyra6T.h"

namespace testsupport {

struct CardKind {
    unsigned type;
    int bytesPer;
    bool tlv;
    std::size_t head;
};

inline constexpr CardKind kCards[] = {
    {DY6T_ISO_CARD_NORMAL_WRAPPED, 5, true, 12}, {DY6T_ISO_CARD_COMPACT_WRAPPED, 3, true, 12},
    {DY6T_CARD_NORMAL_MINUTIAE, 5, false, 0},    {DY6T_CARD_COMPACT_MINUTIAE, 3, false, 0},
    {DY6T_ISO_CARD_NORMAL, 5, true, 0},          {DY6T_ISO_CARD_COMPACT, 3, true, 0},
};

}  // namespace testsupport
