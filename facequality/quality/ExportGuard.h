#pragma once
// The error-code convention of every exported operation that returns int:
// 0 success; an int thrown inside (the toolkit's -1, the argument codes 2 to 8)
// is returned as it is; any other exception becomes 0xffff.
namespace OMRA {

constexpr int kErrNoEvaluator = 2;
constexpr int kErrOutputNotNull = 3;
constexpr int kErrImageFields = 4;
constexpr int kErrEyes = 5;
constexpr int kErrOption = 6;
constexpr int kErrParameterRange = 7;
constexpr int kErrNoOutput = 8;
constexpr int kErrOther = 0xffff;

// The largest image any export takes, grey or colour: 2^26 pixels (8192 x 8192
// or any other shape of that many pixels). Within it every working image the
// library makes from the caller's (grey and float copies, padded copies) keeps
// its byte count inside int, and memory stays within a few gigabytes; beyond
// it the export returns 4 whatever the eyes, before anything is allocated.
constexpr long long kMaxImagePixels = 1LL << 26;

// The image fields every export checks first: pixels given, both sides and
// the channel count at least 1, and at most kMaxImagePixels pixels.
inline bool ImageFieldsUsable(const void* pixels, int width, int height, int channels) {
    return pixels != nullptr && width > 0 && height > 0 && channels > 0 &&
           static_cast<long long>(width) * height <= kMaxImagePixels;
}

// The same for the measuring exports, which read grey or interleaved RGB only.
inline bool MeasurableImageFields(const void* pixels, int width, int height, int channels) {
    return ImageFieldsUsable(pixels, width, height, channels) && (channels == 1 || channels == 3);
}

template <class F>
int GuardedExport(F&& body) noexcept {
    try {
        return body();
    } catch (int code) {
        return code;
    } catch (...) {
        return kErrOther;
    }
}

}  // namespace OMRA
