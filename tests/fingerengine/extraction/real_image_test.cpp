// The frame on real finger images of four sensors (four working sizes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fingerengine/extraction/Codex.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

using namespace dy6t;

namespace {

// Running total and pixel count for one cell. The hooks are capture-free lambdas, so they reach
// this struct through stageContext, and it must outlive visitCells.
struct BlockSums {
    long sum = 0;
    int count = 0;
    std::uint8_t* out = nullptr;
};

// Loads an image as the working image (sides cut to multiples of 4).
std::unique_ptr<Codex> loadFinger(const std::string& relative, int poison) {
    const imageio::Image img = imageio::read(testdata::path(relative), 1);
    auto e = std::make_unique<Codex>();
    e->setPoison(poison);
    e->setPlaneLimits(CBase::kRunLimits);
    // Sides are rounded down to multiples of 4, so a 388 x 374 image becomes 388 x 372. Copying
    // only w bytes per row drops any columns past w.
    const int w = img.width / 4 * 4, h = img.height / 4 * 4;
    e->layoutLevels(w, h);
    EXPECT_TRUE(e->allocatePlaneBlock(false));
    std::uint8_t* p = e->getOrCreatePlane(0, 0);
    // The plane is packed at stride w, while img.row(y) points at a source row that may be wider.
    for (int y = 0; y < h; ++y) std::memcpy(p + y * w, img.row(y), static_cast<std::size_t>(w));
    return e;
}

// Block means at level 3 by a cell visit over level 0.
void blockMeans(Codex& e, BlockSums& acc) {
    e.stageContext = &acc;
    e.onSetup = [](Codex& en, int coarse, int fine) {
        // Each cell reads level-0 grey pixels through F[0] and writes one byte of plane 40 at the
        // coarse level through C[0].
        en.F[0] = en.getOrCreatePlane(0, fine);
        en.C[0] = en.getOrCreatePlane(40, coarse);
    };
    e.onCellStart = [](Codex& en) {
        auto& a = *static_cast<BlockSums*>(en.stageContext);
        // The totals are reset at every cell start so each mean covers only that cell's pixels.
        a.sum = 0;
        a.count = 0;
        return true;
    };
    e.onPixel = [](Codex& en) {
        auto& a = *static_cast<BlockSums*>(en.stageContext);
        a.sum += *en.F[0];
        ++a.count;
    };
    // Integer division truncates, so a sum of 8000 over 64 pixels stores 125.
    e.onCellEnd = [](Codex& en) {
        auto& a = *static_cast<BlockSums*>(en.stageContext);
        *en.C[0] = static_cast<std::uint8_t>(a.sum / a.count);
    };
    // Visiting from level 0 to level 3 makes each cell span 8 x 8 level-0 pixels.
    e.visitCells(0, 0, 3, 0);
}

}  // namespace

TEST(EngineFrameRealImages, BlockMeansMatchADirectComputationOnEverySensor) {
    for (const char* set : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"}) {
        const std::string file = std::string("fingerprints/fvc2002/") + set + "/101_1.tif";
        auto e = loadFinger(file, 0x5A);
        BlockSums acc;
        blockMeans(*e, acc);
        const int w = e->level[0].width, h = e->level[0].height;
        const std::uint8_t* grey = e->getOrCreatePlane(0, 0);
        const std::uint8_t* means = e->getOrCreatePlane(40, 3);
        const Level& L3 = e->level[3];
        const auto up = [](int v) { return (v + 1) / 2; };
        // Each level halves a side and rounds up, so a width of 296 goes 148, 74, 37.
        ASSERT_EQ(L3.width, up(up(up(w))));
        ASSERT_EQ(L3.height, up(up(up(h))));
        int wrong = 0;
        // With w = 300, L3.width is 38 and block 37 starts at min(296, 292) = 292, which overlaps
        // block 36.
        for (int by = 0; by < L3.height; ++by)
            for (int bx = 0; bx < L3.width; ++bx) {
                // Edge blocks are moved back inside the image.
                const int x0 = std::min(bx * 8, w - 8), y0 = std::min(by * 8, h - 8);
                long sum = 0;
                for (int y = y0; y < y0 + 8; ++y)
                    for (int x = x0; x < x0 + 8; ++x) sum += grey[y * w + x];
                // The reference truncates in the same way as onCellEnd, so any mismatch counts as
                // wrong.
                wrong += means[by * L3.width + bx] != sum / 64;
            }
        EXPECT_EQ(wrong, 0) << set;
    }
}

TEST(EngineFrameRealImages, VisitResultsDoNotDependOnThePoisonByte) {
    std::string results[2];
    for (int i = 0; i < 2; ++i) {
        // The two runs use poison bytes 0x00 and 0xFF. Any output byte taken from unwritten plane
        // memory would make the strings differ.
        auto e = loadFinger("fingerprints/fvc2002/DB2_B/103_4.tif", i == 0 ? 0x00 : 0xFF);
        BlockSums acc;
        blockMeans(*e, acc);
        const std::uint8_t* means = e->getOrCreatePlane(40, 3);
        results[i].assign(reinterpret_cast<const char*>(means), static_cast<std::size_t>(e->level[3].size));
    }
    EXPECT_EQ(results[0], results[1]);
}
