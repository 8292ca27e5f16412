#pragma once
// The hidden state of FaceFinder and the internal ways to it.
#include <cstdint>
#include <functional>
#include <vector>

#include "HvnVEMLO.h"
#include "facefinder/CriticalSection.h"
#include "facefinder/FindingEngine.h"

namespace Halvern {

struct FaceFinderImpl {
    CVEMLFinderInt engine;
    int landmarksToReport = 2;  // 8 at landmark level 3
    int mode = HvnFaceFinderMode::WholeImage;
    std::uint8_t rollSearch = 0;
    int minRoll = -15;
    int maxRoll = 15;
    CriticalSection lock;
    std::vector<std::uint8_t> rotated;  // the work image of the roll search
    // Told of every search FindFaces runs: (false, 0) for the image as given,
    // (true, angle) for a rotated copy.
    std::function<void(bool rotated, int angle)> onSearch;
};

// Rotates an 8-bit image by `angle` degrees about (cx, cy) into `out` of the
// same size; pixels that come from outside the image are 150.
void RotateImage(const std::uint8_t* image, int width, int height, int angle, int cx, int cy, std::uint8_t* out);

// For tests and tools that reach below the exported surface.
struct FaceFinderAccess {
    static FaceFinderImpl* impl(FaceFinder& f) { return f.impl_; }
    static int ConvertFoundFaces(FaceFinder& f, Face2D* faces, int& count) { return f.ConvertFoundFaces(faces, count); }
    static void AdjustRolledFoundFaces(FaceFinder& f, int angle, int cx, int cy) {
        f.AdjustRolledFoundFaces(angle, cx, cy);
    }
    static int Overlap(FaceFinder& f, HvnVemloRectangle a, HvnVemloRectangle b) { return f.Overlap(a, b); }
    static int ClusterFinal(FaceFinder& f, Face2D* faces, int n) { return f.ClusterFinal(faces, n); }
};

}  // namespace Halvern
