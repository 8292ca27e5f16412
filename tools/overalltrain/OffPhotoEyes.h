#pragma once
// Eyes that put the face of a photo wholly or mostly outside it, and eyes on
// the photo that are not its face's, for asking the overall scores to fall
// when a host's eyes miss the face. The photo's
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

// Eyes inside the photo or at its edge that are not the face's: one eye of
// the true pair moved past the right edge (to x = width + 10) or the left
// one (x = -10), or by 1.5 eye distances off the face (up, down, outwards),
// the other in place; and eyes spanning the photo at the eyes' height (x = 1
// and width - 1, and 90 % of the width) and half-way down. For true eyes at
// least 10 px apart in a photo at least 8 px wide, no placement puts the eyes
// under 5 px apart, which the library measures on its default face as for
// no eyes at all.
inline std::vector<OffPhotoPlacement> WrongEyePlacements(int width, int height, const float eyes[4]) {
    const float x1 = eyes[0], y1 = eyes[1], x2 = eyes[2], y2 = eyes[3];
    const float d = std::max(1.0f, std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1)));
    const float w = static_cast<float>(width), h = static_cast<float>(height), ym = (y1 + y2) / 2;
    const float side = x2 >= x1 ? 1.0f : -1.0f;  // outwards from the first eye
    return {
        {"second eye at x = W + 10", {x1, y1, w + 10.0f, y2}, false},
        {"first eye at x = W + 10", {w + 10.0f, y1, x2, y2}, false},
        {"first eye at x = -10", {-10.0f, y1, x2, y2}, false},
        {"second eye 1.5 d down", {x1, y1, x2, y2 + 1.5f * d}, false},
        {"first eye 1.5 d up", {x1, y1 - 1.5f * d, x2, y2}, false},
        {"second eye 1.5 d outwards", {x1, y1, x2 + side * 1.5f * d, y2}, false},
        {"eyes spanning x = 1 to W - 1", {1.0f, ym, w - 1.0f, ym}, false},
        {"eyes spanning 90 % of the width", {0.05f * w, ym, 0.95f * w, ym}, false},
        {"eyes spanning x = 1 to W - 1 half-way down", {1.0f, h / 2, w - 1.0f, h / 2}, false},
    };
}

}  // namespace overalltrain
