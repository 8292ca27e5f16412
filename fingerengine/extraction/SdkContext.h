#pragma once
// The context every engine handle owns: the search parameters (defaults from
// the settings store, clamped), the extraction holder, the finger-match
// holder with its CCompar, the bitmap file reader, the mapping of internal
// codes to context codes and the message text of the last operation.
//
// The entry points are static and take the context pointer, so that a null or
// foreign pointer is answered with kContextInvalid and never touched.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class ErrorTextCatalogue;
}

namespace dy6t {

class ExtractionHolder;
class FingerMatchHolder;
class FingerComparer;

constexpr std::uint32_t kContextMagic = 0x27845308;

// Context codes the context produces itself.
constexpr int kContextOk = 0;
constexpr int kContextUnexpected = 1;
constexpr int kContextNoMemory = 2;
constexpr int kContextInvalid = 6;
constexpr int kContextNullPointer = 8;
constexpr int kContextBufferTooSmall = 200;
constexpr int kContextNotGreyBitmap = 2000;
constexpr int kContextFlatImage = 2024;
constexpr int kContextCannotOpen = 22000;
constexpr int kContextFileFailed = 22002;

constexpr const char* kSettingsKey = "Software\\Pellor\\SDK";
constexpr const char* kErrorTextFileName = "PellorErr.msg";
constexpr const char* kNoMessageText = "Error Description Unavailable.";
constexpr std::size_t kMessageLength = 255;

// Angle in degrees, displacement in millimetres, speed 0..2 (8 bytes, the
// caller's layout).
struct SearchParameters {
    std::int16_t angle;
    std::int16_t displacement;
    std::int32_t speed;
};
static_assert(sizeof(SearchParameters) == 8, "search parameters are 8 bytes");

int mapExtractionCode(int code);
int mapMatcherCode(int code);
// Message identifier of a context code; -1 for codes without one.
int messageIdOf(int code);

class SdkContext {
public:
    ~SdkContext();

    // A new context, or null with *code = 2 when a part cannot be made. The
    // context takes `comparer` as its per-finger matcher; null makes the
    // CCompar holder.
    static SdkContext* Create(int* code, FingerComparer* comparer = nullptr);
    // Destroys a valid context and clears the caller's pointer.
    static void Destroy(SdkContext** context);
    static bool Valid(const SdkContext* context);

    static int Extract(SdkContext* c, const std::uint8_t* dib, std::size_t dibBytes, std::uint8_t* payload,
                       int* size, std::uint8_t* quality);
    static int LoadGallery(SdkContext* c, const std::uint8_t* payload);
    static int MatchProbe(SdkContext* c, const std::uint8_t* payload, std::uint8_t* score);
    static int MatchPair(SdkContext* c, const std::uint8_t* gallery, const std::uint8_t* probe, std::uint8_t* score);
    static int ReadBitmap(SdkContext* c, const char* path, unsigned* ioSize, std::uint8_t* out);
    static int SetSearchParams(SdkContext* c, const SearchParameters* p);
    static const SearchParameters* GetSearchParams(const SdkContext* c);

    int ReadRegistry();
    void SetSensorAndTimeout(int sensor, int timeOut);
    int SetMessage(int code);

    const std::string& message() const { return message_; }
    int displacementPixels() const { return displacementPixels_; }
    int sensorNumber() const { return sensor_; }
    int timeOut() const { return timeOut_; }
    ExtractionHolder& extraction() { return *extraction_; }
    FingerMatchHolder& fingers() { return *fingers_; }

private:
    SdkContext() = default;
    int readBitmapFile(const char* path, unsigned* ioSize, std::uint8_t* out);

    std::uint32_t magic_ = 0;
    SearchParameters params_{180, 10, 0};
    int displacementPixels_ = 196;
    std::unique_ptr<ExtractionHolder> extraction_;
    std::unique_ptr<FingerMatchHolder> fingers_;
    int sensor_ = 0;
    int timeOut_ = -1;
    std::string message_;
    std::unique_ptr<platform::ErrorTextCatalogue> texts_;
    std::unique_ptr<std::uint8_t[]> resultBuffer_;
};

// The per-finger matcher of the library, with the code of its creation.
std::unique_ptr<FingerComparer> newComparComparer(int* code);

}  // namespace dy6t
