#pragma once
// Running the exported FaceFinder on annotated photos and face-free images:
// configuring it from a mode and setting overrides, reading its faces, and
// the eye criterion of a found face. Shared by tools/facefind and the
// finder's held-out regression test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "HvnVEMLO.h"
#include "imageio/imageio.h"

namespace facefind {

// The finder's mode and the settings to change after it (id, value).
struct Configuration {
    int mode = HvnFaceFinderMode::WholeImage;
    std::vector<std::pair<int, int>> settings;
};

// Applies the mode and then the settings; the first code that is not
// HvnVemloOk (with the setting id in `failed`, -1 for the mode).
inline HvnVemloCode Configure(Halvern::FaceFinder& finder, const Configuration& c, int* failed = nullptr) {
    HvnVemloCode code = finder.SetMode(static_cast<HvnFaceFinderMode::Enum>(c.mode));
    if (code != HvnVemloOk) {
        if (failed) *failed = -1;
        return code;
    }
    for (const auto& [id, value] : c.settings) {
        code = finder.SetSetting(static_cast<HvnFaceFinderSetting::Enum>(id), value);
        if (code != HvnVemloOk) {
            if (failed) *failed = id;
            return code;
        }
    }
    return HvnVemloOk;
}

struct Search {
    std::vector<Halvern::Face2D> faces;  // best first
    HvnVemloCode code = HvnVemloOk;
    double ms = 0;  // FindFaces alone
};

inline Search Find(Halvern::FaceFinder& finder, const imageio::Image& grey) {
    int maxFaces = 1;
    finder.GetSetting(HvnFaceFinderSetting::MaxFaces, maxFaces);
    Search s;
    s.faces.resize(static_cast<std::size_t>(std::max(1, maxFaces)));
    int count = 0;
    const HvnVemloGrayImage image{const_cast<unsigned char*>(grey.pixels.data()), grey.width, grey.height};
    const auto t0 = std::chrono::steady_clock::now();
    s.code = finder.FindFaces(image, count, s.faces.data());
    s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    s.faces.resize(static_cast<std::size_t>(s.code == HvnVemloOk ? count : 0));
    return s;
}

// Annotated eye centres, smaller x first.
struct Eyes {
    double x[2], y[2];
    double distance() const { return std::hypot(x[1] - x[0], y[1] - y[0]); }
};

// The larger of the two eye-centre errors of a face (landmark 0 against the
// smaller-x eye, landmark 1 against the other) over the annotated inter-eye
// distance; infinite when the face has no eye landmarks.
inline double EyeError(const Halvern::Face2D& face, const Eyes& eyes) {
    HvnVemloPoint p[2];
    if (face.GetLandmark(HvnVemloLandmark::LeftEyeCentre, p[0]) != HvnVemloOk ||
        face.GetLandmark(HvnVemloLandmark::RightEyeCentre, p[1]) != HvnVemloOk)
        return std::numeric_limits<double>::infinity();
    double worst = 0;
    for (int k = 0; k < 2; ++k) worst = std::max(worst, std::hypot(p[k].x - eyes.x[k], p[k].y - eyes.y[k]));
    return worst / eyes.distance();
}

// The smallest eye error among the faces and the rank of that face (-1 when
// there is none).
inline std::pair<double, int> BestEyeError(const std::vector<Halvern::Face2D>& faces, const Eyes& eyes) {
    std::pair<double, int> best{std::numeric_limits<double>::infinity(), -1};
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const double e = EyeError(faces[i], eyes);
        if (e < best.first) best = {e, static_cast<int>(i)};
    }
    return best;
}

// A face counts as found when both eye landmarks lie within this share of the
// inter-eye distance of the annotated eyes.
constexpr double kFoundEyeError = 0.15;

}  // namespace facefind
