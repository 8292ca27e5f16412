#pragma once
// Drawing found faces on a colour copy of a photo: rectangles and landmark
// crosses, one colour per landmark (eyes red, nose wings yellow, nose base
// orange, mouth corners green, mouth centre cyan). Shared by the face tools
// and the face library's example host.
#include <algorithm>
#include <cstdint>

#include "HvnVEMLO.h"
#include "imageio/imageio.h"

namespace facedraw {

constexpr std::uint8_t kLandmarkColours[8][3] = {{255, 40, 40}, {255, 40, 40}, {255, 230, 0}, {255, 140, 0},
                                                 {255, 230, 0}, {40, 220, 40}, {0, 220, 255}, {40, 220, 40}};
constexpr std::uint8_t kWhite[3] = {255, 255, 255};

inline void PutPixel(imageio::Image& im, int x, int y, const std::uint8_t* c) {
    if (x < 0 || y < 0 || x >= im.width || y >= im.height) return;
    std::uint8_t* p = im.row(y) + 3 * x;
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

inline void DrawCross(imageio::Image& im, int x, int y, int r, const std::uint8_t* c) {
    for (int d = -r; d <= r; ++d)
        for (int t = 0; t <= std::max(0, r / 4); ++t) {
            PutPixel(im, x + d, y + t, c);
            PutPixel(im, x + t, y + d, c);
        }
}

// Right and bottom exclusive; `thickness` lines inwards.
inline void DrawRectangle(imageio::Image& im, int l, int t, int r, int b, const std::uint8_t* c, int thickness = 1) {
    for (int k = 0; k < thickness; ++k) {
        for (int x = l; x < r; ++x) {
            PutPixel(im, x, t + k, c);
            PutPixel(im, x, b - 1 - k, c);
        }
        for (int y = t; y < b; ++y) {
            PutPixel(im, l + k, y, c);
            PutPixel(im, r - 1 - k, y, c);
        }
    }
}

// A found face: its rectangle and every landmark it reports.
inline void DrawFace(imageio::Image& rgb, const Halvern::Face2D& face, const std::uint8_t* boxColour = kWhite) {
    const HvnVemloRectangle r = face.GetRectangle();
    const int side = std::max(r.right - r.left, r.bottom - r.top);
    DrawRectangle(rgb, std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
                  std::max(r.top, r.bottom), boxColour, std::max(1, side / 100));
    const int arm = std::max(2, side / 40);
    for (int i = 0; i < face.GetNumLandmarks() && i < 8; ++i) {
        HvnVemloPoint p{};
        if (face.GetLandmark(static_cast<HvnVemloLandmark::Enum>(i), p) == HvnVemloOk)
            DrawCross(rgb, p.x, p.y, arm, kLandmarkColours[i]);
    }
}

}  // namespace facedraw
