#pragma once
// Fixtures of the finding engine's and the finder's tests.
#include <cstdint>
#include <vector>

#include "facefinder/Candidates.h"

namespace testdata {

// A hand-made candidate: a square at (left, top) with the given scores, its
// landmarks spread one pixel apart from the corner so that each can be told
// from the others.
inline Halvern::PositionVEML Candidate(int left, int top, int side, int sum, int eyes, int check, int yaw = 90) {
    Halvern::PositionVEML c;
    c.left = left;
    c.top = top;
    c.right = left + side;
    c.bottom = top + side;
    c.scoreSum = sum;
    c.eyesScore = eyes;
    c.checkFaceScore = check;
    c.findingScore = sum / 2;
    c.pose.yaw = yaw;
    for (int k = 0; k < Halvern::kLandmarkCount; ++k) {
        c.landmarks[k][0] = left + k;
        c.landmarks[k][1] = top + k;
        c.landmarkScores[k] = 100 + k;
    }
    return c;
}

// A w x h grey image of pseudo-random pixels.
inline std::vector<std::uint8_t> Noise(int w, int h, std::uint32_t seed) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h);
    for (auto& p : v) p = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    return v;
}

}  // namespace testdata
