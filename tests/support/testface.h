#pragma once
// The real face photo many face-quality tests share: Aaron_Eckhart_0001 of
// the MTFL lfw lines (250 x 250, colour), its grey form and its annotated eye
// centres. Loaded once per test program.
#include "support/testdata.h"
#include "tools/imageio/imageio.h"

namespace testdata {

struct FacePhoto {
    imageio::Image colour, grey;
    float eyes[4] = {107.25f, 108.75f, 147.75f, 113.25f};
};

inline const FacePhoto& LfwFace() {
    static const FacePhoto face = [] {
        FacePhoto f;
        f.colour = imageio::read(path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"), 3);
        f.grey = imageio::toGrey(f.colour);
        return f;
    }();
    return face;
}

}  // namespace testdata
