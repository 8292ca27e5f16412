// Containers from outside: whatever length they embed, the readers stay inside
// the given bytes and never copy more than a native template buffer holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fingersdk/SdkFormats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr int kBuffer = 16376 + sdkfmt::kNativeHeaderSize;
    // The input in a block of exactly its size, so any overrun is seen.
    std::vector<std::uint8_t> in(data, data + size);
    std::vector<std::uint8_t> out(kBuffer);
    const int L = sdkfmt::containerToNative(in.data(), in.size(), kBuffer, out.data());
    if (L != -1 && (L < sdkfmt::kSmallestNative || L > kBuffer || std::size_t(L) + 28 > size)) __builtin_trap();
    std::uint8_t record[sdkfmt::kPatternRecordSize];
    const bool pattern = sdkfmt::readPatternRecord(in.data(), in.size(), kBuffer, record);
    const int length = sdkfmt::containerLength(in.data(), in.size(), kBuffer);
    if ((pattern || length >= 0) && L < 0) __builtin_trap();
    if (L >= 0) {
        // What came out goes back in and reads the same.
        std::vector<std::uint8_t> again(std::size_t(L) + sdkfmt::kContainerOverhead);
        if (sdkfmt::writeContainer(out.data(), pattern ? record : nullptr, kBuffer, again.data()) != L + 82)
            __builtin_trap();
        std::vector<std::uint8_t> back(kBuffer);
        if (sdkfmt::containerToNative(again.data(), again.size(), kBuffer, back.data()) != L) __builtin_trap();
    }
    return 0;
}
