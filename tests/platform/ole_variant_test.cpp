/*
 * Tests of the SafeArray and Variant helpers. Byte arrays are created zeroed, with a lower bound
 * and an element count. A lock count, raised both by lock and by data access, blocks destroy and
 * clear. Null arguments give InvalidArgument, except for destroy.
 */
#include <gtest/gtest.h>

#include "platform/ole_variant.h"

namespace {

using namespace platform;

TEST(OleVariant, ByteArrayIsZeroedAndCounted) {
    // The first argument is the lower bound and the second is the element count, as the (1, 0)
    // array below shows.
    SafeArray* a = safeArrayCreateBytes(0, 7);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(safeArrayElementCount(a), 7u);
    EXPECT_EQ(a->elementSize, 1u);
    EXPECT_EQ(a->locks, 0u);
    void* data = nullptr;
    ASSERT_EQ(safeArrayAccessData(a, &data), OleResult::Ok);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(static_cast<unsigned char*>(data)[i], 0);
    EXPECT_EQ(safeArrayUnaccessData(a), OleResult::Ok);
    EXPECT_EQ(safeArrayDestroy(a), OleResult::Ok);

    SafeArray* empty = safeArrayCreateBytes(1, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(safeArrayElementCount(empty), 0u);
    EXPECT_EQ(empty->lowerBound, 1);
    EXPECT_EQ(safeArrayDestroy(empty), OleResult::Ok);
    // A null array counts as zero elements.
    EXPECT_EQ(safeArrayElementCount(nullptr), 0u);
}

// Locks count up and down; a locked array survives destroy and clear, and an
// unlock never drives the count below zero.
TEST(OleVariant, LocksGuardTheArray) {
    Variant v;
    v.vt = kVtArray | kVtUi1;
    v.array = safeArrayCreateBytes(0, 4);
    ASSERT_TRUE(variantHoldsArray(v));

    void* data = nullptr;
    // Data access takes a lock too, hence a count of 2 after one explicit lock.
    safeArrayAccessData(v.array, &data);
    safeArrayLock(v.array);
    EXPECT_EQ(v.array->locks, 2u);
    EXPECT_EQ(safeArrayDestroy(v.array), OleResult::ArrayLocked);
    EXPECT_EQ(variantClear(&v), OleResult::ArrayLocked);
    EXPECT_TRUE(variantHoldsArray(v));  // untouched by the refused clear

    EXPECT_EQ(safeArrayUnlock(v.array), OleResult::Ok);
    EXPECT_EQ(safeArrayUnaccessData(v.array), OleResult::Ok);
    // With the count at zero, a further unlock reports NotLocked and leaves the count at zero.
    EXPECT_EQ(safeArrayUnlock(v.array), OleResult::NotLocked);
    EXPECT_EQ(v.array->locks, 0u);

    // Once the array is unlocked, clear releases it and resets the variant to empty.
    EXPECT_EQ(variantClear(&v), OleResult::Ok);
    EXPECT_FALSE(variantHoldsArray(v));
    EXPECT_EQ(v.vt, kVtEmpty);
    EXPECT_EQ(v.array, nullptr);
    EXPECT_EQ(variantClear(&v), OleResult::Ok);  // clearing an empty value is harmless
}

TEST(OleVariant, NullArgumentsAreRefused) {
    void* data = nullptr;
    EXPECT_EQ(safeArrayLock(nullptr), OleResult::InvalidArgument);
    EXPECT_EQ(safeArrayUnlock(nullptr), OleResult::InvalidArgument);
    EXPECT_EQ(safeArrayAccessData(nullptr, &data), OleResult::InvalidArgument);
    EXPECT_EQ(variantClear(nullptr), OleResult::InvalidArgument);
    // Destroying null returns Ok, unlike the other calls.
    EXPECT_EQ(safeArrayDestroy(nullptr), OleResult::Ok);
}

}  // namespace
