// Silent numeric drift: the 26 public scores and the four overall scores of
// twelve held-out photos (every 250th MTFL testing line) against the table
// in fixtures/held_out_scores.txt, within 1e-5. The table is regenerated
// only on purpose (a change of a metric, a model or the networks), by
// running this test with SDK_REGENERATE_SCORE_FIXTURE=1 in the environment
// (build/tests/test_facequality --gtest_filter='ScoreRegression.*'), and the
// commit that changes it says why.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "OMRAFaceQuality.h"
#include "facequality/quality/PublicMetrics.h"
#include "support/face_quality_photo.h"
#include "support/testdata.h"
#include "tools/degrade/PhotoSets.h"
#include "tools/imageio/imageio.h"

namespace {

constexpr int kPhotos = 12;
constexpr int kEvery = 250;
constexpr double kTolerance = 1e-5;

std::string FixturePath() {
    return std::string(SDK_SOURCE_DIR) + "/tests/facequality/quality/fixtures/held_out_scores.txt";
}

struct Row {
    std::string name;
    std::vector<double> values;  // 26 public scores in table order, then overall types 1-4
};

std::vector<Row> Measure() {
    const std::vector<photosets::Photo> all =
        photosets::Read(testdata::rootWith({"faces/mtfl/testing.txt"}), *photosets::Find("testing"));
    std::vector<Row> rows;
    for (int i = 0; i < kPhotos && i * kEvery < static_cast<int>(all.size()); ++i) {
        const photosets::Photo& p = all[static_cast<std::size_t>(i * kEvery)];
        imageio::Image img = imageio::read(p.path);
        FaceQuality q;
        testdata::GivePhoto(q, img, p.eyes);
        q.SetAllQualityMetrics(true);
        Row r;
        r.name = std::filesystem::path(p.path).filename().string();
        EXPECT_EQ(q.CheckQuality(), 0) << r.name;
        for (float v : testdata::PublicScores(q)) r.values.push_back(v);
        for (int type = 1; type <= 4; ++type) {
            float v = -5.0f;
            EXPECT_EQ(q.ComputeOverall(type, &v), 0) << r.name;
            r.values.push_back(v);
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

TEST(ScoreRegression, HeldOutPhotosScoreAsRecorded) {
    const std::vector<Row> now = Measure();
    ASSERT_EQ(now.size(), static_cast<std::size_t>(kPhotos));
    if (const char* regen = std::getenv("SDK_REGENERATE_SCORE_FIXTURE"); regen != nullptr && *regen == '1') {
        std::ofstream out(FixturePath());
        out << "# photo, the 26 public scores (categories 0-4 in flag order), overall types 1-4\n";
        for (const Row& r : now) {
            out << r.name;
            for (double v : r.values) out << ' ' << std::setprecision(9) << v;
            out << '\n';
        }
        ASSERT_TRUE(out.good()) << FixturePath();
        GTEST_SKIP() << "wrote " << FixturePath();
    }
    std::ifstream in(FixturePath());
    ASSERT_TRUE(in) << "missing " << FixturePath();
    std::vector<Row> recorded;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Row r;
        s >> r.name;
        double v;
        while (s >> v) r.values.push_back(v);
        recorded.push_back(std::move(r));
    }
    ASSERT_EQ(recorded.size(), now.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        ASSERT_EQ(recorded[i].name, now[i].name);
        ASSERT_EQ(recorded[i].values.size(), now[i].values.size()) << now[i].name;
        for (std::size_t k = 0; k < now[i].values.size(); ++k)
            EXPECT_NEAR(now[i].values[k], recorded[i].values[k], kTolerance)
                << now[i].name << (k < 26 ? " public score " : " overall type ") << (k < 26 ? k : k - 25);
    }
}

}  // namespace
