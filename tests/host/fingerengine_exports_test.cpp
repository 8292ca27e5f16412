// libDactyra6T.so seen as a host sees it: the public header and the shared
// library. Templates live in heap blocks of exactly their type's buffer size,
// so a read past one shows under the sanitizers.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Dactyra6T.h"
#include "imageio/imageio.h"
#include "support/testdata.h"

namespace {

// Owns one engine handle for a test's scope. The constructor opens it and expects 0. The
// destructor closes it through a pointer to the handle, which lets the library clear it.
struct Handle {
    EngineHandle* h = nullptr;
    Handle() { EXPECT_EQ(DY6T_LITEinitSDK(&h), 0); }
    ~Handle() { DY6T_LITEcloseSDK(&h); }
};

// A template buffer from the library, of its type's size.
struct Buffer {
    // Heap block that the library allocates for a template of `type`. It is allocated and freed
    // with a null engine handle, so a Buffer works without a Handle.
    void* p = nullptr;
    unsigned type;
    // Whatever allocateTemplateFmt returns. The first test shows this is the byte count for the
    // type, and 0 for an unknown type.
    int size;
    explicit Buffer(unsigned t) : type(t), size(DY6T_LITEallocateTemplateFmt(nullptr, &p, t)) {}
    ~Buffer() { DY6T_LITEfreeTemplate(nullptr, &p); }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(p); }
};

// Little-endian reads of the 16- and 32-bit fields in templates and bitmaps.
int u16(const std::uint8_t* p) { return p[0] | p[1] << 8; }
// The top byte is widened to unsigned 32 bits before its shift, so a byte of 0x80 or more does not
// land in the sign bit of an int.
std::uint32_t u32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }

// Reads each DB1_B image once per test run, found by a linear search on its name, and hands out
// references to it.
const imageio::Image& db1(const char* name) {
    // Images sit behind unique_ptr so that a reference handed out earlier stays valid when
    // emplace_back reallocates the vector.
    static std::vector<std::pair<std::string, std::unique_ptr<imageio::Image>>> cache;
    for (auto& c : cache)
        if (c.first == name) return *c.second;
    const std::string path = testdata::path(std::string("fingerprints/fvc2002/DB1_B/") + name + ".tif");
    cache.emplace_back(name, std::make_unique<imageio::Image>(imageio::read(path, 1)));
    return *cache.back().second;
}

// Extracts a DB1 image (500 dpi) into a template of `type`.
std::unique_ptr<Buffer> extract(Handle& e, const char* name, unsigned type, int* quality = nullptr) {
    const imageio::Image& img = db1(name);
    auto t = std::make_unique<Buffer>(type);
    int size = 0;
    unsigned char q = 0;
    // Failures are reported through EXPECT, so the caller still gets the buffer. The written size
    // must be positive and fit the buffer allocated for the type.
    EXPECT_EQ(DY6T_LITEprocess(e.h, img.pixels.data(), img.width, img.height, 500, 1, 0, type, t->p, &size, &q), 0)
        << name << " type " << type;
    EXPECT_GT(size, 0);
    EXPECT_LE(size, t->size);
    if (quality) *quality = q;
    return t;
}

TEST(Dactyra6THost, TemplateBuffersAndHandles) {
    // Byte size the library reports for each template type 0 to 13, indexed by type.
    const int sizes[] = {16376, 13028, 1562, 7698, 7992, 1296, 786, 13020, 1275, 765, 7980, 1284, 774, 13028};
    // For each type, asking with no out pointer gives only the size. A real allocation has that
    // size and comes back all zero.
    for (unsigned type = 0; type < 14; ++type) {
        EXPECT_EQ(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, type), sizes[type]);
        Buffer b(type);
        ASSERT_NE(b.p, nullptr);
        EXPECT_EQ(b.size, sizes[type]);
        for (int i = 0; i < b.size; ++i) ASSERT_EQ(b.bytes()[i], 0);
    }
    // One past the last type gives 0.
    EXPECT_EQ(DY6T_LITEallocateTemplateFmt(nullptr, nullptr, 14), 0);
    void* none = nullptr;
    // freeTemplate refuses a null pointer-to-pointer but takes a pointer to a null pointer as
    // nothing to free.
    EXPECT_EQ(DY6T_LITEfreeTemplate(nullptr, nullptr), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEfreeTemplate(nullptr, &none), 0);

    // Closing through a null pointer-to-handle, or a null handle, returns quietly. Closing a live
    // handle nulls it, and closing again returns quietly too.
    DY6T_LITEcloseSDK(nullptr);
    EngineHandle* h = nullptr;
    DY6T_LITEcloseSDK(&h);
    ASSERT_EQ(DY6T_LITEinitSDK(&h), 0);
    ASSERT_NE(h, nullptr);
    Buffer native(0);
    // No handle holds an integral-list matcher.
    EXPECT_EQ(DY6T_LITEloadTemplateIntegral(h, native.p), DY6T_NO_INTEGRAL);
    EXPECT_EQ(DY6T_LITEmatchTemplateIntegral(h, native.p), DY6T_NO_INTEGRAL);
    // The integral-list check comes before any handle check, so a null handle still gets
    // DY6T_NO_INTEGRAL rather than DY6T_BAD_ARGUMENT.
    EXPECT_EQ(DY6T_LITEloadTemplateIntegral(nullptr, native.p), DY6T_NO_INTEGRAL);
    DY6T_LITEcloseSDK(&h);
    EXPECT_EQ(h, nullptr);
    DY6T_LITEcloseSDK(&h);
    EXPECT_EQ(DY6T_LITEinitSDK(nullptr), DY6T_BAD_ARGUMENT);
}

TEST(Dactyra6THost, FormatDib) {
    const unsigned char pixels[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The DIB is a 40-byte header, a 256-entry palette of 4 bytes each, and rows padded to 4
    // bytes. That gives 40 + 1024 + 2 rows × 8 = 1080 bytes, so 1079 is one short.
    std::vector<std::uint8_t> out(1080, 0);
    int size = 1079;
    auto* dib = reinterpret_cast<GreyDib*>(out.data());
    // Too small a buffer gives DY6T_NO_MEMORY and leaves size unchanged.
    EXPECT_EQ(DY6T_LITEformatDIB(pixels, 5, 2, 500, &size, dib), DY6T_NO_MEMORY);
    EXPECT_EQ(size, 1079);
    size = 1080;
    ASSERT_EQ(DY6T_LITEformatDIB(pixels, 5, 2, 500, &size, dib), 0);
    EXPECT_EQ(size, 1080);
    EXPECT_EQ(u32(&out[0]), 40u);
    // The width field holds the padded row length 8, not the 5 pixels asked for.
    EXPECT_EQ(u32(&out[4]), 8u);
    // A negative height marks rows stored top to bottom, as the BMP format defines it.
    EXPECT_EQ(static_cast<std::int32_t>(u32(&out[8])), -2);
    EXPECT_EQ(u16(&out[12]), 1);
    EXPECT_EQ(u16(&out[14]), 8);
    EXPECT_EQ(u32(&out[20]), 16u);
    // Pixels per metre for both axes: 500 dpi / 0.0254 m per inch ≈ 19685.
    EXPECT_EQ(u32(&out[24]), 19685u);
    EXPECT_EQ(u32(&out[28]), 19685u);
    EXPECT_EQ(u32(&out[32]), 256u);
    // Palette entry i is the grey i, i, i with a zero fourth byte.
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(out[40 + 4 * i] == i && out[41 + 4 * i] == i && out[42 + 4 * i] == i && out[43 + 4 * i] == 0);
    // Pixel rows start at 1064 (40 + 1024). Each 5-byte row is followed by 3 padding bytes, which
    // the library fills with 220.
    const std::uint8_t rows[16] = {1, 2, 3, 4, 5, 220, 220, 220, 6, 7, 8, 9, 10, 220, 220, 220};
    EXPECT_EQ(std::memcmp(&out[1064], rows, 16), 0);

    // Bad arguments, and a need no int can state.
    for (auto args : {std::vector<int>{0, 2, 500}, std::vector<int>{5, 0, 500}, std::vector<int>{5, 2, 0},
                      std::vector<int>{-5, 2, 500}, std::vector<int>{5, 2, -1}})
        EXPECT_EQ(DY6T_LITEformatDIB(pixels, args[0], args[1], args[2], &size, dib), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEformatDIB(nullptr, 5, 2, 500, &size, dib), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEformatDIB(pixels, 5, 2, 500, nullptr, dib), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEformatDIB(pixels, 5, 2, 500, &size, nullptr), DY6T_BAD_ARGUMENT);
    size = INT_MAX;
    // 65536 × 65536 pixels alone is 2^32 bytes, more than an int holds. The need is reported as
    // DY6T_NO_MEMORY and size stays INT_MAX.
    EXPECT_EQ(DY6T_LITEformatDIB(pixels, 65536, 65536, 500, &size, dib), DY6T_NO_MEMORY);
    EXPECT_EQ(size, INT_MAX);
}

TEST(Dactyra6THost, SearchParametersAndArgumentChecks) {
    Handle e;
    SearchParams p{};
    // A new handle starts with angle 180 and speed 0.
    ASSERT_EQ(DY6T_LITEgetSearchParams(e.h, &p), 0);
    EXPECT_EQ(p.angle, 180);
    EXPECT_EQ(p.speed, 0);
    // A negative angle is accepted but reads back as 180, while displacement and speed take the
    // given values.
    const SearchParams negative{-5, 12, 1};
    ASSERT_EQ(DY6T_LITEsetSearchParams(e.h, &negative), 0);
    ASSERT_EQ(DY6T_LITEgetSearchParams(e.h, &p), 0);
    EXPECT_EQ(p.angle, 180);
    EXPECT_EQ(p.displacement, 12);
    EXPECT_EQ(p.speed, 1);
    // Speeds -1 and 3 are refused.
    for (int speed : {-1, 3}) {
        const SearchParams bad{90, 10, speed};
        EXPECT_EQ(DY6T_LITEsetSearchParams(e.h, &bad), DY6T_BAD_ARGUMENT);
    }
    EXPECT_EQ(DY6T_LITEsetSearchParams(e.h, nullptr), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEsetSearchParams(nullptr, &negative), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEgetSearchParams(e.h, nullptr), DY6T_BAD_ARGUMENT);

    unsigned bmpSize = 4096;
    std::vector<std::uint8_t> bmp(4096);
    EXPECT_EQ(DY6T_LITEreadBmp(nullptr, "x.bmp", &bmpSize, reinterpret_cast<GreyDib*>(bmp.data())),
              DY6T_BAD_ARGUMENT);
    // A file that does not exist in the output directory makes readBmp fail with DY6T_FAILED
    // rather than an argument error.
    EXPECT_EQ(DY6T_LITEreadBmp(e.h, (testdata::outputDir() + "/none.bmp").c_str(), &bmpSize,
                               reinterpret_cast<GreyDib*>(bmp.data())),
              DY6T_FAILED);

    // Extraction: types and arguments are refused before any work.
    const unsigned char pixels[64] = {};
    Buffer out(0);
    int size = 0;
    unsigned char q = 0;
    // The raw-pixel entry refuses both types 13 and 14 as unsupported.
    EXPECT_EQ(DY6T_LITEprocess(e.h, pixels, 8, 8, 500, 1, 0, 14, out.p, &size, &q), DY6T_UNSUPPORTED);
    EXPECT_EQ(DY6T_LITEprocess(e.h, pixels, 8, 8, 500, 1, 0, 13, out.p, &size, &q), DY6T_UNSUPPORTED);
    // Zero or negative width, height or resolution is an argument error.
    for (auto args : {std::vector<int>{0, 8, 500}, std::vector<int>{8, -1, 500}, std::vector<int>{8, 8, 0},
                      std::vector<int>{8, 8, -500}})
        EXPECT_EQ(DY6T_LITEprocess(e.h, pixels, args[0], args[1], args[2], 1, 0, 0, out.p, &size, &q),
                  DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEprocess(nullptr, pixels, 8, 8, 500, 1, 0, 0, out.p, &size, &q), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEprocess(e.h, nullptr, 8, 8, 500, 1, 0, 0, out.p, &size, &q), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEprocess(e.h, pixels, 8, 8, 500, 1, 0, 0, nullptr, &size, &q), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEprocess(e.h, pixels, 8, 8, 500, 1, 0, 0, out.p, nullptr, &q), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEprocess(e.h, pixels, 8, 8, 500, 1, 0, 0, out.p, &size, nullptr), DY6T_BAD_ARGUMENT);
    // 1064 bytes of header and palette plus 8 rows of 8 pixels. 8 is already a multiple of 4, so
    // there is no padding.
    std::vector<std::uint8_t> dib(1064 + 64);
    int dibSize = static_cast<int>(dib.size());
    ASSERT_EQ(DY6T_LITEformatDIB(pixels, 8, 8, 500, &dibSize, reinterpret_cast<GreyDib*>(dib.data())), 0);
    const auto* d = reinterpret_cast<const GreyDib*>(dib.data());
    // Unlike process, processDIB calls type 14 a bad argument and keeps DY6T_UNSUPPORTED for 13. A
    // null bitmap fails with DY6T_FAILED, not an argument error.
    EXPECT_EQ(DY6TprocessDIB(e.h, d, 8, 8, 500, 1, 0, 14, out.p, &size, &q), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6TprocessDIB(e.h, d, 8, 8, 500, 1, 0, 13, out.p, &size, &q), DY6T_UNSUPPORTED);
    EXPECT_EQ(DY6TprocessDIB(e.h, nullptr, 8, 8, 500, 1, 0, 0, out.p, &size, &q), DY6T_FAILED);
    // An 8 x 8 image is too small for the engine; an absurd resolution
    // reaches the intake and is refused there.
    EXPECT_EQ(DY6TprocessDIB(e.h, d, 8, 8, 500, 1, 0, 0, out.p, &size, &q), DY6T_FAILED);
    // Resolutions of 5000 and INT_MAX pass the argument checks and fail later with DY6T_FAILED.
    EXPECT_EQ(DY6T_LITEprocess(e.h, pixels, 8, 8, 5000, 1, 0, 0, out.p, &size, &q), DY6T_FAILED);
    EXPECT_EQ(DY6T_LITEprocess(e.h, pixels, 8, 8, INT_MAX, 1, 0, 0, out.p, &size, &q), DY6T_FAILED);

    // Matching: every pointer and type is checked first.
    int cs = 1, ms = 1;
    // Outputs start at 1 so that the checks after a refused call can see they were left alone.
    float s = 1;
    // Type 14, a null template, any null output or a null handle is each refused.
    EXPECT_EQ(DY6T_LITEmatch(e.h, out.p, 14, out.p, 0, &cs, &ms, &s), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEmatch(e.h, nullptr, 7, out.p, 7, &cs, &ms, &s), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEmatch(e.h, out.p, 7, out.p, 7, nullptr, &ms, &s), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEmatch(e.h, out.p, 7, out.p, 7, &cs, nullptr, &s), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEmatch(e.h, out.p, 7, out.p, 7, &cs, &ms, nullptr), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEmatch(nullptr, out.p, 7, out.p, 7, &cs, &ms, &s), DY6T_BAD_ARGUMENT);
    // A native template whose head does not check; refused arguments change nothing.
    EXPECT_EQ(DY6T_LITEmatch(e.h, out.p, 0, out.p, 7, &cs, &ms, &s), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(cs, 1);
    EXPECT_EQ(ms, 1);
    EXPECT_EQ(s, 1.0f);
    // loadTemplate refuses type 14, a null template and the all-zero native buffer, as match does.
    EXPECT_EQ(DY6T_LITEloadTemplate(e.h, 14, out.p), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEloadTemplate(e.h, 7, nullptr), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEloadTemplate(e.h, 0, out.p), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEmatchEx(e.h, nullptr, 7, &cs, &ms, &s), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEmatchEx(e.h, out.p, 7, nullptr, &ms, &s), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEmatchEx(e.h, out.p, 14, &cs, &ms, &s), DY6T_BAD_ARGUMENT);
    // extractDY5CTemplate refuses a null source or a null size pointer.
    EXPECT_EQ(DY6T_LITEextractDY5CTemplate(nullptr, out.p, &size), DY6T_BAD_ARGUMENT);
    EXPECT_EQ(DY6T_LITEextractDY5CTemplate(out.p, out.p, nullptr), DY6T_BAD_ARGUMENT);
}

TEST(Dactyra6THost, NativeExtractionAndItsHead) {
    Handle e;
    int quality = 0;
    auto t = extract(e, "101_1", 0, &quality);
    const std::uint8_t* b = t->bytes();
    // A native template starts with 'D', 'Y'. A 32-bit length at offset 8 counts bytes from there,
    // so the whole size is that length plus 8.
    EXPECT_EQ(b[0], 'D');
    EXPECT_EQ(b[1], 'Y');
    const std::uint32_t payload = u32(b + 8);
    const imageio::Image& img = db1("101_1");
    int size = 0;
    unsigned char q = 0;
    Buffer again(0);
    // Same image again with the seventh argument 5, which shows up as the impression byte of the
    // head at offset 8.
    ASSERT_EQ(DY6T_LITEprocess(e.h, img.pixels.data(), img.width, img.height, 500, 1, 5, 0, again.p, &size, &q), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(size), u32(again.bytes() + 8) + 8);
    // Extracting again gives the same quality, which the head also stores in its byte 14.
    EXPECT_EQ(q, quality);
    EXPECT_GT(quality, 0);
    const std::uint8_t* head = again.bytes() + 8;
    EXPECT_EQ(head[10], 5);  // impression
    EXPECT_EQ(head[15] & 1, 1);
    EXPECT_EQ(head[14], q);
    // Bytes 16 and 18 of the head hold the crop offsets x0 and y0.
    EXPECT_EQ(u16(head + 16), 0);  // a 388 x 374 image is not cropped
    EXPECT_EQ(u16(head + 18), 0);
    EXPECT_GT(payload, 21u);

    // The same finger in a wide white scan is cut out around its darkness.
    const int W = 1300, H = 700, X = 600, Y = 150;
    // The 388 × 374 finger is pasted at (600, 150) into a 1300 × 700 white page.
    std::vector<std::uint8_t> scan(std::size_t(W) * H, 255);
    for (int y = 0; y < img.height; ++y)
        std::memcpy(&scan[std::size_t(Y + y) * W + X], img.row(y), std::size_t(img.width));
    Buffer cut(0);
    ASSERT_EQ(DY6T_LITEprocess(e.h, scan.data(), W, H, 500, 1, 0, 0, cut.p, &size, &q), 0);
    // The crop window is 1024 wide. x0 must be past 0, at or left of the finger's left edge at
    // 600, and the window must reach its right edge at 988.
    const int x0 = u16(cut.bytes() + 8 + 16), y0 = u16(cut.bytes() + 8 + 18);
    EXPECT_GT(x0, 0);
    EXPECT_LE(x0, X);
    EXPECT_GE(x0 + 1024, X + img.width);
    EXPECT_EQ(y0, 0);  // 700 rows fit the window
    // The bitmap of that window, given ready, has no offsets.
    std::vector<std::uint8_t> window(std::size_t(1024) * H);
    // The 1024-column window of the page from x0, with all 700 rows.
    for (int y = 0; y < H; ++y) std::memcpy(&window[std::size_t(y) * 1024], &scan[std::size_t(y) * W + x0], 1024);
    // 1024 is a multiple of 4, so the DIB is header and palette plus exactly 1024 × 700 pixel
    // bytes.
    std::vector<std::uint8_t> dib(std::size_t(1024) * H + 1064);
    int dibSize = static_cast<int>(dib.size());
    ASSERT_EQ(DY6T_LITEformatDIB(window.data(), 1024, H, 500, &dibSize, reinterpret_cast<GreyDib*>(dib.data())), 0);
    Buffer ready(0);
    ASSERT_EQ(DY6TprocessDIB(e.h, reinterpret_cast<GreyDib*>(dib.data()), 1024, H, 500, 1, 0, 0, ready.p, &size, &q), 0);
    EXPECT_EQ(u16(ready.bytes() + 8 + 16), 0);
    EXPECT_EQ(u16(ready.bytes() + 8 + 18), 0);
    // Past the first 21 bytes of the head, which hold the offsets, the cut-out and the ready
    // window give identical templates.
    EXPECT_EQ(std::memcmp(ready.bytes() + 8 + 21, cut.bytes() + 8 + 21, u32(cut.bytes() + 8) - 21), 0);
}

TEST(Dactyra6THost, EveryWrittenTypeReadsBack) {
    Handle e;
    // Type 7 is the record form whose 16-bit minutia count sits at byte 18.
    auto record = extract(e, "101_1", 7);
    const int count = u16(record->bytes() + 18);
    ASSERT_GT(count, 10);
    // Each written type is converted back to type 7 with every optional argument null, and must
    // keep some minutiae.
    for (unsigned type : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u}) {
        auto t = extract(e, "101_1", type);
        if (type == 8 || type == 9) continue;  // card minutiae have no reader
        Buffer back(7);
        int size = 0;
        ASSERT_EQ(DY6T_LITEconvertTemplate(t->p, type, nullptr, nullptr, nullptr, nullptr, 7, 0, 0, nullptr, nullptr,
                                           back.p, &size),
                  0)
            << type;
        EXPECT_GT(u16(back.bytes() + 18), 0) << type;
    }
    // The native payload decodes to the record the raw minutiae give.
    auto native = extract(e, "101_1", 0);
    Buffer decoded(7);
    int size = 0;
    // The native payload starts 8 bytes in, past 'DY' and the length field.
    ASSERT_EQ(DY6T_LITEextractDY5CTemplate(native->bytes() + 8, decoded.p, &size), 0);
    // The record is a 20-byte head plus 52 bytes per minutia. For example, 30 minutiae give 20 +
    // 1560 = 1580 bytes.
    EXPECT_EQ(size, 20 + 52 * count);
    EXPECT_EQ(u16(decoded.bytes() + 18), count);
    // ILO record of the finger and back.
    std::vector<std::uint8_t> bir(566);
    int birSize = 0;
    ASSERT_EQ(DY6T_LITEbuildILOBIR(reinterpret_cast<const DY5CTemplate*>(record->p), 60, 1, nullptr, 0, 0, bir.data(),
                                   &birSize),
              0);
    Buffer f1(7), f2(7);
    unsigned char q1 = 0, p1 = 0, q2 = 0, p2 = 0;
    // The record decodes into two finger slots. The first gets the 1 passed to the build and at
    // most 52 minutiae, so 60 minutiae come back as 52.
    ASSERT_EQ(DY6T_LITEdecodeILOBIR(bir.data(), reinterpret_cast<DY5CTemplate*>(f1.p), &q1, &p1,
                                    reinterpret_cast<DY5CTemplate*>(f2.p), &q2, &p2),
              0);
    EXPECT_EQ(p1, 1);
    EXPECT_EQ(u16(f1.bytes() + 18), std::min(count, 52));
    // An all-zero record is refused with DY6T_FAILED.
    std::memset(bir.data(), 0, bir.size());
    EXPECT_EQ(DY6T_LITEdecodeILOBIR(bir.data(), reinterpret_cast<DY5CTemplate*>(f1.p), &q1, &p1,
                                    reinterpret_cast<DY5CTemplate*>(f2.p), &q2, &p2),
              DY6T_FAILED);
}

// Nothing checks a native payload (its check value lies in the head in front
// of it): one of zeros states an empty minutia section and decodes to a
// valid record of no minutiae. Only a section that lies outside the buffer,
// or cannot be unpacked, decodes to nothing.
TEST(Dactyra6THost, PayloadWithoutMinutiaeDecodesToAnEmptyRecord) {
    // Both buffers come zeroed from the allocator, so the native payload is all zero.
    Buffer native(0), decoded(7);
    const std::uint8_t* payload = native.bytes() + 8;
    // size starts at -1 so that the decoder's write to it is seen.
    int size = -1;
    ASSERT_EQ(DY6T_LITEextractDY5CTemplate(payload, decoded.p, &size), 0);
    EXPECT_EQ(size, 20);
    EXPECT_EQ(u16(decoded.bytes() + 18), 0);
    // The centre of a record without minutiae.
    EXPECT_EQ(u16(decoded.bytes()), 255);
    EXPECT_EQ(u16(decoded.bytes() + 2), 254);
    native.bytes()[8 + 39] = 255;  // the minutia section's offset past the 88-byte head
    native.bytes()[8 + 40] = 0xFF;  // and its length: far past the buffer
    native.bytes()[8 + 41] = 0xFF;
    size = -1;
    // The section now runs beyond the buffer, so decoding fails and size is reset to 0.
    EXPECT_EQ(DY6T_LITEextractDY5CTemplate(payload, decoded.p, &size), DY6T_FAILED);
    EXPECT_EQ(size, 0);

    // A 340-dpi record of zeros is a record of no minutiae too: it converts,
    // and scores 0 against a finger.
    Handle e;
    Buffer empty(13), iso(10);
    ASSERT_EQ(DY6T_LITEconvertTemplate(empty.p, 13, nullptr, nullptr, nullptr, nullptr, 10, 0, 0, nullptr, nullptr,
                                       iso.p, &size),
              0);
    EXPECT_GT(size, 24 + 4);
    EXPECT_EQ(iso.bytes()[27], 0);  // the finger view's minutia count
    auto finger = extract(e, "101_1", 7);
    int context = -1, matcher = -1;
    float score = -1;
    // Against a real finger, the empty record matches without error, with a matcher score and
    // total of 0.
    EXPECT_EQ(DY6T_LITEmatch(e.h, empty.p, 13, finger->p, 7, &context, &matcher, &score), 0);
    EXPECT_EQ(matcher, 0);
    EXPECT_EQ(score, 0.0f);

    // Converted on, it is a record of no minutiae that reads back and scores
    // 0, or an empty card template that no reader takes (only the pairwise
    // match, which scores what it cannot read 0, passes it).
    for (unsigned type : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 10u, 11u, 12u}) {
        SCOPED_TRACE(type);
        // Types 5, 6, 11 and 12 are card types. Their empty conversion is 17 bytes for 5 and 6 and
        // 5 bytes for 11 and 12, and every gallery-based call below refuses them.
        const bool card = type == 5 || type == 6 || type == 11 || type == 12;
        const int refused = card ? DY6T_FAILED : 0;
        Buffer converted(type), back(7);
        auto real = extract(e, "101_2", type);
        ASSERT_EQ(DY6T_LITEconvertTemplate(empty.p, 13, nullptr, nullptr, nullptr, nullptr, type, 0, 0, nullptr,
                                           nullptr, converted.p, &size),
                  0);
        if (card) {
            EXPECT_EQ(size, type > 10 ? 5 : 17);
        }
        // Both orders of the pairwise match succeed with score 0.
        for (int side = 0; side < 2; ++side) {
            score = -1;
            EXPECT_EQ(side ? DY6T_LITEmatch(e.h, real->p, type, converted.p, type, &context, &matcher, &score)
                           : DY6T_LITEmatch(e.h, converted.p, type, real->p, type, &context, &matcher, &score),
                      0);
            EXPECT_EQ(score, 0.0f);
        }
        ASSERT_EQ(DY6T_LITEloadTemplate(e.h, type, real->p), 0);
        score = -1;
        // With the real template loaded, an empty probe scores 0, and is refused only for card
        // types.
        EXPECT_EQ(DY6T_LITEmatchEx(e.h, converted.p, type, &context, &matcher, &score), refused);
        EXPECT_EQ(score, 0.0f);
        // Loading the empty template as gallery fails for card types. That leaves no gallery, so
        // the next matchEx fails too, with score 0.
        EXPECT_EQ(DY6T_LITEloadTemplate(e.h, type, converted.p), refused);
        score = -1;
        EXPECT_EQ(DY6T_LITEmatchEx(e.h, real->p, type, &context, &matcher, &score), refused);
        EXPECT_EQ(score, 0.0f);
        // Converting back to type 7: type 7 to itself is unsupported, card types fail, and the
        // rest succeed.
        EXPECT_EQ(DY6T_LITEconvertTemplate(converted.p, type, nullptr, nullptr, nullptr, nullptr, 7, 0, 0, nullptr,
                                           nullptr, back.p, &size),
                  type == 7 ? DY6T_UNSUPPORTED : refused);
    }
}

TEST(Dactyra6THost, MatchFormulasAndTheLoadedGallery) {
    Handle e;
    auto native = extract(e, "101_1", 0);
    auto record = extract(e, "101_1", 7);
    int cs = -1, ms = -1;
    float s = -1;
    // For two native templates the total is ms / 150 + cs. For example, ms 300 and cs 2 give 4.
    ASSERT_EQ(DY6T_LITEmatch(e.h, native->p, 0, native->p, 0, &cs, &ms, &s), 0);
    EXPECT_GT(ms, 0);
    EXPECT_FLOAT_EQ(s, static_cast<float>(ms / 150.0 + cs));
    // Records carry no context score: cs is 0 and the total is 2 × ms / 150, so ms 300 gives 4.
    ASSERT_EQ(DY6T_LITEmatch(e.h, record->p, 7, record->p, 7, &cs, &ms, &s), 0);
    EXPECT_EQ(cs, 0);
    EXPECT_GT(ms, 0);
    EXPECT_FLOAT_EQ(s, static_cast<float>(ms / 150.0 * 2));
    // Undecodable inputs match with score 0 and no error.
    Buffer junk1(10), junk2(10);
    // Zeroed type-10 buffers cannot be decoded, yet they match with ms and total 0 and no error.
    ASSERT_EQ(DY6T_LITEmatch(e.h, junk1.p, 10, junk2.p, 10, &cs, &ms, &s), 0);
    EXPECT_EQ(ms, 0);
    EXPECT_EQ(s, 0.0f);

    // Before any load: no context step, doubled formula.
    ASSERT_EQ(DY6T_LITEmatchEx(e.h, native->p, 0, &cs, &ms, &s), 0);
    EXPECT_EQ(cs, 0);
    EXPECT_FLOAT_EQ(s, static_cast<float>(ms / 150.0 * 2));
    // A native gallery and probe add the context score.
    ASSERT_EQ(DY6T_LITEloadTemplate(e.h, 0, native->p), 0);
    ASSERT_EQ(DY6T_LITEmatchEx(e.h, native->p, 0, &cs, &ms, &s), 0);
    EXPECT_GT(ms, 0);
    EXPECT_FLOAT_EQ(s, static_cast<float>(ms / 150.0 + cs));
    // A record probe against the native gallery gets the doubled formula again.
    ASSERT_EQ(DY6T_LITEmatchEx(e.h, record->p, 7, &cs, &ms, &s), 0);
    EXPECT_FLOAT_EQ(s, static_cast<float>(ms / 150.0 * 2));
    // A failed load leaves no gallery behind until the next good one.
    EXPECT_NE(DY6T_LITEloadTemplate(e.h, 10, junk1.p), 0);
    EXPECT_EQ(DY6T_LITEmatchEx(e.h, record->p, 7, &cs, &ms, &s), DY6T_FAILED);
    EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(cs, 0);
    ASSERT_EQ(DY6T_LITEloadTemplate(e.h, 7, record->p), 0);
    EXPECT_EQ(DY6T_LITEmatchEx(e.h, record->p, 7, &cs, &ms, &s), 0);
    EXPECT_GT(ms, 0);
}

TEST(Dactyra6THost, GenuinePairsScoreAboveImpostorPairs) {
    Handle e;
    // 101_1 and 101_2 are taken as two impressions of one finger, and 102_1 as another finger.
    auto a = extract(e, "101_1", 0), b = extract(e, "101_2", 0), c = extract(e, "102_1", 0);
    int cs = 0, ms = 0;
    float genuine = 0, impostor = 0;
    ASSERT_EQ(DY6T_LITEmatch(e.h, a->p, 0, b->p, 0, &cs, &ms, &genuine), 0);
    ASSERT_EQ(DY6T_LITEmatch(e.h, a->p, 0, c->p, 0, &cs, &ms, &impostor), 0);
    EXPECT_GT(genuine, impostor);
}

}  // namespace
