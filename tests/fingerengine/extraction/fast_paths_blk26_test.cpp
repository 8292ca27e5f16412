// The eight sector directions hand over from four lanes at a time to one by
// one as soon as any of the sixteen components reaches 2^24 in size: every
// component, alone past the limit among small ones, must make that hand-over
// (the lanes would give a wrong angle for it).
#include <gtest/gtest.h>

#include <climits>

#include "fingerengine/extraction/stages/AngleMath.h"
#include "fingerengine/extraction/stages/Votes.h"

using namespace dy6t;

TEST(BlockOrientationFastPaths26, EachComponentAloneReachesTheRangeTest) {
    const int large[] = {1 << 24, -(1 << 24), (1 << 24) - 1, -((1 << 24) - 1), 1 << 30, -(1 << 30), INT_MAX, INT_MIN};
    const int smallX[8] = {3, -5, 0, 7, -1, 0, 2, -9};
    const int smallY[8] = {1, 4, -6, 0, -2, 0, 8, 5};
    for (int value : large)
        for (int slot = 0; slot < 16; ++slot)
            for (int other : {1, 0}) {
                int X[8], Y[8];
                for (int k = 0; k < 8; ++k) {
                    X[k] = smallX[k];
                    Y[k] = smallY[k];
                }
                int* c = slot < 8 ? &X[slot] : &Y[slot - 8];
                *c = value;
                // The large component beside a partner of 1 or 0 (an axis).
                (slot < 8 ? Y[slot] : X[slot - 8]) = other;
                int D[8];
                sectorDirections(X, Y, D, 41);
                for (int k = 0; k < 8; ++k) {
                    const int expected = (X[k] != 0 || Y[k] != 0) ? vectorAngle(X[k], Y[k]) / 2 : 41;
                    ASSERT_EQ(D[k], expected) << "value " << value << " slot " << slot << " sector " << k;
                }
            }
}
