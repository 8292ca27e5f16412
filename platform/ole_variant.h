#pragma once
// A small stand-in for the OLE Automation VARIANT and SAFEARRAY values that the
// fingerprint SDK shares with image objects: one-dimensional arrays of bytes
// with a lock count, wrapped in a tagged value.
//
// The rules follow the Automation ones that callers rely on:
//  - an array cannot be destroyed (nor a variant holding it cleared) while it
//    is locked; the call fails and leaves everything as it was;
//  - accessing the data locks the array, ending the access unlocks it;
//  - unlocking an array with no locks is refused instead of going negative;
//  - copying a Variant struct is a shallow copy: both refer to one array.
#include <cstdint>

namespace platform {

using VarType = std::uint16_t;

inline constexpr VarType kVtEmpty = 0;
inline constexpr VarType kVtUi1 = 17;       // unsigned byte
inline constexpr VarType kVtArray = 0x2000;  // flag: the value is an array of the base type

enum class OleResult {
    Ok = 0,
    InvalidArgument,
    OutOfMemory,
    ArrayLocked,  // destroy or clear of a locked array
    NotLocked,    // unlock of an array without locks
};

struct SafeArray {
    std::uint16_t dimensions = 1;
    std::uint32_t elementSize = 1;
    std::uint32_t locks = 0;
    void* data = nullptr;
    std::uint32_t elements = 0;
    std::int32_t lowerBound = 0;
};

struct Variant {
    VarType vt = kVtEmpty;
    SafeArray* array = nullptr;  // meaningful when vt has kVtArray
};

// A new zero-filled byte array of `elements` bytes indexed from `lowerBound`;
// nullptr when the memory cannot be had.
SafeArray* safeArrayCreateBytes(std::int32_t lowerBound, std::uint32_t elements);
// Refused (ArrayLocked) while the array is locked; nullptr is accepted.
OleResult safeArrayDestroy(SafeArray* array);

OleResult safeArrayLock(SafeArray* array);
OleResult safeArrayUnlock(SafeArray* array);

// Locks the array and hands out its first byte; end with safeArrayUnaccessData.
OleResult safeArrayAccessData(SafeArray* array, void** data);
OleResult safeArrayUnaccessData(SafeArray* array);

// Number of elements over all dimensions (0 for nullptr).
std::uint64_t safeArrayElementCount(const SafeArray* array);

void variantInit(Variant* value);
bool variantHoldsArray(const Variant& value);
// Destroys an array the variant holds and leaves it empty. Refused, with the
// variant untouched, when that array is locked.
OleResult variantClear(Variant* value);

}  // namespace platform
