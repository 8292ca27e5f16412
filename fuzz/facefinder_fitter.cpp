// FitFace on an arbitrary small image with arbitrary landmarks (coincident,
// collinear, far outside the image, at the int limits) and either nose-base
// setting: the fit completes and nothing reads outside the image.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "HvnVEMLO.h"
#include "fuzz/FuzzReader.h"

using fuzzinput::Reader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Halvern::FaceFitter* fitter = [] {
        HvnVemloCode code;
        return Halvern::FaceFitter::New(code);
    }();
    if (!fitter) return 0;
    Reader in{data, size};
    const int w = in.small(64), h = in.small(64);
    fitter->SetSetting(HvnFaceFitterSetting::SearchNoseBase, in.next() & 1);
    HvnVemloPoint pts[8];
    int scores[8] = {};
    for (HvnVemloPoint& p : pts) p = {in.next(), in.next()};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(in.next());
    const Halvern::Face2D face(0, HvnVemloRectangle{0, 0, w, h}, 8, scores, pts, HvnFacePose{0, 0, 0});
    Halvern::Face3D fitted;
    const HvnVemloGrayImage image{pixels.data(), w, h};
    if (fitter->FitFace(image, face, fitted) != HvnVemloOk) __builtin_trap();
    const HvnFacePose pose = fitted.GetEstimatedPose();
    if (pose.yaw < -90 || pose.yaw > 90 || pose.pitch < -90 || pose.pitch > 90) __builtin_trap();
    return 0;
}
