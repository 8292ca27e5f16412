// Templates of every type from outside bytes through the matching exports:
// each template lies in a heap block of exactly its type's buffer size, and
// load, match and matchEx must stay inside it. A flag byte can give native
// inputs a head that checks, so that their payloads reach the decoders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Dactyra6T.h"
#include "fingerengine/templates/NativeTemplate.h"

namespace {

std::vector<std::uint8_t> templateOf(unsigned type, const std::uint8_t* data, std::size_t size, bool validHead) {
    const int capacity = DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type);
    std::vector<std::uint8_t> t(capacity > 0 ? std::size_t(capacity) : 1, 0);
    std::memcpy(t.data(), data, size < t.size() ? size : t.size());
    if (type == 0 && validHead && t.size() >= 8 + 21) {
        std::memmove(t.data(), t.data() + 8, t.size() - 8);
        dy6t::wrapNativeTemplate(t.data(), static_cast<int>(t.size() - 8));
    }
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static EngineHandle* h = [] {
        EngineHandle* e = nullptr;
        DY6T_LITEinitSDK(&e);
        return e;
    }();
    // Bytes 0-1: the two types; byte 2: flags; bytes 3-4: where the second
    // template starts in the rest.
    if (size < 5) return 0;
    const unsigned type1 = data[0] % 15, type2 = data[1] % 15;
    const bool valid1 = data[2] & 1, valid2 = data[2] & 2;
    std::size_t split = std::size_t(data[3]) | std::size_t(data[4]) << 8;
    data += 5;
    size -= 5;
    if (split > size) split = size;
    const std::vector<std::uint8_t> a = templateOf(type1, data, split, valid1);
    const std::vector<std::uint8_t> b = templateOf(type2, data + split, size - split, valid2);
    int context = -1, raw = -1;
    float score = -1;
    int rc = DY6T_LITEmatch(h, a.data(), type1, b.data(), type2, &context, &raw, &score);
    if (rc == 0 && (context < 0 || context > 160 || !(score >= 0))) __builtin_trap();
    rc = DY6T_LITEloadTemplate(h, type1, a.data());
    score = -1;
    rc = DY6T_LITEmatchEx(h, b.data(), type2, &context, &raw, &score);
    if (rc == 0 && (context < 0 || context > 160 || !(score >= 0))) __builtin_trap();
    // A refused argument leaves the outputs; any later failure scores 0.
    if (rc != 0 && rc != DY6T_BAD_ARGUMENT && score != 0) __builtin_trap();
    int outSize = 0;
    std::vector<std::uint8_t> record(13020);
    if (type1 == 0 && a.size() > 8) DY6T_LITEextractDY5CTemplate(a.data() + 8, record.data(), &outSize);
    if (outSize < 0 || outSize > 13020) __builtin_trap();
    return 0;
}
