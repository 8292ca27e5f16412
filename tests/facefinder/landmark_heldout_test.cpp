// The trained aligner on held-out real faces: every tenth MTFL testing line
// (AFLW photos), each aligned from the rectangle of its true landmarks with
// the yaw of its pose class. The bounds are the figures `landmarks evaluate`
// gives on the same faces, with a margin.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "facefinder/LandmarkAligner.h"
#include "imageio/imageio.h"
#include "landmarkdata/FaceTruth.h"
#include "support/testdata.h"

using namespace Halvern;

namespace {

// Measured on these 300 faces with the trained templates: frontal (187) eyes
// within 0.10 for 75.4 %, mean error of the MTFL-labelled landmarks 0, 1, 5, 7
// 0.081, of the others 0.078; turned (113) 50.4 %, 0.111, 0.103.
constexpr double kFrontalEyesMin = 68, kFrontalLabelledMax = 0.090, kFrontalOtherMax = 0.090;
constexpr double kTurnedEyesMin = 42, kTurnedLabelledMax = 0.130, kTurnedOtherMax = 0.120;

struct Figures {
    int faces = 0, eyesWithin = 0;
    double labelled = 0, other = 0;
    int labelledCount = 0, otherCount = 0;
};

}  // namespace

TEST(LandmarkHeldOut, AlignsAflwFacesWithinTheirMeasuredErrors) {
    const auto all = facetruth::readTestingFaces(testdata::rootWith({"faces/mtfl/testing.txt"}));
    ASSERT_GT(all.size(), 2900u);
    CVEMLAligner aligner(nullptr);
    aligner.eyesOnly = 0;
    Figures frontal, turned;  // pose class 2; classes 0, 1, 3, 4
    for (std::size_t k = 0; k < all.size(); k += 10) {
        const imageio::Image grey = imageio::read(all[k].path, 1);
        const facetruth::AlignedFace r = facetruth::alignFace(aligner, grey, all[k]);
        Figures& f = r.poseClass == 2 ? frontal : turned;
        ++f.faces;
        f.eyesWithin += r.eyeError < 0.10;
        for (int i = 0; i < 8; ++i) {
            if (r.error[i] < 0) continue;
            const bool labelled = i == 0 || i == 1 || i == 5 || i == 7;
            (labelled ? f.labelled : f.other) += r.error[i];
            ++(labelled ? f.labelledCount : f.otherCount);
        }
    }
    auto report = [](const char* name, const Figures& f) {
        std::printf("%s: %d faces, eyes < 0.10 %.1f %%, labelled mean %.3f, other mean %.3f\n", name, f.faces,
                    100.0 * f.eyesWithin / f.faces, f.labelled / f.labelledCount, f.other / f.otherCount);
    };
    report("frontal", frontal);
    report("turned", turned);
    ASSERT_GT(frontal.faces, 150);
    ASSERT_GT(turned.faces, 100);
    EXPECT_GE(100.0 * frontal.eyesWithin / frontal.faces, kFrontalEyesMin);
    EXPECT_LE(frontal.labelled / frontal.labelledCount, kFrontalLabelledMax);
    EXPECT_LE(frontal.other / frontal.otherCount, kFrontalOtherMax);
    EXPECT_GE(100.0 * turned.eyesWithin / turned.faces, kTurnedEyesMin);
    EXPECT_LE(turned.labelled / turned.labelledCount, kTurnedLabelledMax);
    EXPECT_LE(turned.other / turned.otherCount, kTurnedOtherMax);
}
