// Records of an image larger than the raw-pixel extraction's window, as
// libDactyra6T.so and libHvnDactyra6.so write them: DY6T_LITEprocess cuts a
// finger-sized window (trunc(dpi / 500 x 1024) pixels a side) around the
// print, and every record that states the image's size holds its minutiae
// and core where the print lies on that image, at 500 dpi; the native
// template, the V5 template, the internal record and the card forms keep the
// window's coordinates. Real prints on white canvases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "HvnDactyra6.h"
#include "finger_handles.h"
#include "imageio/imageio.h"
#include "recordsize/StatedRecords.h"
#include "support/testdata.h"

namespace {

using fingerhost::Bytes;
using recordsize::Stated;

imageio::Image print(const std::string& name) {
    return imageio::read(testdata::path("fingerprints/fvc2002/" + name + ".tif"), 1);
}

constexpr int kFinger = 3, kImpression = 1;

// The records that state the image: how each is made and read.
struct Kind {
    const char* what;
    unsigned type;        // the engine type it is written as
    int format;           // 0: the engine's own
    bool fromContainer;   // converted out of a 401 made from the image
    std::size_t head;     // bytes before the standard record
    bool ansi;
};
const Kind kKinds[] = {
    {"engine 2", DY6T_ANSI378, 0, false, 0, true},
    {"engine 3", DY6T_ANSI378_EXTENDED, 0, false, 0, true},
    {"engine 4", DY6T_ISO_RECORD_WRAPPED, 0, false, 12, false},
    {"engine 10", DY6T_ISO_RECORD, 0, false, 0, false},
    {"101", DY6T_ISO_RECORD, HVN_FORMAT_ISO, false, 12, false},
    {"301", DY6T_ANSI378, HVN_FORMAT_ANSI, false, 12, true},
    {"302", DY6T_ANSI378_EXTENDED, HVN_FORMAT_ANSI_EXTENDED, false, 12, true},
    {"401 to 101", DY6T_ISO_RECORD, HVN_FORMAT_ISO, true, 12, false},
    {"401 to 301", DY6T_ANSI378, HVN_FORMAT_ANSI, true, 12, true},
    {"401 to 302", DY6T_ANSI378_EXTENDED, HVN_FORMAT_ANSI_EXTENDED, true, 12, true},
};
constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

struct Libraries {
    fingerhost::Engine engine;
    fingerhost::Creator sdk;

    // Every kind of one image; the container is made first (empty when the
    // SDK refuses it).
    std::vector<Bytes> records(const imageio::Image& g, int dpi, bool container = true) {
        std::vector<Bytes> out;
        Bytes made;
        if (container) made = sdk.make(g, dpi, kFinger, kImpression, HVN_FORMAT_CONTAINER);
        for (const Kind& k : kKinds) {
            if (k.fromContainer) {
                out.push_back(container ? sdk.convert(HVN_FORMAT_CONTAINER, made, k.format) : Bytes());
            } else if (k.format) {
                out.push_back(sdk.make(g, dpi, kFinger, kImpression, k.format));
            } else {
                out.push_back(engine.process(g, dpi, kFinger, kImpression, k.type));
            }
        }
        return out;
    }
};

// The window's corner in the image, as the native template's head keeps it.
std::pair<int, int> windowOf(const Bytes& native) {
    EXPECT_GE(native.size(), 8u + 21);
    return {native[8 + 16] | native[8 + 17] << 8, native[8 + 18] | native[8 + 19] << 8};
}

// The native template's own record of a kind (the window's coordinates),
// stating the size given.
Bytes windowRecord(const Bytes& native, const Kind& k, int width, int height) {
    Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, k.type)));
    int finger = kFinger, impression = kImpression, size = 0;
    EXPECT_EQ(DY6T_LITEconvertTemplate(native.data(), DY6T_NATIVE, &finger, &impression, &width, &height, k.type, 0,
                                       0, nullptr, nullptr, out.data(), &size),
              0);
    out.resize(std::size_t(size));
    return out;
}
Stated readWindow(const Bytes& record, const Kind& k) {
    return recordsize::readStated(record, k.type == DY6T_ISO_RECORD_WRAPPED ? 12 : 0, k.ansi);
}

std::vector<std::pair<int, int>> sorted(std::vector<std::pair<int, int>> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Where a print pasted `pixels` into an image at `dpi` lies on the image the
// records state: its own pixels at 500 dpi, else pixels x 500 / R (R read
// back), as the stated size is that image's.
double onStatedImage(int pixels, int dpi) {
    const int r = recordsize::readBack(dpi);
    return r == 499 || r == 500 ? pixels : pixels * 500.0 / r;
}

struct Canvas {
    const char* shape;
    double width, height;  // in windows
};
// Larger than the window on one side or both, within the size the SDK's
// pattern classifier takes (a container is classified first, on the whole
// image).
const Canvas kCanvases[] = {{"wide", 1.4, 0.75}, {"tall", 0.75, 1.4}, {"square", 1.4, 1.4}};
// Places as shares of the free room: the corners top-left, bottom-right and
// top-right, and one inside.
const double kPlaces[][2] = {{0, 0}, {1, 1}, {1, 0}, {0.4, 0.6}};

}  // namespace

// Prints at 500 and 700 dpi on wide, tall and square canvases larger than
// the window, at its corners and inside. For every record that states the
// image (engine 2, 3, 4 and 10; SDK 101, 301 and 302, directly and out of a
// container): the window holds the print; the record states the image's
// size at 500 dpi; its minutiae and core are exactly those of the native
// template's own record (window coordinates) moved by the window's offset at
// 500 dpi, the nearest pixel of offset x 500 / R, R read back (the offset
// itself at 500 dpi), and all lie on the stated image; the offset that
// carries the minutiae of the print alone onto them is within 2 pixels of
// where the print lies; and the SDK's records out of the container are the
// bytes of its direct ones.
TEST(FingerRecordWindow, MinutiaeAndCoreLieWhereThePrintLiesOnALargerImage) {
    Libraries lib;
    int records = 0, moved = 0;
    for (const auto& [name, ownDpi] : {std::pair<const char*, int>{"DB1_B/101_1", 500}, {"DB2_B/103_2", 569}})
        for (int dpi : {500, 700}) {
            const imageio::Image p = recordsize::resample(print(name), ownDpi, dpi);
            // The print's own records, which no window moves.
            const std::vector<Bytes> aloneBytes = lib.records(p, dpi);
            std::vector<Stated> alone;
            for (int k = 0; k < kKindCount; ++k)
                alone.push_back(recordsize::readStated(aloneBytes[std::size_t(k)], kKinds[k].head, kKinds[k].ansi));
            const int L = recordsize::windowLimit(dpi);
            for (const Canvas& c : kCanvases)
                for (const auto& place : kPlaces) {
                    const int cw = int(c.width * L), ch = int(c.height * L);
                    const int x = int(place[0] * (cw - p.width)), y = int(place[1] * (ch - p.height));
                    SCOPED_TRACE(testing::Message() << name << " at " << dpi << " dpi on a " << c.shape << " " << cw
                                                    << " x " << ch << " canvas at (" << x << ", " << y << ")");
                    const imageio::Image canvas = recordsize::pasted(p, cw, ch, x, y);
                    const Bytes native = lib.engine.process(canvas, dpi, kFinger, kImpression, DY6T_NATIVE);
                    const auto [x0, y0] = windowOf(native);
                    EXPECT_LE(x0, x);
                    EXPECT_LE(y0, y);
                    EXPECT_LE(x + p.width, x0 + std::min(L, cw));
                    EXPECT_LE(y + p.height, y0 + std::min(L, ch));
                    const int dx = recordsize::expectedOffset(x0, dpi), dy = recordsize::expectedOffset(y0, dpi);
                    moved += dx != 0 || dy != 0;
                    const std::vector<Bytes> made = lib.records(canvas, dpi);
                    for (int k = 0; k < kKindCount; ++k) {
                        const Kind& kind = kKinds[k];
                        SCOPED_TRACE(kind.what);
                        const Bytes& bytes = made[std::size_t(k)];
                        ASSERT_GE(bytes.size(), kind.head + 32);
                        ++records;
                        const Stated s = recordsize::readStated(bytes, kind.head, kind.ansi);
                        EXPECT_EQ(s.pixelsPerCm, 197);
                        EXPECT_EQ(s.width, recordsize::expectedSide(cw, dpi));
                        EXPECT_EQ(s.height, recordsize::expectedSide(ch, dpi));
                        Stated w = readWindow(windowRecord(native, kind, s.width, s.height), kind);
                        for (auto& m : w.minutiae) m = {m.first + dx, m.second + dy};
                        EXPECT_EQ(sorted(s.minutiae), sorted(w.minutiae));
                        ASSERT_EQ(s.hasCore, kind.type != DY6T_ANSI378);
                        if (s.hasCore) {
                            EXPECT_EQ(s.coreX, w.coreX + dx);
                            EXPECT_EQ(s.coreY, w.coreY + dy);
                            EXPECT_LT(s.coreX, s.width);
                            EXPECT_LT(s.coreY, s.height);
                        }
                        for (const auto& [mx, my] : s.minutiae) {
                            EXPECT_LT(mx, s.width);
                            EXPECT_LT(my, s.height);
                        }
                        const recordsize::Shift shift =
                            recordsize::estimateShift(alone[std::size_t(k)].minutiae, s.minutiae);
                        EXPECT_GT(shift.pairs, 10);
                        EXPECT_NEAR(shift.dx, onStatedImage(x, dpi), 2.0);
                        EXPECT_NEAR(shift.dy, onStatedImage(y, dpi), 2.0);
                        if (kind.fromContainer) {
                            EXPECT_EQ(bytes, made[std::size_t(k - 3)]);
                        }
                    }
                }
        }
    EXPECT_EQ(records, 2 * 2 * 3 * 4 * kKindCount);
    // All moved but at the top-left corners and, on the tall canvases (narrower
    // than the window), at the top-right one.
    EXPECT_EQ(moved, 2 * 2 * (3 * 3 - 1));
}

// An image no larger than the window (below it on both sides, or as wide as
// it) is extracted whole: offsets 0, and every record is the very record the
// native template converts to, as before the offsets moved anything.
TEST(FingerRecordWindow, ImagesWithinTheWindowAreNotMoved) {
    Libraries lib;
    const imageio::Image own = print("DB1_B/104_2");
    for (int dpi : {500, 700}) {
        const imageio::Image p = recordsize::resample(own, 500, dpi);
        const int L = recordsize::windowLimit(dpi);
        for (const auto& [cw, ch] : {std::pair<int, int>{L - 1, L - 1}, {L, L * 3 / 4}, {L * 3 / 4, L}}) {
            SCOPED_TRACE(testing::Message() << cw << " x " << ch << " at " << dpi << " dpi");
            const imageio::Image canvas = recordsize::pasted(p, cw, ch, cw - p.width, ch - p.height);
            const Bytes native = lib.engine.process(canvas, dpi, kFinger, kImpression, DY6T_NATIVE);
            EXPECT_EQ(windowOf(native), (std::pair<int, int>{0, 0}));
            const int width = recordsize::expectedSide(cw, dpi), height = recordsize::expectedSide(ch, dpi);
            const std::vector<Bytes> made = lib.records(canvas, dpi);
            for (int k = 0; k < kKindCount; ++k) {
                const Kind& kind = kKinds[k];
                SCOPED_TRACE(kind.what);
                const Bytes& bytes = made[std::size_t(k)];
                const Bytes converted = windowRecord(native, kind, width, height);
                ASSERT_GE(bytes.size(), kind.head);
                if (kind.format) {
                    // SDK: the 12-byte head, then the engine's conversion.
                    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.end()), converted);
                } else if (kind.type == DY6T_ANSI378) {
                    // Written from the extraction: its own head and order.
                    EXPECT_EQ(sorted(recordsize::readAnsi(bytes).minutiae), sorted(recordsize::readAnsi(converted).minutiae));
                } else {
                    EXPECT_EQ(bytes, converted);
                }
            }
        }
    }
}

// The card forms state no image and have no room for an offset: the
// engine's types 5, 8 and 11 and the SDK's 102 of a large image hold the
// window's coordinates, as the native template's conversion does; so do the
// V5 template and the internal record. The print lies at the window's right,
// past the 502 pixels the 3-byte card minutiae hold: the compact cards (6, 9,
// 12, 103) are refused on every route, as the native template's conversion
// refuses them, never written with positions cut to 8 bits.
TEST(FingerRecordWindow, CardFormsKeepTheWindowsCoordinates) {
    Libraries lib;
    const imageio::Image p = print("DB3_B/105_4");
    const int L = recordsize::windowLimit(500);
    const imageio::Image canvas = recordsize::pasted(p, L * 14 / 10, L * 14 / 10, L * 14 / 10 - p.width - 20, 300);
    const Bytes native = lib.engine.process(canvas, 500, kFinger, kImpression, DY6T_NATIVE);
    ASSERT_NE(windowOf(native), (std::pair<int, int>{0, 0}));
    auto converted = [&](unsigned type, int expected) {
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
        int finger = kFinger, impression = kImpression, size = 0;
        EXPECT_EQ(DY6T_LITEconvertTemplate(native.data(), DY6T_NATIVE, &finger, &impression, nullptr, nullptr, type,
                                           0, 0, nullptr, nullptr, out.data(), &size),
                  expected);
        out.resize(std::size_t(size));
        return out;
    };
    for (unsigned type : {1u, 5u, 7u, 8u, 11u})
        EXPECT_EQ(lib.engine.process(canvas, 500, kFinger, kImpression, type), converted(type, 0)) << "type " << type;
    for (unsigned type : {6u, 9u, 12u}) {
        converted(type, DY6T_FAILED);
        Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
        int size = -1;
        unsigned char quality = 0;
        EXPECT_EQ(DY6T_LITEprocess(lib.engine.h, canvas.pixels.data(), canvas.width, canvas.height, 500, kFinger,
                                   kImpression, type, out.data(), &size, &quality),
                  DY6T_FAILED)
            << "type " << type;
    }
    const Bytes container = lib.sdk.make(canvas, 500, kFinger, kImpression, HVN_FORMAT_CONTAINER);
    const Bytes direct = lib.sdk.make(canvas, 500, kFinger, kImpression, HVN_FORMAT_ISO_CARD_NORMAL);
    ASSERT_GT(direct.size(), 12u);
    EXPECT_EQ(Bytes(direct.begin() + 12, direct.end()), converted(DY6T_ISO_CARD_NORMAL, 0));
    EXPECT_EQ(lib.sdk.convert(HVN_FORMAT_CONTAINER, container, HVN_FORMAT_ISO_CARD_NORMAL), direct);
    fingerhost::ImageObject image(canvas);
    SdkStatus s = 0;
    lib.sdk.make(image.h, 500, kFinger, kImpression, HVN_FORMAT_ISO_CARD_COMPACT, &s);
    EXPECT_EQ(s, HVN_CONVERSION_FAILED);
    Bytes in = fingerhost::Creator::buffer(), out = fingerhost::Creator::buffer();
    std::copy(container.begin(), container.end(), in.begin());
    std::int32_t size = 0;
    EXPECT_EQ(HvnConvertFingerTemplate(lib.sdk.h, HVN_FORMAT_CONTAINER, in.data(), HVN_FORMAT_ISO_CARD_COMPACT,
                                       out.data(), &size),
              HVN_CONVERSION_FAILED);
}

// A print lying past 16,383 pixels at 500 dpi, across or down, cannot be
// held by a standard record's 14-bit positions: the records that state the
// image are refused (-3 from the engine, HVN_CONVERSION_FAILED from the
// SDK), never written with positions cut to their low bits, and the
// caller's buffer, size and quality are left as they were; the native
// template and the 5-byte card forms, which keep the window's coordinates,
// are made. A print just inside the limit gives records whose minutiae lie
// past where a 14-bit cut would have put them.
TEST(FingerRecordWindow, PositionsPast14BitsAreRefusedNotCut) {
    Libraries lib;
    const imageio::Image p = print("DB1_B/101_1");
    const int longSide = 17000, shortSide = 500;
    for (bool across : {true, false})
        for (int at : {15800, 16450}) {
            // 15800 + the print's width ends below 16383; 16450 starts past it.
            const bool inside = at == 15800;
            SCOPED_TRACE(testing::Message() << (across ? "across" : "down") << " at " << at);
            const imageio::Image canvas = across ? recordsize::pasted(p, longSide, shortSide, at, 60)
                                                 : recordsize::pasted(p, shortSide, longSide, 60, at);
            EXPECT_FALSE(lib.engine.process(canvas, 500, kFinger, kImpression, DY6T_NATIVE).empty());
            for (unsigned type : {DY6T_ISO_CARD_NORMAL, DY6T_CARD_NORMAL_MINUTIAE})
                EXPECT_FALSE(lib.engine.process(canvas, 500, kFinger, kImpression, type).empty());
            for (const Kind& k : kKinds) {
                if (k.fromContainer) continue;  // the classifier takes no image this large
                SCOPED_TRACE(k.what);
                Bytes out(fingerhost::Creator::buffer().size(), 0xA5);
                int size = -1;
                unsigned char quality = 255;
                std::int32_t sdkSize = -1;
                if (k.format) {
                    fingerhost::ImageObject image(canvas);
                    EXPECT_EQ(HvnCreateFingerTemplate(lib.sdk.h, image.h, 500, kFinger, kImpression, k.format,
                                                      out.data(), &sdkSize),
                              inside ? HVN_SUCCESS : HVN_CONVERSION_FAILED);
                    size = sdkSize;
                } else {
                    EXPECT_EQ(DY6T_LITEprocess(lib.engine.h, canvas.pixels.data(), canvas.width, canvas.height, 500,
                                               kFinger, kImpression, k.type, out.data(), &size, &quality),
                              inside ? 0 : DY6T_FAILED);
                }
                if (!inside) {
                    EXPECT_EQ(size, -1);
                    EXPECT_EQ(quality, 255);
                    EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), std::ptrdiff_t(out.size()));
                    continue;
                }
                out.resize(std::size_t(size));
                const Stated s = recordsize::readStated(out, k.head, k.ansi);
                ASSERT_GT(s.minutiae.size(), 10u);
                for (const auto& [x, y] : s.minutiae) EXPECT_GE(across ? x : y, at);
            }
        }
}

// At each end of the resolutions taken (101 and 1001 dpi) and one past
// (100 and 1002), the engine's records are made or refused; made, they
// state the image at 500 dpi by the resolution read back (100 from 101,
// 1000 from 1001).
TEST(FingerRecordWindow, ResolutionsAtTheEndsOfTheRangeAndOnePast) {
    Libraries lib;
    const imageio::Image own = print("DB1_B/102_3");
    for (int dpi : {100, 101, 102, 1000, 1001, 1002}) {
        SCOPED_TRACE(testing::Message() << dpi << " dpi");
        const bool taken = dpi >= 101 && dpi <= 1001;
        const imageio::Image p = recordsize::resample(own, 500, dpi);
        for (unsigned type : {DY6T_NATIVE, DY6T_ANSI378, DY6T_ANSI378_EXTENDED, DY6T_ISO_RECORD_WRAPPED,
                              DY6T_ISO_RECORD}) {
            Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type)));
            int size = 0;
            unsigned char quality = 0;
            ASSERT_EQ(DY6T_LITEprocess(lib.engine.h, p.pixels.data(), p.width, p.height, dpi, kFinger, kImpression,
                                       type, out.data(), &size, &quality),
                      taken ? 0 : DY6T_FAILED)
                << "type " << type;
            if (!taken || type == DY6T_NATIVE) continue;
            out.resize(std::size_t(size));
            const Stated s = recordsize::readStated(out, type == DY6T_ISO_RECORD_WRAPPED ? 12 : 0,
                                                    type == DY6T_ANSI378 || type == DY6T_ANSI378_EXTENDED);
            EXPECT_EQ(s.width, recordsize::expectedSide(p.width, dpi));
            EXPECT_EQ(s.height, recordsize::expectedSide(p.height, dpi));
        }
    }
}

// The extractions without a window take an image only when each side at 350
// dpi is at most 1,024 pixels, trunc(side x 350 / R) <= 1024 with the width
// first rounded up to a multiple of 4: DY6TprocessDIB by the resolution read
// back from its bitmap (499 for 500, 699 for 700), else -3; the SDK's
// container by the resolution given, its pattern classifier refusing a
// larger image with HVN_CLASSIFICATION_FAILED while 101 of it is made
// through the engine's window. The last side taken and the first refused.
TEST(FingerRecordWindow, WholeImageExtractionsTakeSidesUpTo1024At350Dpi) {
    Libraries lib;
    const imageio::Image p = print("DB1_B/101_1");
    const struct {
        int dpi, lastWidth, lastHeight;  // DY6TprocessDIB
        int lastContainerWidth, lastContainerHeight;
    } cases[] = {{500, 1460, 1461, 1464, 1464}, {700, 2044, 2047, 2048, 2049}};
    for (const auto& c : cases) {
        auto dib = [&](int w, int h) {
            SCOPED_TRACE(testing::Message() << "bitmap " << w << " x " << h << " at " << c.dpi);
            const imageio::Image g = recordsize::pasted(p, w, h, 0, 0);
            Bytes bitmap(std::size_t((w + 3) / 4 * 4) * h + 1064);
            int size = static_cast<int>(bitmap.size());
            EXPECT_EQ(DY6T_LITEformatDIB(g.pixels.data(), w, h, c.dpi, &size, reinterpret_cast<GreyDib*>(bitmap.data())),
                      0);
            Bytes out(std::size_t(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, DY6T_NATIVE)));
            unsigned char quality = 0;
            return DY6TprocessDIB(lib.engine.h, reinterpret_cast<const GreyDib*>(bitmap.data()), w, h, c.dpi, kFinger,
                                  kImpression, DY6T_NATIVE, out.data(), &size, &quality);
        };
        EXPECT_EQ(dib(c.lastWidth, 400), 0);
        EXPECT_EQ(dib(c.lastWidth + 1, 400), DY6T_FAILED);
        EXPECT_EQ(dib(400, c.lastHeight), 0);
        EXPECT_EQ(dib(400, c.lastHeight + 1), DY6T_FAILED);
        for (bool across : {true, false})
            for (int past : {0, 1}) {
                const int last = across ? c.lastContainerWidth : c.lastContainerHeight, side = last + past;
                SCOPED_TRACE(testing::Message() << (across ? "width " : "height ") << side << " at " << c.dpi);
                fingerhost::ImageObject image(
                    recordsize::pasted(p, across ? side : 400, across ? 400 : side, 0, 0));
                SdkStatus s = 0;
                lib.sdk.make(image.h, c.dpi, kFinger, kImpression, HVN_FORMAT_CONTAINER, &s);
                EXPECT_EQ(s, past ? HVN_CLASSIFICATION_FAILED : HVN_SUCCESS);
                EXPECT_FALSE(lib.sdk.make(image.h, c.dpi, kFinger, kImpression, HVN_FORMAT_ISO).empty());
            }
    }
}
