// The card templates as libDactyra6T.so and libHvnDactyra6.so write them:
// 5-byte card minutiae hold x and y up to 3,225 pixels at 500 dpi, 3-byte
// ones up to 502. A card keeps, in their order, the minutiae its range holds
// and leaves out the others, on every route a card is made by: the
// extraction's (DY6T_LITEprocess, DY6TprocessDIB), the SDK's own cards (102,
// 103, directly and out of a container) and their conversions from the
// standard records, which hold the image's coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "HvnDactyra6.h"
#include "finger_handles.h"
#include "imageio/imageio.h"
#include "recordsize/StatedRecords.h"
#include "support/testdata.h"
#include "support/card_kinds.h"

namespace {

using fingerhost::Bytes;
using Points = std::vector<std::pair<int, int>>;

constexpr int kFinger = 3, kImpression = 1;

using testsupport::CardKind;
using testsupport::kCards;

// The card kind of `type` (a type of none fails to compile).
constexpr CardKind cardOf(unsigned type) {
    for (const CardKind& k : kCards)
        if (k.type == type) return k;
    throw std::logic_error("no card kind of that type");
}
constexpr CardKind kNormalCard = cardOf(DY6T_ISO_CARD_NORMAL), kCompactCard = cardOf(DY6T_ISO_CARD_COMPACT);

int le16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

// The minutiae of an internal record (type 7), in its order.
Points positionsOf(const Bytes& record) {
    Points p;
    for (int i = 0; i < le16(&record[18]); ++i) {
        const std::uint8_t* m = &record[20 + 52 * std::size_t(i)];
        p.emplace_back(static_cast<std::int16_t>(le16(m)), static_cast<std::int16_t>(le16(m + 2)));
    }
    return p;
}

bool holds(const Bytes& card, const CardKind& k, const Points& all) {
    return recordsize::cardHoldsExactly(recordsize::readCard(card, k.head, k.tlv, k.bytesPer),
                                        recordsize::cardFitting(all, k.bytesPer), k.bytesPer);
}

// The SDK's 12-byte head of a format, as its header lists it.
Bytes sdkHead(int format) {
    const std::uint16_t owner = format == HVN_FORMAT_ISO ? 0x0101 : 0x001B;
    const std::uint16_t type = format == HVN_FORMAT_ISO ? 0x0002 : (format == HVN_FORMAT_ANSI ? 0x0201 : 0x0202);
    return {std::uint8_t(owner >> 8), std::uint8_t(owner), std::uint8_t(type >> 8), std::uint8_t(type), 0x08, 0,
            0, 0x03, 0x00, 0x0C, 0x0C, 0x60};
}

}  // namespace

// A print pasted 300 pixels in on a 1,000 x 480 canvas at 500 dpi (within the
// window: offsets 0) lies on both sides of the 3-byte cards' 502 pixels.
// Every card of it, from each route, holds exactly the minutiae of the
// canvas's own internal record that its range holds, in their order: the
// compact cards leave out those past 502, the normal ones keep them all.
TEST(FingerCardRange, EveryExtractionRouteKeepsTheMinutiaeTheCardHolds) {
    fingerhost::Engine engine;
    fingerhost::Creator sdk;
    const imageio::Image p = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/101_1.tif"), 1);
    const imageio::Image canvas = recordsize::pasted(p, 1000, 480, 300, 50);
    const Points all = positionsOf(engine.process(canvas, 500, kFinger, kImpression, DY6T_DY5C));
    const std::size_t compact = recordsize::cardFitting(all, 3).size();
    ASSERT_GT(compact, 5u);
    ASSERT_LT(compact + 5, all.size());
    ASSERT_EQ(recordsize::cardFitting(all, 5).size(), all.size());

    for (const CardKind& k : kCards)
        EXPECT_TRUE(holds(engine.process(canvas, 500, kFinger, kImpression, k.type), k, all)) << "type " << k.type;

    Bytes dib(std::size_t((canvas.width + 3) / 4 * 4) * canvas.height + 1064);
    int dibSize = static_cast<int>(dib.size());
    ASSERT_EQ(DY6T_LITEformatDIB(canvas.pixels.data(), canvas.width, canvas.height, 500, &dibSize,
                                 reinterpret_cast<GreyDib*>(dib.data())),
              0);
    for (const CardKind& k : {cardOf(DY6T_ISO_CARD_COMPACT_WRAPPED), cardOf(DY6T_CARD_NORMAL_MINUTIAE)}) {
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, k.type)));
        int size = 0;
        unsigned char quality = 0;
        ASSERT_EQ(DY6TprocessDIB(engine.h, reinterpret_cast<const GreyDib*>(dib.data()), canvas.width, canvas.height,
                                 500, kFinger, kImpression, k.type, out.data(), &size, &quality),
                  0);
        out.resize(std::size_t(size));
        EXPECT_TRUE(holds(out, k, all)) << "bitmap, type " << k.type;
    }

    const Bytes container = sdk.make(canvas, 500, kFinger, kImpression, HVN_FORMAT_CONTAINER);
    for (const auto& [format, k] : {std::pair<int, CardKind>{HVN_FORMAT_ISO_CARD_NORMAL, kNormalCard},
                                    {HVN_FORMAT_ISO_CARD_COMPACT, kCompactCard}}) {
        const CardKind behindHead{k.type, k.bytesPer, true, 12};
        EXPECT_TRUE(holds(sdk.make(canvas, 500, kFinger, kImpression, format), behindHead, all)) << format;
        EXPECT_TRUE(holds(sdk.convert(HVN_FORMAT_CONTAINER, container, format), behindHead, all)) << "401 to "
                                                                                                  << format;
    }
}

// The standard records hold the image's coordinates, up to 16,383 pixels:
// converted to a card (the engine's 5, 6, 8, 9, 11 and 12 from 2, 3 and 10;
// the SDK's 102 and 103 from 101, 301 and 302), a minutia at the card's last
// pixel is kept and one a pixel past it, across or down, is left out. A card
// that would hold none is refused, the caller's buffer and size left as
// they were.
TEST(FingerCardRange, ConversionsOfStandardRecordsKeepTheMinutiaeTheCardHolds) {
    fingerhost::Engine engine;
    fingerhost::Creator sdk;
    const imageio::Image p = imageio::read(testdata::path("fingerprints/fvc2002/DB1_B/102_3.tif"), 1);
    const Bytes own = engine.process(p, 500, kFinger, kImpression, DY6T_DY5C);
    ASSERT_GT(le16(&own[18]), 10);
    auto convert = [](const Bytes& src, unsigned from, unsigned to, int* rc) {
        Bytes in(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, from)), 0);
        std::copy(src.begin(), src.end(), in.begin());
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, to)), 0xA5);
        int width = 16384, height = 16384, size = -1;
        *rc = DY6T_LITEconvertTemplate(in.data(), from, nullptr, nullptr, &width, &height, to, 0, 0, nullptr, nullptr,
                                       out.data(), &size);
        if (*rc != 0) {
            EXPECT_EQ(size, -1);
            EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), std::ptrdiff_t(out.size()));
        }
        out.resize(*rc == 0 ? std::size_t(size) : 0);
        return out;
    };
    const struct {
        unsigned type;
        int format;
    } sources[] = {{DY6T_ANSI378, HVN_FORMAT_ANSI},
                   {DY6T_ANSI378_EXTENDED, HVN_FORMAT_ANSI_EXTENDED},
                   {DY6T_ISO_RECORD, HVN_FORMAT_ISO}};
    for (int bytesPer : {5, 3}) {
        const int last = recordsize::cardLastPixel(bytesPer);
        // One minutia at the last pixel or one past, then every minutia past.
        for (int value : {last, last + 1, -1})
            for (bool onX : {true, false}) {
                Bytes record = own;
                const int n = le16(&record[18]);
                for (int i = 0; i < n; ++i) {
                    if (value >= 0 && i != 2) continue;
                    std::uint8_t* m = &record[20 + 52 * std::size_t(i) + (onX ? 0 : 2)];
                    const int v = value >= 0 ? value : last + 1 + i;
                    m[0] = std::uint8_t(v);
                    m[1] = std::uint8_t(v >> 8);
                }
                const Points all = positionsOf(record);
                const bool refused = value < 0;
                for (const auto& s : sources) {
                    SCOPED_TRACE(testing::Message() << "source " << s.type << ", " << (onX ? "x" : "y") << " "
                                                    << (refused ? "past for all" : std::to_string(value)));
                    int rc = 0;
                    const Bytes standard = convert(record, DY6T_DY5C, s.type, &rc);
                    ASSERT_EQ(rc, 0);
                    for (const CardKind& k : kCards) {
                        if (k.bytesPer != bytesPer) continue;
                        const Bytes card = convert(standard, s.type, k.type, &rc);
                        EXPECT_EQ(rc, refused ? DY6T_FAILED : 0) << "type " << k.type;
                        if (!refused) {
                            EXPECT_TRUE(holds(card, k, all)) << "type " << k.type;
                        }
                    }
                    Bytes in = fingerhost::Creator::buffer(), out(in.size(), 0xA5);
                    const Bytes head = sdkHead(s.format);
                    std::copy(head.begin(), head.end(), in.begin());
                    std::copy(standard.begin(), standard.end(), in.begin() + 12);
                    const int format = bytesPer == 5 ? HVN_FORMAT_ISO_CARD_NORMAL : HVN_FORMAT_ISO_CARD_COMPACT;
                    std::int32_t size = -1;
                    const SdkStatus status = HvnConvertFingerTemplate(sdk.h, s.format, in.data(), format, out.data(),
                                                                      &size);
                    if (refused) {
                        EXPECT_EQ(status, HVN_CONVERSION_FAILED) << format;
                        EXPECT_EQ(size, -1);
                        EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), std::ptrdiff_t(out.size()));
                        continue;
                    }
                    ASSERT_EQ(status, HVN_SUCCESS) << format;
                    out.resize(std::size_t(size));
                    EXPECT_TRUE(holds(out, CardKind{0, bytesPer, true, 12}, all)) << format;
                }
            }
    }
}
