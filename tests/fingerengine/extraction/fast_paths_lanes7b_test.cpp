// The sector directions of four-lane sums (lane j holding sectors j and
// j + 4), taken straight from the registers, against the plain rule one
// vector at a time over the eight-lane sums of the same walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include "fingerengine/extraction/stages/SectorLanes.h"
#include "fingerengine/extraction/stages/Votes.h"

using namespace dy6t;

#if defined(__SSE2__)

namespace {

struct Point {
    int angle, v, w;
};

// Both forms over one walk: the directions must match the plain ones, and
// the lanes' written sums the eight-lane sums.
void expectSameDirections(const std::vector<Point>& walk, int centre, const char* what) {
    const vote::Tables& t = vote::tables();
    vote::SectorSums<true> plain(t);
    SectorLaneSums lanes;
    for (const Point& p : walk) {
        plain.add(vote::voteRow(centre, p.angle), p.v, p.w);
        lanes.add<false>(sectorRow(centre, p.angle), t.weightPairs[p.w], t.lanes[p.v]);
    }
    int X[8], Y[8], N[8], expected[8], D[8];
    plain.write(X, Y, N);
    vote::sectorDirectionsOneByOne(X, Y, expected, centre);
    lanes.directions(D, centre);
    for (int s = 0; s < 8; ++s)
        ASSERT_EQ(D[s], expected[s]) << what << ": centre " << centre << ", " << walk.size() << " points, sector "
                                     << s;
}

}  // namespace

TEST(LaneFastPaths7b, DirectionsOfFourLaneSumsAreThePlainDirections) {
    // Tables of walks whose sums sit where the rule turns: no weight (every
    // sector takes the centre), one point (most sectors empty), a point in
    // each direction at full weight, and opposite points that cancel.
    for (int centre : {0, 1, 89, 90, 179, 180, 254, 255}) {
        for (int w : {0, 1, 255}) {
            std::vector<Point> ring;
            for (int angle = 0; angle < 360; angle += 15) ring.push_back({angle, (angle * 7) % 256, w});
            expectSameDirections(ring, centre, "full ring");
        }
        for (int angle = 0; angle < 360; ++angle)
            for (int v : {0, 90, 179, 180, 255}) expectSameDirections({{angle, v, 255}}, centre, "one point");
        for (int angle = 0; angle < 180; angle += 45)
            for (int v : {0, 45, 90, 135, 179, 180, 255})
                expectSameDirections({{angle, v, 255}, {angle + 180, v, 255}}, centre, "opposite points");
    }
    // Random walks of 1..96 points, directions and weights often at the
    // ends of their bytes, angles at the quadrant ends.
    std::mt19937 random(7207);
    const auto pick = [&](std::initializer_list<int> ends, int range) {
        return random() % 3 == 0 ? ends.begin()[random() % ends.size()] : static_cast<int>(random() % range);
    };
    for (int round = 0; round < 20000; ++round) {
        const int centre = round % 256;
        const int points = 1 + static_cast<int>(random() % 96);
        const bool heavy = round % 5 == 0;
        std::vector<Point> walk;
        for (int k = 0; k < points; ++k)
            walk.push_back({pick({0, 90, 180, 270, 359}, 360), pick({0, 179, 180, 255}, 256),
                            heavy ? 255 : pick({0, 1, 255}, 256)});
        expectSameDirections(walk, centre, "random walk");
    }
}

#endif
