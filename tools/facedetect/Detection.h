#pragma once
// The detector run as the engine's whole-image search drives it, and the
// criterion of a found face; shared by tools/facedetect and its regression
// test.
#include <algorithm>
#include <chrono>
#include <vector>

#include "facefinder/WindowDetector.h"
#include "imageio/imageio.h"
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

// Window sizes from the face sizes, the image less a margin of 1/32 of its
// shorter side, detections kept when their score sum passes twice the
// threshold (as the engine keeps candidates).
inline Result Detect(Halvern::CDetectVEMLInt& det, const SearchSettings& o, const imageio::Image& img) {
    det.cascadeFlag = o.cascade ? 1 : 0;
    det.wholeImageFlag = 1;
    det.frontalOnly = o.yaw ? 0 : 1;
    det.yawLower = 90 - o.maxYaw;
    det.yawUpper = 90 - o.minYaw;
    det.windowThreshold = o.threshold;
    det.scanStepX = det.scanStepY = o.step;
    det.scaleStep = o.scaleStep;
    const int side = std::min(img.width, img.height);
    const int minPx = side * o.minSize >> 10, maxPx = side * o.maxSize >> 10;
    const int m = side >> 5;
    const HvnVemloRectangle rect{m, m, img.width - m, img.height - m};
    const auto t0 = std::chrono::steady_clock::now();
    const int n = det.Scan(img.pixels.data(), img.width, img.height, rect, minPx * 20 / 11, maxPx * 20 / 11);
    const auto t1 = std::chrono::steady_clock::now();
    Result r;
    r.ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    for (int i = 0; i < n; ++i)
        if (det.scoreSums[i] > 2 * o.threshold) r.faces.push_back({det.detections[i], det.bestScores[i], det.scoreSums[i]});
    return r;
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
