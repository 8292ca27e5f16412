/*
 * Implements the byte arrays and tagged values declared in the header. Each array is a heap record
 * with zero-filled calloc storage and a lock count that every destroy checks first. Access and
 * unaccess are lock and unlock under other names, so data that has been handed out cannot be freed
 * until the access ends.
 */
#include "platform/ole_variant.h"

#include <cstdlib>
#include <new>

namespace platform {

SafeArray* safeArrayCreateBytes(std::int32_t lowerBound, std::uint32_t elements) {
    // The nothrow form turns an allocation failure into a nullptr return instead of an exception.
    auto* array = new (std::nothrow) SafeArray;
    if (!array) return nullptr;
    array->lowerBound = lowerBound;
    array->elements = elements;
    // With zero elements, data stays null, and std::free in safeArrayDestroy accepts that.
    if (elements > 0) {
        array->data = std::calloc(elements, 1);
        if (!array->data) {
            delete array;
            return nullptr;
        }
    }
    return array;
}

OleResult safeArrayDestroy(SafeArray* array) {
    if (!array) return OleResult::Ok;
    if (array->locks > 0) return OleResult::ArrayLocked;
    std::free(array->data);
    delete array;
    return OleResult::Ok;
}

OleResult safeArrayLock(SafeArray* array) {
    if (!array) return OleResult::InvalidArgument;
    ++array->locks;
    return OleResult::Ok;
}

OleResult safeArrayUnlock(SafeArray* array) {
    if (!array) return OleResult::InvalidArgument;
    if (array->locks == 0) return OleResult::NotLocked;
    --array->locks;
    return OleResult::Ok;
}

OleResult safeArrayAccessData(SafeArray* array, void** data) {
    if (!array || !data) return OleResult::InvalidArgument;
    safeArrayLock(array);
    *data = array->data;
    return OleResult::Ok;
}

OleResult safeArrayUnaccessData(SafeArray* array) { return safeArrayUnlock(array); }

std::uint64_t safeArrayElementCount(const SafeArray* array) {
    // A record with zero dimensions counts as empty whatever its elements field holds.
    if (!array || array->dimensions == 0) return 0;
    return array->elements;
}

void variantInit(Variant* value) {
    if (!value) return;
    value->vt = kVtEmpty;
    value->array = nullptr;
}

bool variantHoldsArray(const Variant& value) { return (value.vt & kVtArray) != 0 && value.array != nullptr; }

OleResult variantClear(Variant* value) {
    if (!value) return OleResult::InvalidArgument;
    if (value->vt & kVtArray) {
        OleResult r = safeArrayDestroy(value->array);
        // Returning before variantInit leaves the variant still holding its locked array.
        if (r != OleResult::Ok) return r;
    }
    variantInit(value);
    return OleResult::Ok;
}

}  // namespace platform
