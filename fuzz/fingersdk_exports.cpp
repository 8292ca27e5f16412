// Template bytes from outside through the conversion and verification
// exports: the first two bytes pick the formats, the rest is the template,
// passed in a block of its format's size so that any overrun is seen.
// A verification enrols its reference in a new engine instance (its making
// alone is hundreds of conversions): one input in 64 (by a hash of the
// input) verifies, in one direction, chosen by the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "HvnDactyra6.h"
#include "fuzz/FuzzReader.h"

namespace {

const int kFormats[] = {101, 102, 103, 201, 301, 302, 401};

struct Handles {
    HvnHandle creator = nullptr, verify = nullptr;
    Handles() {
        HvnCreateFingerTemplateCreatorHandle(&creator, 0);
        HvnCreateVerifyFingerHandle(&verify, 0);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Handles h;
    if (size < 2) return 0;
    const int from = kFormats[data[0] % 7], to = kFormats[data[1] % 7];
    std::int32_t capacity = 0, targetCapacity = 0;
    if (HvnGetFingerTemplateSize(h.creator, from, &capacity) != HVN_SUCCESS ||
        HvnGetFingerTemplateSize(h.creator, to, &targetCapacity) != HVN_SUCCESS)
        return 0;
    std::vector<std::uint8_t> src(static_cast<std::size_t>(capacity), 0);
    std::memcpy(src.data(), data + 2, std::min<std::size_t>(size - 2, src.size()));
    std::vector<std::uint8_t> dst(static_cast<std::size_t>(targetCapacity));
    std::int32_t written = -1;
    if (HvnConvertFingerTemplate(h.creator, from, src.data(), to, dst.data(), &written) == HVN_SUCCESS &&
        (written < 1 || written > targetCapacity))
        __builtin_trap();
    if ((fuzzinput::InputHash(data, size) & 0x3f) != 0) return 0;
    float score = -1;
    const bool forward = (data[0] & 0x80) == 0;
    const SdkStatus s = forward ? HvnVerifyFingerTemplate(h.verify, from, src.data(), to, dst.data(), &score)
                                : HvnVerifyFingerTemplate(h.verify, to, dst.data(), from, src.data(), &score);
    if (s == HVN_SUCCESS && !(score >= 0)) __builtin_trap();
    return 0;
}
