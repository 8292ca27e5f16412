#pragma once
// The two face masks of the feature filter (tables FaceMaskA.bin and
// FaceMaskB.bin, made by tools/facemasks; how: their .bin.txt records): 96 x
// 120 8-bit images (row-major, width 96) in which the eye centres lie at
// (33, 60) and (63, 60); 255 inside the lower face, 0 outside. Mask A begins
// slightly higher than mask B.
#include "facequality/models/ModelTable.h"

SDK_MODEL_TABLE(unsigned char, FaceMaskA)
SDK_MODEL_TABLE(unsigned char, FaceMaskB)

namespace Torv {

constexpr int kFaceMaskWidth = 96;
constexpr int kFaceMaskHeight = 120;
constexpr int kFaceMaskEyeX1 = 33;
constexpr int kFaceMaskEyeX2 = 63;
constexpr int kFaceMaskEyeY = 60;

inline const unsigned char* FaceMaskA() { return sdk_table_FaceMaskA; }
inline const unsigned char* FaceMaskB() { return sdk_table_FaceMaskB; }

// True when both built-in tables have the size above.
inline bool FaceMaskTablesComplete() {
    return ModelTableBytes(FaceMaskA) == kFaceMaskWidth * kFaceMaskHeight &&
           ModelTableBytes(FaceMaskB) == kFaceMaskWidth * kFaceMaskHeight;
}

}  // namespace Torv
