#pragma once
// Access to the trained model tables built into the library as constant data
// (cmake/ModelTables.cmake): SDK_MODEL_TABLE(float, PoseMean) declares the
// table models/PoseMean.bin as `const float sdk_table_PoseMean[]` and gives
// ModelTableBytes(PoseMean), its size in bytes.
#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "model tables are stored little-endian");

#define SDK_MODEL_TABLE(type, name)                   \
    extern "C" const type sdk_table_##name[];         \
    extern "C" const unsigned char sdk_table_##name##_end[];

#define ModelTableBytes(name)                                                      \
    static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(sdk_table_##name##_end) - \
                             reinterpret_cast<std::uintptr_t>(sdk_table_##name))
