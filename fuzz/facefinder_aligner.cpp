// Arbitrary images, rectangles, yaws and landmarks for the landmark aligner
// and its eye finder: whatever the numbers, nothing may read or write outside
// the image, overflow or turn NaN into an integer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "facefinder/LandmarkAligner.h"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::int32_t next() {
        std::int32_t v = 0;
        const std::size_t n = size < 4 ? size : 4;
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
    int small(int limit) { return 1 + static_cast<int>(static_cast<std::uint32_t>(next()) % static_cast<std::uint32_t>(limit)); }
    // Mostly near the image, sometimes anywhere in the int range.
    std::int32_t coordinate(int extent) {
        const std::int32_t v = next();
        return (v & 0x70000000) == 0x70000000 ? v : (v % (3 * extent)) - extent;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<Halvern::CVEMLAligner> aligner(new Halvern::CVEMLAligner(nullptr));
    Reader in{data, size};
    const int width = in.small(160), height = in.small(160);
    const int flags = in.next();
    Halvern::SPositionVEML2 c;
    c.Reset();
    c.left = in.coordinate(width);
    c.top = in.coordinate(height);
    c.right = in.coordinate(width);
    c.bottom = in.coordinate(height);
    c.yawIndex = in.next() % 200;
    aligner->eyesOnly = flags & 1;
    aligner->barFilter = (flags >> 1) & 1;
    aligner->shapeModel = (flags >> 2) & 1;
    aligner->passes = (flags >> 3) & 3;

    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = in.size ? static_cast<std::uint8_t>(in.next()) : static_cast<std::uint8_t>(k * 37);
    int scores[8];
    aligner->Align(image.data(), width, height, scores, c);

    // The steps on their own with landmarks anywhere.
    Halvern::SPositionVEML2 d = c;
    for (auto& p : d.landmarks) {
        p[0] = in.coordinate(width);
        p[1] = in.coordinate(height);
    }
    aligner->SetPoseClassFromYaw(d.yawIndex);
    aligner->ConstrainShape(d);
    aligner->RefineLandmarks(image.data(), width, height, scores, d);
    aligner->UpdateRectangle(d, width, height);
    d.eyeSmallerX[0] = in.coordinate(width);
    d.eyeSmallerX[1] = in.coordinate(height);
    d.eyeLargerX[0] = in.coordinate(width);
    d.eyeLargerX[1] = in.coordinate(height);
    int eyeScore = 0;
    aligner->FindEyes(image.data(), width, height, d, &eyeScore);
    return 0;
}
