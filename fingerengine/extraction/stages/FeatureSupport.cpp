#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/stages/FeatureStages.h"
#include "fingerengine/extraction/stages/RidgeWalk.h"
#include "fingerengine/extraction/stages/Votes.h"

namespace dy6t {

int lineSteps(Codex& e, int t, int L, int level, LineOffset* out, int capacity) {
    constexpr int kRecords = 16;
    LineRecord records[kRecords];
    capacity = capacity < kRecords ? capacity : kRecords;
    e.P = nullptr;
    e.px = 0;
    e.py = 0;
    const int n = recordLine(e, t, L, level, records, capacity);
    const int width = e.level[clampIndex(level, kLevelCount)].width;
    for (int k = 0; k < n; ++k)
        out[k] = LineOffset{records[k].x, records[k].y, static_cast<std::ptrdiff_t>(records[k].y) * width + records[k].x};
    return n;
}

int rankMean7(std::uint8_t v[7]) {
    sortBytes(v, 7, less);
    return (v[0] + v[1] + 2 * v[2] + 4 * v[3] + 2 * v[4] + v[5] + v[6] + 6) / 12;
}

}  // namespace dy6t
