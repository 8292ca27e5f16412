#pragma once
// Test-only plain forms of the ridge-distance stage's weights and profiles,
// and what the whole-stage tests share: their grey input, the vote planes
// they compare and the walker state compared field by field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/EngineTables.h"
#include "fingerengine/extraction/stages/FeatureStages.h"

namespace ridgetest {

// |2a - 2b| folded to 0..180 for half angles a, b.
inline int doubledAngleDistance(int a, int b) {
    const int d = std::abs(2 * a - 2 * b);
    return d > 180 ? 360 - d : d;
}

// The line vector table with its row of length 255 reading 0.
inline int lineWeight(int L, int h) { return L < dy6t::kLineLengths ? dy6t::engineTables().lineDx[L][h] : 0; }

// The steps across the ridge at (cx, cy) of a width x height level read into
// `profile` (entry 0, the pixel's own strength, set by the caller): up to
// the first step whose pixels leave the level, each step with both pixels
// of nonzero strength keeps at its distance the larger of its weaker weight
// and what stands there.
template <class T>
void plainAcrossProfile(const T* strength, const T* angle, int width, int height, int cx, int cy,
                        const dy6t::LineOffset* steps, int count, int (&profile)[16]) {
    const dy6t::EngineTables& t = dy6t::engineTables();
    const auto inside = [&](int x, int y) { return x >= 0 && x < width && y >= 0 && y < height; };
    const int q = cy * width + cx, g = strength[q];
    for (int k = 0; k < count; ++k) {
        const dy6t::LineOffset& s = steps[k];
        if (!inside(cx - s.dx, cy - s.dy) || !inside(cx + s.dx, cy + s.dy)) break;
        const int b = q - static_cast<int>(s.offset), o = q + static_cast<int>(s.offset);
        const int g1 = strength[b], g2 = strength[o];
        if (g1 == 0 || g2 == 0) continue;
        const int w1 = lineWeight(std::min(g1, g), doubledAngleDistance(angle[b], angle[q]));
        const int w2 = lineWeight(std::min(g2, g), doubledAngleDistance(angle[o], angle[q]));
        int& entry = profile[t.distance[std::abs(s.dy)][std::abs(s.dx)] + 1];
        if (entry == 0 || entry < std::min(w1, w2)) entry = std::min(w1, w2);
    }
}

// A profile's leading entries of no less than 0 cleared; -1 where that
// reaches entry 14 (no profile), else the energy of entries 0..12.
inline int plainProfileEnergy(int (&profile)[16]) {
    int z = 0;
    while (z < 14 && profile[z] >= 0) profile[z++] = 0;
    if (z == 14) return -1;
    int energy = 0;
    for (int k = 0; k <= 12; ++k) energy += profile[k] * profile[k];
    return energy;
}

// Empty entries 3..12 take the lesser of their neighbours, in order.
inline void plainFillProfileGaps(int (&profile)[16]) {
    for (int k = 3; k <= 12; ++k)
        if (profile[k] == 0) profile[k] = std::min(profile[k - 1], profile[k + 1]);
}

// A grey ridge pattern of a random period with noise and scattered extremes.
inline void fillRidgeGrey(std::uint8_t* grey, int w, int h, std::mt19937& random) {
    const int period = 5 + static_cast<int>(random() % 6);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int v = ((x + y * y / (h + 1)) % period) * 255 / period + static_cast<int>(random() % 41) - 20;
            if (random() % 40 == 0) v = random() % 2 ? 0 : 255;
            grey[y * w + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
        }
}

// Every vote plane the stage left, levels a..3.
inline std::vector<std::vector<std::uint8_t>> votePlanesOf(dy6t::Codex& e, int a) {
    std::vector<std::vector<std::uint8_t>> votes;
    for (int lv = a; lv <= 3; ++lv)
        for (int k = 0; k < dy6t::period::kClasses; ++k) {
            const std::uint8_t* v = e.planeIfExists(dy6t::plane::kDistanceVoteFirst + k, lv);
            EXPECT_NE(v, nullptr);
            if (v) votes.emplace_back(v, v + e.level[lv].size);
        }
    return votes;
}

inline void expectSameWalk(const dy6t::WalkState& k, const dy6t::WalkState& f, const std::string& what) {
    EXPECT_EQ(k.level, f.level) << what;
    EXPECT_EQ(k.dx, f.dx) << what;
    EXPECT_EQ(k.dy, f.dy) << what;
    EXPECT_EQ(k.stepX, f.stepX) << what;
    EXPECT_EQ(k.stepRow, f.stepRow) << what;
    EXPECT_EQ(k.adx, f.adx) << what;
    EXPECT_EQ(k.ady, f.ady) << what;
    EXPECT_EQ(k.error, f.error) << what;
    EXPECT_EQ(k.incrementStraight, f.incrementStraight) << what;
    EXPECT_EQ(k.incrementDiagonal, f.incrementDiagonal) << what;
    EXPECT_EQ(k.limitX, f.limitX) << what;
    EXPECT_EQ(k.limitY, f.limitY) << what;
    EXPECT_EQ(k.stepCount, f.stepCount) << what;
}

}  // namespace ridgetest
