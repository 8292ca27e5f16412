/*
 * Implements the context behind the SDK exports. The context owns the extraction holder, the
 * finger-match holder, a result buffer and the error-text catalogue, and a magic value marks it as
 * live. Each export checks that value, clears the message and runs its holder. It then maps the
 * holder's code to a context code and sets the message text for that code. Search parameters come
 * from the settings key and are clamped, and the displacement is turned into pixels at 500 dpi. A
 * bitmap file is read without its file header into the caller's buffer and checked to be 8-bit
 * grey.
 */
#include "fingerengine/extraction/SdkContext.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "fingerengine/extraction/ExtractionHolder.h"
#include "fingerengine/extraction/FingerMatch.h"
#include "platform/error_text.h"
#include "platform/registry.h"

namespace dy6t {

namespace {

constexpr int kResultBufferBytes = 12288;
// 500 dpi is 500 / 0.0254 pixels per metre, which rounds to 19685.
constexpr std::int32_t kDefaultPixelsPerMetre = 19685;  // 500 dpi
constexpr int kFileHeaderBytes = 14;

std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Closes the file on every path out of the reader.
struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

// Holder codes with no entry here, such as a bad image count, become -1.
int mapExtractionCode(int code) {
    switch (code) {
        case 0: return 0;
        case -220: return kContextNullPointer;
        case -218: return 2002;
        case -216: return kContextFlatImage;
        case -214: return 2022;
        case -212: return 2020;
        case -210: return kContextNotGreyBitmap;
        case -208: return kContextUnexpected;
        case -204: return kContextNoMemory;
        default: return -1;
    }
}

// -412 and -410 both map to 12000.
int mapMatcherCode(int code) {
    switch (code) {
        case 0: return 0;
        case -422: return kContextNullPointer;
        case -418: return 12004;
        case -414: return 10002;
        case -412:
        case -410: return 12000;
        case -408: return kContextUnexpected;
        case -404: return kContextNoMemory;
        default: return -1;
    }
}

// A linear lookup; a code without an entry gives -1. Several codes share one message id.
int messageIdOf(int code) {
    static const int kMap[][2] = {
        {0, 102},     {1, 103},     {2, 113},     {6, 151},     {8, 115},     {10, 123},    {12, 117},
        {200, 144},   {1002, 105},  {1003, 114},  {1006, 120},  {1007, 121},  {1008, 152},  {1010, 134},
        {1012, 156},  {1014, 110},  {2000, 118},  {2002, 111},  {2020, 154},  {2022, 150},  {2024, 109},
        {10002, 119}, {12000, 122}, {12004, 122}, {22000, 137}, {22001, 138}, {22002, 148},
    };
    for (const auto& m : kMap)
        if (m[0] == code) return m[1];
    return -1;
}

SdkContext::~SdkContext() = default;

SdkContext* SdkContext::Create(int* code, FingerComparer* given) {
    // The comparer is owned from the first line, so it is deleted on every failure path.
    std::unique_ptr<FingerComparer> comparer(given);
    *code = kContextNoMemory;
    std::unique_ptr<SdkContext> c(new (std::nothrow) SdkContext);
    if (!c) return nullptr;
    try {
        c->extraction_ = std::make_unique<ExtractionHolder>();
        if (!comparer) {
            int created = 0;
            comparer = newComparComparer(&created);
            // *code stays kContextNoMemory on every null return, including when the built-in
            // comparer cannot be created.
            if (!comparer || created < 0) return nullptr;
        }
        c->fingers_ = std::make_unique<FingerMatchHolder>(std::move(comparer));
        c->resultBuffer_.reset(new std::uint8_t[kResultBufferBytes]);
        // The catalogue lies beside the library that holds this code.
        c->texts_ = platform::ErrorTextCatalogue::open(kErrorTextFileName, reinterpret_cast<const void*>(&messageIdOf));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The magic value is set only once every part exists. ReadRegistry's result is ignored, so a
    // missing settings key still yields a context with the defaults.
    c->magic_ = kContextMagic;
    c->ReadRegistry();
    *code = kContextOk;
    return c.release();
}

void SdkContext::Destroy(SdkContext** context) {
    // Only a valid context is destroyed. The caller's pointer is nulled, so a second Destroy
    // through the same variable does nothing.
    if (!context || !Valid(*context)) return;
    (*context)->magic_ = 0;
    delete *context;
    *context = nullptr;
}

bool SdkContext::Valid(const SdkContext* context) { return context && context->magic_ == kContextMagic; }

int SdkContext::SetMessage(int code) {
    // Codes 3 and 1000 leave the current message as it is.
    if (code == 3 || code == 1000) return 1;
    if (!texts_) {
        message_ = kNoMessageText;
        return 1;
    }
    // Returns 1 when the catalogue supplies the text; otherwise the message is cleared and 0 is
    // returned.
    if (texts_->text(messageIdOf(code), &message_, kMessageLength)) return 1;
    message_.clear();
    return 0;
}

void SdkContext::SetSensorAndTimeout(int sensor, int timeOut) {
    sensor_ = sensor;
    timeOut_ = timeOut < 0 ? -1 : timeOut;
}

int SdkContext::SetSearchParams(SdkContext* c, const SearchParameters* p) {
    if (!Valid(c)) return kContextInvalid;
    if (!p) return kContextNullPointer;
    // Unsigned comparisons: a negative angle or displacement counts as large.
    std::uint16_t angle = static_cast<std::uint16_t>(p->angle);
    std::uint16_t displacement = static_cast<std::uint16_t>(p->displacement);
    angle = angle > 180 ? 180 : (angle < 30 ? 30 : angle);
    displacement = displacement > 25 ? 25 : (displacement < 2 ? 2 : displacement);
    c->params_.angle = static_cast<std::int16_t>(angle);
    c->params_.displacement = static_cast<std::int16_t>(displacement);
    // The speed ends in 0..2, with 3 and above taken as 2.
    c->params_.speed = p->speed >= 3 ? 2 : (p->speed < 0 ? 0 : p->speed);
    // Millimetres at 500 dpi: a displacement of 10 gives trunc(5000 / 25.4) = 196 pixels.
    c->displacementPixels_ = static_cast<int>(std::trunc(displacement * 500 / 25.4));
    return kContextOk;
}

const SearchParameters* SdkContext::GetSearchParams(const SdkContext* c) {
    return Valid(c) ? &c->params_ : nullptr;
}

int SdkContext::ReadRegistry() {
    SetMessage(0);
    const SearchParameters fallback{180, 25, 0};
    // The fallback is applied first, so without the key the context keeps angle 180, displacement
    // 25 and speed 0. In that case sensor and time-out are not touched.
    SetSearchParams(this, &fallback);
    const auto key = platform::RegistryKey::openLocalMachine(kSettingsKey);
    if (!key) return kContextInvalid;
    const std::uint32_t angle = key->queryDword("angle").value_or(180);
    // When the key exists but the value is missing, the displacement defaults to 10 rather than
    // the fallback's 25.
    const std::uint32_t displacement = key->queryDword("displacement").value_or(10);
    const std::uint32_t speed = key->queryDword("searchSpeed").value_or(0);
    const std::uint32_t sensor = key->queryDword("sensorNumber").value_or(0);
    // A time-out read keeps its low 16 bits without sign; a missing one is -1.
    const auto timeOut = key->queryDword("timeOut");
    // Because the cast gives 0..65535, a stored 0xFFFFFFFF becomes 65535; only an absent value
    // gives -1.
    SetSensorAndTimeout(static_cast<std::int32_t>(sensor), timeOut ? static_cast<std::uint16_t>(*timeOut) : -1);
    // Values are cut to 16 bits before clamping: 70000 becomes 4464 and then clamps to 180.
    const SearchParameters read{static_cast<std::int16_t>(static_cast<std::uint16_t>(angle)),
                                static_cast<std::int16_t>(static_cast<std::uint16_t>(displacement)),
                                static_cast<std::int32_t>(speed)};
    SetSearchParams(this, &read);
    return kContextOk;
}

int SdkContext::Extract(SdkContext* c, const std::uint8_t* dib, std::size_t dibBytes, std::uint8_t* payload,
                        int* size, std::uint8_t* quality) {
    if (!Valid(c)) return kContextInvalid;
    c->SetMessage(0);
    int code;
    if (!dib || !payload || !size || !quality) {
        code = kContextNullPointer;
    } else {
        ImageInputEntry in{1, dib, dibBytes};
        ImageOutputEntry out{0, payload};
        try {
            code = mapExtractionCode(c->extraction_->run(1, &in, &out));
        } catch (...) {
            code = kContextUnexpected;
        }
        // Byte 14 of the payload is the finger head's quality byte, the same byte fillFingerSlots
        // reads. On failure, *size and *quality are left untouched.
        if (code == 0) {
            *size = static_cast<int>(get32(payload));
            *quality = payload[14];
        }
    }
    c->SetMessage(code);
    return code;
}

int SdkContext::LoadGallery(SdkContext* c, const std::uint8_t* payload) {
    if (!Valid(c)) return kContextInvalid;
    c->SetMessage(0);
    int code = kContextNullPointer;
    if (payload) {
        const FingerEntry entry{1, payload};
        try {
            code = mapMatcherCode(c->fingers_->loadGalleryFingers(1, &entry));
        } catch (...) {
            code = kContextUnexpected;
        }
    }
    c->SetMessage(code);
    return code;
}

int SdkContext::MatchProbe(SdkContext* c, const std::uint8_t* payload, std::uint8_t* score) {
    if (!Valid(c)) return kContextInvalid;
    c->SetMessage(0);
    int code = kContextNullPointer;
    if (payload && score) {
        const FingerEntry entry{1, payload};
        try {
            // With one finger, a budget of 1, low 0 and high 100, the fused score is just that
            // finger's score.
            code = mapMatcherCode(c->fingers_->matchFingers(c->params_.speed, 1, &entry,
                                                            static_cast<std::uint16_t>(c->params_.angle),
                                                            c->displacementPixels_, 0, 100, score, nullptr, 1));
        } catch (...) {
            code = kContextUnexpected;
        }
    }
    c->SetMessage(code);
    return code;
}

int SdkContext::MatchPair(SdkContext* c, const std::uint8_t* gallery, const std::uint8_t* probe,
                          std::uint8_t* score) {
    if (!Valid(c)) return kContextInvalid;
    c->SetMessage(0);
    if (!gallery || !probe || !score) {
        c->SetMessage(kContextNullPointer);
        return kContextNullPointer;
    }
    // The pair's gallery replaces whatever gallery the context held. A load failure returns at
    // once, and LoadGallery has already set its message.
    const int loaded = LoadGallery(c, gallery);
    if (loaded != 0) return loaded;
    return MatchProbe(c, probe, score);
}

int SdkContext::ReadBitmap(SdkContext* c, const char* path, unsigned* ioSize, std::uint8_t* out) {
    if (!Valid(c)) return kContextInvalid;
    c->SetMessage(0);
    int code;
    try {
        code = c->readBitmapFile(path, ioSize, out);
    } catch (...) {
        code = kContextUnexpected;
    }
    c->SetMessage(code);
    return code;
}

// On entry *ioSize is the buffer's capacity; on success it is the number of bytes after the
// 14-byte file header, which is skipped unread. A buffer that is too small leaves *ioSize
// unchanged.
int SdkContext::readBitmapFile(const char* path, unsigned* ioSize, std::uint8_t* out) {
    if (!out || !path || !ioSize) return kContextNullPointer;
    // Opening without blocking and taking only regular files keeps a pipe or
    // a device from stalling or feeding the reader.
    FileCloser file{::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) return kContextCannotOpen;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kContextFileFailed;
    const long long size = st.st_size;
    if (size < kFileHeaderBytes) return kContextFileFailed;
    const unsigned long long body = static_cast<unsigned long long>(size - kFileHeaderBytes);
    if (*ioSize < body) return kContextBufferTooSmall;
    *ioSize = static_cast<unsigned>(body);
    std::size_t done = 0;
    while (done < body) {
        // Reads by offset until done: EINTR is retried, and an early end of file fails the read.
        const ssize_t n = ::pread(file.fd, out + done, body - done, static_cast<off_t>(kFileHeaderBytes + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return kContextFileFailed;
        done += static_cast<std::size_t>(n);
    }
    // The header must describe an 8-bit, uncompressed, single-plane bitmap
    // whose palette and rows lie inside what was read.
    if (body < 40) return kContextNotGreyBitmap;
    const std::uint32_t headerSize = get32(out);
    const std::int32_t width = static_cast<std::int32_t>(get32(out + 4));
    const std::int32_t height = static_cast<std::int32_t>(get32(out + 8));
    const int planes = out[12] | out[13] << 8, bits = out[14] | out[15] << 8;
    // The 32-bit value at offset 16 is the compression field, which must be 0 (uncompressed).
    if (bits != 8 || get32(out + 16) != 0 || planes != 1) return kContextNotGreyBitmap;
    const unsigned long long stride = (static_cast<unsigned long long>(std::llabs(width)) + 3) / 4 * 4;
    const unsigned long long rows = static_cast<unsigned long long>(std::llabs(static_cast<long long>(height)));
    // The row check divides instead of multiplying, so a huge height cannot overflow. Example:
    // width 301 has a stride of 304.
    if (headerSize < 40 || headerSize > body || body - headerSize < 1024 ||
        (stride != 0 && rows > (body - headerSize - 1024) / stride))
        return kContextNotGreyBitmap;
    // A zero resolution in either axis is written as 500 dpi into the caller's buffer.
    if (get32(out + 24) == 0) put32(out + 24, kDefaultPixelsPerMetre);
    if (get32(out + 28) == 0) put32(out + 28, kDefaultPixelsPerMetre);
    return kContextOk;
}

}  // namespace dy6t
