// How the two eye points of a real face enter the measures and the repairs:
// which of them comes first, and the smallest distance from which each
// measure takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/capture/TQualitySharpness.h"
#include "facequality/quality/QualityEvaluator.h"
#include "facequality/quality/TQualityFaceLikeness.h"
#include "facequality/quality/TQualityGlare.h"
#include "facequality/quality/TQualityTexture.h"
#include "support/testface.h"
#include "tools/qualityrank/QualityKit.h"

namespace {

// ---- eye order -------------------------------------------------------------

using RepairCall = std::function<int(FaceQuality&, unsigned char*&, int&, int&, int&)>;

// What the right eye given first does to a repair.
enum class Swapped { kSame, kNoImage, kOtherImage };

struct RepairCase {
    const char* name;
    RepairCall run;
    Swapped swapped;
};

const std::vector<RepairCase>& Repairs() {
    static const std::vector<RepairCase> repairs = {
        {"LightingCorrection", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.LightingCorrection(o, w, h, c, 1); }, Swapped::kSame},
        {"LightingCorrectionINDANE_ROI", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.LightingCorrectionINDANE_ROI(60, 60, 200, 200, o, w, h, c, 1.0f, 1); }, Swapped::kSame},
        {"Deinterlacing without eyes", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.Deinterlacing(o, w, h, c, 0, 1); }, Swapped::kSame},
        {"Deinterlacing with eyes", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.Deinterlacing(o, w, h, c, 1, 1); }, Swapped::kNoImage},
        {"LightingCorrectionINDANE", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.LightingCorrectionINDANE(o, w, h, c, 1.0f, 1, 0.0f, 0.0f); }, Swapped::kOtherImage},
        {"RemoveScanningArtifacts", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.RemoveScanningArtifacts(o, w, h, c, q.m_channels == 3 ? 1 : 0, 0.5f); }, Swapped::kOtherImage},
        {"Deblur", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.Deblur(o, w, h, c, 1); }, Swapped::kOtherImage},
        {"RemoveMotionBlur", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.RemoveMotionBlur(o, w, h, c, 1); }, Swapped::kOtherImage},
        {"LCDeblurCascade", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.LCDeblurCascade(o, w, h, c, 0.0f, 11.0f, 1); }, Swapped::kOtherImage},
        {"DeblurMotionBlurLCCascade", [](FaceQuality& q, unsigned char*& o, int& w, int& h, int& c) {
             return q.DeblurMotionBlurLCCascade(o, w, h, c, 0.0f, 11.0f, 1); }, Swapped::kOtherImage},
    };
    return repairs;
}

struct Outcome {
    float cells[5][32];
    float overall[5];
    std::vector<int> codes;
    std::vector<std::vector<unsigned char>> images;
};

Outcome EveryScoreAndRepair(const imageio::Image& img, const float eyes[4]) {
    Outcome r{};
    FaceQuality q;
    qualitykit::Fill(q, const_cast<unsigned char*>(img.pixels.data()), img.width, img.height, img.channels, eyes);
    q.SetAllQualityMetrics(true);
    EXPECT_EQ(q.CheckQuality(), 0);
    for (int c = 0; c < 5; ++c)
        for (int f = 0; f < 32; ++f) r.cells[c][f] = q.m_scores[c][f];
    for (int type = 1; type <= 4; ++type) EXPECT_EQ(q.ComputeOverall(type, &r.overall[type]), 0);
    for (const RepairCase& repair : Repairs()) {
        unsigned char* out = nullptr;
        int w = 0, h = 0, c = 0;
        r.codes.push_back(repair.run(q, out, w, h, c));
        r.images.emplace_back();
        if (out != nullptr) {
            r.images.back().assign(out, out + static_cast<std::size_t>(w) * h * c);
            q.FreeOutputtedImageBuffer(out);
        }
    }
    return r;
}

// The first eye is the left one (smaller x). Given right eye first, the
// evaluator orders the pair itself, so every measure it computes and every
// overall score stay; face shape reads -1, the deinterlacing's compression
// gate finds no face region and closes, and the repairs that lay their face
// region out from the first eye leftwards and the second rightwards work on
// a narrower one.
TEST(EyeOrder, RightEyeFirstOnARealFace) {
    const testdata::FacePhoto& f = testdata::LfwFace();
    const float* e = f.eyes;
    const float swapped[4] = {e[2], e[3], e[0], e[1]};
    for (const imageio::Image* img : {&f.grey, &f.colour}) {
        SCOPED_TRACE(testing::Message() << img->channels << " channels");
        const Outcome a = EveryScoreAndRepair(*img, e);
        const Outcome b = EveryScoreAndRepair(*img, swapped);

        EXPECT_EQ(a.cells[2][1], 1.0f) << "face shape, left eye first";
        EXPECT_EQ(b.cells[2][1], -1.0f) << "face shape, right eye first";
        int computed = 0;
        for (int c = 0; c < 5; ++c)
            for (int k = 0; k < 32; ++k) {
                if (c == 2 && k == 1) continue;
                EXPECT_EQ(a.cells[c][k], b.cells[c][k]) << "cell (" << c << ", " << k << ")";
                computed += a.cells[c][k] >= 0.0f;
            }
        EXPECT_GE(computed, 20) << "the comparison covers the measures";
        for (int type = 1; type <= 4; ++type) EXPECT_EQ(a.overall[type], b.overall[type]) << "overall " << type;

        for (std::size_t k = 0; k < Repairs().size(); ++k) {
            const RepairCase& repair = Repairs()[k];
            SCOPED_TRACE(repair.name);
            ASSERT_EQ(a.codes[k], 0);
            ASSERT_FALSE(a.images[k].empty());
            switch (repair.swapped) {
                case Swapped::kSame:
                    EXPECT_EQ(b.codes[k], 0);
                    EXPECT_TRUE(a.images[k] == b.images[k]);
                    break;
                case Swapped::kNoImage:
                    EXPECT_EQ(b.codes[k], 8);
                    EXPECT_TRUE(b.images[k].empty());
                    break;
                case Swapped::kOtherImage:
                    EXPECT_EQ(b.codes[k], 0);
                    EXPECT_EQ(a.images[k].size(), b.images[k].size());
                    EXPECT_FALSE(a.images[k] == b.images[k]);
                    break;
            }
        }
    }
}

// ---- the smallest eye distance ---------------------------------------------

// Eyes d pixels apart on one row, inside the face of the photo; d = 0 puts
// both on one point, which no measure can use.
std::array<float, 4> EyesApart(int d) { return {120.0f, 110.0f, 120.0f + static_cast<float>(d), 110.0f}; }

// Every cell of one evaluator run on the colour face with eyes d apart.
const std::array<float, 64>& EvaluatorCells(int d) {
    static std::map<int, std::array<float, 64>> runs;
    auto it = runs.find(d);
    if (it != runs.end()) return it->second;
    const imageio::Image& img = testdata::LfwFace().colour;
    OMRA::QualityEvaluator ev;
    ev.SetImage(const_cast<unsigned char*>(img.pixels.data()), img.width, img.height, img.channels);
    const std::array<float, 4> e = EyesApart(d);
    ev.SetEyes(e[0], e[1], e[2], e[3]);
    ev.preset = 3;
    ev.mask.Assign((1ull << 48) - 1);
    ev.PrepareCanonicalFace();
    ev.RunMetrics();
    std::array<float, 64> cells;
    std::copy(ev.results, ev.results + 64, cells.begin());
    return runs.emplace(d, cells).first->second;
}

// One metric on the grey face with eyes d apart.
template <class Metric>
float MetricAt(int d, int type) {
    const imageio::Image& img = testdata::LfwFace().grey;
    Metric m;
    m.SetImage(const_cast<unsigned char*>(img.pixels.data()), img.width, img.height, 1);
    const std::array<float, 4> e = EyesApart(d);
    m.SetEyes(e[0], e[1], e[2], e[3]);
    return m.Compute(type);
}

// Each measure takes the eyes from its smallest distance on: eyes exactly
// that far apart are measured, one pixel closer and the measure reads -1 or
// falls back to what it gives without usable eyes (a default region or the
// default eyes). The evaluator's canonical face, which exposure, facial
// shadows and hot spots read, follows the same rule at 5 pixels.
TEST(EyeDistance, EveryMeasureTakesEyesExactlyItsSmallestDistanceApart) {
    struct Rule {
        const char* what;
        int smallest;
        std::function<float(int)> at;  // the value with eyes d apart
        bool minusOneBelow;            // else the value without usable eyes
    };
    const auto cell = [](int i) { return [i](int d) { return EvaluatorCells(d)[i]; }; };
    const Rule rules[] = {
        {"exposure: dynamic range (cell 3)", 5, cell(3), false},
        {"exposure: brightness balance (cell 10)", 5, cell(10), false},
        {"exposure score (cell 12)", 5, cell(12), false},
        {"exposure: mean grey level (cell 45)", 5, cell(45), false},
        {"facial shadows (cell 23)", 5, cell(23), true},
        {"hot spots (cell 25)", 5, cell(25), true},
        {"interlacing (cell 4)", 5, cell(4), false},
        {"sensor noise (cell 7)", 5, cell(7), false},
        {"motion blur (cell 16)", 5, cell(16), true},
        {"pose roll (cell 18)", 5, cell(18), false},
        {"pose subspace (cell 21)", 5, cell(21), false},
        {"eyes brightness (cell 24)", 5, cell(24), true},
        {"eyes subspace (cell 29)", 5, cell(29), true},
        {"background shadows (cell 28)", 5, cell(28), true},
        {"compression (cell 0)", 15, cell(0), false},
        {"scanning artefacts (cell 6)", 15, cell(6), true},
        {"face illumination (cell 22)", 15, cell(22), true},
        {"background illumination (cell 26)", 15, cell(26), true},
        {"texture behind the artefact gate (cell 44)", 15, cell(44), true},
        {"sunglasses (cell 35)", 50, cell(35), true},
        // The evaluator hides these four boundaries on this face: a
        // sharpness box under 16 pixels, the artefact gate, a likeness of 0
        // for so small a face, and the glasses score in place of glare.
        {"sharpness on the face frame", 5, [](int d) { return MetricAt<OMRA::TQualitySharpness>(d, 1); }, true},
        {"texture", 5, [](int d) { return MetricAt<OMRA::TQualityTexture>(d, 2); }, true},
        {"face likeness", 5, [](int d) { return MetricAt<OMRA::TQualityFaceLikeness>(d, 1); }, true},
        {"glare", 15, [](int d) { return MetricAt<OMRA::TQualityGlare>(d, 0); }, true},
    };
    for (const Rule& r : rules) {
        const float none = r.at(0), below = r.at(r.smallest - 1), at = r.at(r.smallest);
        SCOPED_TRACE(testing::Message() << r.what << ": " << none << " without usable eyes, " << below << " at "
                                        << r.smallest - 1 << ", " << at << " at " << r.smallest);
        if (r.minusOneBelow) {
            EXPECT_EQ(none, -1.0f);
        }
        EXPECT_EQ(below, none) << "one pixel closer than the smallest distance";
        EXPECT_GE(at, 0.0f) << "at the smallest distance";
        EXPECT_NE(at, none) << "at the smallest distance";
    }
}

}  // namespace
