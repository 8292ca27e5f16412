#pragma once
// Records for the matcher tests: synthetic fingers built through the raw
// minutiae path (so their neighbours and centre are the engine's own), moved
// copies of them, and the ISO records beside the FVC2002 images.
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/RawMinutia.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"
#include "support/testdata.h"
#include "tools/matcheval/MatchEvaluation.h"

namespace matcher_test {

struct MatcherDeleter {
    void operator()(dy6t::NeighbourMatcher* m) const { dy6t::NeighbourMatcher::Destroy(m); }
};
using MatcherPtr = std::unique_ptr<dy6t::NeighbourMatcher, MatcherDeleter>;
using RecordPtr = std::unique_ptr<dy6t::DY5CTemplate>;

inline MatcherPtr newMatcher() { return MatcherPtr(dy6t::NeighbourMatcher::Create()); }

// `count` minutiae at least 14 px apart inside a 300 x 400 frame.
inline std::vector<dy6t::RawMinutia> syntheticFinger(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> xs(20, 300), ys(20, 420), dir(0, 179), kind(0, 1);
    std::vector<dy6t::RawMinutia> out;
    while (static_cast<int>(out.size()) < count) {
        dy6t::RawMinutia m;
        m.x = xs(rng);
        m.y = ys(rng);
        bool crowded = false;
        for (const auto& o : out) crowded |= std::hypot(double(o.x - m.x), double(o.y - m.y)) < 14.0;
        if (crowded) continue;
        m.direction = static_cast<std::uint8_t>(dir(rng));
        m.kind = static_cast<std::uint8_t>(kind(rng));
        m.quality = 60;
        out.push_back(m);
    }
    return out;
}

// The same finger turned by `degrees` about (160, 220) and shifted; the
// directions turn with it.
inline std::vector<dy6t::RawMinutia> moved(std::vector<dy6t::RawMinutia> raw, double degrees, int shiftX,
                                           int shiftY) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    for (auto& m : raw) {
        const double dx = m.x - 160.0, dy = m.y - 220.0;
        m.x = static_cast<std::int32_t>(std::lround(160.0 + std::cos(a) * dx - std::sin(a) * dy + shiftX));
        m.y = static_cast<std::int32_t>(std::lround(220.0 + std::sin(a) * dx + std::cos(a) * dy + shiftY));
        int d = static_cast<int>(std::lround(m.direction + degrees / 2.0)) % 180;
        if (d < 0) d += 180;
        m.direction = static_cast<std::uint8_t>(d);
    }
    return raw;
}

inline RecordPtr recordOf(const std::vector<dy6t::RawMinutia>& raw) {
    RecordPtr r(new dy6t::DY5CTemplate);
    dy6t::clearDY5C(*r);
    int size = 0;
    dy6t::rawMinutiaeToDY5C(raw.data(), static_cast<int>(raw.size()), r.get(), &size);
    return r;
}

inline RecordPtr isoRecord(const std::string& relative) {
    RecordPtr r(new dy6t::DY5CTemplate);
    std::string error;
    if (!matcheval::loadIsoRecord(testdata::path(relative), *r, &error)) throw std::runtime_error(error);
    return r;
}

// Raw score of a against b through the two-record entry point.
inline int rawScore(dy6t::NeighbourMatcher& m, const dy6t::DY5CTemplate& a, const dy6t::DY5CTemplate& b) {
    std::int32_t raw = -1;
    const int rc = dy6t::matchDY5CRecords(&a, &b, &raw, &m);
    return rc == dy6t::kMatchOk ? raw : -1000 - rc;
}

}  // namespace matcher_test
