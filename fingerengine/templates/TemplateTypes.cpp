/*
 * Converts a fingerprint template from one of the fourteen type codes into another, passing
 * through a DY5CTemplate pivot record. convertTemplateType first checks the type codes and the
 * optional finger position and impression. It then lets the source's reader fill the pivot and,
 * for formats that carry them, note the finger view and image size. The target's writer fills a
 * zeroed vector sized from kBufferSizes, which is then cut to the written length. The same table
 * answers templateBufferSize, so a caller's buffer and a writer's room agree.
 */
#include "fingerengine/templates/TemplateTypes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "fingerengine/templates/AnsiRecord.h"
#include "fingerengine/templates/DY5CTemplate.h"
#include "fingerengine/templates/IsoRecord.h"
#include "fingerengine/templates/NativeTemplate.h"
#include "fingerengine/templates/TemplateBytes.h"
#include "fingerengine/templates/V5Template.h"

namespace dy6t {

namespace {

// Indexed by the TemplateType code, so the order must follow the enum. Each entry is the room a
// writer of that type gets in convertTemplateType's output vector, and the value
// templateBufferSize reports.
constexpr int kBufferSizes[kTemplateTypeCount] = {16376, 13028, 1562, 7698, 7992, 1296, 786,
                                                  13020, 1275,  765,  7980, 1284, 774,  13028};

// The quality and resolution every converted record states.
constexpr int kConvertedDpi = 500;
constexpr int kConvertedQuality = 50;

// Picks the ISO variant for the shared ISO readers and writers. The bare and wrapped codes of a
// variant map to the same mode. Any code not named here, including non-ISO codes, falls to the
// compact card mode.
int isoMode(TemplateType t) {
    switch (t) {
        case TemplateType::IsoRecord:
        case TemplateType::IsoRecordWrapped: return kIsoModeRecord;
        case TemplateType::IsoCardNormal:
        case TemplateType::IsoCardNormalWrapped: return kIsoModeCardNormal;
        default: return kIsoModeCardCompact;
    }
}

// Reads a 16-bit width, then height, at at and at+2. When fewer than four bytes remain nothing is
// written, so the outputs keep whatever the caller or an earlier step stored. Either pointer may
// be NULL to skip it.
void imageSize(const ByteView& v, std::size_t at, bool bigEndian, int* outWidth, int* outHeight) {
    if (!v.has(at, 4)) return;
    if (outWidth) *outWidth = bigEndian ? v.ube16(at) : v.ule16(at);
    if (outHeight) *outHeight = bigEndian ? v.ube16(at + 2) : v.ule16(at + 2);
}

// What a standard record states of the finger it was taken from: a converted
// record keeps whatever of it the caller does not give, so that converting
// between standard formats loses nothing the source held.
struct SourceFinger {
    int position = 0, impression = 0;
    int width = 0, height = 0;
};

// An ISO record's finger view and image size, `at` bytes into the view.
SourceFinger isoFinger(const ByteView& v, std::size_t at) {
    SourceFinger f;
    // Width and height sit 14 bytes in, big-endian. Finger position is byte 24 and the impression
    // is the low four bits of byte 25. If the record is too short for either part, that part stays
    // 0.
    imageSize(v, at + 14, true, &f.width, &f.height);
    if (v.has(at + 24, 2)) {
        f.position = v.u8(at + 24);
        f.impression = v.u8(at + 25) & 0x0F;
    }
    return f;
}

}  // namespace

// Codes past the table give 0 instead of an out-of-range index; e.g. code 2 (Ansi378) gives 1562.
int templateBufferSize(unsigned type) { return type < kTemplateTypeCount ? kBufferSizes[type] : 0; }

// Checks run in order: type codes, then argument ranges, then same-type or unwritable targets,
// then NULL outputs. *outSize is set only on success. A writer failure leaves *out holding the
// zero-filled target buffer.
int convertTemplateType(const void* srcBytes, std::size_t srcLength, unsigned srcType, const int* fingerPos,
                        const int* impression, const int* width, const int* height, unsigned dstType, int, int,
                        int* outWidth, int* outHeight, std::vector<std::uint8_t>* out, int* outSize) {
    if (srcType >= kTemplateTypeCount || dstType >= kTemplateTypeCount) return kConvertUnsupported;
    // Ranges are checked only for values actually given; a NULL pointer means the source's stated
    // value, or 0, is used later.
    if ((fingerPos && (*fingerPos < 0 || *fingerPos > 10)) || (impression && (*impression < 0 || *impression > 8)))
        return kConvertBadArgument;
    const auto source = static_cast<TemplateType>(srcType);
    const auto target = static_cast<TemplateType>(dstType);
    // Native and the 340-dpi record have readers here but no writers, so they can only be sources.
    if (dstType == srcType || target == TemplateType::Native || target == TemplateType::Record340Dpi)
        return kConvertUnsupported;
    if (out == nullptr || outSize == nullptr) return kConvertCodecFailed;

    const auto* src = static_cast<const std::uint8_t*>(srcBytes);
    const ByteView view{src, srcLength};
    SourceFinger held;  // what the source states; zeros for sources that state nothing

    std::unique_ptr<DY5CTemplate> pivot;
    int pivotSize = 0;
    int read = 0;
    switch (source) {
        case TemplateType::Native: {
            // A native template never exceeds its type's capacity, whatever
            // the caller's buffer: appended data beyond it is refused.
            const std::size_t length = std::min<std::size_t>(srcLength, std::size_t(kNativeTemplateCapacity));
            const std::uint8_t* payload = unwrapNativeTemplate(src, length);
            if (payload == nullptr) return kConvertBadArgument;
            // A head byte 3 of value 2 makes the reader skip stored neighbour data. It is read
            // from src because the head comes before the payload.
            const bool skipNeighbourData = src[3] == 2;
            // The payload length is taken from the capped length minus the head, so a caller's
            // oversized length cannot carry the reader past the native capacity.
            read = nativeToDY5C(payload, length - kNativeHeaderSize, &pivot, &pivotSize, skipNeighbourData);
            // Native sources report an image size, little-endian, from the payload, but leave held
            // at zeros. Position, impression, width and height not given therefore become 0 in the
            // target.
            if (read == 0)
                imageSize(ByteView{payload, length - kNativeHeaderSize}, kNativeImageWidthAt, false, outWidth, outHeight);
            break;
        }
        case TemplateType::V5:
            // The V5 reader allocates the pivot itself; the readers below are given one allocated
            // here.
            read = v5ToDY5C(src, srcLength, &pivot, &pivotSize);
            break;
        case TemplateType::CardNormalMinutiae:
        case TemplateType::CardCompactMinutiae:
            // The card minutiae forms have writers but no readers.
            return kConvertUnsupported;
        default: {
            // nothrow turns an allocation failure into a status code instead of an exception.
            pivot.reset(new (std::nothrow) DY5CTemplate);
            if (!pivot) return kConvertCodecFailed;
            switch (source) {
                case TemplateType::Ansi378:
                case TemplateType::Ansi378Extended: {
                    std::uint8_t recordPosition = 0, recordImpression = 0;
                    read = (source == TemplateType::Ansi378 ? readAnsiRecord : readAnsiRecordExtended)(
                        src, srcLength, pivot.get(), &pivotSize, &recordPosition, &recordImpression);
                    if (read == 0) {
                        held.position = recordPosition;
                        held.impression = recordImpression;
                        // ANSI 378 heads hold the image size 16 bytes in, big-endian. It fills
                        // both the values carried into the target and the caller's outputs.
                        imageSize(view, 16, true, &held.width, &held.height);
                        imageSize(view, 16, true, outWidth, outHeight);
                    }
                    break;
                }
                case TemplateType::IsoRecordWrapped:
                case TemplateType::IsoCardNormalWrapped:
                case TemplateType::IsoCardCompactWrapped:
                    read = readIsoFamilyWrapped(src, srcLength, isoMode(source), pivot.get(), &pivotSize);
                    if (read == 0 && source == TemplateType::IsoRecordWrapped) {
                        // The wrapped record's ISO content starts after the wrapper head, so the
                        // bare record's offsets apply shifted by kIsoWrapperHeadSize. Card forms
                        // state no finger view and leave held at zeros.
                        held = isoFinger(view, kIsoWrapperHeadSize);
                        imageSize(view, kIsoWrapperHeadSize + 14, true, outWidth, outHeight);
                    }
                    break;
                case TemplateType::IsoRecord:
                case TemplateType::IsoCardNormal:
                case TemplateType::IsoCardCompact:
                    read = readIsoFamily(src, srcLength, isoMode(source), pivot.get(), &pivotSize);
                    if (read == 0 && source == TemplateType::IsoRecord) {
                        held = isoFinger(view, 0);
                        imageSize(view, 14, true, outWidth, outHeight);
                    }
                    break;
                case TemplateType::Record340Dpi:
                    read = read340DpiRecord(src, srcLength, pivot.get(), &pivotSize);
                    break;
                case TemplateType::DY5C:
                    read = loadDY5CRecord(src, srcLength, pivot.get(), &pivotSize);
                    break;
                default:
                    return kConvertUnsupported;
            }
        }
    }
    // Reader statuses differ (negative for V5, 1 for the 340-dpi reader), so only zero counts as
    // success and every other value becomes one failure code.
    if (read != 0 || !pivot) return kConvertCodecFailed;

    // A caller's value wins over the source's. E.g. with fingerPos NULL and an ANSI source stating
    // position 3, the target gets 3, while a caller's width of 400 replaces the stated width.
    const int position = fingerPos ? *fingerPos : held.position;
    const int impressionType = impression ? *impression : held.impression;
    const int w = width ? *width : held.width, h = height ? *height : held.height;
    // The vector is zero-filled to the target's full capacity before writing, so writers work in
    // raw memory and any byte they skip reads 0.
    out->assign(std::size_t(kBufferSizes[dstType]), 0);
    std::uint8_t* dst = out->data();
    int size = 0;
    int written = 0;
    switch (target) {
        case TemplateType::V5:
            // The body is written at the start of dst, then wrapV5Template shifts it up behind the
            // 8-byte head, using the spare room the capacity leaves.
            dy5cToV5Body(pivot.get(), dst, &size);
            written = wrapV5Template(dst, &size);
            break;
        case TemplateType::Ansi378:
            written = writeAnsiRecord(pivot.get(), position, impressionType, kConvertedDpi, w, h, kConvertedQuality,
                                      dst, &size);
            break;
        case TemplateType::Ansi378Extended:
            written = writeAnsiRecordExtended(pivot.get(), position, impressionType, kConvertedDpi, w, h,
                                              kConvertedQuality, dst, &size);
            break;
        case TemplateType::IsoRecordWrapped:
        case TemplateType::IsoCardNormalWrapped:
        case TemplateType::IsoCardCompactWrapped:
            written = writeIsoFamilyWrapped(pivot.get(), position, impressionType, kConvertedDpi, w, h,
                                            kConvertedQuality, dst, &size, isoMode(target));
            break;
        case TemplateType::IsoRecord:
        case TemplateType::IsoCardNormal:
        case TemplateType::IsoCardCompact:
            written = writeIsoFamily(pivot.get(), position, impressionType, kConvertedDpi, w, h, kConvertedQuality,
                                     dst, &size, isoMode(target));
            break;
        case TemplateType::DY5C:
            // The DY5C form is the pivot's own memory, so only the head and the stored count's
            // minutiae are copied.
            size = dy5cSize(pivot->count);
            std::memcpy(dst, pivot.get(), std::size_t(size));
            break;
        case TemplateType::CardNormalMinutiae:
        case TemplateType::CardCompactMinutiae: {
            const bool normal = target == TemplateType::CardNormalMinutiae;
            // Refused when cardKeepsNone reports that nothing would be kept in that card form; the
            // argument differs by form.
            if (cardKeepsNone(pivot.get(), normal ? 5 : 3)) return kConvertCodecFailed;
            // Card writers return their end pointer, so the size is its distance from dst.
            size = static_cast<int>((normal ? writeCardNormalMinutiae(pivot.get(), dst)
                                            : writeCardCompactMinutiae(pivot.get(), dst)) - dst);
            break;
        }
        default:
            return kConvertUnsupported;
    }
    // Only the V5, ANSI and ISO writers set a status; the DY5C and card branches leave written at
    // 0.
    if (written != 0) return kConvertCodecFailed;
    out->resize(std::size_t(size));
    *outSize = size;
    return kConvertOk;
}

}  // namespace dy6t
