// The window's offset in the records of the extraction core, with a bitmap
// whose two axes have their own resolutions (the exports' own bitmaps have
// one for both, so only the core can be handed such a window).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Dactyra6T.h"
#include "fingerengine/extraction/ProcessTemplate.h"
#include "imageio/imageio.h"
#include "recordsize/StatedRecords.h"
#include "support/testdata.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<std::pair<int, int>> sorted(std::vector<std::pair<int, int>> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// A print halved across (250 dpi) and doubled down (1000 dpi), extracted as
// the window at (x0, y0) of a larger image: the records that state the
// image (types 2, 3, 4 and 10) hold every minutia and the core moved by x0
// at 500 dpi by the resolution across (read back as 249) and by y0 by the
// resolution down (999); the native template keeps the window's minutiae
// and the offsets in its head; the others (V5, internal record, card forms)
// keep the window's coordinates, byte for byte.
TEST(ProcessOffsets, EachAxisMovesByItsOwnResolution) {
    const imageio::Image own = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/101_1.tif"), 1);
    const int w = own.width / 2, h = own.height * 2, stride = (w + 3) / 4 * 4;
    Bytes dib(std::size_t(stride) * h + 1064);
    std::vector<std::uint8_t> pixels(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[std::size_t(y) * w + x] =
                static_cast<std::uint8_t>((own.row(y / 2)[2 * x] + own.row(y / 2)[2 * x + 1] + 1) / 2);
    int dibSize = static_cast<int>(dib.size());
    ASSERT_EQ(DY6T_LITEformatDIB(pixels.data(), w, h, 250, &dibSize, reinterpret_cast<GreyDib*>(dib.data())), 0);
    const std::int32_t ppm1000 = 1000 * 10000 / 254;
    std::memcpy(&dib[28], &ppm1000, 4);

    EngineHandle* e = nullptr;
    ASSERT_EQ(DY6T_LITEinitSDK(&e), 0);
    const int x0 = 1234, y0 = 567;
    // The whole image: room for the window where it lies, and more.
    const int imageWidth = x0 + w + 300, imageHeight = y0 + h + 200;
    auto process = [&](unsigned type, int ox, int oy) {
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
        int size = 0;
        unsigned char quality = 0;
        EXPECT_EQ(dy6t::processDibToTemplate(e, dib.data(), dib.size(), imageWidth, imageHeight, 3, 1, type,
                                             out.data(), &size, &quality, ox, oy),
                  0)
            << "type " << type;
        out.resize(std::size_t(size));
        return out;
    };
    // Restated: x0 x 500 / 249 and y0 x 500 / 999, to the nearest pixel.
    const int dx = 2478, dy = 284;
    const struct {
        unsigned type;
        std::size_t head;
        bool ansi;
    } stating[] = {{DY6T_ANSI378, 0, true},
                   {DY6T_ANSI378_EXTENDED, 0, true},
                   {DY6T_ISO_RECORD_WRAPPED, 12, false},
                   {DY6T_ISO_RECORD, 0, false}};
    for (const auto& k : stating) {
        SCOPED_TRACE(testing::Message() << "type " << k.type);
        const recordsize::Stated at = recordsize::readStated(process(k.type, 0, 0), k.head, k.ansi);
        const recordsize::Stated moved = recordsize::readStated(process(k.type, x0, y0), k.head, k.ansi);
        ASSERT_GT(at.minutiae.size(), 10u);
        std::vector<std::pair<int, int>> expected = at.minutiae;
        for (auto& m : expected) m = {m.first + dx, m.second + dy};
        EXPECT_EQ(sorted(moved.minutiae), sorted(expected));
        EXPECT_EQ(moved.hasCore, k.type != DY6T_ANSI378);
        if (moved.hasCore) {
            EXPECT_EQ(moved.coreX, at.coreX + dx);
            EXPECT_EQ(moved.coreY, at.coreY + dy);
        }
        EXPECT_EQ(moved.width, recordsize::expectedSide(imageWidth, 250));
        EXPECT_EQ(moved.height, recordsize::expectedSide(imageHeight, 1000));
    }
    const Bytes native = process(DY6T_NATIVE, x0, y0), nativeAt = process(DY6T_NATIVE, 0, 0);
    ASSERT_GT(native.size(), 8u + 21);
    EXPECT_EQ(native[8 + 16] | native[8 + 17] << 8, x0);
    EXPECT_EQ(native[8 + 18] | native[8 + 19] << 8, y0);
    EXPECT_EQ(Bytes(native.begin() + 8 + 21, native.end()), Bytes(nativeAt.begin() + 8 + 21, nativeAt.end()));
    for (unsigned type : {DY6T_V5, DY6T_ISO_CARD_NORMAL_WRAPPED, DY6T_ISO_CARD_COMPACT_WRAPPED, DY6T_DY5C,
                          DY6T_CARD_NORMAL_MINUTIAE, DY6T_CARD_COMPACT_MINUTIAE, DY6T_ISO_CARD_NORMAL,
                          DY6T_ISO_CARD_COMPACT})
        EXPECT_EQ(process(type, x0, y0), process(type, 0, 0)) << "type " << type;
    DY6T_LITEcloseSDK(&e);
}
