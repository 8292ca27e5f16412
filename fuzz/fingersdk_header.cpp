// Template heads from outside: whatever their presence bits and block lengths
// claim, the reader must stay inside the bytes it was given.
#include <cstddef>
#include <cstdint>

#include "fingersdk/PatronAReader.h"
#include "fingersdk/SdkHead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PatronAReaderNode node;
    int consumed = 0;
    const int result = node.Parse(data, size, &consumed);
    if (result == 0 && (consumed < 5 || static_cast<std::size_t>(consumed) > size)) __builtin_trap();
    if (result != 0 && consumed != -1) __builtin_trap();

    std::uint16_t owner = 0, type = 0;
    std::uint8_t field = 0;
    const int length = readSdkHead(data, size, &owner, &type, &field);
    if (length != (result == 0 ? consumed : -1)) __builtin_trap();

    for (int internal = -1; internal <= 14; ++internal) {
        const int head = checkSdkHead(data, size, internal, &field);
        if (head > 0 && (head != length || static_cast<std::size_t>(head) > size)) __builtin_trap();
    }
    return 0;
}
