#pragma once
// The finger classes the SDK exports work through: a template object with a
// keyed gallery (CFingerBase), its minutiae branch over the engine library
// (CDactyra6Minutia: one engine instance of its own and one per gallery
// entry), its pattern branch over the outside library's classifier
// (CNISTFingerPattern), and the quality estimate (CDactyraNistQuality).
//
// Operations report failure by false or the score -1 and throw nothing of
// their own; allocation failures surface as std::bad_alloc.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fingersdk/EngineBinding.h"
#include "fingersdk/FingerGallery.h"

namespace fingersdk {

class IMatchInterface {
public:
    virtual ~IMatchInterface() = default;
};
class ITemplateCreationInterface {
public:
    virtual ~ITemplateCreationInterface() = default;
};
class ITemplateVersionInterface {
public:
    virtual ~ITemplateVersionInterface() = default;
    virtual double Version() const = 0;
    virtual int Size() = 0;  // bytes of one template of this kind
    virtual int KindId() const = 0;
};

// The image arguments of an extraction.
struct FingerImage {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int resolution = 0;
    int finger = 0;
    int impression = 0;
};

class CFingerBase : public IMatchInterface, public ITemplateCreationInterface, public ITemplateVersionInterface {
public:
    struct Entry {
        int key = 0;
        int key2 = 0;
        std::uint8_t* tmpl = nullptr;
        float score = 0;
        std::int16_t active = 1;
        std::int16_t owned = 0;
    };

    CFingerBase() = default;
    ~CFingerBase() override;
    CFingerBase(const CFingerBase&) = delete;
    CFingerBase& operator=(const CFingerBase&) = delete;

    virtual bool StoreReference(int key, int key2, std::uint8_t* tmpl) { return StoreTemplate(key, key2, tmpl, 1, false); }
    virtual int CountKeys() const { return gallery_.countKeys(); }
    virtual int CountEntries() const { return gallery_.count(); }
    virtual int Capacity() const { return kGalleryCapacity; }
    virtual void ClearGallery();
    virtual bool RemoveKey(int key);
    virtual bool RemoveEntry(int key, int key2);
    virtual float MatchAll(const std::uint8_t* tmpl);
    virtual float BestScoreOfKey(int key) const { return gallery_.bestScoreOfKey(key); }
    virtual float ScoreOfEntry(int key, int key2) const { return gallery_.scoreOfEntry(key, key2); }
    virtual float IsBestOfKey(int key, int key2) const { return gallery_.isBestOfKey(key, key2); }
    virtual int BestKey() const { return gallery_.bestKey(); }
    virtual int BestKey2OfKey(int key) const { return gallery_.bestKey2OfKey(key); }
    virtual float CompareTemplates(const std::uint8_t* a, const std::uint8_t* b) = 0;
    virtual bool ExtractFromImage(const FingerImage& image, std::uint8_t* out, int flag) = 0;
    // Extracts into the object's extraction buffer and copies the template
    // produced (LastLength bytes) to out.
    virtual bool ExtractToBuffer(const FingerImage& image, std::uint8_t* out, int flag);
    virtual int TemplateBufferSize() { return Size(); }
    virtual bool EnrolImageCopy(int key, int key2, const FingerImage& image, int active);
    virtual bool EnrolImage(int key, int key2, const FingerImage& image) { return EnrolImageCopy(key, key2, image, 1); }
    virtual bool StoreTemplate(int key, int key2, std::uint8_t* tmpl, int active, bool copy);
    virtual bool SetActive(int key, int key2, int flag);
    virtual float MatchImage(const FingerImage& image);
    virtual std::uint8_t* TemplateOf(int key, int key2) const;
    virtual double ScoreDivisor() const { return 3.6; }

    int LastLength() const { return lastLength_; }

protected:
    FingerGallery<Entry> gallery_;
    std::unique_ptr<std::uint8_t[]> extractionBuffer_;
    int lastLength_ = 0;
};

class CFingerMinutiaBase : public CFingerBase {};
class CDactyraMinutiaInt : public CFingerMinutiaBase {};

class CDactyra6Minutia : public CDactyraMinutiaInt {
public:
    struct OwnEntry {
        int key = 0;
        int key2 = 0;
        std::uint8_t* tmpl = nullptr;  // null when only the entry's engine holds the reference
        float score = 0;
        EngineHandle* engine = nullptr;
        std::uint16_t active = 1;
        std::uint16_t owned = 0;
    };

    CDactyra6Minutia() = default;
    ~CDactyra6Minutia() override;

    double Version() const override { return 6.0; }
    int Size() override;
    int KindId() const override { return 22; }

    int CountKeys() const override { return own_.countKeys(); }
    int CountEntries() const override { return own_.count(); }
    void ClearGallery() override;
    bool RemoveKey(int key) override;
    bool RemoveEntry(int key, int key2) override;
    float MatchAll(const std::uint8_t* tmpl) override { return MatchGallery(tmpl, 0); }
    float BestScoreOfKey(int key) const override { return own_.bestScoreOfKey(key); }
    float ScoreOfEntry(int key, int key2) const override { return own_.scoreOfEntry(key, key2); }
    float IsBestOfKey(int key, int key2) const override { return own_.isBestOfKey(key, key2); }
    int BestKey() const override { return own_.bestKey(); }
    int BestKey2OfKey(int key) const override { return own_.bestKey2OfKey(key); }
    float CompareTemplates(const std::uint8_t* a, const std::uint8_t* b) override;
    bool ExtractFromImage(const FingerImage& image, std::uint8_t* out, int flag) override;
    bool EnrolImage(int key, int key2, const FingerImage& image) override;
    bool StoreTemplate(int key, int key2, std::uint8_t* tmpl, int active, bool copy) override {
        return EnrolTemplate(key, key2, tmpl, 0, active, copy);
    }
    bool SetActive(int key, int key2, int flag) override;

    // The container and the conversions (formats are internal codes).
    bool WriteContainer(const std::uint8_t* native, const std::uint8_t* patternRecord, std::uint8_t* out);
    bool ContainerToNative(const std::uint8_t* container, std::uint8_t* out);
    bool ReadPatternRecord(const std::uint8_t* container, std::uint8_t* record);
    int ContainerLength(const std::uint8_t* container);
    int ContainerBound();
    bool ConvertTemplate(const std::uint8_t* src, int srcFormat, std::uint8_t* dst, int dstFormat, int* size);
    int TemplateSize(int internalFormat);

    bool InitEngine();
    static int NativeTemplateLength(const std::uint8_t* tmpl);
    bool EnrolTemplate(int key, int key2, const std::uint8_t* tmpl, int format, int active, bool copy);
    bool EnrolNative(int key, int key2, const std::uint8_t* tmpl, int active, bool copy) {
        return EnrolTemplate(key, key2, tmpl, 0, active, copy);
    }
    // The best score of the active entries against the probe, -1 when there is
    // none or the probe cannot be used; 0 for a container probe.
    float MatchGallery(const std::uint8_t* probe, int format);
    float MatchKey(const std::uint8_t* probe, int key, int key2);
    float MatchImageKey(const FingerImage& image, int key, int key2);
    int CopyGallery(const CDactyra6Minutia* other);
    bool SetSearchMode(int mode, int displacement, int angle);

    EngineHandle* engine() const { return engine_; }

private:
    void release(OwnEntry& e);
    // Bytes a caller's template of the internal format may be read over.
    int readableSize(int internalFormat);

    FingerGallery<OwnEntry> own_;
    EngineHandle* engine_ = nullptr;
    int nativeLength_ = 0;
};

class CFingerPatternBase : public CFingerBase {};

class CNISTFingerPattern : public CFingerPatternBase {
public:
    CNISTFingerPattern();  // throws std::bad_alloc when the classifier cannot be made
    ~CNISTFingerPattern() override;

    double Version() const override { return 1.0; }
    int Size() override { return 5; }
    int KindId() const override { return 21; }

    // 10 when the classes agree or either confidence is below 0.9, else 0.
    float CompareTemplates(const std::uint8_t* a, const std::uint8_t* b) override;
    bool ExtractFromImage(const FingerImage& image, std::uint8_t* out, int flag) override;

private:
    void* classifier_ = nullptr;
};

class CFingerQualityBase {
public:
    virtual ~CFingerQualityBase() = default;
    virtual bool Estimate(const std::uint8_t* pixels, int width, int height, int param, int* quality,
                          float* value) = 0;
};

class CDactyraNistQuality : public CFingerQualityBase {
public:
    bool Estimate(const std::uint8_t* pixels, int width, int height, int param, int* quality, float* value) override;
};

}  // namespace fingersdk
