// Stored running sums of a feature value read from arbitrary bytes: the reader
// must append two images whose sizes the bytes really hold, or throw its text,
// never read past the stream, allocate what the bytes only claim, or crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "facequality/quality/FeatureClasses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Torv::FeatureGeometry geometry{12, 24, 25, 3, 3, 2, -12, -6, false};
    const Torv::CFeatureComparatorCorrelation comparator(&geometry);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Torv::FeatureImages images;
    try {
        comparator.readRunningSums(in, images);
    } catch (const char*) {
        if (!images.empty()) std::abort();  // a refused stream appends nothing
        return 0;
    }
    if (images.size() != 2) std::abort();
    const std::size_t stored = 16 + 2 * static_cast<std::size_t>(images[0].count() + images[1].count());
    if (stored > size) std::abort();
    return 0;
}
