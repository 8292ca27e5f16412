// Kept buffers go back out only for images of their pixel type and size, and
// an image of the right size keeps its own buffer.
#include "facequality/toolkit/WorkBuffers.h"

#include <gtest/gtest.h>

#include "facequality/toolkit/PixelTypes.h"

namespace {

using OMRA::GREY8;
using OMRA::ImageT;
using OMRA::WorkBuffers;

TEST(WorkBuffers, KeptBuffersGoOutByTypeAndSize) {
    WorkBuffers pool;
    ImageT<GREY8> grey;
    pool.Acquire(grey, 16, 4);
    ASSERT_NE(grey.data, nullptr);
    GREY8* const greyBuffer = grey.data;
    pool.Recycle(grey);
    EXPECT_EQ(grey.data, nullptr);

    // Same element count, other type: a buffer of its own.
    ImageT<unsigned char> bytes;
    pool.Acquire(bytes, 16, 4);
    EXPECT_NE(static_cast<void*>(bytes.data), static_cast<void*>(greyBuffer));
    // Other shape with the same count, same type: the kept buffer.
    ImageT<GREY8> again;
    pool.Acquire(again, 8, 8);
    EXPECT_EQ(again.data, greyBuffer);
    EXPECT_EQ(again.width, 8);
    EXPECT_EQ(again.roiX1, 7);
    // An image of the asked size keeps what it holds.
    pool.Acquire(again, 8, 8);
    EXPECT_EQ(again.data, greyBuffer);
    pool.Recycle(again);
    pool.Recycle(bytes);
}

}  // namespace
