// The fitter on an arbitrary small image with arbitrary landmarks (coincident,
// collinear, far outside the image, at the int limits) and either nose-base
// setting. A whole fit is 91 evaluations of the engine (1,071 with the nose
// base searched), each a warp and four model projections: far too slow to
// fuzz many inputs. So every input poses and projects the mesh at shape-unit
// values and a nose-base offset the search tries, and warps the image through
// it (all the work that reads the image or the landmarks); one input in 64
// (by a hash of the input) runs the whole evaluation, one in 1,024 also the
// quality class (its eye re-check is an alignment), one in 16,384 the
// exported FitFace when the nose base is fixed (a fit costs as much as some
// ten thousand warps). Every input checks that FitFace
// refuses landmarks its nose-base search would step past the int limits (a
// refusal costs nothing).
// Nothing reads outside the image, overflows or turns NaN into an int.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HvnVEMLO.h"
#include "facefinder/CandideX.h"
#include "facefinder/FaceFitEngine.h"
#include "fuzz/FuzzReader.h"

using fuzzinput::Reader;
namespace facefit = Halvern::facefit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Halvern::FaceFitter* fitter = [] {
        HvnVemloCode code;
        return Halvern::FaceFitter::New(code);
    }();
    static Halvern::FaceFitEngine* engine = new Halvern::FaceFitEngine;
    static Halvern::CandideX* mesh = new Halvern::CandideX;
    if (!fitter || !engine->IsOk()) return 0;
    Reader in{data, size};
    const int w = in.small(32), h = in.small(32);
    const std::int32_t flags = in.next();
    const bool searchNose = flags & 1;
    HvnVemloPoint pts[8];
    std::int32_t landmarks[8][2];
    for (int i = 0; i < 8; ++i) {
        pts[i] = {in.next(), in.next()};
        landmarks[i][0] = pts[i].x;
        landmarks[i][1] = pts[i].y;
    }
    // Shape units 1, 5, 8 and 10 over their search ranges (even values); no
    // other values reach the mesh.
    std::int32_t params[21] = {};
    const int units[4] = {1, 5, 8, 10}, lows[4] = {-12, -12, -10, -6}, counts[4] = {13, 7, 10, 7};
    for (int k = 0; k < 4; ++k)
        params[units[k]] = lows[k] + 2 * static_cast<int>(static_cast<std::uint32_t>(in.next()) % counts[k]);
    const std::uint32_t step = static_cast<std::uint32_t>(in.next());
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(in.next());

    // The export's refusal, and the nose base where the search would put it.
    fitter->SetSetting(HvnFaceFitterSetting::SearchNoseBase, searchNose ? 1 : 0);
    const bool refused = searchNose && !engine->NoseSearchFits(landmarks);
    int scores[8] = {};
    const Halvern::Face2D face(0, HvnVemloRectangle{0, 0, w, h}, 8, scores, pts, HvnFacePose{0, 0, 0});
    const HvnVemloGrayImage image{pixels.data(), w, h};
    if (refused) {
        Halvern::Face3D fitted;
        if (fitter->FitFace(image, face, fitted) != HvnVemloInvalidArgument || fitted.GetFittingScore() != 0)
            __builtin_trap();
        return 0;
    }
    std::int32_t nose[2] = {landmarks[3][0], landmarks[3][1]};
    if (searchNose) {
        const int g = facefit::GridStep(landmarks[0], landmarks[1]);
        nose[0] += (static_cast<int>(step % 5) - 2) * g;
        nose[1] += (static_cast<int>((step >> 8) % 3) - 1) * g;
    }

    Halvern::FittingResult result;
    float pose[3][3];
    facefit::PoseAndProject(*mesh, params, landmarks[0], landmarks[1], nose, pose, result.vertices);
    const Halvern::SPose angles = facefit::PoseAngles(pose);
    if (angles.yaw < -90 || angles.yaw > 90 || angles.pitch < -90 || angles.pitch > 90) __builtin_trap();
    std::vector<std::uint8_t> canonical(facefit::kPixels), half(facefit::kHalfPixels);
    facefit::Warp(pixels.data(), w, h, result.vertices, canonical.data(), half.data());

    const std::uint32_t hash = fuzzinput::InputHash(data, size);
    if ((hash & 0x3f) != 0) return 0;
    if (engine->Evaluate(pixels.data(), w, h, landmarks[0], landmarks[1], nose, params, result) < 0) __builtin_trap();
    if ((hash & 0x3ff) != 0) return 0;
    engine->Classify(result);
    if (result.quality.qualityClass < -2 || result.quality.qualityClass > 2) __builtin_trap();
    if (searchNose || (hash & 0x3fff) != 0) return 0;
    Halvern::Face3D fitted;
    if (fitter->FitFace(image, face, fitted) != HvnVemloOk) __builtin_trap();
    const HvnFacePose p = fitted.GetEstimatedPose();
    if (p.yaw < -90 || p.yaw > 90 || p.pitch < -90 || p.pitch > 90) __builtin_trap();
    return 0;
}
