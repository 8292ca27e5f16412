/*
 * Implements the gallery-keeping template classes that the SDK exports. CFingerBase stores
 * templates by (key, key2), scores a probe against every active entry through the virtual
 * CompareTemplates, and lets the gallery track the best entry. CDactyra6Minutia replaces that
 * gallery with its own: each entry gets a separate engine instance that holds the loaded
 * reference. It also keeps one shared engine, started lazily by InitEngine, for extraction,
 * one-to-one matching and conversion. Templates in the native format carry an SDK header ahead of
 * the engine record, so reads skip kNativeHeaderSize bytes. The pattern class stores a
 * class-and-confidence record, and the quality class passes its arguments to the outside library.
 */
#include "fingersdk/FingerClasses.h"

#include <cstring>
#include <new>
#include <vector>

#include "fingerengine/templates/ImageSizeAt500.h"
#include "fingerengine/templates/WindowOffsetAt500.h"
#include "fingersdk/SdkFormats.h"
#include "fingersdk/SdkHead.h"
#include "platform/dactyra/Dactyra.h"

namespace fingersdk {

namespace {

// Allocates a zero-filled buffer of capacity bytes and copies the first n bytes of src into it, so
// n must not exceed capacity. The caller owns the result and frees it with delete[]. For example,
// a 300-byte native template copied at a capacity of Size() leaves the tail of the buffer zero.
std::uint8_t* copyOf(const std::uint8_t* src, std::size_t n, std::size_t capacity) {
    auto* p = new std::uint8_t[capacity]();
    std::memcpy(p, src, n);
    return p;
}

// The finger, impression and image size of a native template's header as
// the conversion takes them: each only within the codes the conversion
// takes and the 16 bits the records hold, else none (the record then states
// 0, as for a source that says nothing). Only a header written elsewhere
// holds others; refusing its template for them would lose a conversion
// that works. The size is the image's at 500 dpi, the resolution the records
// state and hold their minutiae at, as the engine states it for the same
// image; a header whose resolution the engine never takes keeps its size.
// The engine extracts a large image through a window, whose offset its
// native head keeps: the records that state the image's size hold their
// minutiae and core where the print lies on it, moved by that offset at 500
// dpi as the engine moves its own records; the header's resolution gives it.
class FingerFields {
public:
    FingerFields() = default;
    // If the header cannot be read, every flag stays false, so each accessor returns null and both
    // offsets stay 0.
    explicit FingerFields(const std::uint8_t* native) {
        sdkfmt::SdkNativeHeader h;
        if (!sdkfmt::readNativeHeader(native, sdkfmt::kNativeHeaderSize, &h)) return;
        finger_ = h.finger;
        impression_ = h.impression;
        width_ = h.width;
        height_ = h.height;
        // Finger codes 0..10 and impression codes 0..8 are the only ones passed on; anything
        // outside those ranges is withheld.
        hasFinger_ = h.finger >= 0 && h.finger <= 10;
        hasImpression_ = h.impression >= 0 && h.impression <= 8;
        hasSize_ = h.width >= 0 && h.width <= 0xFFFF && h.height >= 0 && h.height <= 0xFFFF;
        const int dpi = dy6t::readBackDpi(h.resolution);
        // The size is restated at 500 dpi only when the size fits in 16 bits and the header's
        // resolution reads back as 100..1000 dpi.
        if (hasSize_ && h.resolution > 0 && dpi >= 100 && dpi <= 1000) {
            width_ = dy6t::statedSide(width_, dpi);
            height_ = dy6t::statedSide(height_, dpi);
            // The engine's 8-byte native head, then its finger head with the
            // window's x0 and y0 (little-endian) at bytes 16 and 18, read
            // only from a template whose length holds them.
            const std::uint8_t* finger = native + sdkfmt::kNativeHeaderSize + kEngineNativeHead;
            // The template must span the SDK header, the 8-byte engine head and bytes 0..19 of the
            // finger head before bytes 16..19 are read.
            if (h.totalLength >= sdkfmt::kNativeHeaderSize + kEngineNativeHead + 20) {
                // Composes the x0 of the window little-endian; for example, bytes 0x2C and 0x01
                // give 300, which offsetAt500 then restates at 500 dpi.
                dx_ = dy6t::offsetAt500(finger[16] | finger[17] << 8, dpi);
                dy_ = dy6t::offsetAt500(finger[18] | finger[19] << 8, dpi);
            }
        }
    }
    // The returned pointers point into this object, so it must outlive the conversion call that
    // reads them.
    int* finger() { return hasFinger_ ? &finger_ : nullptr; }
    int* impression() { return hasImpression_ ? &impression_ : nullptr; }
    int* width() { return hasSize_ ? &width_ : nullptr; }
    int* height() { return hasSize_ ? &height_ : nullptr; }
    std::int64_t dx() const { return dx_; }
    std::int64_t dy() const { return dy_; }

private:
    static constexpr int kEngineNativeHead = 8;
    int finger_ = 0, impression_ = 0, width_ = 0, height_ = 0;
    std::int64_t dx_ = 0, dy_ = 0;
    bool hasFinger_ = false, hasImpression_ = false, hasSize_ = false;
};

// The engine's records that state an image's size: ISO 19794-2 and the two
// ANSI 378 records (101, 301 and 302).
bool statesImageSize(int engineType) {
    return engineType == DY6T_ISO_RECORD || engineType == DY6T_ANSI378 || engineType == DY6T_ANSI378_EXTENDED;
}

}  // namespace

// ---- CFingerBase --------------------------------------------------------------

namespace {

// Frees only templates the gallery copied itself; a stored reference stays the caller's. Resetting
// the pointer and flag makes a second release harmless.
void releaseBase(CFingerBase::Entry& e) {
    if (e.owned) delete[] e.tmpl;
    e.tmpl = nullptr;
    e.owned = 0;
}

}  // namespace

// Frees every owned copy before the gallery's vector is destroyed.
CFingerBase::~CFingerBase() { gallery_.clear(releaseBase); }

void CFingerBase::ClearGallery() { gallery_.clear(releaseBase); }

bool CFingerBase::RemoveKey(int key) {
    // The callback removes one pair through the virtual RemoveEntry, so each removal frees its
    // template the same way a single removal does.
    return gallery_.removeKey(key, [this](int k, int k2) { return RemoveEntry(k, k2); });
}

bool CFingerBase::RemoveEntry(int key, int key2) { return gallery_.removeEntry(key, key2, releaseBase); }

// The best index is reset first, so a result left over from an earlier probe is never reported.
float CFingerBase::MatchAll(const std::uint8_t* tmpl) {
    gallery_.best = -1;
    for (int i = 0; i < gallery_.count(); ++i) {
        Entry& e = gallery_.entries[i];
        // An inactive entry gets score 0 and is not offered to the gallery, so it cannot become
        // the best entry. With one inactive and one active entry, the result is the active entry's
        // score.
        if (!e.active) {
            e.score = 0;
            continue;
        }
        e.score = CompareTemplates(tmpl, e.tmpl);
        gallery_.offer(i);
    }
    // Returns -1 when no entry is active or the gallery is empty.
    return gallery_.best < 0 ? -1.0f : gallery_.entries[gallery_.best].score;
}

// The extraction buffer is allocated once, at the first call's TemplateBufferSize, and reused
// afterwards. Only the lastLength_ bytes that ExtractFromImage reports are copied, so out needs
// room for those bytes alone.
bool CFingerBase::ExtractToBuffer(const FingerImage& image, std::uint8_t* out, int flag) {
    if (image.width < 1 || image.height < 1 || !image.pixels || !out) return false;
    const int size = TemplateBufferSize();
    if (size < 1) return false;
    if (!extractionBuffer_) extractionBuffer_.reset(new std::uint8_t[static_cast<std::size_t>(size)]());
    if (!ExtractFromImage(image, extractionBuffer_.get(), flag)) return false;
    // Rejects a reported length of zero, or one larger than the buffer, before copying.
    if (lastLength_ < 1 || lastLength_ > size) return false;
    std::memcpy(out, extractionBuffer_.get(), static_cast<std::size_t>(lastLength_));
    return true;
}

bool CFingerBase::EnrolImageCopy(int key, int key2, const FingerImage& image, int active) {
    // A full gallery still accepts a pair that is already stored, because that pair is replaced
    // rather than added. A key or key2 of 0 is refused.
    if ((gallery_.full() && gallery_.find(key, key2) < 0) || key == 0 || key2 == 0) return false;
    const int size = TemplateBufferSize();
    if (size < 1) return false;
    std::unique_ptr<std::uint8_t[]> t(new std::uint8_t[static_cast<std::size_t>(size)]());
    // StoreTemplate copies the template (copy = true), so the temporary buffer can be freed when
    // this method returns.
    return ExtractToBuffer(image, t.get(), 0) && StoreTemplate(key, key2, t.get(), active, true);
}

bool CFingerBase::StoreTemplate(int key, int key2, std::uint8_t* tmpl, int active, bool copy) {
    if (!tmpl) return false;
    // An existing pair is overwritten in place; a new pair is appended as a default Entry, which
    // starts active with no template.
    int i = gallery_.find(key, key2);
    if (i < 0) {
        if (gallery_.full()) return false;
        gallery_.entries.push_back(Entry{});
        i = gallery_.count() - 1;
    }
    Entry& e = gallery_.entries[i];
    std::uint8_t* t = tmpl;
    // A copy takes Size() bytes of tmpl, so the caller's buffer must hold at least that many.
    if (copy) {
        const int size = Size();
        if (size < 1) return false;
        t = copyOf(tmpl, static_cast<std::size_t>(size), static_cast<std::size_t>(size));
    }
    // The old template is freed only when it is owned and differs from the new one, so storing the
    // same owned pointer again keeps it alive.
    if (e.owned && e.tmpl != t) delete[] e.tmpl;
    e.key = key;
    e.key2 = key2;
    e.tmpl = t;
    e.owned = copy ? 1 : 0;
    e.active = static_cast<std::int16_t>(active);
    return true;
}

// The flag only changes what MatchAll does later: an entry with flag 0 is skipped and given score
// 0.
bool CFingerBase::SetActive(int key, int key2, int flag) {
    const int i = gallery_.find(key, key2);
    if (i < 0) return false;
    gallery_.entries[i].active = static_cast<std::int16_t>(flag);
    return true;
}

// Returns -1 when extraction fails, and otherwise MatchAll's result.
float CFingerBase::MatchImage(const FingerImage& image) {
    const int size = TemplateBufferSize();
    if (size < 1) return -1.0f;
    std::unique_ptr<std::uint8_t[]> t(new std::uint8_t[static_cast<std::size_t>(size)]());
    return ExtractToBuffer(image, t.get(), 0) ? MatchAll(t.get()) : -1.0f;
}

// Returns the stored pointer itself, so an owned template stays valid only until its entry is
// replaced, removed or cleared.
std::uint8_t* CFingerBase::TemplateOf(int key, int key2) const {
    const int i = gallery_.find(key, key2);
    return i < 0 ? nullptr : gallery_.entries[i].tmpl;
}

// ---- CDactyra6Minutia -----------------------------------------------------------

CDactyra6Minutia::~CDactyra6Minutia() {
    // Closes every entry's engine and frees the owned copies before the shared engine is closed.
    ClearGallery();
    if (engine_) DY6T_LITEcloseSDK(&engine_);
}

// Starts the engine once and returns early afterwards. The native template length is learned by
// allocating a type-0 template and freeing it straight away.
bool CDactyra6Minutia::InitEngine() {
    if (engine_) return true;
    // The handle is reset on failure so the next call tries again instead of using a half-started
    // engine.
    if (DY6T_LITEinitSDK(&engine_) != 0 || !engine_) {
        engine_ = nullptr;
        return false;
    }
    void* block = nullptr;
    const int length = DY6T_LITEallocateTemplateFmt(engine_, &block, 0);
    DY6T_LITEfreeTemplate(engine_, &block);
    // A non-positive length closes the engine, so Size() reports 0 and every caller that checks
    // size < 1 refuses.
    if (length <= 0) {
        DY6T_LITEcloseSDK(&engine_);
        engine_ = nullptr;
        nativeLength_ = 0;
        return false;
    }
    nativeLength_ = length;
    return true;
}

// Returns the engine record's length plus the SDK header, or 0 when the engine cannot start.
int CDactyra6Minutia::Size() { return InitEngine() ? nativeLength_ + sdkfmt::kNativeHeaderSize : 0; }

int CDactyra6Minutia::NativeTemplateLength(const std::uint8_t* tmpl) {
    sdkfmt::SdkNativeHeader h;
    // The header's totalLength counts the header as well. A null or unreadable template gives 0,
    // which callers treat as invalid.
    return tmpl && sdkfmt::readNativeHeader(tmpl, sdkfmt::kNativeHeaderSize, &h) ? h.totalLength : 0;
}

// Besides freeing an owned copy, this closes the entry's engine, which is where the loaded
// reference lives.
void CDactyra6Minutia::release(OwnEntry& e) {
    if (e.owned) delete[] e.tmpl;
    e.tmpl = nullptr;
    e.owned = 0;
    if (e.engine) DY6T_LITEcloseSDK(&e.engine);
    e.engine = nullptr;
}

void CDactyra6Minutia::ClearGallery() {
    own_.clear([this](OwnEntry& e) { release(e); });
}

bool CDactyra6Minutia::RemoveKey(int key) {
    return own_.removeKey(key, [this](int k, int k2) { return RemoveEntry(k, k2); });
}

bool CDactyra6Minutia::RemoveEntry(int key, int key2) {
    return own_.removeEntry(key, key2, [this](OwnEntry& e) { release(e); });
}

bool CDactyra6Minutia::SetActive(int key, int key2, int flag) {
    const int i = own_.find(key, key2);
    if (i < 0) return false;
    own_.entries[i].active = static_cast<std::uint16_t>(flag);
    return true;
}

// Both templates are taken as native: the SDK header is skipped and type 0 is passed. context and
// matcher are engine outputs that are not used here.
float CDactyra6Minutia::CompareTemplates(const std::uint8_t* a, const std::uint8_t* b) {
    if (!a || !b || !InitEngine()) return -1.0f;
    int context = 0, matcher = 0;
    float score = 0;
    DY6T_LITEmatch(engine_, a + sdkfmt::kNativeHeaderSize, 0, b + sdkfmt::kNativeHeaderSize, 0, &context, &matcher,
                   &score);
    return score;
}

bool CDactyra6Minutia::ExtractFromImage(const FingerImage& image, std::uint8_t* out, int) {
    if (!out || !InitEngine()) return false;
    const int size = Size();
    // Zeroes Size() bytes, so out must hold Size() bytes even when the template produced is
    // shorter.
    std::memset(out, 0, static_cast<std::size_t>(size));
    int produced = 0;
    unsigned char quality = 0;
    // The engine writes its record directly after the SDK header, which is filled in afterwards
    // from the image arguments and the returned quality.
    if (DY6T_LITEprocess(engine_, image.pixels, image.width, image.height, image.resolution, image.finger,
                         image.impression, 0, out + sdkfmt::kNativeHeaderSize, &produced, &quality) != 0)
        return false;
    sdkfmt::SdkNativeHeader h;
    h.resolution = image.resolution;
    h.finger = image.finger;
    h.impression = image.impression;
    h.width = image.width;
    h.height = image.height;
    h.quality = quality;
    // Only the low 16 bits of produced are counted; for example, 600 record bytes give 600 plus
    // kNativeHeaderSize.
    h.totalLength = (produced & 0xFFFF) + sdkfmt::kNativeHeaderSize;
    if (h.totalLength > size) return false;
    sdkfmt::writeNativeHeader(h, out);
    // ExtractToBuffer copies exactly this many bytes.
    lastLength_ = h.totalLength;
    return true;
}

bool CDactyra6Minutia::EnrolImage(int key, int key2, const FingerImage& image) {
    // Uses the same admission rules as the base class: a new pair is refused when the gallery is
    // full, and key or key2 of 0 is refused.
    if ((own_.full() && own_.find(key, key2) < 0) || key == 0 || key2 == 0 || !InitEngine()) return false;
    std::unique_ptr<std::uint8_t[]> t(new std::uint8_t[static_cast<std::size_t>(Size())]());
    // Stores the template as native (format 0), active, and as an owned copy.
    return ExtractFromImage(image, t.get(), 0) && EnrolTemplate(key, key2, t.get(), 0, 1, true);
}

int CDactyra6Minutia::readableSize(int internalFormat) {
    // The bounds that checkSdkHead reads within: the native size, the container bound, or the
    // engine size for the format (plus the SDK head where the format has one).
    if (internalFormat == sdkfmt::kInternalNative) return Size();
    if (internalFormat == sdkfmt::kInternalContainer) return ContainerBound();
    return TemplateSize(internalFormat);
}

bool CDactyra6Minutia::EnrolTemplate(int key, int key2, const std::uint8_t* tmpl, int format, int active, bool copy) {
    const int existing = own_.find(key, key2);
    // A container cannot be enrolled directly and must first be unpacked with ContainerToNative.
    if ((own_.full() && existing < 0) || !tmpl || format == sdkfmt::kInternalContainer || !InitEngine()) return false;
    // Where the record the engine loads starts, and as what type.
    int offset = sdkfmt::kNativeHeaderSize;
    int type = 0;
    if (format == sdkfmt::kInternalNative) {
        const int length = NativeTemplateLength(tmpl);
        // A native template is checked only by its header's totalLength, which must lie between 1
        // and Size().
        if (length < 1 || length > Size()) return false;
    } else {
        type = sdkfmt::engineTypeOf(format);
        // checkSdkHead returns where the engine record starts past the SDK head, or a negative
        // value when the head does not check.
        offset = checkSdkHead(tmpl, static_cast<std::size_t>(readableSize(format)), format, nullptr);
        if (type == sdkfmt::kEngineInvalid || offset < 0) return false;
    }
    OwnEntry fresh;
    // A new pair is built in a local entry and appended only after loading succeeds; an existing
    // pair is updated in place.
    OwnEntry& e = existing >= 0 ? own_.entries[existing] : fresh;
    e.key = key;
    e.key2 = key2;
    e.active = static_cast<std::uint16_t>(active);
    std::uint8_t* stored = nullptr;
    bool owned = false;
    // Only native templates are kept as bytes. For any other format, stored stays null and only
    // the entry's engine holds the reference.
    if (format == sdkfmt::kInternalNative) {
        if (copy) {
            stored = copyOf(tmpl, static_cast<std::size_t>(NativeTemplateLength(tmpl)), static_cast<std::size_t>(Size()));
            owned = true;
        } else {
            stored = const_cast<std::uint8_t*>(tmpl);
        }
    }
    if (e.owned && e.tmpl != stored) delete[] e.tmpl;
    e.tmpl = stored;
    e.owned = owned ? 1 : 0;
    // An entry that is being replaced keeps its engine; a new entry gets a fresh instance.
    bool ok = e.engine || (DY6T_LITEinitSDK(&e.engine) == 0 && e.engine);
    if (!ok) e.engine = nullptr;
    ok = ok && DY6T_LITEloadTemplate(e.engine, static_cast<unsigned>(type), tmpl + offset) == 0;
    if (existing < 0) {
        // A failed new entry is released, which closes its engine and frees its copy, so nothing
        // is appended.
        if (!ok) {
            release(fresh);
            return false;
        }
        own_.entries.push_back(fresh);
    }
    return ok;
}

float CDactyra6Minutia::MatchGallery(const std::uint8_t* probe, int format) {
    if (!probe) return -1.0f;
    // A container probe returns 0 before the engine is even started.
    if (format == sdkfmt::kInternalContainer) return 0.0f;
    if (!InitEngine()) return -1.0f;
    own_.best = -1;
    int offset = sdkfmt::kNativeHeaderSize;
    int type = 0;
    if (format != sdkfmt::kInternalNative) {
        type = sdkfmt::engineTypeOf(format);
        offset = checkSdkHead(probe, static_cast<std::size_t>(readableSize(format)), format, nullptr);
        // A probe that cannot be read gives no score (never a score of 0).
        if (type == sdkfmt::kEngineInvalid || offset < 0) return -1.0f;
    }
    // Each active entry's own engine matches the probe. An engine error returns -1 immediately,
    // leaving the scores of entries already matched updated.
    for (int i = 0; i < own_.count(); ++i) {
        OwnEntry& e = own_.entries[i];
        if (!e.active) {
            e.score = 0;
            continue;
        }
        int context = 0, matcher = 0;
        float score = 0;
        if (DY6T_LITEmatchEx(e.engine, probe + offset, static_cast<unsigned>(type), &context, &matcher, &score) != 0)
            return -1.0f;
        e.score = score;
        own_.offer(i);
    }
    return own_.best < 0 ? -1.0f : own_.entries[own_.best].score;
}

// The probe is taken as native. Entries of the pair are matched whatever their active flag, and
// the first match becomes the best.
float CDactyra6Minutia::MatchKey(const std::uint8_t* probe, int key, int key2) {
    if (!probe || !InitEngine()) return -1.0f;
    own_.best = -1;
    for (int i = 0; i < own_.count(); ++i) {
        OwnEntry& e = own_.entries[i];
        if (e.key != key || e.key2 != key2) continue;
        int context = 0, matcher = 0;
        float score = 0;
        if (DY6T_LITEmatchEx(e.engine, probe + sdkfmt::kNativeHeaderSize, 0, &context, &matcher, &score) != 0)
            return -1.0f;
        e.score = score;
        if (own_.best < 0) own_.best = i;
    }
    return own_.best < 0 ? -1.0f : own_.entries[own_.best].score;
}

float CDactyra6Minutia::MatchImageKey(const FingerImage& image, int key, int key2) {
    const int size = TemplateBufferSize();
    if (size < 1) return -1.0f;
    std::unique_ptr<std::uint8_t[]> t(new std::uint8_t[static_cast<std::size_t>(size)]());
    // Returns -1 when extraction fails or when no entry has the pair.
    return ExtractToBuffer(image, t.get(), 0) ? MatchKey(t.get(), key, key2) : -1.0f;
}

int CDactyra6Minutia::CopyGallery(const CDactyra6Minutia* other) {
    // A null or empty source returns 0 and leaves this gallery untouched; any other source first
    // clears it.
    if (!other || other->own_.count() == 0) return 0;
    ClearGallery();
    if (!InitEngine()) return -1;
    for (const OwnEntry& from : other->own_.entries) {
        const int length = NativeTemplateLength(from.tmpl);
        // Every source entry must hold a readable native template within Size() bytes, otherwise
        // this gallery ends up cleared and -1 is returned.
        if (!from.tmpl || length < 1 || length > Size()) {
            ClearGallery();
            return -1;
        }
        OwnEntry e;
        e.key = from.key;
        e.key2 = from.key2;
        e.score = from.score;
        e.active = from.active;
        e.owned = from.owned;
        // Owned templates are copied into Size()-byte buffers; non-owned ones share the source's
        // pointer, so both galleries then refer to the same caller buffer.
        e.tmpl = from.owned ? copyOf(from.tmpl, static_cast<std::size_t>(length), static_cast<std::size_t>(Size()))
                            : from.tmpl;
        if (DY6T_LITEinitSDK(&e.engine) != 0 || !e.engine) {
            e.engine = nullptr;
            release(e);
            ClearGallery();
            return -1;
        }
        // A load failure returns the number of entries copied so far without adding this one.
        if (DY6T_LITEloadTemplate(e.engine, 0, e.tmpl + sdkfmt::kNativeHeaderSize) != 0) {
            release(e);
            return own_.count();
        }
        own_.entries.push_back(e);
    }
    return own_.count();
}

bool CDactyra6Minutia::SetSearchMode(int mode, int displacement, int angle) {
    if (!InitEngine()) return false;
    SearchParams p{};
    // Reads the current parameters and writes them all back, so any field not changed below keeps
    // its value.
    if (DY6T_LITEgetSearchParams(engine_, &p) != 0) return false;
    const auto d = static_cast<std::uint16_t>(displacement), a = static_cast<std::uint16_t>(angle);
    // Modes 0..2 set the speed; for example, mode 1 with displacement -1 and angle 30 sets speed
    // 1, keeps the displacement (65535 > 24) and sets angle 30.
    if (mode >= 0 && mode <= 2) p.speed = mode;
    // In mode 3, a displacement of 0xFFFF changes only the angle. If the angle is also 0xFFFF,
    // nothing is written and true is returned.
    if (mode == 3 && d == 0xFFFF) {
        if (a == 0xFFFF) return true;
        p.angle = static_cast<std::int16_t>(a);
    } else {
        if (d <= 24) p.displacement = static_cast<std::int16_t>(d);
        if (a <= 179) p.angle = static_cast<std::int16_t>(a);
    }
    return DY6T_LITEsetSearchParams(engine_, &p) == 0;
}

bool CDactyra6Minutia::WriteContainer(const std::uint8_t* native, const std::uint8_t* patternRecord,
                                      std::uint8_t* out) {
    if (!InitEngine()) return false;
    // writeContainer returns the bytes written, or a negative value on refusal, which leaves
    // lastLength_ unchanged.
    const int n = sdkfmt::writeContainer(native, patternRecord, Size(), out);
    if (n < 0) return false;
    lastLength_ = n;
    return true;
}

bool CDactyra6Minutia::ContainerToNative(const std::uint8_t* container, std::uint8_t* out) {
    if (!InitEngine()) return false;
    // The container is read within ContainerBound() bytes, and the native template it holds may be
    // at most Size() bytes.
    const int L = sdkfmt::containerToNative(container, static_cast<std::size_t>(ContainerBound()), Size(), out);
    if (L < 0) return false;
    lastLength_ = L;
    return true;
}

bool CDactyra6Minutia::ReadPatternRecord(const std::uint8_t* container, std::uint8_t* record) {
    return InitEngine() &&
           sdkfmt::readPatternRecord(container, static_cast<std::size_t>(ContainerBound()), Size(), record);
}

int CDactyra6Minutia::ContainerLength(const std::uint8_t* container) {
    if (!InitEngine()) return -1;
    return sdkfmt::containerLength(container, static_cast<std::size_t>(ContainerBound()), Size());
}

int CDactyra6Minutia::ContainerBound() {
    const int size = Size();
    // Returns 0 when the engine cannot start, and callers take that as no readable size.
    return size > 0 ? sdkfmt::containerBound(size) : 0;
}

int CDactyra6Minutia::TemplateSize(int internalFormat) {
    if (internalFormat == sdkfmt::kInternalNative) return Size();
    const int type = sdkfmt::engineTypeOf(internalFormat);
    if (type == sdkfmt::kEngineInvalid || !InitEngine()) return 0;
    // A null block asks the engine only for the size of a template of that type.
    const int size = DY6T_LITEallocateTemplateFmt(engine_, nullptr, static_cast<unsigned>(type));
    if (size <= 0) return 0;
    // Adds kSdkHeadSize when the format has a head row; for example, an engine size of 800 becomes
    // 800 plus kSdkHeadSize.
    return sdkfmt::headRowOf(internalFormat) >= 0 ? size + sdkfmt::kSdkHeadSize : size;
}

bool CDactyra6Minutia::ConvertTemplate(const std::uint8_t* src, int srcFormat, std::uint8_t* dst, int dstFormat,
                                       int* size) {
    if (!src || !dst) return false;
    // The two block formats are refused as a source.
    if (srcFormat == sdkfmt::kInternalPatternBlock || srcFormat == sdkfmt::kInternalNativeBlock) return false;
    const int dstType = sdkfmt::conversionTargetOf(dstFormat);
    int srcType = sdkfmt::engineTypeOf(srcFormat);
    const bool container = srcFormat == sdkfmt::kInternalContainer;
    // A container source passes even though engineTypeOf does not map it, because it is unpacked
    // to native first.
    if (dstType == sdkfmt::kEngineInvalid || (srcType == sdkfmt::kEngineInvalid && !container)) return false;
    if (!InitEngine()) return false;
    std::unique_ptr<std::uint8_t[]> native;
    const std::uint8_t* record = nullptr;
    // A native template's header holds what the host gave at extraction; the
    // engine's own records of the same image state it, so ours do too. A
    // standard record source states its own, which the engine keeps.
    FingerFields fields;
    if (container) {
        native.reset(new std::uint8_t[static_cast<std::size_t>(Size())]());
        // The unpacked native template then goes through the same path as a native source, with
        // type 0 and its header's fields.
        if (!ContainerToNative(src, native.get())) return false;
        record = native.get() + sdkfmt::kNativeHeaderSize;
        fields = FingerFields(native.get());
        srcType = 0;
    } else if (srcFormat == sdkfmt::kInternalNative) {
        const int length = NativeTemplateLength(src);
        if (length < 1 || length > Size()) return false;
        record = src + sdkfmt::kNativeHeaderSize;
        fields = FingerFields(src);
    } else {
        // A standard record is read past its checked head, and its fields stay unset so the engine
        // keeps the record's own values.
        const int head = checkSdkHead(src, static_cast<std::size_t>(readableSize(srcFormat)), srcFormat, nullptr);
        if (head < 0) return false;
        record = src + head;
    }
    // A native template's records that state the image's size are written
    // from its internal record moved onto the image (by no offset for an
    // image within the window: the same bytes as written straight).
    std::vector<std::uint8_t> internal;
    if (srcType == sdkfmt::kEngineNative && statesImageSize(dstType)) {
        // Sized by the engine's allocation for DY5C. A failed conversion or a failed move aborts
        // before dst is touched.
        internal.assign(std::size_t(DY6T_LITEallocateTemplateFmt(engine_, nullptr, DY6T_DY5C)), 0);
        int length = 0;
        if (DY6T_LITEconvertTemplate(record, DY6T_NATIVE, nullptr, nullptr, nullptr, nullptr, DY6T_DY5C, 0, 0,
                                     nullptr, nullptr, internal.data(), &length) != 0 ||
            !dy6t::moveRecordPositions(internal.data(), std::size_t(length), fields.dx(), fields.dy()))
            return false;
        record = internal.data();
        srcType = DY6T_DY5C;
    }
    const int row = sdkfmt::headRowOf(dstFormat);
    // A negative row means the destination format has no SDK head, so the record starts at offset
    // 0.
    const int headLength = row >= 0 ? sdkfmt::kSdkHeadSize : 0;
    // Made aside and copied whole: a refused conversion leaves the caller's
    // buffer as it found it, its head included.
    std::vector<std::uint8_t> made(
        std::size_t(headLength) + std::size_t(DY6T_LITEallocateTemplateFmt(engine_, nullptr, unsigned(dstType))));
    if (row >= 0) sdkfmt::writeSdkHead(row, 0, made.data());
    int written = 0;
    if (DY6T_LITEconvertTemplate(record, static_cast<unsigned>(srcType), fields.finger(), fields.impression(),
                                 fields.width(), fields.height(), static_cast<unsigned>(dstType), 0, 0, nullptr,
                                 nullptr, made.data() + headLength, &written) != 0)
        return false;
    // Copies only the record written plus the head; dst needs room for those bytes.
    std::memcpy(dst, made.data(), std::size_t(written + headLength));
    if (size) *size = written + headLength;
    lastLength_ = written + headLength;
    return true;
}

// ---- CNISTFingerPattern ---------------------------------------------------------

CNISTFingerPattern::CNISTFingerPattern() : classifier_(DY5C_FPClassifierCreate()) {
    // ExtractFromImage passes the classifier without checking it, so construction must not
    // complete without one.
    if (!classifier_) throw std::bad_alloc();
}

CNISTFingerPattern::~CNISTFingerPattern() {
    if (classifier_) DY5C_FPClassifierDestroy(classifier_);
}

float CNISTFingerPattern::CompareTemplates(const std::uint8_t* a, const std::uint8_t* b) {
    if (!a || !b) return -1.0f;
    std::uint8_t ca = 0, cb = 0;
    float fa = 0, fb = 0;
    sdkfmt::readPatternRecordFields(a, &ca, &fa);
    sdkfmt::readPatternRecordFields(b, &cb, &fb);
    // For example, classes 3 and 5 with confidences 0.95 and 0.5 give 10, because the second
    // confidence is below 0.9.
    return ca == cb || fa < 0.9f || fb < 0.9f ? 10.0f : 0.0f;
}

bool CNISTFingerPattern::ExtractFromImage(const FingerImage& image, std::uint8_t* out, int) {
    if (!out) return false;
    std::uint8_t cls = 0;
    float confidence = 0;
    if (!DY5C_FPClassify(classifier_, image.pixels, image.width, image.height, image.resolution, &cls, &confidence))
        return false;
    // The record written is kPatternRecordSize bytes long, and lastLength_ tells ExtractToBuffer
    // how many bytes to copy.
    sdkfmt::writePatternRecord(cls, confidence, out);
    lastLength_ = sdkfmt::kPatternRecordSize;
    return true;
}

// ---- CDactyraNistQuality --------------------------------------------------------

bool CDactyraNistQuality::Estimate(const std::uint8_t* pixels, int width, int height, int param, int* quality,
                                   float* value) {
    // With a null quality pointer, nothing is estimated and true is returned.
    if (!quality) return true;
    int q = 0;
    float v = 0;
    // When the library returns an error, both outputs are left as the caller passed them.
    if (DY5C_NistEstimateFinger(pixels, width, height, param, &q, &v) != 0) return false;
    *quality = q;
    if (value) *value = v;
    return true;
}

}  // namespace fingersdk
