#pragma once
// Eyes that put the face of a photo wholly or mostly outside it, for asking
// the overall scores to fall when a host's eyes miss the face. The photo's
// own eye pair (its distance and roll) is moved so that its midpoint lies past
// a side or a corner; four placements far away use fixed eyes, as a host
// whose coordinates went astray might give them.
//
// The face around a pair of eyes d apart reaches about 0.8 d beside them,
// d above and 1.6 d below (the box the face measures read), so a midpoint
// 2.5 d past a side or 3 d past the top or bottom leaves all of it outside.
// The mostly-outside placements keep the eyes just outside and a sliver of
// the face (its lower part past the top, its side past the left or right,
// its brow past the bottom) inside.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace overalltrain {

struct OffPhotoPlacement {
    std::string name;
    float eyes[4];
    bool wholly;  // the face wholly outside (else mostly)
};

// The placements for a width x height photo whose true eyes are `eyes`
// (first x, y, second x, y): eight past the sides and corners and four far
// away (the last two of them (5000,5000)-(5100,5000) and
// (1e6,200)-(1e6+64,200)), all wholly outside; then four mostly outside
// when `mostly`.
inline std::vector<OffPhotoPlacement> OffPhotoPlacements(int width, int height, const float eyes[4],
                                                         bool mostly = true) {
    const float dx = eyes[2] - eyes[0], dy = eyes[3] - eyes[1];
    const float d = std::max(1.0f, std::sqrt(dx * dx + dy * dy));
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    std::vector<OffPhotoPlacement> out;
    const auto moved = [&](const char* name, float mx, float my, bool wholly) {
        OffPhotoPlacement p{name, {mx - dx / 2, my - dy / 2, mx + dx / 2, my + dy / 2}, wholly};
        out.push_back(p);
    };
    const float left = -2.5f * d, right = w + 2.5f * d, above = -3.0f * d, below = h + 3.0f * d;
    moved("left", left, h / 2, true);
    moved("right", right, h / 2, true);
    moved("above", w / 2, above, true);
    moved("below", w / 2, below, true);
    moved("above-left", left, above, true);
    moved("above-right", right, above, true);
    moved("below-left", left, below, true);
    moved("below-right", right, below, true);
    // Far away, at eye distances from close to wide: the spatial resolution
    // reads the distance alone, whatever the photo holds.
    out.push_back(OffPhotoPlacement{"far (-5000,-5000)-(-4990,-5000)", {-5000.0f, -5000.0f, -4990.0f, -5000.0f}, true});
    out.push_back(OffPhotoPlacement{"far (5000,5000)-(5300,5000)", {5000.0f, 5000.0f, 5300.0f, 5000.0f}, true});
    out.push_back(OffPhotoPlacement{"far (5000,5000)-(5100,5000)", {5000.0f, 5000.0f, 5100.0f, 5000.0f}, true});
    out.push_back(OffPhotoPlacement{"far (1e6,200)-(1e6+64,200)", {1e6f, 200.0f, 1e6f + 64.0f, 200.0f}, true});
    if (!mostly) return out;
    moved("mostly-left", -0.6f * d, h / 2, false);
    moved("mostly-right", w + 0.6f * d, h / 2, false);
    moved("mostly-above", w / 2, -0.8f * d, false);
    moved("mostly-below", w / 2, h + 0.4f * d, false);
    return out;
}

}  // namespace overalltrain
