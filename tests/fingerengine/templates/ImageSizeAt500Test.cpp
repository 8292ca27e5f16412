// The size a record states for an image: its sides at 500 dpi, rounded down
// to a multiple of 4, the image's own at 500 dpi read back as 499 or 500;
// and a resolution the intake never read (a refused bitmap leaves 0, a
// hand-made one any value) gives a size within int, never an overflow.
#include <gtest/gtest.h>

#include <climits>

#include "fingerengine/templates/ImageSizeAt500.h"

TEST(ImageSizeAt500, SidesAt500DpiAndResolutionsNeverRead) {
    const struct {
        int side, dpi, at500, stated;
    } cases[] = {
        {320, 250, 640, 640},    // halved print: twice the side
        {641, 1000, 320, 320},   // 320.5 truncated, then to a multiple of 4
        {333, 333, 500, 500},
        {642, 499, 640, 642},    // 500 dpi as the intake reads it back
        {642, 500, 640, 642},
        {640, 0, 0, 0},          // never read: no size
        {640, -7, 0, 0},
        {0, 250, 0, 0},
        {65535, 1, 32767500, 32767500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + " at " + std::to_string(c.dpi));
        EXPECT_EQ(dy6t::sideAt500(c.side, c.dpi), c.at500);
        EXPECT_EQ(dy6t::statedSide(c.side, c.dpi), c.stated);
    }
    EXPECT_EQ(dy6t::sideAt500(INT_MAX, 1), 2000000000);  // held within int
}
