// What the exported calls refuse before they touch a pixel: image sizes past
// the cap (every buffer here is 64 bytes, so a call that trusted the claimed
// size would read or write far outside it), and landmarks whose nose-base
// search would step past the int limits.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "HvnVEMLO.h"
#include "facefinder/FaceFitEngine.h"
#include "facefinder/ImageLimits.h"

using namespace Halvern;

namespace {

template <class T>
struct Deleter {
    void operator()(T* p) const { delete p; }
};
template <class T>
using Ptr = std::unique_ptr<T, Deleter<T>>;

template <class T>
Ptr<T> Make() {
    HvnVemloCode code = HvnVemloInternalError;
    Ptr<T> p(T::New(code));
    EXPECT_EQ(code, HvnVemloOk);
    return p;
}

Face2D EightLandmarks(const HvnVemloPoint (&pts)[8]) {
    int scores[8] = {};
    return Face2D(0, HvnVemloRectangle{0, 0, 0, 0}, 8, scores, pts, HvnFacePose{0, 0, 0});
}

TEST(ImageLimits, ClaimedSizesPastTheCapAreRefusedByEveryCall) {
    struct Claim {
        const char* what;
        int width, height;
    };
    const Claim claims[] = {
        {"20000 x 20000", 20000, 20000},
        {"INT_MAX x 1", INT_MAX, 1},
        {"1 x INT_MAX", 1, INT_MAX},
        {"one row past 8192 x 8192", 8192, 8193},
        {"46341 x 46341, past INT_MAX pixels", 46341, 46341},
        {"INT_MAX x INT_MAX", INT_MAX, INT_MAX},
    };
    Ptr<FaceFinder> finder = Make<FaceFinder>();
    Ptr<FaceFitter> fitter = Make<FaceFitter>();
    Ptr<FaceSoftwareRenderer> software = Make<FaceSoftwareRenderer>();
    Ptr<FaceGlRenderer> gl = Make<FaceGlRenderer>();
    ASSERT_TRUE(finder && fitter && software && gl);

    std::vector<unsigned char> small(64, 50), other(64, 7);
    const HvnVemloGrayImage smallImage{small.data(), 8, 8};
    const HvnVemloPoint pts[8] = {{2, 3}, {6, 3}, {3, 4}, {4, 5}, {5, 4}, {3, 6}, {4, 6}, {5, 6}};
    const Face2D face = EightLandmarks(pts);
    const Face3D fitted;
    for (const Claim& c : claims) {
        const HvnVemloGrayImage grey{small.data(), c.width, c.height};
        Face2D faces[2];
        int count = -1;
        EXPECT_EQ(finder->FindFaces(grey, count, faces), HvnVemloInvalidArgument) << c.what;
        EXPECT_EQ(count, -1) << c.what;
        Face3D result;
        EXPECT_EQ(fitter->FitFace(grey, face, result), HvnVemloInvalidArgument) << c.what;
        EXPECT_EQ(result.GetFittingScore(), 0) << c.what;
        HvnVemloGrayImage destination{other.data(), 8, 8};
        EXPECT_EQ(software->Render(grey, fitted, destination, nullptr), HvnVemloInvalidArgument) << c.what;
        HvnVemloGrayImage claimedDestination{other.data(), c.width, c.height};
        EXPECT_EQ(software->Render(smallImage, fitted, claimedDestination, nullptr), HvnVemloInvalidArgument)
            << c.what;
        EXPECT_EQ(gl->SetTexture(grey), HvnVemloInvalidArgument) << c.what;
        EXPECT_EQ(gl->SetTexture(HvnVemloRgbImage{small.data(), c.width, c.height}), HvnVemloInvalidArgument)
            << c.what;
    }
    EXPECT_EQ(small, std::vector<unsigned char>(64, 50));
    EXPECT_EQ(other, std::vector<unsigned char>(64, 7));

    // The cap itself: 2^26 pixels of any shape are taken, one more is not.
    const unsigned char* p = small.data();
    EXPECT_TRUE(UsableImage(p, 8192, 8192));
    EXPECT_TRUE(UsableImage(p, 1 << 26, 1));
    EXPECT_FALSE(UsableImage(p, (1 << 26) + 1, 1));
    EXPECT_FALSE(UsableImage(p, 8193, 8192));
}

// Landmarks near the int limits. With the nose base searched, the search
// tries the nose base up to two grid steps (a sixteenth of the eyes' x
// distance) beside it and one above and below; where one of those is not an
// int the fit is refused. With the nose base fixed nothing is added to a
// landmark, and the same landmarks fit.
TEST(ImageLimits, NoseBaseSearchRefusesLandmarksItWouldStepPastTheIntLimits) {
    struct Case {
        const char* what;
        HvnVemloPoint e0, e1, nose;
        bool searchable;
    };
    const Case cases[] = {
        // The fitter fuzz target's input: eyes at the two ends of the int
        // range (grid step 2^27) and the nose base at INT_MAX.
        {"eyes at both ends, nose at INT_MAX", {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}, false},
        {"nose at INT_MIN", {0, 0}, {100, 0}, {INT_MIN, 50}, false},
        {"nose row at INT_MAX, step 1", {0, 0}, {10, 0}, {5, INT_MAX}, false},
        {"nose row at INT_MIN + 1, step 1", {0, 0}, {10, 0}, {5, INT_MIN + 1}, true},
        {"step 2 (eyes 32 apart), nose 4 below INT_MAX", {0, 0}, {32, 0}, {INT_MAX - 4, 7}, true},
        {"step 2, nose 3 below INT_MAX", {0, 0}, {32, 0}, {INT_MAX - 3, 7}, false},
        {"eyes far apart in the image plane", {-1000000, 5}, {1000000, 5}, {0, 400}, true},
    };
    const FaceFitEngine engine;
    ASSERT_TRUE(engine.IsOk());
    Ptr<FaceFitter> fitter = Make<FaceFitter>();
    ASSERT_TRUE(fitter);
    std::vector<unsigned char> pixels(64, 90);
    const HvnVemloGrayImage image{pixels.data(), 8, 8};
    for (const Case& c : cases) {
        HvnVemloPoint pts[8] = {c.e0, c.e1, {1, 1}, c.nose, {1, 1}, {1, 1}, {1, 1}, {1, 1}};
        std::int32_t landmarks[8][2];
        for (int i = 0; i < 8; ++i) landmarks[i][0] = pts[i].x, landmarks[i][1] = pts[i].y;
        EXPECT_EQ(engine.NoseSearchFits(landmarks), c.searchable) << c.what;
        if (c.searchable) continue;  // a searched fit of 1,071 evaluations proves nothing more here
        const Face2D face = EightLandmarks(pts);
        Face3D fitted;
        ASSERT_EQ(fitter->SetSetting(HvnFaceFitterSetting::SearchNoseBase, 1), HvnVemloOk);
        EXPECT_EQ(fitter->FitFace(image, face, fitted), HvnVemloInvalidArgument) << c.what;
        EXPECT_EQ(fitted.GetFittingScore(), 0) << c.what;
        ASSERT_EQ(fitter->SetSetting(HvnFaceFitterSetting::SearchNoseBase, 0), HvnVemloOk);
        ASSERT_EQ(fitter->FitFace(image, face, fitted), HvnVemloOk) << c.what;
        const HvnFacePose pose = fitted.GetEstimatedPose();
        EXPECT_TRUE(pose.yaw >= -90 && pose.yaw <= 90 && pose.pitch >= -90 && pose.pitch <= 90) << c.what;
    }
}

}  // namespace
