// Arbitrary images, rectangles, yaws and landmarks for the landmark aligner
// and its eye finder: whatever the numbers, nothing may read or write outside
// the image, overflow or turn NaN into an integer.
//
// A pass of the landmark search is eight template searches, far costlier
// than everything else here: the alignment and the refinement with landmarks
// anywhere each run a search on one input in 128 (by a hash of the input, so
// that mutations of such an input are drawn afresh), none otherwise.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "facefinder/LandmarkAligner.h"
#include "fuzz/FuzzReader.h"

namespace {

// Mostly near the image, sometimes anywhere in the int range.
std::int32_t coordinate(fuzzinput::Reader& in, int extent) {
    const std::int32_t v = in.next();
    return (v & 0x70000000) == 0x70000000 ? v : (v % (3 * extent)) - extent;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<Halvern::CVEMLAligner> aligner(new Halvern::CVEMLAligner(nullptr));
    fuzzinput::Reader in{data, size};
    const int width = in.small(96), height = in.small(96);
    const int flags = in.next();
    Halvern::SPositionVEML2 c;
    c.Reset();
    c.left = coordinate(in, width);
    c.top = coordinate(in, height);
    c.right = coordinate(in, width);
    c.bottom = coordinate(in, height);
    c.yawIndex = in.next() % 200;
    aligner->eyesOnly = flags & 1;
    aligner->barFilter = (flags >> 1) & 1;
    aligner->shapeModel = (flags >> 2) & 1;
    const std::uint32_t hash = fuzzinput::InputHash(data, size);
    const int searchPasses = 1 + ((flags >> 3) & 1);
    aligner->passes = (hash & 0x7f) == 0 ? searchPasses : 0;

    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height);
    for (std::size_t k = 0; k < image.size(); ++k) image[k] = in.size ? static_cast<std::uint8_t>(in.next()) : static_cast<std::uint8_t>(k * 37);
    int scores[8];
    aligner->Align(image.data(), width, height, scores, c);

    // The steps on their own with landmarks anywhere.
    Halvern::SPositionVEML2 d = c;
    for (auto& p : d.landmarks) {
        p[0] = coordinate(in, width);
        p[1] = coordinate(in, height);
    }
    aligner->SetPoseClassFromYaw(d.yawIndex);
    aligner->ConstrainShape(d);
    aligner->passes = ((hash >> 7) & 0x7f) == 0 ? searchPasses : 0;
    aligner->RefineLandmarks(image.data(), width, height, scores, d);
    aligner->UpdateRectangle(d, width, height);
    d.eyeSmallerX[0] = coordinate(in, width);
    d.eyeSmallerX[1] = coordinate(in, height);
    d.eyeLargerX[0] = coordinate(in, width);
    d.eyeLargerX[1] = coordinate(in, height);
    int eyeScore = 0;
    aligner->FindEyes(image.data(), width, height, d, &eyeScore);
    return 0;
}
