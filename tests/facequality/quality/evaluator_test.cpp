// The quality evaluator: presets, selected-result iteration, the spatial
// resolution, the canonical face, the runner order, and the overall score of
// FaceQuality::ComputeOverall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/models/OverallNets.h"
#include "facequality/quality/EvaluatorLifetime.h"
#include "facequality/quality/EvaluatorRunners.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/TQualityFaceLikeness.h"
#include "support/testdata.h"
#include "tools/imageio/imageio.h"

using namespace OMRA;

namespace {

unsigned long long Bits(std::initializer_list<int> list) {
    unsigned long long m = 0;
    for (int i : list) m |= 1ull << i;
    return m;
}

TEST(Evaluator, MaskPresetWordsEqualTheirBitLists) {
    const unsigned long long preset1 = Bits({0, 1, 3, 12, 13, 16, 18, 20, 21, 22, 26, 27, 32, 33, 44});
    const unsigned long long preset3 = Bits({0,  1,  3,  4,  6,  7,  12, 13, 14, 16, 18, 19, 20,
                                             21, 22, 23, 24, 25, 26, 28, 29, 33, 35, 44, 46, 47});
    unsigned long long upTo46 = 0;
    for (int i = 0; i <= 46; ++i) upTo46 |= 1ull << i;
    const struct {
        int preset;
        unsigned long long bits;
    } cases[] = {
        {0, Bits({3, 12, 13, 16, 21, 22, 32})},
        {1, preset1},
        {2, preset1 | Bits({14})},
        {3, preset3},
        {4, 0},
        {5, upTo46},
        {7, preset3},
        {8, Bits({0, 1, 3, 12, 13, 14, 18, 22, 24, 25, 29, 33, 44, 46, 47})},
    };
    QualityEvaluator ev;
    for (const auto& c : cases) {
        ev.SetMaskPreset(c.preset);
        EXPECT_EQ(ev.mask.Bits(), c.bits) << "preset " << c.preset;
        EXPECT_EQ(MaskPresetBits(c.preset), c.bits) << "preset " << c.preset;
    }
    // The public metrics' 26 bits are preset 3.
    EXPECT_EQ(__builtin_popcountll(preset3), 26);
    // Preset 6 keeps the mask; numbers outside 0..8 change nothing.
    ev.mask.Assign(0x5);
    ev.SetMaskPreset(6);
    ev.SetMaskPreset(9);
    ev.SetMaskPreset(-1);
    EXPECT_EQ(ev.mask.Bits(), 0x5u);
}

TEST(Evaluator, WeightPresets) {
    QualityEvaluator ev;
    EXPECT_EQ(ev.scale, 100);
    ev.SetWeightPreset(0);
    EXPECT_EQ(ev.scale, 100);  // presets 0 and 4 leave the scale
    EXPECT_FLOAT_EQ(ev.weights[21], 0.48484f);
    EXPECT_EQ(ev.weights[0], 0.0f);
    ev.SetWeightPreset(2);
    EXPECT_EQ(ev.scale, 10);
    EXPECT_FLOAT_EQ(ev.weights[14], 0.100796f);
    EXPECT_FLOAT_EQ(ev.weights[44], 0.015393f);
    ev.SetWeightPreset(6);  // the weights of preset 3
    EXPECT_FLOAT_EQ(ev.weights[46], 0.10371f);
    EXPECT_EQ(ev.weights[47], 0.0f);
    ev.SetWeightPreset(5);
    for (float w : ev.weights) EXPECT_EQ(w, 1.0f);
    ev.SetWeightPreset(12);  // like preset 4
    for (float w : ev.weights) EXPECT_EQ(w, 0.0f);
    // Weight preset 8 gives bits 0, 1, 12 and 44 of mask preset 8 no weight.
    ev.SetWeightPreset(8);
    for (int b : {0, 1, 12, 44}) EXPECT_EQ(ev.weights[b], 0.0f);
    EXPECT_FLOAT_EQ(ev.weights[13], 0.187547f);
}

TEST(Evaluator, SelectedResultIteration) {
    QualityEvaluator ev;
    int index = 77;
    // Empty mask: -1, index untouched.
    EXPECT_EQ(ev.FirstSelectedResult(&index), -1.0f);
    EXPECT_EQ(index, 77);

    ev.mask.Assign(Bits({2, 40, 63}));
    ev.results[2] = 0.25f;
    ev.results[40] = -1.0f;
    ev.results[63] = 0.75f;
    EXPECT_EQ(ev.FirstSelectedResult(&index), 0.25f);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(ev.NextSelectedResult(&index), -1.0f);
    EXPECT_EQ(index, 40);
    EXPECT_EQ(ev.NextSelectedResult(&index), 0.75f);
    EXPECT_EQ(index, 63);
    // Past the last: -3, index -1, the cursor stays.
    EXPECT_EQ(ev.NextSelectedResult(&index), -3.0f);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(ev.cursor, 63);
    EXPECT_EQ(ev.NextSelectedResult(&index), -3.0f);
    // First starts over.
    EXPECT_EQ(ev.FirstSelectedResult(&index), 0.25f);
    EXPECT_EQ(index, 2);
}

TEST(Evaluator, EyesAreOrderedByX) {
    QualityEvaluator ev;
    ev.SetEyes(150.9f, 80.2f, 90.5f, 70.7f);
    EXPECT_EQ(ev.eyes[0], 90);
    EXPECT_EQ(ev.eyes[1], 70);
    EXPECT_EQ(ev.eyes[2], 150);
    EXPECT_EQ(ev.eyes[3], 80);
    ev.SetEyes(100, 5, 100, 9);  // equal x keeps the order
    EXPECT_EQ(ev.eyes[1], 5);
}

float ResolutionAt(float d) {
    std::vector<unsigned char> px(400 * 300, 100);
    QualityEvaluator ev;
    ev.SetImage(px.data(), 400, 300, 1);
    ev.SetEyes(100, 150, 100 + d, 150);
    ev.mask.Assign(Bits({1}));
    ev.RunMetrics();
    return ev.results[1];
}

TEST(Evaluator, SpatialResolutionAtTheEyeDistances) {
    EXPECT_NEAR(ResolutionAt(60), 0.4f, 1e-6f);
    EXPECT_NEAR(ResolutionAt(75), 0.55f, 1e-6f);
    EXPECT_NEAR(ResolutionAt(90), 0.7f, 1e-6f);
    EXPECT_NEAR(ResolutionAt(120), 1.0f, 1e-6f);
    EXPECT_NEAR(ResolutionAt(250), 1.0f, 1e-6f);
    EXPECT_NEAR(ResolutionAt(30), 0.2f, 1e-6f);
    // Just above 60 the middle piece extrapolates slightly below 61.
    EXPECT_NEAR(SpatialResolutionScore(60.5f), 0.405f, 1e-4f);
    EXPECT_LT(SpatialResolutionScore(60.5f), SpatialResolutionScore(60.0f) + 0.01f);
}

TEST(Evaluator, RunnerTablesKeepTheirOrderAndGates) {
    int n = 0;
    const RunnerEntry* capture = RunnerEntries(RunnerGroup::Capture, n);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(capture[0].bits, Bits({0}));
    EXPECT_EQ(capture[1].bits, Bits({1}));
    const RunnerEntry* image = RunnerEntries(RunnerGroup::Image, n);
    ASSERT_EQ(n, 7);
    // The placeholders of 9 to 11 run before exposure, whose cells 9 and 10 stand.
    EXPECT_EQ(image[0].bits, Bits({9, 10, 11}));
    EXPECT_EQ(image[1].bits, Bits({3, 12, 45}));
    RunnerEntries(RunnerGroup::Face, n);
    EXPECT_EQ(n, 12);
    const RunnerEntry* likeness = RunnerEntries(RunnerGroup::Likeness, n);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(likeness[1].gate, EntryGate::PresetAtLeast3);
    EXPECT_EQ(likeness[2].gate, EntryGate::PresetBelow3);

    // Every bit 0..47 but 2 and 32 has exactly one entry (32 is written by
    // the glasses entry of bit 47).
    std::multiset<int> owners;
    for (RunnerGroup g : {RunnerGroup::Capture, RunnerGroup::Image, RunnerGroup::Face, RunnerGroup::Likeness}) {
        const RunnerEntry* e = RunnerEntries(g, n);
        for (int k = 0; k < n; ++k)
            for (int b = 0; b < 64; ++b)
                if (e[k].bits & (1ull << b)) owners.insert(b);
    }
    for (int b = 0; b < 48; ++b) {
        const size_t want = b == 2 || b == 32 ? 0 : (b == 21 ? 2 : 1);  // 21: pose and face-check likeness
        EXPECT_EQ(owners.count(b), want) << "bit " << b;
    }
}

TEST(Evaluator, PlaceholdersWriteZeroAndUnbuiltMetricsStayNotComputed) {
    std::vector<unsigned char> px(200 * 200, 100);
    QualityEvaluator ev;
    ev.SetImage(px.data(), 200, 200, 1);
    ev.SetEyes(70, 90, 130, 90);
    ev.mask.Assign(Bits({5, 8, 11, 15, 30, 36, 43, 32}));
    ev.RunMetrics();
    for (int b : {5, 8, 11, 15, 30, 36, 43}) EXPECT_EQ(ev.results[b], 0.0f) << b;
    EXPECT_EQ(ev.results[32], -2.0f);  // only the glasses run of bit 47 writes it
    EXPECT_EQ(ev.results[9], -2.0f);   // not selected
}

class EvaluatorOnFace : public testing::Test {
protected:
    void SetUp() override {
        img = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"));
        ev.SetImage(img.pixels.data(), img.width, img.height, img.channels);
    }
    imageio::Image img;
    QualityEvaluator ev;
};

TEST_F(EvaluatorOnFace, ExposureBitAloneFillsAllItsCells) {
    ev.SetEyes(107.25f, 108.75f, 147.75f, 113.25f);
    ev.mask.Assign(Bits({45}));
    ev.PrepareCanonicalFace();
    ASSERT_TRUE(ev.CanonicalFaceReady());
    EXPECT_EQ(ev.canonicalImage.width, 180);
    EXPECT_EQ(ev.canonicalImage.height, 252);
    int e[4];
    ev.CanonicalEyes(e);
    EXPECT_EQ(e[0], 45);
    EXPECT_EQ(e[1], 108);
    EXPECT_EQ(e[2], 134);
    EXPECT_EQ(e[3], 108);
    ev.RunMetrics();
    for (int b : {3, 9, 10, 12, 45}) {
        EXPECT_GE(ev.results[b], 0.0f) << b;
        EXPECT_LE(ev.results[b], 1.0f) << b;
    }
    EXPECT_FLOAT_EQ(ev.results[9] + ev.results[10], 1.0f);
    EXPECT_EQ(ev.exposureBalance, ev.results[10]);
}

// Every eye pair gives a canonical face, so that exposure is measured on
// every photo: eyes on or past an edge place the frame themselves while the
// photo holds at least a tenth of it; eyes too close to give a scale, or
// whose frame the photo holds only a speck of, give way to the default eyes. Facial
// shadows and hot spots read the frame only from eyes that pass their own
// rule. A good run first each time, so a stale frame would be at hand.
TEST_F(EvaluatorOnFace, CanonicalFaceFromEveryEyePair) {
    const int w = img.width, h = img.height;
    const struct {
        float eyes[4];
        bool byDefaultEyes;
    } cases[] = {
        {{120, 110, 122, 110}, true},      // 2 pixels apart
        {{120, 110, 120, 110}, true},      // one point
        {{-40, 110, 60, 110}, false},      // left of the image
        {{100, 0, 160, 110}, false},       // on its top row
        {{1e30f, 5, -1e30f, 5}, true},     // saturated: the photo a speck of the frame
    };
    for (const auto& c : cases) {
        ev.SetEyes(107.25f, 108.75f, 147.75f, 113.25f);
        ev.mask.Assign(Bits({0, 3, 12, 23, 25, 45}));
        ev.PrepareCanonicalFace();
        ASSERT_TRUE(ev.CanonicalFaceFromUsableEyes());

        ev.SetEyes(c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]);
        ev.PrepareCanonicalFace();
        ASSERT_TRUE(ev.CanonicalFaceReady()) << c.eyes[0];
        EXPECT_FALSE(ev.CanonicalFaceFromUsableEyes()) << c.eyes[0];
        const float want[4] = {
            c.byDefaultEyes ? float(w >> 2) : float(ev.eyes[0]), c.byDefaultEyes ? float(h >> 1) : float(ev.eyes[1]),
            c.byDefaultEyes ? float(w - (w >> 2)) : float(ev.eyes[2]), c.byDefaultEyes ? float(h >> 1) : float(ev.eyes[3])};
        EXPECT_EQ(ev.frame.srcEyeXa, want[0]) << c.eyes[0];
        EXPECT_EQ(ev.frame.srcEyeYa, want[1]) << c.eyes[0];
        EXPECT_EQ(ev.frame.srcEyeXb, want[2]) << c.eyes[0];
        EXPECT_EQ(ev.frame.srcEyeYb, want[3]) << c.eyes[0];
        ev.RunMetrics();
        for (int b : {3, 9, 10, 12, 45}) {
            EXPECT_GE(ev.results[b], 0.0f) << b;
            EXPECT_LE(ev.results[b], 1.0f) << b;
        }
        EXPECT_EQ(ev.exposureBalance, ev.results[10]);
        EXPECT_EQ(ev.results[23], -1.0f);
        EXPECT_EQ(ev.results[25], -1.0f);
        EXPECT_FALSE(std::isnan(ev.results[0]));
    }
}

// Eyes that put the face wholly outside the photo, on any side and however
// far, leave no pixel of it to measure: every face measure reads what it
// reads for eyes against its rule (-1; 0 for head pose and face likeness),
// and exposure takes its default eyes, as for eyes too close to give a
// scale. The eyes are 64 apart, enough for every measure's rule (sunglasses
// ask for 50). A face cut by the right edge is still measured from its eyes,
// each measure on as much of it as the photo holds of its own region.
TEST_F(EvaluatorOnFace, FacesWhollyOutsideThePhotoAreNotMeasured) {
    unsigned long long every = 0;
    for (int b = 0; b <= 47; ++b) every |= 1ull << b;
    const auto run = [this](const float e[4], int preset, unsigned long long bits) {
        ev.SetEyes(e[0], e[1], e[2], e[3]);
        ev.preset = preset;
        ev.mask.Assign(bits);
        std::fill(ev.results, ev.results + 64, kCellNotComputed);
        ev.PrepareCanonicalFace();
        ev.RunMetrics();
        return std::vector<float>(ev.results, ev.results + 64);
    };
    const int exposureCells[] = {3, 9, 10, 12, 45};
    const float tooClose[4] = {120, 110, 123, 110};
    const std::vector<float> byDefaultEyes = run(tooClose, 3, Bits({3, 12, 45}));
    // Cells -1 for eyes against their rule, and cells 0 (head pose 18-21,
    // face likeness 46).
    const int notComputable[] = {14, 16, 22, 23, 24, 25, 28, 29, 35};
    const int zero[] = {18, 19, 20, 21, 46};

    const struct {
        const char* side;
        float eyes[4];
    } outside[] = {
        {"left", {-1000, 115, -936, 115}},
        {"above", {90, -1000, 154, -1000}},
        {"right", {600, 115, 664, 115}},
        {"right, far", {1e6f, 115, 1e6f + 64, 115}},
        {"below", {90, 600, 154, 600}},
        {"below, far", {90, 1e6f, 154, 1e6f}},
    };
    for (const auto& c : outside) {
        SCOPED_TRACE(c.side);
        const std::vector<float> cells = run(c.eyes, 3, every);
        for (int i : exposureCells) EXPECT_EQ(cells[i], byDefaultEyes[i]) << "cell " << i;
        EXPECT_EQ(ev.exposureBalance, byDefaultEyes[10]);
        for (int i : notComputable) EXPECT_EQ(cells[i], -1.0f) << "cell " << i;
        for (int i : zero) EXPECT_EQ(cells[i], 0.0f) << "cell " << i;
        // Below preset 3 cell 21 is the face check's likeness.
        EXPECT_EQ(run(c.eyes, 2, Bits({21}))[21], -1.0f);
    }

    // The right eye 15 pixels past the right edge: the face is cut, not gone,
    // and the face measures score it, the eye measures too, on the part of
    // each eye's region the photo holds. Only the glasses' right rim lies
    // wholly past the edge: glasses give -1, and so does glare, which reads
    // the glasses' score first. Head pose scores the cut face; face likeness
    // measures it too (its eyes pass its rule and its crop lies mostly in
    // the photo) and, as the face check below preset 3, finds little of a
    // face in it: 0 from both, a score rather than the face check's -1 for a
    // face it cannot measure.
    const float cut[4] = {200, 115, 264, 115};
    const std::vector<float> cells = run(cut, 3, every);
    for (int i : notComputable) EXPECT_GE(cells[i], 0.0f) << "cell " << i;
    for (int i : {33, 47}) EXPECT_EQ(cells[i], -1.0f) << "cell " << i;
    for (int i : {18, 19, 20, 21}) EXPECT_GT(cells[i], 0.0f) << "cell " << i;
    TQualityFaceLikeness likeness;
    likeness.SetImage(img.pixels.data(), img.width, img.height, img.channels);
    likeness.SetEyes(cut[0], cut[1], cut[2], cut[3]);
    likeness.Compute(1);
    EXPECT_EQ(likeness.CheckEyes(), 1);
    EXPECT_EQ(cells[46], likeness.likenessValue);
    EXPECT_EQ(cells[46], 0.0f);
    EXPECT_EQ(run(cut, 2, Bits({21}))[21], 0.0f);
    EXPECT_NE(cells[45], byDefaultEyes[45]);  // exposure read the cut face itself

    // Both eyes inside while the right edge cuts the face: every measure of
    // the face scores it, the eye measures too.
    const float cutBesideEyes[4] = {176, 115, 240, 115};
    const std::vector<float> inside = run(cutBesideEyes, 3, every);
    for (int i : {14, 16, 22, 23, 24, 25, 28, 29, 33, 35, 47}) EXPECT_GE(inside[i], 0.0f) << "cell " << i;
}

TEST(Evaluator, OtherChannelCounts) {
    std::vector<unsigned char> px(100 * 100 * 4, 80);
    for (int ch : {2, 4}) {
        QualityEvaluator ev;
        ev.SetImage(px.data(), 100, 100, ch);
        ev.SetEyes(30, 40, 70, 40);
        ev.mask.Assign(Bits({0, 1, 3, 12, 45}));
        ev.PrepareCanonicalFace();
        ev.RunMetrics();
        EXPECT_EQ(ev.results[0], -1.0f);
        EXPECT_EQ(ev.results[12], -1.0f);
        EXPECT_EQ(ev.results[3], -2.0f);  // only cell 12 speaks for exposure here
        EXPECT_NEAR(ev.results[1], 40.0f / 60.0f * 0.4f, 1e-6f);
    }
}

TEST(Evaluator, ComputeAsAMetric) {
    QualityEvaluator ev;
    EXPECT_EQ(ev.Compute(3), -1.0f);  // no image
    std::vector<unsigned char> px(200 * 200, 120);
    ev.SetImage(px.data(), 200, 200, 1);
    ev.SetEyes(70, 90, 130, 90);
    ev.results[50] = 0.5f;
    const float s = ev.Compute(0);
    EXPECT_EQ(ev.results[50], -2.0f);  // every cell cleared
    EXPECT_EQ(ev.mask.Bits(), MaskPresetBits(0));
    // Preset 0 selects no net's full input set: no overall.
    EXPECT_EQ(ev.overall, -2.0f);
    EXPECT_EQ(s, -2.0f * 100);
    ev.Compute(12);
    EXPECT_EQ(ev.mask.Bits(), 0u);
}

// ---- combination -----------------------------------------------------------

float NetOutput(OverallNetId id, const std::vector<float>& x) {
    return EvaluateOverallNet(kOverallNetParams[id], kOverallNetInputs[id], x.data());
}

TEST(OverallNets, GivenValuesAreInTheTrainedBlocks) {
    for (int id = 0; id < kOverallNetCount; ++id) {
        const int n = kOverallNetInputs[id];
        const float* p = kOverallNetParams[id];
        const OverallNetFixed& f = kOverallNetFixed[id];
        for (int j = 0; j < kOverallHidden; ++j) {
            EXPECT_EQ(p[j], f.firstRow[j]);
            EXPECT_EQ(p[n * 5 + j], f.u[j]);
            EXPECT_EQ(p[n * 5 + 5 + j], f.b[j]);
        }
        EXPECT_EQ(p[n * 5 + 10], f.c);
    }
}

TEST(OverallNets, ReferenceOutputsFromTheGivenValues) {
    // All inputs 0: only the biases and output weights speak.
    std::vector<float> zero(27, 0.0f);
    // A: 5.221185 + sum u_j tanh(b_j); every b_j is far below 0.
    EXPECT_NEAR(NetOutput(kNetA, zero), 5.221185f - (0.613177f + 0.725641f - 0.67109f + 0.473308f + 3.23084f), 1e-4f);
    const float tb[5] = {std::tanh(-45.5955f), std::tanh(-28.1482f), std::tanh(-28.6809f), std::tanh(-1.83866f),
                         std::tanh(15.2905f)};
    const float u[5] = {0.134942f, 0.833859f, -0.36162f, -3.57961f, -0.440949f};
    float yb = 5.092435f;
    for (int j = 0; j < 5; ++j) yb += u[j] * tb[j];
    EXPECT_NEAR(NetOutput(kNetB, zero), yb, 1e-4f);
    // A first input of 1 and the rest 0: the first row only.
    std::vector<float> first(27, 0.0f);
    first[0] = 1.0f;
    const float h[5] = {-22.552f + 32.5789f, -21.8484f + 3.69576f, -27.6771f + 19.4223f, -21.4678f + 12.4404f,
                        -13.7197f + 0.416905f};
    const float ua[5] = {0.613177f, 0.725641f, -0.67109f, 0.473308f, 3.23084f};
    float ya = 5.221185f;
    for (int j = 0; j < 5; ++j) ya += ua[j] * std::tanh(h[j]);
    EXPECT_NEAR(NetOutput(kNetA, first), ya, 1e-4f);
}

// The reference outputs every table must keep: with all inputs 0, and with
// the first input 1 and the others 0, only the given values speak.
TEST(OverallNets, ReferenceValuesOfTheFourNets) {
    const float allZero[kOverallNetCount] = {0.84931f, 7.44732f, 2.68880f, 1.31521f};
    const float firstOne[kOverallNetCount] = {2.07566f, 0.46531f, 1.21602f, 0.83006f};
    for (int id = 0; id < kOverallNetCount; ++id) {
        std::vector<float> x(static_cast<std::size_t>(kOverallNetInputs[id]), 0.0f);
        EXPECT_NEAR(NetOutput(static_cast<OverallNetId>(id), x), allZero[id], 2e-5f) << "net " << id;
        x[0] = 1.0f;
        EXPECT_NEAR(NetOutput(static_cast<OverallNetId>(id), x), firstOne[id], 2e-5f) << "net " << id;
    }
}

// An evaluator whose cells hold `v` for every bit.
void FillCells(QualityEvaluator& ev, float v) {
    for (float& r : ev.results) r = v;
}

TEST(CombineScores, MinimumAndWeightedMean) {
    QualityEvaluator ev;
    ev.mask.Assign(Bits({3, 12, 22}));
    FillCells(ev, 0.5f);
    ev.results[12] = -1.0f;  // counts as 0
    ev.results[22] = 0.8f;
    ev.CombineScores(0);
    EXPECT_EQ(ev.overall, 0.0f);
    ev.SetWeightPreset(0);  // 3: 0.046125, 12: 0.010869, 22: 0.152577
    ev.CombineScores(1);
    const float want = (0.046125f * 0.5f + 0.152577f * 0.8f) / (0.046125f + 0.010869f + 0.152577f);
    EXPECT_NEAR(ev.overall, want, 1e-6f);
    EXPECT_EQ(ev.overallRaw, ev.overall);
    // Weights summing to 0: no overall.
    ev.SetWeightPreset(4);
    ev.CombineScores(1);
    EXPECT_EQ(ev.overall, -2.0f);
    // Empty mask: minimum 0, no mean.
    ev.mask.Assign(0);
    ev.CombineScores(0);
    EXPECT_EQ(ev.overall, 0.0f);
    ev.CombineScores(7);
    EXPECT_EQ(ev.overall, -2.0f);
}

TEST(CombineScores, NetChoiceClampAndNegativeInputs) {
    QualityEvaluator ev;
    FillCells(ev, 0.0f);
    // Mode 3 needs net C's whole input set.
    ev.mask.Assign(MaskPresetBits(7) & ~Bits({47}));
    ev.CombineScores(3);
    EXPECT_EQ(ev.overall, -2.0f);
    ev.SetMaskPreset(7);
    ev.CombineScores(3);
    std::vector<float> x(26, 0.0f);
    EXPECT_NEAR(ev.overallRaw, 0.1f * NetOutput(kNetC, x), 1e-6f);

    // A negative unnatural colour counts as 1 in the nets.
    ev.results[14] = -1.0f;
    ev.CombineScores(3);
    x[8] = 1.0f;  // bit 14 is the ninth input of net C
    EXPECT_NEAR(ev.overallRaw, 0.1f * NetOutput(kNetC, x), 1e-6f);
    // ... and as 0 in the weighted mean.
    ev.results[14] = -1.0f;
    ev.results[0] = 1.0f;
    ev.SetWeightPreset(7);
    ev.CombineScores(1);
    float s = 0.097619f, v = 0.0f;
    for (float w : ev.weights) v += w;
    EXPECT_NEAR(ev.overall, s / v, 1e-6f);

    // Mode 2: net A when its inputs are selected, else net B only on mask
    // preset 2 exactly.
    FillCells(ev, 0.0f);
    ev.SetMaskPreset(2);
    ev.CombineScores(2);
    EXPECT_NEAR(ev.overallRaw, 0.1f * NetOutput(kNetB, std::vector<float>(16, 0.0f)), 1e-6f);
    ev.mask.Set(50);
    ev.CombineScores(2);
    EXPECT_EQ(ev.overall, -2.0f);

    // Outputs outside 0..10 are clamped; the raw value keeps them.
    for (float v1 : {0.0f, 1.0f}) {
        FillCells(ev, v1);
        ev.SetMaskPreset(8);
        ev.CombineScores(4);
        EXPECT_GE(ev.overall, 0.0f);
        EXPECT_LE(ev.overall, 1.0f);
        EXPECT_EQ(ev.overall, std::fmin(std::fmax(ev.overallRaw, 0.0f), 1.0f));
    }
}

// ---- ComputeOverall ----------------------------------------------------------

class Overall : public testing::Test {
protected:
    void SetUp() override {
        img = imageio::read(testdata::path("faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg"));
        q.m_image = img.pixels.data();
        q.m_width = img.width;
        q.m_height = img.height;
        q.m_channels = img.channels;
        q.m_eye1X = 147.75f;  // right to left: the evaluator orders them
        q.m_eye1Y = 113.25f;
        q.m_eye2X = 107.25f;
        q.m_eye2Y = 108.75f;
    }
    imageio::Image img;
    FaceQuality q;
};

TEST_F(Overall, ArgumentsAndMissingEvaluator) {
    float overall = 3.5f;
    EXPECT_EQ(q.ComputeOverall(0, &overall), 6);
    EXPECT_EQ(q.ComputeOverall(5, &overall), 6);
    EXPECT_EQ(overall, 3.5f);
    EXPECT_EQ(q.ComputeOverall(1, nullptr), 6);
    q.m_width = 0;
    EXPECT_EQ(q.ComputeOverall(1, &overall), 4);
    q.m_width = -250;
    EXPECT_EQ(q.ComputeOverall(1, &overall), 4);
    EXPECT_EQ(overall, 3.5f);
    q.m_width = img.width;
    DestroyEvaluator(q.m_evaluator);
    q.m_evaluator = nullptr;
    EXPECT_EQ(q.ComputeOverall(2, &overall), 0xffff);
    EXPECT_EQ(overall, -2.0f);
}

TEST_F(Overall, WeightedMeanOfTheCheckedScores) {
    q.SetAllQualityMetrics(true);
    ASSERT_EQ(q.CheckQuality(), 0);
    float overall = 0.0f;
    ASSERT_EQ(q.ComputeOverall(2, &overall), 0);
    // Weight preset 7 over mask preset 7, negative cells counted as 0.
    QualityEvaluator w;
    w.SetWeightPreset(7);
    double s = 0.0, v = 0.0;
    for (int b = 0; b < 64; ++b) {
        if (!(MaskPresetBits(7) & (1ull << b))) continue;
        const float r = q.m_evaluator->results[b];
        s += w.weights[b] * (r < 0.0f ? 0.0f : r);
        v += w.weights[b];
    }
    EXPECT_NEAR(overall, 10.0 * s / v, 1e-4);
    EXPECT_EQ(q.m_evaluator->scale, 10);

    // Type 4 on mask preset 8 with weight preset 8.
    ASSERT_EQ(q.ComputeOverall(4, &overall), 0);
    w.SetWeightPreset(8);
    s = v = 0.0;
    for (int b = 0; b < 64; ++b) {
        if (!(MaskPresetBits(8) & (1ull << b))) continue;
        const float r = q.m_evaluator->results[b];
        s += w.weights[b] * (r < 0.0f ? 0.0f : r);
        v += w.weights[b];
    }
    EXPECT_NEAR(overall, 10.0 * s / v, 1e-4);

    // The nets give a score on the same scale.
    for (int type : {1, 3}) {
        ASSERT_EQ(q.ComputeOverall(type, &overall), 0);
        EXPECT_GE(overall, 0.0f);
        EXPECT_LE(overall, 10.0f);
    }
}

// Only metrics whose public cells still hold -2 are run again; the others
// are combined as the earlier run left them.
TEST_F(Overall, OnlyCellsStillNotComputedAreRecomputed) {
    q.SetAllQualityMetrics(true);
    ASSERT_EQ(q.CheckQuality(), 0);
    const float resolution = q.m_evaluator->results[1];
    ASSERT_GT(resolution, 0.0f);

    // A marker in the evaluator's cell: the public cell is filled, so it stays.
    q.m_evaluator->results[1] = 0.123f;
    float overall = 0.0f;
    ASSERT_EQ(q.ComputeOverall(2, &overall), 0);
    EXPECT_EQ(q.m_evaluator->results[1], 0.123f);

    // Public cell back at -2: the metric runs again, and the score table is
    // not written.
    q.m_scores[1][0] = -2.0f;
    ASSERT_EQ(q.ComputeOverall(2, &overall), 0);
    EXPECT_EQ(q.m_evaluator->results[1], resolution);
    EXPECT_EQ(q.m_scores[1][0], -2.0f);
}

// A copy of a checked object combines the same cells as the original.
TEST_F(Overall, CopiesCombineTheSameCells) {
    q.SetAllQualityMetrics(true);
    ASSERT_EQ(q.CheckQuality(), 0);
    FaceQuality copy(q);
    FaceQuality assigned;
    assigned = q;
    for (int type = 1; type <= 4; ++type) {
        float a = 0.0f, b = 1.0f, c = 2.0f;
        ASSERT_EQ(q.ComputeOverall(type, &a), 0);
        ASSERT_EQ(copy.ComputeOverall(type, &b), 0);
        ASSERT_EQ(assigned.ComputeOverall(type, &c), 0);
        EXPECT_EQ(a, b) << type;
        EXPECT_EQ(a, c) << type;
    }
    EXPECT_NE(copy.m_evaluator, q.m_evaluator);
}

// After a complete check every cell the four types combine is filled, so
// ComputeOverall runs no metric again: markers put into the evaluator's
// cells survive every type, and each type scores within 0..10.
TEST(OverallOnRealPhotos, CompleteCheckLeavesNothingToRecompute) {
    const struct {
        const char* path;
        float eyes[4];
    } photos[] = {
        {"faces/mtfl/lfw_5590/Aaron_Eckhart_0001.jpg", {107.25f, 108.75f, 147.75f, 113.25f}},
        {"faces/mtfl/lfw_5590/Aaron_Sorkin_0001.jpg", {102.25f, 113.25f, 144.75f, 112.75f}},
        {"faces/yaleb/yaleB01/yaleB01_P00A+000E+00.pgm", {35.0f, 48.0f, 128.0f, 47.0f}},
    };
    for (const auto& p : photos) {
        imageio::Image img = imageio::read(testdata::path(p.path));
        FaceQuality q;
        q.m_image = img.pixels.data();
        q.m_width = img.width;
        q.m_height = img.height;
        q.m_channels = img.channels;
        q.m_eye1X = p.eyes[0];
        q.m_eye1Y = p.eyes[1];
        q.m_eye2X = p.eyes[2];
        q.m_eye2Y = p.eyes[3];
        q.SetAllQualityMetrics(true);
        ASSERT_EQ(q.CheckQuality(), 0) << p.path;
        float* cells = q.m_evaluator->results;
        for (int b = 0; b < QualityEvaluator::kMetrics; ++b)
            if (cells[b] >= 0.0f) cells[b] = 0.25f + 0.001f * static_cast<float>(b);
        for (int type = 1; type <= 4; ++type) {
            float overall = -5.0f;
            ASSERT_EQ(q.ComputeOverall(type, &overall), 0) << p.path << " type " << type;
            EXPECT_GE(overall, 0.0f) << p.path << " type " << type;
            EXPECT_LE(overall, 10.0f) << p.path << " type " << type;
        }
        int kept = 0;
        for (int b = 0; b < QualityEvaluator::kMetrics; ++b)
            if (cells[b] >= 0.0f) {
                EXPECT_EQ(cells[b], 0.25f + 0.001f * static_cast<float>(b)) << p.path << " cell " << b;
                ++kept;
            }
        EXPECT_GT(kept, 20) << p.path;
    }
}

TEST_F(Overall, FreshObjectComputesWhatItNeeds) {
    float overall = -5.0f;
    ASSERT_EQ(q.ComputeOverall(4, &overall), 0);
    // Net D's set: compression, resolution, exposure were computed.
    for (int b : {0, 1, 3, 12}) EXPECT_GE(q.m_evaluator->results[b], 0.0f) << b;
    EXPECT_EQ(q.m_evaluator->mask.Bits(), MaskPresetBits(8));
    EXPECT_GE(overall, 0.0f);
    for (int c = 0; c < 5; ++c)
        for (int col = 0; col < 32; ++col) EXPECT_EQ(q.m_scores[c][col], -2.0f);
}

// ---- CheckQuality copy-out ---------------------------------------------------

TEST_F(Overall, CheckQualityCopiesTheEvaluatorCells) {
    // Balance without exposure: the exposure run happens, only (2, 0x8) is
    // reported.
    q.SetQualityMetrics(2, 0x8, true);
    ASSERT_EQ(q.CheckQuality(), 0);
    EXPECT_EQ(q.m_scores[2][2], -2.0f);
    EXPECT_EQ(q.m_scores[2][3], q.m_evaluator->exposureBalance);
    EXPECT_GT(q.m_scores[2][3], 0.0f);

    q.SetAllQualityMetrics(true);
    ASSERT_EQ(q.CheckQuality(), 0);
    EXPECT_EQ(q.m_scores[0][0], q.m_evaluator->results[0]);
    EXPECT_EQ(q.m_scores[1][0], q.m_evaluator->results[1]);
    EXPECT_EQ(q.m_scores[1][1], q.m_evaluator->results[3]);
    EXPECT_EQ(q.m_scores[2][2], q.m_evaluator->results[12]);
    // Eye distance 40.7 -> 40 after truncation: 40 / 60 x 4 / 10.
    EXPECT_NEAR(q.GetQualityScore(1, 0x1), 40.249f / 60.0f * 4.0f, 0.02f);
    EXPECT_EQ(q.m_scores[1][3], q.m_evaluator->results[4]);
    EXPECT_EQ(q.m_scores[2][6], q.m_evaluator->results[14]);
    EXPECT_EQ(q.m_scores[4][1], q.m_evaluator->results[44]);
    for (int c = 0; c < 5; ++c)
        for (int col = 0; col < 32; ++col) EXPECT_FALSE(std::isnan(q.m_scores[c][col]));
}

}  // namespace
