#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "facefinder/FixedMath.h"
#include "facefinder/WindowDetector.h"
#include "imageio/imageio.h"
#include "support/testdata.h"
#include "tools/detectortrain/FaceData.h"
#include "tools/facedetect/Detection.h"

using namespace Halvern;

namespace {

// Pose networks that accept every window with the same score: no weights,
// an output bias of -8192 gives f(2048) = 780, a frontal score of 702.
struct AcceptAll {
    std::vector<std::int16_t> nets = std::vector<std::int16_t>(kPoseNetworkCount * kPoseNetworkSize, 0);
    AcceptAll() {
        for (int k = 0; k < kPoseNetworkCount; ++k) nets[k * kPoseNetworkSize + kPoseNetworkSize - 1] = -8192;
    }
    DetectorModel model() const {
        DetectorModel m;
        m.poseNetworks = nets.data();
        return m;
    }
};
constexpr int kAcceptAllScore = (922 * 780) >> 10;

struct Detector : CDetectVEMLInt {
    using CDetectVEMLInt::CDetectVEMLInt;
    using CDetectVEMLInt::AddWindow;
    using CDetectVEMLInt::ClusterDetections;
};

SPositionVEML window(int left, int top, int side, int yaw = 90) {
    SPositionVEML p;
    p.left = left;
    p.top = top;
    p.right = left + side;
    p.bottom = top + side;
    p.yawIndex = yaw;
    return p;
}

std::vector<std::uint8_t> noise(int w, int h) {
    std::vector<std::uint8_t> v(static_cast<std::size_t>(w) * h);
    std::uint32_t s = 12345;
    for (auto& p : v) p = static_cast<std::uint8_t>((s = s * 1103515245u + 12345u) >> 24);
    return v;
}

}  // namespace

TEST(WindowDetector, ActivationFollowsTanhWithinItsTableStep) {
    for (int x = -9000; x <= 9000; x += 7) {
        const double exact = x < -7168 ? -1024 : x > 7168 ? 1024 : 1024 * std::tanh(x / 2048.0);
        ASSERT_NEAR(Activation(x), exact, 8) << x;
    }
    EXPECT_EQ(Activation(0), 0);
    EXPECT_EQ(Activation(7168), 1022);
    EXPECT_EQ(Activation(7169), 1024);
    EXPECT_EQ(Activation(-7168), -1022);
    EXPECT_EQ(Activation(-7169), -1024);
}

// The network that classifies a window, and whether two windows may merge,
// follow the yaw index's class: every edge is pinned from both sides.
TEST(WindowDetector, PoseClassEdgesOnBothSides) {
    const struct {
        int yaw, poseClass;
    } table[] = {
        {0, 0},   {29, 0},  {30, 1},  {49, 1},  {50, 2},  {74, 2},  {75, 3},  {104, 3},
        {105, 4}, {129, 4}, {130, 5}, {149, 5}, {150, 6}, {180, 6},
    };
    for (const auto& r : table) EXPECT_EQ(PoseClassOfYaw(r.yaw), r.poseClass) << "yaw " << r.yaw;
    // Each network is chosen at the angle it was trained for.
    for (int j = 0; j < kPoseNetworkCount; ++j) EXPECT_EQ(PoseClassOfYaw(kClassifierAngles[j]), j) << j;
}

TEST(WindowDetector, LightingCorrectionFlattensAPlaneAndEqualisationSpreadsTheWindow) {
    std::int16_t w[kWindowPixels];
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) w[y * 20 + x] = static_cast<std::int16_t>(40 + 3 * x + 2 * y);
    CorrectLighting(w);
    for (int i = 0; i < kWindowPixels; ++i) ASSERT_NEAR(w[i], 128, 2) << i;

    std::int16_t v[kWindowPixels], e[kWindowPixels];
    for (int i = 0; i < kWindowPixels; ++i) v[i] = e[i] = static_cast<std::int16_t>((i * 37 % 400) * 150 / 399 + 40);
    EqualiseWindow(e);
    EXPECT_LE(*std::min_element(e, e + kWindowPixels), -125);
    EXPECT_EQ(*std::max_element(e, e + kWindowPixels), 127);
    for (int i = 0; i < kWindowPixels; ++i)
        for (int j = 0; j < kWindowPixels; j += 13)
            if (v[i] < v[j]) {
                ASSERT_LE(e[i], e[j]);
            }
}

TEST(WindowDetector, WindowSizesFromLargestToSmallest) {
    int sizes[64];
    EXPECT_EQ(CDetectVEMLInt::WindowSizes(20, 20, 891, sizes, 64), 1);
    // A step of 1000 rounds 21 back to 21; every scale still moves down.
    ASSERT_EQ(CDetectVEMLInt::WindowSizes(20, 21, 1000, sizes, 64), 2);
    EXPECT_EQ(sizes[1], 20);
    EXPECT_EQ(CDetectVEMLInt::WindowSizes(20, 40, 1000, sizes, 64), 21);
    EXPECT_GT(CDetectVEMLInt::WindowSizes(15, 400, 1023, sizes, 64), 0);
    // The default step goes as its rounding rule says, one scale below the
    // smallest included when it is within the tolerance.
    const int n = CDetectVEMLInt::WindowSizes(41, 365, 891, sizes, 64);
    ASSERT_GT(n, 10);
    EXPECT_EQ(sizes[0], 365);
    for (int i = 1; i < n; ++i) {
        const int p = sizes[i - 1] * 891;
        EXPECT_EQ(sizes[i], (p >> 10) + ((p >> 9) & 1));
    }
    EXPECT_GE(sizes[n - 1], 41 - ((41 - (41 * 891 >> 10)) >> 1));
    // Windows below 15 pixels are never tried.
    EXPECT_EQ(CDetectVEMLInt::WindowSizes(10, 14, 891, sizes, 64), 0);
}

TEST(WindowDetector, MergedWindowsTakeTheScoreWeightedMean) {
    Detector d;
    d.AddWindow(window(100, 50, 40), 600, 100);
    d.AddWindow(window(101, 51, 40), 900, 100);
    ASSERT_EQ(d.detectionCount, 1);
    EXPECT_EQ(d.detections[0].left, (100 * 600 + 101 * 900) / 1500);
    EXPECT_EQ(d.detections[0].top, (50 * 600 + 51 * 900) / 1500);
    EXPECT_EQ(d.detections[0].right, (140 * 600 + 141 * 900) / 1500);
    EXPECT_EQ(d.bestScores[0], 900);
    EXPECT_EQ(d.scoreSums[0], 1500);
    // Pose classes two apart do not merge.
    d.AddWindow(window(100, 50, 40, 40), 700, 100);
    EXPECT_EQ(d.detectionCount, 2);
}

TEST(WindowDetector, WithLimitThreeAFourthWindowReplacesTheLastOnlyWhenBetter) {
    Detector d;
    d.AddWindow(window(0, 0, 40), 900, 3);
    d.AddWindow(window(200, 0, 40), 800, 3);
    d.AddWindow(window(400, 0, 40), 700, 3);
    d.AddWindow(window(600, 0, 40), 700, 3);  // not better than 700
    ASSERT_EQ(d.detectionCount, 3);
    EXPECT_EQ(d.detections[2].left, 400);
    d.AddWindow(window(600, 0, 40), 850, 3);  // replaces it, then moves up one place
    ASSERT_EQ(d.detectionCount, 3);
    EXPECT_EQ(d.detections[1].left, 600);
    EXPECT_EQ(d.scoreSums[1], 850);
    EXPECT_EQ(d.detections[2].left, 200);
}

TEST(WindowDetector, ClusteringJoinsDetectionsThatMergingMovedTogether) {
    Detector d;
    d.AddWindow(window(0, 0, 40), 600, 100);
    d.AddWindow(window(15, 0, 40), 500, 100);  // corner ratio 288: kept apart
    d.AddWindow(window(300, 0, 40), 550, 100);
    ASSERT_EQ(d.detectionCount, 3);
    // Pulls the second to x = 9, close to the first.
    d.AddWindow(window(8, 0, 40), 2000, 100);
    ASSERT_EQ(d.detectionCount, 3);
    d.ClusterDetections();
    ASSERT_EQ(d.detectionCount, 2);
    EXPECT_EQ(d.scoreSums[0], 3100);
    EXPECT_EQ(d.bestScores[0], 2000);
    EXPECT_EQ(d.detections[0].left, (9 * 2500 + 0 * 600) / 3100);
    EXPECT_EQ(d.scoreSums[1], 550);
}

TEST(WindowDetector, FrontalOnlyScoresCarryYaw90AndAtMost922) {
    const AcceptAll accept;
    CDetectVEMLInt d(accept.model());
    std::uint8_t patch[kWindowPixels];
    for (int i = 0; i < kWindowPixels; ++i) patch[i] = static_cast<std::uint8_t>(i * 7);
    int yaw = -1;
    EXPECT_EQ(d.ClassifyPatch(patch, yaw), kAcceptAllScore);
    EXPECT_EQ(yaw, 90);

    // The built-in frontal network on a real face cut at the face-check
    // geometry, and on a flat patch.
    CDetectVEMLInt real;
    const auto faces = facedata::ReadMtfl(testdata::rootWith({"faces/mtfl/training.txt"}), "training.txt", "lfw_5590");
    ASSERT_FALSE(faces.empty());
    int accepted = 0;
    for (int i = 0; i < 20; ++i) {
        const auto& f = faces[i * 37];
        const imageio::Image img = imageio::read(f.path, 1);
        PatchSampler r{static_cast<int>(f.eyes[0]), static_cast<int>(f.eyes[1]), static_cast<int>(f.eyes[2]),
                       static_cast<int>(f.eyes[3]), 4, 4, 15, 4, img.pixels.data(), img.width, img.height, patch, 20, 20};
        SamplePatchRotated(r);
        yaw = -1;
        const int score = real.ClassifyPatch(patch, yaw);
        ASSERT_LE(score, 922);
        if (score > 0) {
            ++accepted;
            EXPECT_EQ(yaw, 90);
        }
    }
    EXPECT_GE(accepted, 17);
    std::fill(patch, patch + kWindowPixels, 90);
    yaw = -1;
    EXPECT_EQ(real.ClassifyPatch(patch, yaw), 0);
    EXPECT_EQ(yaw, -1);
}

TEST(WindowDetector, AWindowScoringExactlyTheThresholdIsNotKept) {
    const AcceptAll accept;
    const auto img = noise(64, 64);
    for (int threshold : {kAcceptAllScore, kAcceptAllScore - 1}) {
        CDetectVEMLInt d(accept.model());
        d.windowThreshold = threshold;
        const int n = d.Scan(img.data(), 64, 64, HvnVemloRectangle{0, 0, 64, 64}, 40, 40);
        EXPECT_EQ(n > 0, threshold < kAcceptAllScore);
    }
}

TEST(WindowDetector, ScanSkipsWindowsLargerThanTheImageAndEmptyImages) {
    const AcceptAll accept;
    CDetectVEMLInt d(accept.model());
    d.wholeImageFlag = 1;
    const auto img = noise(30, 30);
    const int n = d.Scan(img.data(), 30, 30, HvnVemloRectangle{0, 0, 30, 30}, 15, 400);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i) EXPECT_LE(d.detections[i].right - d.detections[i].left, 30);
    EXPECT_EQ(d.Scan(img.data(), 0, 30, HvnVemloRectangle{0, 0, 30, 30}, 15, 40), 0);
    EXPECT_EQ(d.Scan(nullptr, 30, 30, HvnVemloRectangle{0, 0, 30, 30}, 15, 40), 0);
}

TEST(WindowDetector, YawFitWithoutErrorHasFullConfidence) {
    // A yaw network whose outputs are exactly cos(angle_j - 90): no weights,
    // each output bias set so that the activation gives the wanted value.
    std::vector<std::int16_t> yawNet(kYawNetworkSize, 0);
    for (int j = 0; j < kPoseNetworkCount; ++j) {
        const int want = Cos1024(kClassifierAngles[j] - 90);
        int x = -7200;
        while (Activation(x) < want) ++x;
        ASSERT_EQ(Activation(x), want);
        yawNet[126 + j * 10 + 9] = static_cast<std::int16_t>(-x);
    }
    DetectorModel m;
    m.yawNetwork = yawNet.data();
    CDetectVEMLInt d(m);
    std::int16_t w[kWindowPixels] = {};
    int confidence = 0, yaw = 0;
    d.EstimateYaw(w, confidence, yaw);
    EXPECT_EQ(yaw, 90);
    EXPECT_EQ(confidence, 1024);
}

// A template's response is 1024 for every window within 8 x distance 6144 of
// it and falls from there. A yaw network that turns the response of template
// 0 (all zeros) into a tilt of its outputs: hidden unit 0 is
// f(32 (response - 1024)), 0 at full response; the outputs are
// cos(angle_j - 90) plus that unit's value, added below 90 degrees and taken
// away above. At full response the fit is exact (yaw 90, confidence 1024).
TEST(WindowDetector, TemplateResponseIsFullWithinTheClamp) {
    std::vector<std::int16_t> yawNet(kYawNetworkSize, 0);
    yawNet[0] = 32767;   // hidden unit 0: weight of template 0
    yawNet[13] = 32767;  // and its bias (x 1024)
    for (int j = 0; j < kPoseNetworkCount; ++j) {
        const int want = Cos1024(kClassifierAngles[j] - 90);
        int x = -7200;
        while (Activation(x) < want) ++x;
        ASSERT_EQ(Activation(x), want);
        std::int16_t* unit = &yawNet[126 + j * 10];
        unit[0] = static_cast<std::int16_t>(kClassifierAngles[j] < 90 ? 4096 : kClassifierAngles[j] > 90 ? -4096 : 0);
        unit[9] = static_cast<std::int16_t>(-x);
    }
    const std::vector<std::int16_t> templates(kYawTemplateCount * kWindowPixels, 0);
    DetectorModel m;
    m.yawNetwork = yawNet.data();
    m.yawTemplates = templates.data();
    const CDetectVEMLInt d(m);
    const auto estimate = [&](int value, int& confidence) {
        std::int16_t w[kWindowPixels];
        std::fill(w, w + kWindowPixels, static_cast<std::int16_t>(value));
        int yaw = 0;
        d.EstimateYaw(w, confidence, yaw);
        return yaw;
    };
    // 8 x isqrt(400 v^2) = 160 v: 6080 at v = 38, inside the clamp.
    for (int value : {0, 10, 38}) {
        int confidence = 0;
        EXPECT_EQ(estimate(value, confidence), 90) << value;
        EXPECT_EQ(confidence, 1024) << value;
    }
    // Past it (6240 at v = 39, 8000 at v = 50) the response drops, the tilt
    // grows and the yaw moves.
    int c39 = 0, c50 = 0;
    const int yaw39 = estimate(39, c39), yaw50 = estimate(50, c50);
    EXPECT_NE(yaw39, 90);
    EXPECT_GT(std::abs(yaw50 - 90), std::abs(yaw39 - 90));
}

namespace {

// The window formulas written out plainly, against which the vector code of
// the library must agree bit for bit.
void referenceLighting(std::int16_t w[kWindowPixels]) {
    std::int64_t P = 0, X = 0, Y = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) P += w[y * 20 + x], X += x * w[y * 20 + x], Y += y * w[y * 20 + x];
    const std::int64_t Sxx = (400 * 49400 - 3800 * 3800) >> 10, D = (Sxx * Sxx) >> 7;
    const auto bx = static_cast<std::int16_t>(Sxx * ((400 * X - P * 3800) >> 10) / D);
    const auto by = static_cast<std::int16_t>(Sxx * ((400 * Y - P * 3800) >> 10) / D);
    const auto a = static_cast<std::int32_t>((P - ((3800 * by) >> 7) - ((3800 * bx) >> 7)) / 400);
    const auto o = static_cast<std::int16_t>(a - 128);
    auto sat = [](int v) { return std::clamp(v, -32768, 32767); };
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const int tx = static_cast<std::int16_t>(x * bx) >> 7, ty = static_cast<std::int16_t>(y * by) >> 7;
            std::int16_t& p = w[y * 20 + x];
            p = static_cast<std::int16_t>(std::clamp(p - sat(sat(tx + ty) + o), 0, 255));
        }
}

void referenceEqualise(std::int16_t w[kWindowPixels]) {
    int histogram[256] = {};
    for (int i = 0; i < kWindowPixels; ++i) ++histogram[w[i]];
    int table[256], c = 0;
    for (int v = 0; v < 256; ++v) {
        c += histogram[v];
        table[v] = std::clamp(((2 * c * 20890) >> 16) - 127, -128, 127);
    }
    for (int i = 0; i < kWindowPixels; ++i) w[i] = static_cast<std::int16_t>(table[w[i]]);
}

int referencePoseNet(const std::int16_t* window, const std::int16_t* w) {
    int hidden[kPoseHiddenUnits];
    for (int u = 0; u < kPoseHiddenUnits; ++u) {
        const ReceptiveField& rf = kReceptiveFields[u];
        int sum = 0;
        for (int y = rf.y0; y < rf.y1; ++y)
            for (int x = rf.x0; x < rf.x1; ++x) sum += *w++ * window[y * 20 + x];
        sum -= *w++ * 128;
        hidden[u] = std::clamp(Activation(sum >> 9), -32768, 32767);
    }
    int sum = 0;
    for (int k = 0; k < kPoseHiddenUnits; ++k) sum += w[k] * hidden[k];
    return Activation((sum - w[kPoseHiddenUnits] * 1024) >> 12);
}

}  // namespace

TEST(WindowDetector, VectorWindowArithmeticMatchesThePlainFormulas) {
    std::mt19937 rng(17);
    std::vector<std::int16_t> nets(kPoseNetworkCount * kPoseNetworkSize);
    for (auto& v : nets) v = static_cast<std::int16_t>(static_cast<int>(rng() % 4001) - 2000);
    DetectorModel model;
    model.poseNetworks = nets.data();
    const CDetectVEMLInt d(model);
    for (int trial = 0; trial < 300; ++trial) {
        std::int16_t a[kWindowPixels], b[kWindowPixels];
        const int kind = trial % 3;
        for (int i = 0; i < kWindowPixels; ++i) {
            const int x = i % 20, y = i / 20;
            // Noise, steep planes (slopes that wrap in 16 bits) and hard edges.
            const int v = kind == 0   ? static_cast<int>(rng() % 256)
                          : kind == 1 ? std::clamp(static_cast<int>(x * (trial % 40) - y * 9 + rng() % 5), 0, 255)
                                      : (x + y * 3 + trial) % 7 < 3 ? 0 : 255;
            a[i] = b[i] = static_cast<std::int16_t>(v);
        }
        CorrectLighting(a);
        referenceLighting(b);
        ASSERT_TRUE(std::equal(a, a + kWindowPixels, b)) << trial;
        EqualiseWindow(a);
        referenceEqualise(b);
        ASSERT_TRUE(std::equal(a, a + kWindowPixels, b)) << trial;
        for (int net = 0; net < kPoseNetworkCount; ++net)
            ASSERT_EQ(d.RunPoseNet(a, net), referencePoseNet(a, nets.data() + net * kPoseNetworkSize)) << trial;
    }
}

// The committed tables find 82 of these 100 faces and give 1 false
// detection on these 10 negatives; the bounds leave a margin.
constexpr int kHeldOutFound = 78;
constexpr int kHeldOutFalse = 3;

// Regression of the trained tables on held-out data, through the search the
// evaluation tool runs (tools/facedetect --evaluate measures the full sets).
TEST(WindowDetector, HeldOutFacesAreFoundAndNegativesStayClear) {
    auto faces = facedata::ReadMtfl(testdata::rootWith({"faces/mtfl/testing.txt"}), "testing.txt", "AFLW");
    ASSERT_GE(faces.size(), 100u);
    faces.resize(100);
    const facedetect::SearchSettings settings;  // the finder's default mode
    CDetectVEMLInt det;
    int found = 0;
    for (const auto& f : faces) {
        const facedetect::Result r = facedetect::Detect(det, settings, imageio::read(f.path, 1));
        found += facedetect::FindFace(r, f.eyes) != nullptr;
    }
    auto negatives = facedata::Negatives(testdata::rootWith({"faces/negatives"}), true);
    ASSERT_EQ(negatives.size(), 200u);
    negatives.resize(10);
    int falseDetections = 0;
    for (const auto& n : negatives)
        falseDetections += static_cast<int>(facedetect::Detect(det, settings, imageio::read(n, 1)).faces.size());
    EXPECT_GE(found, kHeldOutFound);
    EXPECT_LE(falseDetections, kHeldOutFalse);
    std::printf("held-out: %d of 100 faces found, %d false detections on 10 negatives\n", found, falseDetections);
}
