#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "facefinder/FindingEngine.h"
#include "facefinder/FixedMath.h"
#include "imageio/imageio.h"
#include "support/face_fixtures.h"
#include "support/testdata.h"
#include "tools/detectortrain/FaceData.h"

using namespace Halvern;
using testdata::Candidate;
using testdata::Noise;

namespace {

struct Engine : CVEMLFinderInt {
    using CVEMLFinderInt::CheckFaceScore;
    using CVEMLFinderInt::ClusterCandidates;
    using CVEMLFinderInt::ConfirmedCount;
    using CVEMLFinderInt::DetectWholeImage;
    using CVEMLFinderInt::SecondPass;
    using CVEMLFinderInt::VerifyCandidate;
    // The image the steps verify on, as Find sets it.
    void Use(const imageio::Image& img) {
        image_ = img.pixels.data();
        imageWidth_ = img.width;
        imageHeight_ = img.height;
    }
};

}  // namespace

TEST(FindingEngine, CompareCandidatesLadder) {
    struct Case {
        int checkA, eyesA, sumA, sumB, eyesB, checkB, expected;
    };
    const Case cases[] = {
        {640, 900, 2000, 2000, 900, 640, 0},     // equal
        {640, 900, 1000, 5000, 900, 640, -1},    // lower sum class, nothing else better
        {640, 900, 5000, 1000, 900, 640, 1},     // not below in all three
        {768, 880, 2000, 2000, 900, 640, -1},    // dE -20, dC 128: first rung needs -18
        {768, 882, 2000, 2000, 900, 640, 1},     // dE -18, dC 128: first rung
        {940, 880, 2000, 2000, 900, 640, 1},     // dE -20, dC 300: second rung
        {840, 880, 2000, 2000, 900, 640, -1},    // dE -20, dC 200: no rung
        {1024, 824, 2000, 2000, 900, 128, 1},    // dE -76, dC 896: last rung
        {1024, 823, 2000, 2000, 900, 128, -1},   // dE -77
        {768, 900, 2000, 3000, 900, 640, 1},     // same class: the sum counts only through it
        {768, 900, 1843, 1844, 900, 640, -1},    // 1843 is class 0, 1844 class 1
        {640, 901, 9220, 9219, 900, 640, 1},     // eyes better, check equal
        {640, 899, 9220, 100, 900, 640, -1},     // higher class alone does not win
        {1024, 1000, 9220, 9300, 900, 640, 1},  // 9220 is class 2: same class, better eyes and checks
        {1024, 1000, 9219, 9220, 900, 640, -1}, // 9219 is class 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(CVEMLFinderInt::CompareCandidates(c.checkA, c.eyesA, c.sumA, c.sumB, c.eyesB, c.checkB), c.expected)
            << c.checkA << " " << c.eyesA << " " << c.sumA << " vs " << c.sumB << " " << c.eyesB << " " << c.checkB;
    // Every rung at its corner: it holds there, and no longer with one eye
    // point or one check point less (no other rung reaches that corner).
    const int rungs[7][2] = {{-18, 128}, {-26, 256}, {-36, 384}, {-46, 512}, {-56, 640}, {-66, 768}, {-76, 896}};
    for (const auto& r : rungs) {
        const auto compare = [](int dE, int dC) {
            return CVEMLFinderInt::CompareCandidates(100 + dC, 900 + dE, 2000, 2000, 900, 100);
        };
        EXPECT_EQ(compare(r[0], r[1]), 1) << r[0] << " " << r[1];
        EXPECT_EQ(compare(r[0] - 1, r[1]), -1) << r[0] << " " << r[1];
        EXPECT_EQ(compare(r[0], r[1] - 1), -1) << r[0] << " " << r[1];
    }
}

// Hand-made candidates on an engine with no image: a merged candidate
// verifies to nothing and never beats the better of its pair, so near
// duplicates stay until the overlap step removes the weaker.
TEST(FindingEngine, ClusterCandidatesSortsKeepsUnmergedPairsAndRemovesOverlaps) {
    Engine e;
    e.candidates[0] = Candidate(0, 0, 100, 2000, 0, 384);
    e.candidates[1] = Candidate(300, 300, 100, 2000, 900, 896);     // best: goes first
    e.candidates[2] = Candidate(4, 4, 100, 3000, 0, 256);           // near 0, weaker by the ladder
    e.candidates[3] = Candidate(600, 0, 100, 2000, 900, 640);
    e.candidates[4] = Candidate(650, 0, 100, 2000, 900, 128);       // overlaps 3 by exactly a half
    e.candidates[5] = Candidate(717, 0, 100, 2000, 900, 1024);      // 4 overlaps it by just under a third
    const int n = e.ClusterCandidates(6);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(e.candidates[0].left, 717);
    EXPECT_EQ(e.candidates[1].left, 300);
    EXPECT_EQ(e.candidates[2].left, 600);
    EXPECT_EQ(e.candidates[3].left, 0);
    EXPECT_EQ(e.candidates[3].checkFaceScore, 384);  // candidate 2 was removed, not merged into it
    EXPECT_EQ(e.candidates[4].scoreSum, 0);          // freed slots are reset
}

// On a real face, two near-duplicate detections end up as one candidate that
// is at least as good as the better of the two.
TEST(FindingEngine, NearDuplicatesOfARealFaceBecomeOne) {
    const auto faces = facedata::ReadMtfl(testdata::rootWith({"faces/mtfl/testing.txt"}), "testing.txt", "AFLW");
    ASSERT_FALSE(faces.empty());
    const imageio::Image img = imageio::read(faces[0].path, 1);
    Engine e;
    e.landmarkLevel = 2;
    e.Use(img);
    const double d = facedata::EyeDistance(faces[0]);
    const int side = static_cast<int>(d * 20 / 11), left = static_cast<int>(faces[0].eyes[0] - d * 4 / 11),
              top = static_cast<int>(faces[0].eyes[1] - d * 4 / 11);
    e.candidates[0] = Candidate(left, top, side, 3000, 0, 0);
    e.candidates[1] = Candidate(left + 3, top + 2, side, 2000, 0, 0);
    e.VerifyCandidate(e.candidates[0]);
    e.VerifyCandidate(e.candidates[1]);
    const PositionVEML a = e.candidates[0], b = e.candidates[1];
    const PositionVEML& better = CVEMLFinderInt::Compare(b, a) > 0 ? b : a;
    ASSERT_EQ(e.ClusterCandidates(2), 1);
    EXPECT_GE(CVEMLFinderInt::Compare(e.candidates[0], better), 0);
    EXPECT_GE(e.candidates[0].checkFaceScore, 640);
}

TEST(FindingEngine, VerificationRefusesEmptyAndWeakCandidatesAndLevelZeroHasNoEyesScore) {
    const auto faces = facedata::ReadMtfl(testdata::rootWith({"faces/mtfl/testing.txt"}), "testing.txt", "AFLW");
    ASSERT_FALSE(faces.empty());
    const imageio::Image img = imageio::read(faces[0].path, 1);
    Engine e;
    e.Use(img);
    e.acceptanceScore = 1536;
    PositionVEML weak = Candidate(10, 10, 50, 1535, 7, 9);
    EXPECT_EQ(e.VerifyCandidate(weak), 0);
    EXPECT_EQ(weak.left, 10);
    EXPECT_EQ(weak.eyesScore, 7);
    PositionVEML empty = Candidate(10, 10, 0, 5000, 7, 9);
    EXPECT_EQ(e.VerifyCandidate(empty), 0);
    EXPECT_EQ(empty.checkFaceScore, 9);

    // A frontal face with a level eye line: the placed eyes land near enough
    // to anchor the face checks.
    const facedata::Annotated* level = nullptr;
    for (const auto& f : faces)
        if (f.pose == 3 && std::fabs(f.eyes[3] - f.eyes[1]) < 3) {
            level = &f;
            break;
        }
    ASSERT_NE(level, nullptr);
    const imageio::Image levelImg = imageio::read(level->path, 1);
    e.Use(levelImg);
    const double d = facedata::EyeDistance(*level);
    PositionVEML c = Candidate(static_cast<int>(level->eyes[0] - d * 4 / 11),
                               static_cast<int>(level->eyes[1] - d * 4 / 11), static_cast<int>(d * 20 / 11), 5000, 0, 0);
    e.landmarkLevel = 0;
    const int check = e.VerifyCandidate(c);
    EXPECT_EQ(c.eyesScore, 0);
    EXPECT_EQ(c.checkFaceScore, check);
    EXPECT_GT(check, 0);  // the placed eyes anchor the face checks
}

// The face check cuts eight patches whose canonical eye points are the
// table's: the smaller-x eye at (a, b), the larger-x eye at (c, d), level or
// rotated. On real faces with the eyes moved a little about, its score is 128
// for every one of these patches the classifier accepts.
TEST(FindingEngine, FaceCheckCutsItsEightPatchesAtTheirCanonicalEyes) {
    const struct {
        int a, b, c, d;
        bool rotated;
    } checks[8] = {{4, 3, 15, 3, false}, {4, 5, 15, 5, false}, {3, 4, 14, 4, false}, {5, 4, 16, 4, false},
                   {5, 4, 14, 4, false}, {3, 4, 16, 4, false}, {4, 3, 15, 5, true},  {4, 5, 15, 3, true}};
    const auto faces = facedata::ReadMtfl(testdata::rootWith({"faces/mtfl/testing.txt"}), "testing.txt", "AFLW");
    Engine e;
    int tried = 0, accepted[8] = {}, rejected[8] = {};
    for (const auto& f : faces) {
        if (facedata::EyeDistance(f) < 25) continue;
        if (++tried > 12) break;
        const imageio::Image img = imageio::read(f.path, 1);
        e.Use(img);
        for (int jitter = 0; jitter < 9; ++jitter) {
            const int dx = 2 * (jitter % 3) - 2, dy = 2 * (jitter / 3) - 2;
            SPositionVEML2 p;
            p.eyeSmallerX[0] = static_cast<int>(f.eyes[0]) + dx;
            p.eyeSmallerX[1] = static_cast<int>(f.eyes[1]) + dy;
            p.eyeLargerX[0] = static_cast<int>(f.eyes[2]) - dx;
            p.eyeLargerX[1] = static_cast<int>(f.eyes[3]);
            int passes = 0;
            for (int t = 0; t < 8; ++t) {
                std::uint8_t patch[kWindowPixels];
                PatchSampler s{};
                s.x0 = p.eyeSmallerX[0], s.y0 = p.eyeSmallerX[1], s.x1 = p.eyeLargerX[0], s.y1 = p.eyeLargerX[1];
                s.a = checks[t].a, s.b = checks[t].b, s.c = checks[t].c, s.d = checks[t].d;
                s.source = img.pixels.data();
                s.width = img.width;
                s.height = img.height;
                s.output = patch;
                s.outWidth = s.outHeight = kWindowSide;
                if (checks[t].rotated) SamplePatchRotated(s);
                else SamplePatchLevel(s);
                int yaw = 0;
                const bool pass = e.ClassifyPatch(patch, yaw) > 0;
                passes += pass;
                ++(pass ? accepted : rejected)[t];
            }
            ASSERT_EQ(e.CheckFaceScore(p), 128 * passes) << f.path << " jitter " << jitter;
        }
    }
    // Every patch is accepted on some of these eye pairs and refused on
    // others, so each of the eight geometries decides part of the scores.
    for (int t = 0; t < 8; ++t) {
        EXPECT_GT(accepted[t], 0) << t;
        EXPECT_GT(rejected[t], 0) << t;
    }
}

TEST(FindingEngine, SecondPassRestoresWhatItRelaxes) {
    const int w = 160, h = 120;
    const std::vector<std::uint8_t> img = Noise(w, h, 7);
    Engine e;
    e.ApplyModePreset(0);
    e.secondPass = 1;
    e.regionGrowX = 3;
    e.regionGrowY = 4;
    e.scaleExpansions = 2;
    e.scanStepX = 5;
    e.scanStepY = 6;
    e.cascadeFlag = 0;
    e.Find(img.data(), w, h);
    EXPECT_EQ(e.regionGrowX, 3);
    EXPECT_EQ(e.regionGrowY, 4);
    EXPECT_EQ(e.scaleExpansions, 2);
    EXPECT_EQ(e.scanStepX, 5);
    EXPECT_EQ(e.scanStepY, 6);
    EXPECT_EQ(e.cascadeFlag, 0);
    EXPECT_EQ(e.wholeImageFlag, 0);
}

TEST(FindingEngine, AnInvalidRegionSearchesTheLastValidOneClippedToTheImage) {
    Engine e;
    e.roiFlag = 1;
    const std::vector<std::uint8_t> small = Noise(64, 48, 1), large = Noise(400, 300, 2);
    // No valid region yet: the empty region finds nothing.
    e.region[2] = 0;
    e.Find(small.data(), 64, 48);
    EXPECT_EQ(e.roi.right - e.roi.left, 0);
    e.region[0] = 512;
    e.region[1] = 512;
    e.region[2] = 1024;
    e.region[3] = 1024;
    e.Find(large.data(), 400, 300);
    EXPECT_EQ(e.roi.left, 200);
    EXPECT_EQ(e.roi.top, 150);
    EXPECT_EQ(e.roi.right, 400);
    EXPECT_EQ(e.roi.bottom, 300);
    e.region[2] = 100;  // right <= left: the region of the last image again
    e.Find(small.data(), 64, 48);
    EXPECT_EQ(e.roi.left, 64);
    EXPECT_EQ(e.roi.top, 48);
    EXPECT_EQ(e.roi.right, 64);
    EXPECT_EQ(e.roi.bottom, 48);
    e.Find(large.data(), 400, 300);  // the stored region is kept, not the clipped one
    EXPECT_EQ(e.roi.left, 200);
    EXPECT_EQ(e.roi.right, 400);
}

// The fitter's normalised face: real frontal faces sampled so that their eyes
// land on the canonical eye positions (19, 58) and (60, 58) of an 80 x 126
// image. Most pass the re-check and keep their eyes where they are; a flat
// image and a face without eyes never pass.
TEST(FindingEngine, EyeRecheckAcceptsNormalisedFacesAndAlignsTheirEyes) {
    const auto faces = facedata::ReadMtfl(testdata::rootWith({"faces/mtfl/testing.txt"}), "testing.txt", "AFLW");
    Engine e;
    std::vector<std::uint8_t> face(kRecheckWidth * kRecheckHeight);
    int tried = 0, passed = 0, near = 0;
    for (const auto& f : faces) {
        if (f.pose != 3 || facedata::EyeDistance(f) <= 40) continue;
        if (++tried > 20) break;
        const imageio::Image img = imageio::read(f.path, 1);
        PatchSampler s{};
        s.x0 = static_cast<int>(f.eyes[0]);
        s.y0 = static_cast<int>(f.eyes[1]);
        s.x1 = static_cast<int>(f.eyes[2]);
        s.y1 = static_cast<int>(f.eyes[3]);
        s.a = 19, s.b = 58, s.c = 60, s.d = 58;
        s.source = img.pixels.data();
        s.width = img.width;
        s.height = img.height;
        s.output = face.data();
        s.outWidth = kRecheckWidth;
        s.outHeight = kRecheckHeight;
        SamplePatchRotated(s);
        SPositionVEML2 p;
        if (tried == 1) {
            EXPECT_EQ(e.RecheckEyes(face.data(), p, nullptr), 0);  // no eyes yet
        }
        p.eyeSmallerX[0] = 19, p.eyeSmallerX[1] = 58, p.eyeLargerX[0] = 60, p.eyeLargerX[1] = 58;
        int scores[kLandmarkCount] = {};
        if (e.RecheckEyes(face.data(), p, scores) != 1) continue;
        ++passed;
        near += std::abs(p.landmarks[0][0] - 19) <= 6 && std::abs(p.landmarks[0][1] - 58) <= 6 &&
                std::abs(p.landmarks[1][0] - 60) <= 6 && std::abs(p.landmarks[1][1] - 58) <= 6;
    }
    EXPECT_GE(passed, 14);
    EXPECT_GE(near, passed * 3 / 4);
    const std::vector<std::uint8_t> flat(kRecheckWidth * kRecheckHeight, 128);
    SPositionVEML2 q;
    q.eyeSmallerX[0] = 19, q.eyeSmallerX[1] = 58, q.eyeLargerX[0] = 60, q.eyeLargerX[1] = 58;
    EXPECT_EQ(e.RecheckEyes(flat.data(), q, nullptr), 0);
}

// The size formula stands wherever it gives a face the detector can frame;
// below that it is raised to the smallest such face, never above the largest
// size searched.
TEST(FindingEngine, SmallestFacePixelsKeepsTheFormulaWhereItWorks) {
    const struct {
        std::int64_t side;
        int setting, maxPx, expected;
    } cases[] = {
        {250, 1, 105, kSmallestFindableFace},   // formula 0
        {2048, 1, 860, kSmallestFindableFace},  // formula 2
        {250, 51, 105, 12},                     // the default, as the formula gives it
        {480, 17, 201, kSmallestFindableFace},  // formula 7, one under the floor
        {2048, 5, 860, 10},                     // formula 10
        {250, 1, 5, 5},                         // a largest size under the floor caps the raise
        {250, 60, 5, 14},                       // a minimum above the maximum is left alone
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVEMLFinderInt::SmallestFacePixels(c.side, c.setting, c.maxPx), c.expected)
            << c.side << " x " << c.setting << " >> 10, largest " << c.maxPx;
}
