// The SDK's exported functions: handle checks, code maps and the flows of the
// quality, template-creation and verification families over the finger
// classes. Every export catches everything at its boundary.
#include "HvnDactyra6.h"

#include <cstring>
#include <memory>
#include <new>

#include "fingersdk/FingerClasses.h"
#include "fingersdk/HandleTable.h"
#include "fingersdk/ImageGrey.h"
#include "fingersdk/SdkFormats.h"
#include "platform/image_object.h"

using fingersdk::CDactyra6Minutia;
using fingersdk::CDactyraNistQuality;
using fingersdk::CNISTFingerPattern;
using fingersdk::FingerImage;

namespace {

constexpr std::int32_t kOwnKind = 6, kImageKind = 2;
constexpr std::uint16_t kOwnOwner = 2, kImageOwner = 0;

// Every payload starts with a tag naming its family, so a handle of one
// family is refused by the others. The handle table records the same family
// for each handle, and kImageFamily for image objects.
enum class Tag : std::uint32_t { Quality = 0x51434B31, Creator = 0x54435231, Verify = 0x56524631 };
constexpr std::uint32_t kImageFamily = 0x494D4731;

using fingersdk::HandleState;
using fingersdk::HandleTable;

struct QualityPayload {
    Tag tag = Tag::Quality;
    std::unique_ptr<CDactyraNistQuality> estimator;
    std::int32_t mode = 1;
};

struct CreatorPayload {
    Tag tag = Tag::Creator;
    std::unique_ptr<CDactyra6Minutia> minutia;
    std::unique_ptr<CNISTFingerPattern> pattern;  // made on first use
    std::unique_ptr<std::uint8_t[]> bufferA;      // pattern record, then a native template
    std::unique_ptr<std::uint8_t[]> bufferB;      // a container
    std::int32_t value = 0;                       // kept, never read
    std::int32_t zero = 0;
    std::int32_t minusOne = -1;
};

struct VerifyPayload {
    Tag tag = Tag::Verify;
    HvnHandle creator = nullptr;
    VerifyPayload() = default;
    VerifyPayload(const VerifyPayload&) = delete;
    VerifyPayload& operator=(const VerifyPayload&) = delete;
    ~VerifyPayload() {
        if (creator) HvnDestroyFingerTemplateCreatorHandle(creator);
    }
};

bool failed(SdkStatus s) { return HVN_FAILED(s); }

HvnHandle newHandle(void* payload, Tag tag) {
    return HandleTable::instance().make(SdkHandleHeader{0, 1, kOwnKind, 0, kOwnOwner, 0, 0, payload},
                                        static_cast<std::uint32_t>(tag));
}

// Whether h is a live handle of `family` that this library made, asked of the
// handle table before h is read: a destroyed handle's memory is not read.
bool isLive(HvnHandle h, std::uint32_t family) {
    std::uint32_t made = 0;
    return HandleTable::instance().state(h, &made) == HandleState::Live && made == family;
}

// The checks of an own handle that read nothing but the table and the
// header (which lives in the table's memory, never freed).
SdkStatus checkOwnHeader(HvnHandle h, Tag tag) {
    if (!h) return HVN_NULL_ARGUMENT;
    if (!isLive(h, static_cast<std::uint32_t>(tag))) return HVN_BAD_HANDLE;
    if (h->reserved != 0 || h->owner != kOwnOwner || h->kind != kOwnKind || !h->payload) return HVN_BAD_HANDLE;
    return HVN_SUCCESS;
}

template <class Payload>
SdkStatus checkOwn(HvnHandle h, Tag tag, Payload** payload = nullptr) {
    const SdkStatus s = checkOwnHeader(h, tag);
    if (failed(s)) return s;
    if (*static_cast<const Tag*>(h->payload) != tag) return HVN_BAD_HANDLE;
    if (payload) *payload = static_cast<Payload*>(h->payload);
    return HVN_SUCCESS;
}

// An image object made elsewhere belongs to its maker, who answers for it;
// one HvnCreateImageObject made must still be live. Whether h is an address
// this library handed out (a handle, an image object, live or not) is told
// by *ours.
SdkStatus checkImage(HvnHandle h, bool* ours = nullptr) {
    if (ours) *ours = false;
    if (!h) return HVN_NULL_ARGUMENT;
    std::uint32_t family = 0;
    const HandleState state = HandleTable::instance().state(h, &family);
    if (ours) *ours = state != HandleState::Foreign;
    if (state == HandleState::Refused || (state == HandleState::Live && family != kImageFamily))
        return HVN_BAD_HANDLE;
    if (h->reserved != 0 || h->owner != kImageOwner || h->kind != kImageKind || !h->payload) return HVN_BAD_HANDLE;
    return HVN_SUCCESS;
}

// The longest side the extraction takes.
constexpr std::int64_t kMaxImageSide = 65535;

platform::ImageRecord* recordOf(HvnHandle image) { return static_cast<platform::ImageRecord*>(image->payload); }

// The grey pixels of an image object, released on every path.
class GreyPixels {
public:
    explicit GreyPixels(platform::ImageRecord* record) : record_(record) {
        platform::variantInit(&v_);
        ok_ = getGreyPixels(record_, &v_) && v_.array && v_.array->data;
    }
    ~GreyPixels() {
        if (platform::variantHoldsArray(v_)) releaseGreyPixels(record_, &v_);
    }
    GreyPixels(const GreyPixels&) = delete;
    GreyPixels& operator=(const GreyPixels&) = delete;
    bool ok() const { return ok_; }
    const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(v_.array->data); }

private:
    platform::ImageRecord* record_;
    platform::Variant v_;
    bool ok_ = false;
};

// Width and height of an image object: HVN_UNUSABLE_IMAGE when not positive.
SdkStatus imageSize(HvnHandle image, int* width, int* height) {
    if (!greyImageSize(*recordOf(image), width, height) || *width < 1 || *height < 1) return HVN_UNUSABLE_IMAGE;
    return HVN_SUCCESS;
}

// Width, height and grey pixels of an image object into img; `grey` holds
// the grey array until it goes.
SdkStatus greyImage(HvnHandle image, std::unique_ptr<GreyPixels>& grey, FingerImage* img) {
    const SdkStatus s = imageSize(image, &img->width, &img->height);
    if (failed(s)) return s;
    grey = std::make_unique<GreyPixels>(recordOf(image));
    if (!grey->ok()) return HVN_UNUSABLE_IMAGE;
    img->pixels = grey->data();
    return HVN_SUCCESS;
}

// The pattern classifier's finger position of a finger code, -1 outside 0..10.
int classifierFinger(std::int32_t finger) {
    static const int map[11] = {0, 6, 7, 8, 9, 10, 5, 4, 3, 2, 1};
    return finger >= 0 && finger <= 10 ? map[finger] : -1;
}

template <class Body>
SdkStatus guarded(Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return HVN_OUT_OF_MEMORY;
    } catch (...) {
        return HVN_ENGINE_EXCEPTION;
    }
}

// A new handle around a new payload that `fill` completes.
template <class Payload, class Fill>
SdkStatus createHandle(HvnHandle* out, Fill fill) {
    if (!out) return HVN_NULL_ARGUMENT;
    return guarded([&] {
        auto payload = std::make_unique<Payload>();
        const SdkStatus s = fill(*payload);
        if (failed(s)) return s;
        *out = newHandle(payload.get(), payload->tag);
        payload.release();
        return HVN_SUCCESS;
    });
}

// Frees a handle and its payload (which frees what it owns), once
// `checkPayload` passed it. Two threads may destroy one handle at once: the
// table lets one of them take the handle out of use, and only that one reads
// the payload, so the other never reads what the first freed.
template <class Payload, class Check>
SdkStatus destroyHandle(HvnHandle h, Tag tag, Check checkPayload) {
    SdkStatus s = checkOwnHeader(h, tag);
    if (failed(s)) return s;
    HandleTable& table = HandleTable::instance();
    void* payload = nullptr;
    // Refused here, after the checks above passed, when another destroy of
    // the same handle won.
    if (!table.claim(h, static_cast<std::uint32_t>(tag), &payload)) return HVN_BAD_HANDLE;
    Payload* p = static_cast<Payload*>(payload);
    s = p && p->tag == tag ? checkPayload(*p) : HVN_BAD_HANDLE;
    // A refused destroy leaves the handle as it found it.
    table.settle(h, !failed(s));
    if (failed(s)) return s;
    delete p;
    return HVN_SUCCESS;
}

template <class Payload>
SdkStatus destroyHandle(HvnHandle h, Tag tag) {
    return destroyHandle<Payload>(h, tag, [](const Payload&) { return HVN_SUCCESS; });
}

// Makes the creator's minutiae object and work buffer A when missing.
SdkStatus prepareMinutia(CreatorPayload& p) {
    if (!p.minutia) p.minutia = std::make_unique<CDactyra6Minutia>();
    const int size = p.minutia->Size();
    if (size < 1) return HVN_OUT_OF_MEMORY;  // the engine could not start
    if (!p.bufferA) p.bufferA.reset(new std::uint8_t[std::size_t(sdkfmt::kPatternRecordSize) + std::size_t(size)]());
    return HVN_SUCCESS;
}

// The whole creator preparation: pattern object, minutiae object, both buffers.
SdkStatus prepareCreator(CreatorPayload& p) {
    if (!p.pattern) p.pattern = std::make_unique<CNISTFingerPattern>();
    const SdkStatus s = prepareMinutia(p);
    if (failed(s)) return s;
    if (!p.bufferB) p.bufferB.reset(new std::uint8_t[std::size_t(p.minutia->ContainerBound())]());
    return HVN_SUCCESS;
}

SdkStatus checkVerify(HvnHandle h, CreatorPayload** creator) {
    VerifyPayload* v = nullptr;
    SdkStatus s = checkOwn(h, Tag::Verify, &v);
    if (failed(s)) return s;
    return checkOwn(v->creator, Tag::Creator, creator);
}

// Matches the probe against the creator's gallery: the score divided by the
// score divisor, or HVN_NO_SCORE.
SdkStatus matchProbe(CreatorPayload& p, int probeInternal, const std::uint8_t* probe, float* score) {
    float best = -1.0f;
    if (probeInternal == sdkfmt::kInternalContainer) {
        if (!p.minutia->ContainerToNative(probe, p.bufferA.get())) return HVN_NO_SCORE;
        best = p.minutia->MatchGallery(p.bufferA.get(), sdkfmt::kInternalNative);
    } else {
        best = p.minutia->MatchGallery(probe, probeInternal);
    }
    if (best == -1.0f) return HVN_NO_SCORE;
    *score = static_cast<float>(best / p.minutia->ScoreDivisor());
    return HVN_SUCCESS;
}

}  // namespace

extern "C" {

// ---- quality ---------------------------------------------------------------------

SdkStatus HvnCreateFingerQualityCheckHandle(HvnHandle* out) {
    return createHandle<QualityPayload>(out, [](QualityPayload& p) {
        p.estimator = std::make_unique<CDactyraNistQuality>();
        return HVN_SUCCESS;
    });
}

SdkStatus HvnDestroyFingerQualityCheckHandle(HvnHandle handle) {
    return destroyHandle<QualityPayload>(handle, Tag::Quality);
}

SdkStatus HvnCheckFingerQuality(HvnHandle handle, HvnHandle image, std::int32_t param, std::int32_t* quality,
                                float* value) {
    return guarded([&]() -> SdkStatus {
        if (!quality || !value) return HVN_NULL_ARGUMENT;
        QualityPayload* p = nullptr;
        SdkStatus s = checkOwn(handle, Tag::Quality, &p);
        if (failed(s) || failed(s = checkImage(image))) return s;
        int width = 0, height = 0;
        if (failed(s = imageSize(image, &width, &height))) return s;
        if (p->mode != 1 && p->mode != 2) return HVN_BAD_QUALITY_MODE;
        GreyPixels grey(recordOf(image));
        if (!grey.ok()) return HVN_UNUSABLE_IMAGE;
        int q = 0;
        bool estimated = false;
        try {
            estimated = p->estimator->Estimate(grey.data(), width, height, param, &q, value);
        } catch (const std::bad_alloc&) {
            return HVN_OUT_OF_MEMORY;
        } catch (...) {
            return HVN_ENGINE_EXCEPTION;
        }
        if (!estimated) return HVN_QUALITY_FAILED;
        if (p->mode == 1) {
            *quality = q;
        } else {
            if (q < 1 || q > 5) return HVN_NULL_ARGUMENT;
            *quality = (5 - q) * 25;
        }
        return HVN_SUCCESS;
    });
}

SdkStatus HvnResetFingerQualityCheckProperties(HvnHandle handle) {
    QualityPayload* p = nullptr;
    const SdkStatus s = checkOwn(handle, Tag::Quality, &p);
    if (failed(s)) return s;
    p->mode = 1;
    return HVN_SUCCESS;
}

SdkStatus HvnSetFingerQualityCheckPropertyLong(HvnHandle handle, std::int32_t id, std::int32_t value) {
    QualityPayload* p = nullptr;
    const SdkStatus s = checkOwn(handle, Tag::Quality, &p);
    if (failed(s)) return s;
    if (id != 1) return HVN_UNKNOWN_PROPERTY;
    p->mode = value;
    return HVN_SUCCESS;
}

SdkStatus HvnGetFingerQualityCheckPropertyLong(HvnHandle handle, std::int32_t id, std::int32_t* value) {
    if (!value) return HVN_NULL_ARGUMENT;
    QualityPayload* p = nullptr;
    const SdkStatus s = checkOwn(handle, Tag::Quality, &p);
    if (failed(s)) return s;
    if (id != 1) return HVN_UNKNOWN_PROPERTY;
    *value = p->mode;
    return HVN_SUCCESS;
}

SdkStatus HvnSetAllFingerQualityCheckProperty(HvnHandle handle, const std::int32_t* properties) {
    if (!properties) return HVN_NULL_ARGUMENT;
    return HvnSetFingerQualityCheckPropertyLong(handle, 1, properties[0]);
}

SdkStatus HvnGetAllFingerQualityCheckProperty(HvnHandle handle, std::int32_t* properties) {
    if (!properties) return HVN_NULL_ARGUMENT;
    return HvnGetFingerQualityCheckPropertyLong(handle, 1, properties);
}

// ---- template creation ---------------------------------------------------------

SdkStatus HvnCreateFingerTemplateCreatorHandle(HvnHandle* out, std::int32_t value) {
    return createHandle<CreatorPayload>(out, [value](CreatorPayload& p) {
        p.minutia = std::make_unique<CDactyra6Minutia>();
        p.value = value;
        return HVN_SUCCESS;
    });
}

SdkStatus HvnDestroyFingerTemplateCreatorHandle(HvnHandle handle) {
    return destroyHandle<CreatorPayload>(handle, Tag::Creator);
}

SdkStatus HvnGetFingerTemplateSize(HvnHandle handle, std::int32_t format, std::int32_t* size) {
    return guarded([&]() -> SdkStatus {
        if (!size) return HVN_NULL_ARGUMENT;
        CreatorPayload* p = nullptr;
        const SdkStatus s = checkOwn(handle, Tag::Creator, &p);
        if (failed(s)) return s;
        if (!p->minutia) p->minutia = std::make_unique<CDactyra6Minutia>();
        const int internal = sdkfmt::internalFormatOf(format);
        if (internal < 0) return HVN_UNKNOWN_FORMAT;
        const int bytes = internal == sdkfmt::kInternalContainer ? p->minutia->ContainerBound()
                                                                  : p->minutia->TemplateSize(internal);
        if (bytes <= 0) return HVN_UNKNOWN_FORMAT;
        *size = bytes;
        return HVN_SUCCESS;
    });
}

SdkStatus HvnCreateFingerTemplate(HvnHandle handle, HvnHandle image, std::int32_t resolution, std::int32_t finger,
                                  std::int32_t impression, std::int32_t format, std::uint8_t* out,
                                  std::int32_t* size) {
    return guarded([&]() -> SdkStatus {
        if (!out) return HVN_NULL_ARGUMENT;
        CreatorPayload* p = nullptr;
        SdkStatus s = checkOwn(handle, Tag::Creator, &p);
        if (failed(s) || failed(s = checkImage(image)) || failed(s = prepareCreator(*p))) return s;
        const int position = classifierFinger(finger);
        if (position < 0) return HVN_BAD_FINGER;
        if (impression < 0 || impression > 8) return HVN_BAD_IMPRESSION;
        FingerImage img;
        std::unique_ptr<GreyPixels> grey;
        if (failed(s = greyImage(image, grey, &img))) return s;
        img.resolution = resolution;
        img.impression = impression;
        const int internal = sdkfmt::internalFormatOf(format);
        if (internal < 0) return HVN_UNKNOWN_FORMAT;
        CDactyra6Minutia& m = *p->minutia;
        if (internal == sdkfmt::kInternalContainer) {
            FingerImage classified = img;
            classified.finger = position;
            if (!p->pattern->ExtractFromImage(classified, p->bufferA.get(), 0)) return HVN_CLASSIFICATION_FAILED;
            img.finger = finger;
            std::uint8_t* native = p->bufferA.get() + sdkfmt::kPatternRecordSize;
            if (!m.ExtractFromImage(img, native, 0) || !m.WriteContainer(native, p->bufferA.get(), p->bufferB.get()))
                return HVN_EXTRACTION_FAILED;
            if (size) *size = m.LastLength();
            std::memcpy(out, p->bufferB.get(), static_cast<std::size_t>(m.LastLength()));
            return HVN_SUCCESS;
        }
        img.finger = finger;
        std::unique_ptr<std::uint8_t[]> native(new std::uint8_t[static_cast<std::size_t>(m.Size())]());
        if (!m.ExtractFromImage(img, native.get(), 0)) return HVN_EXTRACTION_FAILED;
        int written = 0;
        if (!m.ConvertTemplate(native.get(), sdkfmt::kInternalNative, out, internal, &written))
            return HVN_CONVERSION_FAILED;
        if (size) *size = written;
        return HVN_SUCCESS;
    });
}

SdkStatus HvnConvertFingerTemplate(HvnHandle handle, std::int32_t srcFormat, const std::uint8_t* src,
                                   std::int32_t dstFormat, std::uint8_t* dst, std::int32_t* dstSize) {
    return guarded([&]() -> SdkStatus {
        if (!src || !dst) return HVN_NULL_ARGUMENT;
        CreatorPayload* p = nullptr;
        SdkStatus s = checkOwn(handle, Tag::Creator, &p);
        if (failed(s) || failed(s = prepareCreator(*p))) return s;
        const int from = sdkfmt::internalFormatOf(srcFormat), to = sdkfmt::internalFormatOf(dstFormat);
        if (from < 0 || to < 0) return HVN_UNKNOWN_FORMAT;
        int written = 0;
        if (!p->minutia->ConvertTemplate(src, from, dst, to, &written)) return HVN_CONVERSION_FAILED;
        if (dstSize) *dstSize = written;
        return HVN_SUCCESS;
    });
}

// ---- verification ----------------------------------------------------------------

SdkStatus HvnCreateVerifyFingerHandle(HvnHandle* out, std::int32_t value) {
    return createHandle<VerifyPayload>(
        out, [value](VerifyPayload& p) { return HvnCreateFingerTemplateCreatorHandle(&p.creator, value); });
}

SdkStatus HvnDestroyVerifyFingerHandle(HvnHandle handle) {
    // The inner creator is checked only once this destroy holds the handle:
    // its address lies in the payload another destroy may be freeing.
    return destroyHandle<VerifyPayload>(handle, Tag::Verify, [](const VerifyPayload& v) {
        return checkOwn<CreatorPayload>(v.creator, Tag::Creator);
    });
}

SdkStatus HvnVerifyFinger(HvnHandle handle, std::int32_t probeFormat, const std::uint8_t* probe, HvnHandle image,
                          std::int32_t resolution, std::int32_t finger, std::int32_t impression, float* score) {
    return guarded([&]() -> SdkStatus {
        if (!score || !probe) return HVN_NULL_ARGUMENT;
        const int internal = sdkfmt::internalFormatOf(probeFormat);
        if (internal < 0) return HVN_UNKNOWN_FORMAT;
        CreatorPayload* p = nullptr;
        SdkStatus s = checkVerify(handle, &p);
        if (failed(s)) return s;
        // No image (NULL, or a header of another maker that is no image
        // object) keeps the last reference. An address of this library that
        // is no live image object is refused: taking it as no image would
        // verify the probe against an earlier finger.
        bool ours = false;
        const bool withImage = !failed(s = checkImage(image, &ours));
        if (!withImage && ours) return s;
        if (failed(s = prepareMinutia(*p))) return s;
        if (withImage) {
            FingerImage img;
            std::unique_ptr<GreyPixels> grey;
            if (failed(s = greyImage(image, grey, &img))) return s;
            img.resolution = resolution;
            img.finger = finger;
            img.impression = impression;
            p->minutia->ClearGallery();
            if (!p->minutia->EnrolImage(1, 1, img)) return HVN_ENROLMENT_FAILED;
        }
        return matchProbe(*p, internal, probe, score);
    });
}

SdkStatus HvnVerifyFingerTemplate(HvnHandle handle, std::int32_t probeFormat, const std::uint8_t* probe,
                                  std::int32_t referenceFormat, const std::uint8_t* reference, float* score) {
    return guarded([&]() -> SdkStatus {
        if (!score || !probe) return HVN_NULL_ARGUMENT;
        const int probeInternal = sdkfmt::internalFormatOf(probeFormat);
        const int referenceInternal = sdkfmt::internalFormatOf(referenceFormat);
        if (probeInternal < 0 || referenceInternal < 0) return HVN_UNKNOWN_FORMAT;
        CreatorPayload* p = nullptr;
        SdkStatus s = checkVerify(handle, &p);
        if (failed(s) || failed(s = prepareMinutia(*p))) return s;
        if (reference) {
            CDactyra6Minutia& m = *p->minutia;
            m.ClearGallery();
            bool enrolled = false;
            if (referenceInternal == sdkfmt::kInternalContainer)
                enrolled = m.ContainerToNative(reference, p->bufferA.get()) &&
                           m.EnrolTemplate(1, 1, p->bufferA.get(), sdkfmt::kInternalNative, 1, true);
            else
                enrolled = m.EnrolTemplate(1, 1, reference, referenceInternal, 1, false);
            if (!enrolled) return HVN_ENROLMENT_FAILED;
        }
        return matchProbe(*p, probeInternal, probe, score);
    });
}

// ---- image objects ----------------------------------------------------------
// The image library lies outside the SDK; its stand-in's record is what the
// functions above read, so hosts make and release objects through these.

SdkStatus HvnCreateImageObject(HvnHandle* out, const std::uint8_t* rows, std::int32_t width, std::int32_t height,
                               std::int32_t bitCount, std::int32_t stride, const std::uint8_t* palette) {
    if (!out || !rows) return HVN_NULL_ARGUMENT;
    // An object no function could use is not made: the grey conversion takes
    // two rows or more and at most kMaxGreyPixels, the extraction sides of
    // at most 65535.
    const std::int64_t rowCount = height < 0 ? -std::int64_t(height) : std::int64_t(height);
    if (width < 1 || width > kMaxImageSide || rowCount < 2 || rowCount > kMaxImageSide ||
        std::uint64_t(width) * std::uint64_t(rowCount) > kMaxGreyPixels || stride < 0 ||
        (bitCount != 8 && bitCount != 24 && bitCount != 32) ||
        (stride != 0 && std::uint64_t(stride) < std::uint64_t(width) * std::uint64_t(bitCount / 8)))
        return HVN_UNUSABLE_IMAGE;
    return guarded([&]() -> SdkStatus {
        platform::RgbQuad entries[256];
        const bool ownPalette = palette && bitCount == 8;
        if (ownPalette) std::memcpy(entries, palette, sizeof entries);
        auto record = platform::ImageRecord::fromBitmap(rows, width, height, bitCount, std::size_t(stride),
                                                        ownPalette ? entries : nullptr);
        *out = HandleTable::instance().make(SdkHandleHeader{0, 1, kImageKind, 0, kImageOwner, 0, 0, record.get()},
                                            kImageFamily);
        record.release();
        return HVN_SUCCESS;
    });
}

SdkStatus HvnReleaseImageObject(HvnHandle image) {
    if (!image) return HVN_NULL_ARGUMENT;
    // Only what this library made, and has not released, is looked into:
    // anything else may be gone already or belong to another allocator.
    if (!isLive(image, kImageFamily)) return HVN_BAD_HANDLE;
    const SdkStatus s = checkImage(image);
    if (failed(s)) return s;
    // The record is the one the header held when this release won the object.
    void* payload = nullptr;
    if (!HandleTable::instance().release(image, kImageFamily, &payload) || !payload) return HVN_BAD_HANDLE;
    auto* record = static_cast<platform::ImageRecord*>(payload);
    // The grey cache goes as it goes when the picture changes, whatever locks
    // a reader left on it; the record then frees its bitmap.
    record->dropDerived();
    delete record;
    return HVN_SUCCESS;
}

}  // extern "C"
