// The engine's exported functions: argument checks, template buffers,
// bitmaps, search parameters, extraction, conversion and matching over the
// context and the neighbour matcher.
#include "Dactyra6T.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "fingerengine/extraction/Codex.h"
#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/ProcessImage.h"
#include "fingerengine/extraction/ProcessTemplate.h"
#include "fingerengine/extraction/SdkContext.h"
#include "fingerengine/templates/AnsiRecord.h"
#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/IloRecord.h"
#include "fingerengine/templates/NativeTemplate.h"
#include "fingerengine/templates/TemplateTypes.h"
#include "fingerengine/templates/V5Template.h"
#include "fingerengine/templates/WindowOffsetAt500.h"
#include "fingerengine/templates/matcher/NeighbourMatcher.h"

namespace dy6t {
class CCompar;
}

// Handle made by DY6T_LITEinitSDK and freed by DY6T_LITEcloseSDK. Most exports require both
// context and matcher, while the search-parameter calls need only the context.
struct EngineHandle {
    dy6t::NeighbourMatcher* matcher = nullptr;
    dy6t::SdkContext* context = nullptr;
    int galleryType = 14;  // type of the last loaded gallery; 14: none
    // DY6T_LITEinitSDK leaves this null. Both integral exports return DY6T_NO_INTEGRAL either way.
    dy6t::CCompar* integral = nullptr;
    // Set by a failed gallery load: until the next good load nothing is
    // matched against a gallery that the caller believes replaced.
    bool galleryFailed = false;
};

namespace {

constexpr unsigned kTypeCount = dy6t::kTemplateTypeCount;
constexpr int kPayloadBufferBytes = dy6t::kNativeTemplateCapacity;
// A 40-byte info header plus a 256-entry, 4-byte grey palette: 40 + 1024 = 1064. Pixel rows start
// here.
constexpr int kDibHeadBytes = 1064;
// Fills the pad bytes at the end of each 4-byte-aligned row.
constexpr std::uint8_t kPadGrey = 220;
// The records keep a finger image's width and height in 16 bits.
constexpr int kMaxImageSide = 65535;
// Largest raw image taken, as the face-quality library's cap: a claimed size
// is refused before a pixel is read, so the crop never walks a size that no
// buffer could hold.
constexpr std::int64_t kMaxRawPixels = std::int64_t{1} << 26;

// Little-endian stores: byte 0 is the low byte.
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Exports that use the engine or the matcher refuse a handle that lacks either.
bool usable(const EngineHandle* h) { return h && h->context && h->matcher; }

// An input of a type is read as a whole buffer of that type's size, the size
// DY6T_LITEallocateTemplateFmt hands out.
std::size_t lengthOf(unsigned type) { return static_cast<std::size_t>(dy6t::templateBufferSize(type)); }

// A template of any readable type as an internal record: 0, or the code of
// the reader or the conversion.
int toRecord(const void* t, unsigned type, std::unique_ptr<dy6t::DY5CTemplate>* out) {
    const auto* bytes = static_cast<const std::uint8_t*>(t);
    int size = 0;
    // V5 converts straight into a record and returns that call's code unchanged.
    if (type == static_cast<unsigned>(dy6t::TemplateType::V5)) return dy6t::v5ToDY5C(bytes, lengthOf(type), out, &size);
    // converted must live until loadDY5CRecord below, since record then points into it.
    std::vector<std::uint8_t> converted;
    const std::uint8_t* record = bytes;
    std::size_t length = lengthOf(type);
    if (type != static_cast<unsigned>(dy6t::TemplateType::DY5C)) {
        const int rc = dy6t::convertTemplateType(bytes, length, type, nullptr, nullptr, nullptr, nullptr,
                                                 static_cast<unsigned>(dy6t::TemplateType::DY5C), 0, 0, nullptr,
                                                 nullptr, &converted, &size);
        if (rc != 0) return rc;
        record = converted.data();
        length = static_cast<std::size_t>(size);
    }
    // A loader failure becomes DY6T_FAILED, while a conversion failure keeps its own code.
    out->reset(new (std::nothrow) dy6t::DY5CTemplate);
    if (!*out) return DY6T_NO_MEMORY;
    return dy6t::loadDY5CRecord(record, length, out->get(), &size) == 0 ? 0 : DY6T_FAILED;
}

// The payload of a native template, or null when its head does not check.
const std::uint8_t* payloadOf(const void* t, std::size_t length) {
    return dy6t::unwrapNativeTemplate(static_cast<const std::uint8_t*>(t), length);
}

// Example: raw 300 with both sides native and context 40 gives 300 / 150 + 40 = 42. Otherwise it
// gives 300 / 150 x 2 = 4. raw is read as unsigned before the division.
float formulaScore(std::int32_t raw, bool bothNative, int contextScore) {
    const double r = static_cast<double>(static_cast<std::uint32_t>(raw));
    return static_cast<float>(bothNative ? r / 150.0 + contextScore : r / 150.0 * 2);
}

// The records that state the image's size (at 500 dpi): their minutiae and
// core lie on that image, so the window's offset moves them. The others keep
// the window's coordinates, as the native template does.
bool statesImageSize(unsigned type) {
    using dy6t::TemplateType;
    // Only these four types are moved by the window offset in writeTemplate.
    const auto t = static_cast<TemplateType>(type);
    return t == TemplateType::Ansi378 || t == TemplateType::Ansi378Extended || t == TemplateType::IsoRecordWrapped ||
           t == TemplateType::IsoRecord;
}

// Writes the template of `type` from the engine's last extraction; (dx, dy)
// is the window's offset at 500 dpi.
int writeTemplate(EngineHandle* h, unsigned type, const std::uint8_t* payload, int payloadSize, int fingerPos,
                  int impression, int width, int height, std::int64_t dx, std::int64_t dy, void* out,
                  int* outSize) {
    // out must hold the largest template of the type; no size check is made here.
    dy6t::Codex& engine = h->context->extraction().engine();
    auto* dst = static_cast<std::uint8_t*>(out);
    // Native: the payload is copied and wrapped in place, and the wrap's result is reported as the
    // template size.
    if (type == static_cast<unsigned>(dy6t::TemplateType::Native)) {
        std::memcpy(dst, payload, static_cast<std::size_t>(payloadSize));
        *outSize = dy6t::wrapNativeTemplate(dst, payloadSize);
        return 0;
    }
    std::unique_ptr<dy6t::DY5CTemplate> record(new (std::nothrow) dy6t::DY5CTemplate);
    if (!record) return DY6T_NO_MEMORY;
    dy6t::clearDY5C(*record);
    // Every other type starts from the engine's raw minutiae of the last run. Without them nothing
    // is written.
    if (!engine.minutiae) return DY6T_FAILED;
    int size = 0;
    dy6t::rawMinutiaeToDY5C(reinterpret_cast<const dy6t::RawMinutia*>(engine.minutiae), engine.minutiaCount,
                            record.get(), &size);
    // V5 is built from the record's body and wrapped in its own head in a separate buffer, then
    // copied to out.
    if (type == static_cast<unsigned>(dy6t::TemplateType::V5)) {
        std::unique_ptr<std::uint8_t[]> body(new (std::nothrow) std::uint8_t[std::size_t(size) + 8]);
        if (!body) return DY6T_NO_MEMORY;
        int bodySize = 0;
        dy6t::dy5cToV5Body(record.get(), body.get(), &bodySize);
        dy6t::wrapV5Template(body.get(), &bodySize);
        std::memcpy(dst, body.get(), static_cast<std::size_t>(bodySize));
        *outSize = bodySize;
        return 0;
    }
    if (type == static_cast<unsigned>(dy6t::TemplateType::DY5C)) {
        std::memcpy(dst, record.get(), static_cast<std::size_t>(size));
        *outSize = size;
        return 0;
    }
    // Types that state the image size get their minutiae moved onto the caller's image before
    // conversion. A refused move fails the whole write.
    if (statesImageSize(type) &&
        !dy6t::moveRecordPositions(reinterpret_cast<std::uint8_t*>(record.get()), static_cast<std::size_t>(size),
                                   dx, dy))
        return DY6T_FAILED;
    std::vector<std::uint8_t> converted;
    int convertedSize = 0;
    // fingerPos, impression and the stated size go to the converter by pointer.
    if (dy6t::convertTemplateType(record.get(), static_cast<std::size_t>(size),
                                  static_cast<unsigned>(dy6t::TemplateType::DY5C), &fingerPos, &impression, &width,
                                  &height, type, 0, 0, nullptr, nullptr, &converted, &convertedSize) != 0)
        return DY6T_FAILED;
    std::memcpy(dst, converted.data(), static_cast<std::size_t>(convertedSize));
    *outSize = convertedSize;
    return 0;
}

}  // namespace

namespace dy6t {

// Shared by both process exports: extracts from a grey DIB, then writes the chosen type. width and
// height describe the caller's whole image, and (x0, y0) is where the extracted window starts on
// it. outSize and quality change only on success.
int processDibToTemplate(EngineHandle* h, const std::uint8_t* dib, std::size_t dibBytes, int width, int height,
                         int fingerPos, int impression, unsigned type, void* out, int* outSize,
                         unsigned char* quality, int x0, int y0) {
    if (!usable(h) || !out || !outSize || !quality || type >= kTypeCount) return DY6T_BAD_ARGUMENT;
    if (type == static_cast<unsigned>(dy6t::TemplateType::Record340Dpi)) return DY6T_UNSUPPORTED;
    std::unique_ptr<std::uint8_t[]> payload(new (std::nothrow) std::uint8_t[kPayloadBufferBytes]());
    if (!payload) return DY6T_NO_MEMORY;
    dy6t::Codex& engine = h->context->extraction().engine();
    const bool ansi = type == static_cast<unsigned>(dy6t::TemplateType::Ansi378);
    // Only the Ansi378 path turns writeSwitch off. It is set back to true on every path after
    // Extract.
    engine.writeSwitch = !ansi;
    const int absHeight = height < 0 ? -height : height;  // both callers keep it within 1..65535

    int result = 0;
    int payloadSize = 0;
    std::uint8_t imageQuality = 0;
    // Extract reports the payload size and its own quality byte. The non-ANSI path returns that
    // quality, the ANSI path the engine's imageQuality.
    const int code = dy6t::SdkContext::Extract(h->context, dib, dibBytes, payload.get(), &payloadSize, &imageQuality);
    // The records state 500 dpi and hold minutiae at 500 dpi: the image they
    // describe is the caller's at 500 dpi, at the resolution the intake read.
    const dy6t::ExtractionHolder& holder = h->context->extraction();
    const int statedWidth = dy6t::statedSide(width, holder.bitmapDpiX());
    const int statedHeight = dy6t::statedSide(absHeight, holder.bitmapDpiY());
    // Where the window lies on that image, each axis at its own resolution.
    const std::int64_t dx = dy6t::offsetAt500(x0, holder.bitmapDpiX());
    const std::int64_t dy = dy6t::offsetAt500(y0, holder.bitmapDpiY());
    // A flat image keeps its own result code; every other extraction failure becomes DY6T_FAILED.
    if (code == dy6t::kContextFlatImage) {
        result = DY6T_FLAT_IMAGE;
    } else if (code != 0) {
        result = DY6T_FAILED;
    } else if (ansi) {
        int size = 0;
        // The raw minutiae moved onto the image; the writer refuses a
        // position its 14 bits cannot hold.
        std::vector<dy6t::RawMinutia> moved;
        if (engine.minutiae) {
            const auto* raw = reinterpret_cast<const dy6t::RawMinutia*>(engine.minutiae);
            // A negative minutiaCount counts as none.
            moved.assign(raw, raw + std::max(engine.minutiaCount, 0));
        }
        for (dy6t::RawMinutia& m : moved) {
            // The sum is formed in 64 bits, then converted back to int32.
            m.x = static_cast<std::int32_t>(m.x + dx);
            m.y = static_cast<std::int32_t>(m.y + dy);
        }
        // Written at 500 dpi with the stated image size, keeping at most kMaxDY5CMinutiae
        // minutiae.
        if (dy6t::writeAnsiRecordFromRaw(moved.data(), static_cast<int>(moved.size()), dy6t::kMaxDY5CMinutiae,
                                         fingerPos, impression, 500, statedWidth, statedHeight,
                                         engine.imageQuality, static_cast<std::uint8_t*>(out), &size) != 0) {
            result = DY6T_FAILED;
        } else {
            *outSize = size;
            *quality = engine.imageQuality;
        }
    } else {
        // Completes the finger head at the front of the payload: flag bit 0 at byte 15, the
        // window's x and y at bytes 16 and 18 (low 16 bits each), and the impression's low byte at
        // byte 10.
        std::uint8_t* head = payload.get();
        head[15] |= 1;
        put16(head + 16, static_cast<std::uint32_t>(x0));
        put16(head + 18, static_cast<std::uint32_t>(y0));
        head[10] = static_cast<std::uint8_t>(impression);
        // A refused record leaves the caller's size and quality as they were,
        // as every other failure does.
        int size = 0;
        result = writeTemplate(h, type, head, payloadSize, fingerPos, impression, statedWidth, statedHeight, dx, dy,
                               out, &size);
        if (result == 0) {
            *outSize = size;
            *quality = imageQuality;
        }
    }
    // Runs after success or failure on both paths.
    engine.releaseAfterRun();
    engine.writeSwitch = true;
    return result;
}

}  // namespace dy6t

extern "C" {

// On failure nothing stays allocated and *out is not written. A context failure returns its own
// code, a matcher failure DY6T_FAILED.
int DY6T_LITEinitSDK(EngineHandle** out) {
    if (!out) return DY6T_BAD_ARGUMENT;
    auto* h = new (std::nothrow) EngineHandle;
    if (!h) return DY6T_NO_MEMORY;
    int code = 0;
    h->context = dy6t::SdkContext::Create(&code);
    if (!h->context) {
        delete h;
        return code;
    }
    // keepPlanes is set on every handle before any extraction runs.
    h->context->extraction().keepPlanes = true;
    h->matcher = dy6t::NeighbourMatcher::Create();
    if (!h->matcher) {
        dy6t::SdkContext::Destroy(&h->context);
        delete h;
        return DY6T_FAILED;
    }
    *out = h;
    return 0;
}

// Null handles are ignored. The caller's pointer is cleared, so a second close does nothing.
void DY6T_LITEcloseSDK(EngineHandle** h) {
    if (!h || !*h) return;
    if ((*h)->context) dy6t::SdkContext::Destroy(&(*h)->context);
    if ((*h)->matcher) dy6t::NeighbourMatcher::Destroy((*h)->matcher);
    delete *h;
    *h = nullptr;
}

// With buf null only the size is returned. One byte is asked for when the size is 0, so a null
// from calloc(0) is not reported as DY6T_NO_MEMORY.
int DY6T_LITEallocateTemplateFmt(EngineHandle*, void** buf, unsigned int type) {
    const int size = dy6t::templateBufferSize(type);
    if (buf) {
        *buf = std::calloc(static_cast<std::size_t>(size) + (size == 0), 1);
        if (!*buf) return DY6T_NO_MEMORY;
    }
    return size;
}

// Frees and clears the caller's pointer, so a second call frees null.
int DY6T_LITEfreeTemplate(EngineHandle*, void** buf) {
    if (!buf) return DY6T_BAD_ARGUMENT;
    std::free(*buf);
    *buf = nullptr;
    return 0;
}

int DY6T_LITEreadBmp(EngineHandle* h, const char* path, unsigned int* ioSize, GreyDib* out) {
    if (!usable(h)) return DY6T_BAD_ARGUMENT;
    return dy6t::SdkContext::ReadBitmap(h->context, path, ioSize, reinterpret_cast<std::uint8_t*>(out)) == 0
               ? 0
               : DY6T_FAILED;
}

// Builds an 8-bit top-down DIB at out: the 40-byte header, the grey palette, then rows padded to a
// multiple of 4 bytes. *ioSize is the capacity on entry and the bytes needed on success.
int DY6T_LITEformatDIB(const unsigned char* pixels, int width, int height, int dpi, int* ioSize, GreyDib* out) {
    if (!pixels || !ioSize || !out || width <= 0 || height <= 0 || dpi <= 0) return DY6T_BAD_ARGUMENT;
    const std::int64_t need = dy6t::greyDibBytes(width, height);
    // A need beyond INT_MAX exceeds any capacity an int can state.
    if (need > INT_MAX || *ioSize < need) return DY6T_NO_MEMORY;
    *ioSize = static_cast<int>(need);
    // Example: width 301 gives stride 304, so each row carries 3 pad bytes. With height 200 the
    // pixel area is 60800 bytes.
    const std::int64_t stride = (std::int64_t(width) + 3) / 4 * 4;
    auto* d = reinterpret_cast<std::uint8_t*>(out);
    const std::int32_t ppm = dy6t::pixelsPerMetre(dpi);
    put32(d + 0, 40);
    put32(d + 4, static_cast<std::uint32_t>(stride));
    // A negative height marks rows stored top to bottom, matching the copy order below.
    put32(d + 8, static_cast<std::uint32_t>(-height));
    put16(d + 12, 1);
    put16(d + 14, 8);
    put32(d + 16, 0);
    put32(d + 20, static_cast<std::uint32_t>(stride * height));
    put32(d + 24, static_cast<std::uint32_t>(ppm));
    put32(d + 28, static_cast<std::uint32_t>(ppm));
    // All 256 palette entries are declared used and important.
    put32(d + 32, 256);
    put32(d + 36, 256);
    // Entry i is the grey (i, i, i), so each pixel byte is its own grey level.
    for (int i = 0; i < 256; ++i) {
        std::uint8_t* e = d + 40 + 4 * i;
        e[0] = e[1] = e[2] = static_cast<std::uint8_t>(i);
        e[3] = 0;
    }
    std::uint8_t* rows = d + kDibHeadBytes;
    // The whole area is pre-filled so pad columns hold kPadGrey. Rows are then copied over it,
    // width bytes each from a tightly packed source.
    std::memset(rows, kPadGrey, static_cast<std::size_t>(stride * height));
    for (int y = 0; y < height; ++y)
        std::memcpy(rows + stride * y, pixels + std::int64_t(width) * y, static_cast<std::size_t>(width));
    return 0;
}

int DY6T_LITEsetSearchParams(EngineHandle* h, const SearchParams* p) {
    // Only speed is range-checked (0 to 2). Angle and displacement pass through as given.
    if (!h || !h->context || !p || p->speed < 0 || p->speed > 2) return DY6T_BAD_ARGUMENT;
    const dy6t::SearchParameters params{p->angle, p->displacement, p->speed};
    return dy6t::SdkContext::SetSearchParams(h->context, &params) == 0 ? 0 : DY6T_FAILED;
}

int DY6T_LITEgetSearchParams(EngineHandle* h, SearchParams* out) {
    if (!h || !h->context || !out) return DY6T_BAD_ARGUMENT;
    const dy6t::SearchParameters* p = dy6t::SdkContext::GetSearchParams(h->context);
    if (!p) return DY6T_FAILED;
    out->angle = p->angle;
    out->displacement = p->displacement;
    out->speed = p->speed;
    // out is filled before the speed check, so a stored speed outside 0..2 returns DY6T_FAILED
    // with out already written.
    return p->speed < 0 || p->speed > 2 ? DY6T_FAILED : 0;
}

int DY6T_LITEprocess(EngineHandle* h, const unsigned char* pixels, int width, int height, int dpi, int fingerPos,
                     int impression, unsigned int type, void* out, int* outSize, unsigned char* quality) {
    if (!h || !pixels || !out || !outSize || !quality || width <= 0 || height <= 0 || dpi <= 0)
        return DY6T_BAD_ARGUMENT;
    // Each side must fit the records' 16-bit fields, and the area must stay within 2^26 pixels. So
    // 8192 x 8192 is taken and 8193 x 8192 refused, before any pixel is read.
    if (width > kMaxImageSide || height > kMaxImageSide || std::int64_t{width} * height > kMaxRawPixels)
        return DY6T_BAD_ARGUMENT;
    if (type >= kTypeCount) return DY6T_UNSUPPORTED;
    dy6t::ProcessWindow window;
    // A failed window preparation is reported as DY6T_NO_MEMORY.
    if (!dy6t::prepareProcessImage(pixels, width, height, dpi, &window)) return DY6T_NO_MEMORY;
    // The bitmap holds the window, never more than the image.
    const std::int64_t bytes = dy6t::greyDibBytes(window.width, window.height);
    std::unique_ptr<std::uint8_t[]> dib(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
    if (!dib) return DY6T_NO_MEMORY;
    // DY6T_LITEformatDIB takes an int capacity. A larger size is capped here, and formatDIB then
    // refuses a need above INT_MAX.
    int size = bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes);
    const int formatted = DY6T_LITEformatDIB(window.pixels.data(), window.width, window.height, dpi, &size,
                                             reinterpret_cast<GreyDib*>(dib.get()));
    if (formatted != 0) return formatted;
    // Frees the window pixels before extraction, since the DIB now holds them.
    std::vector<std::uint8_t>().swap(window.pixels);
    // The caller's full width and height go with the window's origin, so records state the whole
    // image and positions are moved onto it.
    return dy6t::processDibToTemplate(h, dib.get(), static_cast<std::size_t>(bytes), width, height, fingerPos,
                                      impression, type, out, outSize, quality, window.x0, window.y0);
}

// The fifth argument is unused. Height may be negative; its magnitude is taken in 64 bits so
// INT_MIN cannot overflow. The DIB length comes from its own header, or 0 for a null pointer, and
// the window origin is (0, 0).
int DY6TprocessDIB(EngineHandle* h, const GreyDib* dib, int width, int height, int, int fingerPos, int impression,
                   unsigned int type, void* out, int* outSize, unsigned char* quality) {
    // Width and |height| go into 16-bit record fields: a size they cannot
    // hold would be written cut to its low bits.
    const std::int64_t absHeight = height < 0 ? -std::int64_t{height} : height;
    if (width < 1 || width > kMaxImageSide || absHeight < 1 || absHeight > kMaxImageSide) return DY6T_BAD_ARGUMENT;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(dib);
    return dy6t::processDibToTemplate(h, bytes, bytes ? dy6t::greyDibLengthFromHeader(bytes) : 0, width, height,
                                      fingerPos, impression, type, out, outSize, quality, 0, 0);
}

int DY6T_LITEconvertTemplate(const void* src, unsigned int srcType, int* fingerPos, int* impression, int* width,
                             int* height, unsigned int dstType, int a, int b, int* outWidth, int* outHeight,
                             void* dst, int* dstSize) {
    // src is read as a full buffer of srcType. dst must hold the converted size, which is copied
    // as is.
    if (!src || !dst || !dstSize) return DY6T_BAD_ARGUMENT;
    std::vector<std::uint8_t> converted;
    int size = 0;
    const int rc = dy6t::convertTemplateType(src, lengthOf(srcType), srcType, fingerPos, impression, width, height,
                                             dstType, a, b, outWidth, outHeight, &converted, &size);
    if (rc != 0) return rc;
    std::memcpy(dst, converted.data(), static_cast<std::size_t>(size));
    *dstSize = size;
    return 0;
}

// payload points past the native template's 8-byte head, so the readable length is the buffer
// capacity minus that head.
int DY6T_LITEextractDY5CTemplate(const void* payload, void* out, int* outSize) {
    if (!payload || !out || !outSize) return DY6T_BAD_ARGUMENT;
    std::unique_ptr<dy6t::DY5CTemplate> record;
    int size = 0;
    // The payload lies behind the 8-byte head inside a native template buffer.
    const std::size_t length = dy6t::kNativeTemplateCapacity - dy6t::kNativeHeaderSize;
    if (dy6t::nativeToDY5C(static_cast<const std::uint8_t*>(payload), length, &record, &size, true) != 0 || !record) {
        *outSize = 0;
        return DY6T_FAILED;
    }
    // The copy length is recomputed from the record's count, not taken from the loader.
    size = dy6t::dy5cSize(record->count);
    std::memcpy(out, record.get(), static_cast<std::size_t>(size));
    *outSize = size;
    return 0;
}

int DY6T_LITEbuildILOBIR(const ::DY5CTemplate* f1, unsigned char quality1, unsigned char position1,
                         const ::DY5CTemplate* f2, unsigned char quality2, unsigned char position2, void* out,
                         int* outSize) {
    if (!out || !outSize) return DY6T_BAD_ARGUMENT;
    const int rc = dy6t::buildIloBir(reinterpret_cast<const dy6t::DY5CTemplate*>(f1), quality1, position1,
                                     reinterpret_cast<const dy6t::DY5CTemplate*>(f2), quality2, position2,
                                     static_cast<std::uint8_t*>(out), outSize);
    // Only the low 16 bits of the builder's code decide failure.
    return (rc & 0xFFFF) != 0 ? DY6T_FAILED : 0;
}

int DY6T_LITEdecodeILOBIR(const void* bir, ::DY5CTemplate* f1, unsigned char* quality1, unsigned char* position1,
                          ::DY5CTemplate* f2, unsigned char* quality2, unsigned char* position2) {
    if (!bir || !f1 || !quality1 || !position1 || !f2 || !quality2 || !position2) return DY6T_BAD_ARGUMENT;
    // The record states its own length (at most the largest record).
    const int rc = dy6t::decodeIloBir(static_cast<const std::uint8_t*>(bir), dy6t::kIloMaxRecordSize,
                                      reinterpret_cast<dy6t::DY5CTemplate*>(f1), quality1, position1,
                                      reinterpret_cast<dy6t::DY5CTemplate*>(f2), quality2, position2);
    // The same test as DY6T_LITEbuildILOBIR: a non-zero low half fails.
    return (rc & 0xFFFF) != 0 ? DY6T_FAILED : 0;
}

// Type 0 is native. A native template whose head does not check is refused before any output is
// touched. After that the call always returns 0, with zero scores for pairs that cannot be
// compared.
int DY6T_LITEmatch(EngineHandle* h, const void* t1, unsigned int type1, const void* t2, unsigned int type2,
                   int* contextScore, int* matcherScore, float* score) {
    if (!usable(h) || type1 >= kTypeCount || type2 >= kTypeCount || !t1 || !t2 || !contextScore || !matcherScore ||
        !score)
        return DY6T_BAD_ARGUMENT;
    const bool native1 = type1 == 0, native2 = type2 == 0;
    const std::uint8_t* p1 = native1 ? payloadOf(t1, lengthOf(0)) : nullptr;
    const std::uint8_t* p2 = native2 ? payloadOf(t2, lengthOf(0)) : nullptr;
    if ((native1 && !p1) || (native2 && !p2)) return DY6T_BAD_ARGUMENT;
    *contextScore = 0;
    *matcherScore = 0;
    *score = 0;

    std::int32_t raw = 0;
    std::unique_ptr<dy6t::DY5CTemplate> r1, r2;
    // raw stays 0 when either template cannot become a record. It is reset to 0 when the matcher
    // reports anything but kMatchOk.
    if (toRecord(t1, type1, &r1) == 0 && toRecord(t2, type2, &r2) == 0 &&
        dy6t::matchDY5CRecords(r1.get(), r2.get(), &raw, h->matcher) != dy6t::kMatchOk)
        raw = 0;
    int context = 0;
    // The context score exists only when both sides are native. A failed context match leaves it
    // 0.
    if (native1 && native2) {
        std::uint8_t byte = 0;
        if (dy6t::SdkContext::MatchPair(h->context, p1, p2, &byte) == 0) context = byte;
    }
    *contextScore = context;
    *matcherScore = raw;
    *score = formulaScore(raw, native1 && native2, context);
    return 0;
}

// galleryType and galleryFailed are set before any work, so every early return leaves the handle
// marked failed. This includes a bad native head, and the mark stays until a later load succeeds.
int DY6T_LITEloadTemplate(EngineHandle* h, unsigned int type, const void* gallery) {
    if (!usable(h) || type >= kTypeCount || !gallery) return DY6T_BAD_ARGUMENT;
    h->galleryType = static_cast<int>(type);
    h->galleryFailed = true;
    int context = 0;
    if (type == 0) {
        const std::uint8_t* payload = payloadOf(gallery, lengthOf(0));
        if (!payload) return DY6T_BAD_ARGUMENT;
        // A native gallery also goes to the context. A non-zero context code blocks the matcher
        // load.
        context = dy6t::SdkContext::LoadGallery(h->context, payload);
    }
    std::unique_ptr<dy6t::DY5CTemplate> record;
    const int converted = toRecord(gallery, type, &record);
    int loaded = 0;
    if (context == 0 && converted == 0) loaded = dy6t::loadGalleryRecord(record.get(), h->matcher);
    // The matcher load's failure is reported first, then the conversion's, then the context's. Any
    // of them marks the gallery failed.
    const int result = loaded != 0 ? loaded : (converted != 0 ? converted : context);
    h->galleryFailed = result != 0;
    return result;
}

int DY6T_LITEmatchEx(EngineHandle* h, const void* probe, unsigned int type, int* contextScore, int* matcherScore,
                     float* score) {
    if (!usable(h) || !probe || !contextScore || !matcherScore || !score || type >= kTypeCount)
        return DY6T_BAD_ARGUMENT;
    *contextScore = 0;
    *matcherScore = 0;
    *score = 0;
    // Outputs are already zero, so a failed gallery yields zero scores.
    if (h->galleryFailed) return DY6T_FAILED;
    int context = 0;
    // The context is consulted only for a native gallery and only when the probe's head checks as
    // native. The probe is read with its own type's buffer length.
    const std::uint8_t* payload = h->galleryType == 0 ? payloadOf(probe, lengthOf(type)) : nullptr;
    if (payload) {
        std::uint8_t byte = 0;
        // contextScore takes the byte even when the context call fails.
        context = dy6t::SdkContext::MatchProbe(h->context, payload, &byte);
        *contextScore = byte;
    }
    std::unique_ptr<dy6t::DY5CTemplate> record;
    std::int32_t raw = 0;
    bool compared = false;
    if (toRecord(probe, type, &record) == 0) {
        compared = dy6t::matchProbeRecord(record.get(), &raw, h->matcher) == dy6t::kMatchOk;
        if (compared) *matcherScore = raw;
    }
    // A failed context match or a failed comparison returns DY6T_FAILED with score 0. matcherScore
    // may already hold the raw score.
    if (context != 0 || !compared) {
        *score = 0;
        return DY6T_FAILED;
    }
    *score = formulaScore(raw, h->galleryType == 0 && type == 0, *contextScore);
    return 0;
}

// Both branches return DY6T_NO_INTEGRAL, and the template argument is not read.
int DY6T_LITEloadTemplateIntegral(EngineHandle* h, const void*) {
    if (!h || !h->integral) return DY6T_NO_INTEGRAL;
    return DY6T_NO_INTEGRAL;
}

// Returns DY6T_NO_INTEGRAL whatever the handle, like the load call.
int DY6T_LITEmatchTemplateIntegral(EngineHandle* h, const void*) {
    if (!h || !h->integral) return DY6T_NO_INTEGRAL;
    return DY6T_NO_INTEGRAL;
}

}  // extern "C"
