// Block strength peak clipping: a rank-filter opening of the block strength,
// applied only where the peak it removes is among the highest 4 percent, so
// isolated strong blocks do not dominate the later votes.
#include <cstring>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/LevelVisits.h"
#include "fingerengine/extraction/stages/SingularChain.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

// The three steps run row by row over the blocks one in from the frame (the
// window of the stage's visits) and then over the frame, in the order of
// the visits they stand for; the visit state is left as three visits leave it.
void clippingStageBody(Codex& e, int) {
    const Level& L = e.level[3];
    const int W = L.width, H = L.height;
    const std::uint8_t* const strength = e.planeIfExists(plane::kBlockCompanion, 3);
    std::uint8_t* const eroded = e.getOrCreatePlane(plane::kScratchFirst, 3);
    std::uint8_t* const clipped = e.getOrCreatePlane(spplane::kClippedStrength, 3);
    if (!strength || !eroded || !clipped) throw -1;
    const auto row = [W](auto* plane, int y) { return plane + static_cast<std::ptrdiff_t>(y) * W; };
    // Inner blocks are x = 1..W - 2 of rows 1..H - 2.
    const int inner = W - 2;
    const bool hasInner = inner > 0 && H > 2;

    // Erosion: rank 2 of the 3 x 3 neighbourhood inside, 0 on the frame.
    for (int y = 0; y < H; ++y) {
        std::uint8_t* const out = row(eroded, y);
        if (!hasInner || y == 0 || y == H - 1) {
            std::memset(out, 0, static_cast<std::size_t>(W));
            continue;
        }
        out[0] = 0;
        out[W - 1] = 0;
        rankRow3x3(row(strength, y - 1) + 1, row(strength, y) + 1, row(strength, y + 1) + 1, inner, 1, out + 1);
    }

    // Dilation: rank 8 of the eroded neighbourhood inside, counting how far
    // each peak comes down; the frame copies the eroded inner neighbour.
    e.Fill(0);
    if (hasInner)
        for (int y = 1; y < H - 1; ++y) {
            std::uint8_t* const out = row(clipped, y);
            rankRow3x3(row(eroded, y - 1) + 1, row(eroded, y) + 1, row(eroded, y + 1) + 1, inner, 7, out + 1);
            const std::uint8_t* const s = row(strength, y);
            for (int x = 1; x <= inner; ++x)
                if (out[x] < s[x]) ++e.curve[s[x] - out[x]];
        }
    // Frame blocks take the eroded value of their inner neighbour (their own
    // when the level is one block wide or high).
    const auto inward = [](int v, int n) { return (v == 0 && v == n - 1) ? 0 : v == 0 ? 1 : v == n - 1 ? -1 : 0; };
    const auto copyInward = [&](int x, int y) {
        clipped[static_cast<std::ptrdiff_t>(y) * W + x] =
            eroded[static_cast<std::ptrdiff_t>(y + inward(y, H)) * W + x + inward(x, W)];
    };
    for (int y = 0; y < H; ++y) {
        if (hasInner && y > 0 && y < H - 1) {
            copyInward(0, y);
            copyInward(W - 1, y);
        } else {
            for (int x = 0; x < W; ++x) copyInward(x, y);
        }
    }

    // Only the peaks among the highest 4 percent stay clipped.
    const int threshold = e.TopPercentBin(4) + 1;
    if (hasInner)
        for (int y = 1; y < H - 1; ++y) {
            std::uint8_t* const out = row(clipped, y);
            const std::uint8_t* const s = row(strength, y);
            for (int x = 1; x <= inner; ++x)
                if (s[x] - out[x] < threshold) out[x] = s[x];
        }

    endLevelVisits(e, 3, 3);
    e.setWindowToLevel(3);
    e.releasePlane(plane::kScratchFirst, 3);
}

}  // namespace dy6t
