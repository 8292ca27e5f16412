// The engine's results on a dozen FVC2002 images and a few hundred pairs are
// byte for byte those of the golden file (tools/enginedigest checks the whole
// sets): every plane after each stage of both chains, the singular-point
// list, the native payload and the matchers' score lists.
#include <gtest/gtest.h>

#include "enginedigest/EngineDigest.h"
#include "support/testdata.h"

namespace {

const enginedigest::Golden& golden() {
    static const enginedigest::Golden g = [] {
        enginedigest::Golden out;
        if (!enginedigest::readGolden(enginedigest::goldenPath(), out)) ADD_FAILURE() << "no golden file";
        return out;
    }();
    return g;
}

TEST(EngineDigest, SuiteImagesMatchTheGoldenFile) {
    dy6t::ExtractionHolder holder;
    const std::string fvc = testdata::path("fingerprints/fvc2002") + "/";
    for (const std::string& name : enginedigest::suiteImages()) {
        const auto want = golden().images.find(name);
        ASSERT_NE(want, golden().images.end()) << name;
        const enginedigest::ImageDigest d = enginedigest::digestImage(
            holder, imageio::read(fvc + name + ".tif", 1), matcheval::setDpi(name));
        // Both chains ran, each stage once, and a template came out.
        EXPECT_EQ(d.steps.size(), 6u + 12u + 2u) << name;
        EXPECT_TRUE(d.record) << name;
        EXPECT_EQ(enginedigest::firstDifference(want->second, d.line()), "") << name;
    }
}

TEST(EngineDigest, SuiteScoreListsMatchTheGoldenFile) {
    dy6t::ExtractionHolder holder;
    const auto lines = enginedigest::suiteScoreLines(holder, testdata::path("fingerprints/fvc2002") + "/");
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        const auto want = golden().scores.find(line.first);
        ASSERT_NE(want, golden().scores.end()) << line.first;
        EXPECT_EQ(line.second, want->second) << line.first;
    }
}

}  // namespace
