// ILO biometric information record decoder on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingerengine/templates/IloRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto f1 = std::make_unique<dy6t::DY5CTemplate>(), f2 = std::make_unique<dy6t::DY5CTemplate>();
    std::uint8_t q1, p1, q2, p2;
    // Both finger records and all four quality and position bytes are outputs; the result is
    // ignored, so only the decoding's reads matter.
    dy6t::decodeIloBir(data, size, f1.get(), &q1, &p1, f2.get(), &q2, &p2);
    return 0;
}
