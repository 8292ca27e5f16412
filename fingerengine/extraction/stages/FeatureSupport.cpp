#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

int lineSteps(Codex& e, int t, int L, int level, LineOffset* out, int capacity) {
    constexpr int kRecords = 16;
    capacity = capacity < kRecords ? capacity : kRecords;
    e.P = nullptr;
    e.px = 0;
    e.py = 0;
    if (!out || capacity <= 0) return 0;
    prepareLineOf(e, t, L, level);
    const int width = e.level[clampIndex(level, kLevelCount)].width;
    LineOffset* o = out;
    return traceLine(e.walk, 0, 0, capacity - 1, [&](int x, int y, std::ptrdiff_t) {
        *o++ = LineOffset{x, y, static_cast<std::ptrdiff_t>(y) * width + x};
        return true;
    });
}

int rankMean7(std::uint8_t v[7]) {
    // A sorting network of seven: the same ascending order as any sort, with
    // no data-dependent branches (this runs at most pixels of the image).
    int a = v[0], b = v[1], c = v[2], d = v[3], f = v[4], g = v[5], h = v[6];
    const auto order = [](int& lo, int& hi) {
        const int l = lo < hi ? lo : hi;
        hi = lo < hi ? hi : lo;
        lo = l;
    };
    order(a, h), order(c, d), order(f, g);
    order(a, c), order(b, f), order(d, h);
    order(a, b), order(c, g), order(d, f);
    order(b, c), order(f, h);
    order(c, d), order(f, g);
    order(b, c), order(d, f), order(g, h);
    v[0] = static_cast<std::uint8_t>(a), v[1] = static_cast<std::uint8_t>(b), v[2] = static_cast<std::uint8_t>(c);
    v[3] = static_cast<std::uint8_t>(d), v[4] = static_cast<std::uint8_t>(f), v[5] = static_cast<std::uint8_t>(g);
    v[6] = static_cast<std::uint8_t>(h);
    return (v[0] + v[1] + 2 * v[2] + 4 * v[3] + 2 * v[4] + v[5] + v[6] + 6) / 12;
}

}  // namespace dy6t
