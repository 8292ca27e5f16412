#pragma once
// Group photographs for measuring the finder on several small faces at once,
// composed from held-out data only: the background is one of the last 200
// negatives (grey, resized to 640 x 480), and twelve faces of MTFL
// pose classes 2-4 from the AFLW testing lines are shrunk to a chosen eye
// distance and blended into a 4 x 3 grid with feathered borders. Nothing here
// may feed a trainer.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "tools/degrade/Degrade.h"
#include "tools/detectortrain/FaceData.h"

namespace facefind {

struct GroupFace {
    double eyes[4];  // smaller-x eye (x, y), larger-x eye (x, y), in the group photo
};

struct GroupPhoto {
    imageio::Image image;  // 640 x 480 grey
    std::vector<GroupFace> faces;
};

constexpr int kGroupWidth = 640, kGroupHeight = 480;
constexpr int kGroupColumns = 4, kGroupRows = 3;
// Eye distances of the pasted faces in pixels, dealt out in turn: from the
// window detector's smallest face up to about twice the default minimum face
// size of a 480-pixel side (51 x 480 / 1024 = 23 pixels).
constexpr int kGroupEyeDistances[] = {8, 10, 12, 14, 16, 18, 20, 23, 26, 30, 34, 38};

// `count` group photos; face k of the whole series takes the k-th usable
// testing line and the eye distance kGroupEyeDistances[k % 12].
inline std::vector<GroupPhoto> ComposeGroupPhotos(const std::string& data, int count) {
    std::vector<facedata::Annotated> faces;
    for (const facedata::Annotated& a : facedata::ReadMtfl(data, "testing.txt", "AFLW"))
        if (a.pose >= 2 && a.pose <= 4) faces.push_back(a);
    const std::vector<std::string> backgrounds = facedata::Negatives(data, true);
    const int perPhoto = kGroupColumns * kGroupRows;
    const int cellW = kGroupWidth / kGroupColumns, cellH = kGroupHeight / kGroupRows;
    std::vector<GroupPhoto> out;
    std::size_t next = 0;
    for (int g = 0; g < count && next + perPhoto <= faces.size() && !backgrounds.empty(); ++g) {
        GroupPhoto photo;
        imageio::Image& img = photo.image;
        const imageio::Image bg = imageio::read(backgrounds[static_cast<std::size_t>(g) % backgrounds.size()], 1);
        img.width = kGroupWidth;
        img.height = kGroupHeight;
        img.channels = 1;
        img.pixels = degrade::Resized({bg.width, bg.height, 1, bg.pixels}, kGroupWidth, kGroupHeight).pixels;

        for (int k = 0; k < perPhoto; ++k, ++next) {
            const facedata::Annotated& a = faces[next];
            const imageio::Image src = imageio::read(a.path, 1);
            const double d = std::hypot(a.eyes[2] - a.eyes[0], a.eyes[3] - a.eyes[1]);
            const int target = kGroupEyeDistances[next % std::size(kGroupEyeDistances)];
            const double scale = d > 0 ? target / d : 1.0;
            const int w = std::max(1, static_cast<int>(std::lround(src.width * scale)));
            const int h = std::max(1, static_cast<int>(std::lround(src.height * scale)));
            const degrade::Planar small = degrade::Resized({src.width, src.height, 1, src.pixels}, w, h);
            // The patch sits in its cell, shifted by a fixed pattern so the
            // faces do not line up on a grid of their own.
            const int cx = (k % kGroupColumns) * cellW, cy = (k / kGroupColumns) * cellH;
            const int left = cx + std::max(0, cellW - w) * ((k * 5) % 7) / 6;
            const int top = cy + std::max(0, cellH - h) * ((k * 3) % 5) / 4;
            // Feathered over the outer fifth of the patch on every side.
            const double ramp = std::max(1.0, 0.2 * std::min(w, h));
            for (int y = 0; y < h && top + y < kGroupHeight; ++y) {
                for (int x = 0; x < w && left + x < kGroupWidth; ++x) {
                    const double edge = std::min({x + 0.5, w - x - 0.5, y + 0.5, h - y - 0.5});
                    const double alpha = std::min(1.0, edge / ramp);
                    std::uint8_t& p = img.row(top + y)[left + x];
                    p = static_cast<std::uint8_t>(std::lround((1 - alpha) * p + alpha * small.pixels[static_cast<std::size_t>(y) * w + x]));
                }
            }
            GroupFace f{};
            for (int e = 0; e < 2; ++e) {
                // Pixel centres map onto pixel centres, as in the resize.
                f.eyes[2 * e] = left + (a.eyes[2 * e] + 0.5) * w / src.width - 0.5;
                f.eyes[2 * e + 1] = top + (a.eyes[2 * e + 1] + 0.5) * h / src.height - 0.5;
            }
            photo.faces.push_back(f);
        }
        out.push_back(std::move(photo));
    }
    return out;
}

}  // namespace facefind
