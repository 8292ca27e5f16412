#pragma once
// The detector run as the engine's whole-image search drives it, and the
// criterion of a found face; shared by tools/facedetect and its regression
// test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "facefinder/WindowDetector.h"
#include "imageio/imageio.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/headfinder/HeadEvaluation.h"

namespace facedetect {

struct SearchSettings {
    bool yaw = false;  // finder setting 9
    int minYaw = -90, maxYaw = 90;
    int threshold = 768;
    int step = 1;
    int scaleStep = 891;
    int minSize = 51, maxSize = 430;
    bool cascade = true;
};

struct Found {
    Halvern::SPositionVEML box;
    int best, sum;
};

struct Result {
    std::vector<Found> faces;  // best first
    double ms = 0;             // time of the scan alone
};

// What the whole-image search scans: the image less a margin of 1/32 of its
// shorter side, window sizes from the face sizes.
struct Plan {
    HvnVemloRectangle rect;
    int smallest, largest;
};
inline Plan PlanFor(const SearchSettings& o, int width, int height) {
    const int side = std::min(width, height);
    const int minPx = side * o.minSize >> 10, maxPx = side * o.maxSize >> 10;
    const int m = side >> 5;
    return {{m, m, width - m, height - m}, minPx * 20 / 11, maxPx * 20 / 11};
}

// Detections kept when their score sum passes twice the threshold (as the
// engine keeps candidates).
inline Result Detect(Halvern::CDetectVEMLInt& det, const SearchSettings& o, const imageio::Image& img) {
    det.cascadeFlag = o.cascade ? 1 : 0;
    det.wholeImageFlag = 1;
    det.frontalOnly = o.yaw ? 0 : 1;
    det.yawLower = 90 - o.maxYaw;
    det.yawUpper = 90 - o.minYaw;
    det.windowThreshold = o.threshold;
    det.scanStepX = det.scanStepY = o.step;
    det.scaleStep = o.scaleStep;
    const Plan plan = PlanFor(o, img.width, img.height);
    const auto t0 = std::chrono::steady_clock::now();
    const int n = det.Scan(img.pixels.data(), img.width, img.height, plan.rect, plan.smallest, plan.largest);
    const auto t1 = std::chrono::steady_clock::now();
    Result r;
    r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    for (int i = 0; i < n; ++i)
        if (det.scoreSums[i] > 2 * o.threshold) r.faces.push_back({det.detections[i], det.bestScores[i], det.scoreSums[i]});
    return r;
}

// The cascade's view of one face in a frontal-only search: the scan's windows
// (every size, every grid position) placed and sized as the networks learn
// faces (facedata::kFaceShift and the scale range beside it), and how many
// of them the contrast stage and the whole cascade keep.
struct CascadeCount {
    int windows = 0, contrast = 0, kept = 0;
};
inline CascadeCount CascadeOnFace(Halvern::VOzeroReviRuzuru& cascade, const SearchSettings& o,
                                  const imageio::Image& img, const double eyes[4]) {
    const Plan plan = PlanFor(o, img.width, img.height);
    cascade.Prepare(img.pixels.data(), img.width, img.height, plan.smallest);
    const double mx = (eyes[0] + eyes[2]) / 2, my = (eyes[1] + eyes[3]) / 2;
    const double eyeDistance = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
    int sizes[64];
    const int n = std::min(64, Halvern::CDetectVEMLInt::WindowSizes(plan.smallest, plan.largest, o.scaleStep, sizes, 64));
    CascadeCount c;
    for (int k = 0; k < n; ++k) {
        const double unit = sizes[k] / 20.0;
        const double scale = std::log(11 * unit / eyeDistance);
        if (scale < facedata::kFaceScaleLow || scale > facedata::kFaceScaleHigh) continue;
        const int s = sizes[k] * 1024 / Halvern::kWindowSide;
        const Halvern::ResampleGeometry g = Halvern::ResampledSize(img.width, img.height, plan.rect, s);
        if (!g.usable) continue;
        cascade.SetWindowSize(sizes[k]);
        for (int y = 0; y <= g.H - Halvern::kWindowSide; y += o.step)
            for (int x = 0; x <= g.W - Halvern::kWindowSide; x += o.step) {
                const int ix = static_cast<int>((static_cast<std::int64_t>(s) * x) >> 10) + plan.rect.left;
                const int iy = static_cast<int>((static_cast<std::int64_t>(s) * y) >> 10) + plan.rect.top;
                if (std::fabs((mx - ix) / unit - 10) > facedata::kFaceShift ||
                    std::fabs((my - iy) / unit - 4.5) > facedata::kFaceShift)
                    continue;
                ++c.windows;
                int bins[Halvern::VOzeroReviRuzuru::kFeatureCount];
                bool inside = false;
                c.contrast += cascade.Measure(ix, iy, bins, &inside) || !inside;
                c.kept += cascade.Test(ix, iy) > 0;
            }
    }
    return c;
}

// A face is found by a box that holds both annotated eyes and whose side lies
// between 1.5 and 4 eye distances (the head finder's criterion).
inline bool Holds(const Halvern::SPositionVEML& b, const double eyes[4]) {
    const headeval::Photo p{"", {{eyes[0], eyes[1]}, {eyes[2], eyes[3]}}, 0};
    return headeval::boxHoldsEyes(HvnVemloRectangle{b.left, b.top, b.right, b.bottom}, p);
}

// The best detection that finds the face, or null.
inline const Found* FindFace(const Result& r, const double eyes[4]) {
    for (const Found& f : r.faces)
        if (Holds(f.box, eyes)) return &f;
    return nullptr;
}

}  // namespace facedetect
