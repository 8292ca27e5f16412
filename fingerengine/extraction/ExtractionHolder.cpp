#include "fingerengine/extraction/ExtractionHolder.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fingerengine/extraction/ByteCounts.h"
#include "fingerengine/extraction/EngineTemplate.h"
#include "fingerengine/extraction/stages/ByteLanes.h"

namespace dy6t {

namespace {

std::int32_t get32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                     std::uint32_t(p[3]) << 24);
}
int get16(const std::uint8_t* p) { return p[0] | p[1] << 8; }

}  // namespace

namespace {

// std::lround of a value in [0, 255): value - trunc(value) is exact there,
// so the half-way test is too.
inline int roundHalfAway(float value) {
    const int t = static_cast<int>(value);
    return value - static_cast<float>(t) >= 0.5f ? t + 1 : t;
}

}  // namespace

int roundResizedPixel(float value) {
    return value >= 255.0f ? 255 : (value <= 0.0f ? 0 : roundHalfAway(value));
}

namespace {

// Four destination pixels side by side. Each lane does the single-precision
// operations of one pixel in the same order, so the bytes are the same.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));
using Words8 = std::uint16_t __attribute__((vector_size(16)));

// Two neighbouring bytes, the first in the low half.
inline std::uint16_t pairAt(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Lanes 0..3 or 4..7 of 16-bit words as floats, each word widened by a zero
// word above it.
inline Floats4 lowHalfAsFloats(Words8 w) {
    return __builtin_convertvector(reinterpret_cast<Ints4>(__builtin_shufflevector(w, Words8{}, 0, 8, 1, 9, 2, 10, 3, 11)),
                                   Floats4);
}
inline Floats4 highHalfAsFloats(Words8 w) {
    return __builtin_convertvector(
        reinterpret_cast<Ints4>(__builtin_shufflevector(w, Words8{}, 4, 12, 5, 13, 6, 14, 7, 15)), Floats4);
}

// roundResizedPixel of four lanes, as bytes. The value lies far inside the
// 32-bit range, so its truncation t is exact and t + (value - t >= 0.5) is
// the rounding of a value in [0, 255); a lane outside that range rounds to a
// number outside 0..255 or to its end, and the saturating packs clamp it as
// roundResizedPixel does.
inline Bytes4 roundResizedPixels(Floats4 value) {
    const Ints4 t = __builtin_convertvector(value, Ints4);
    // Comparisons give -1 in the lanes where they hold.
    const Ints4 r = t - (value - __builtin_convertvector(t, Floats4) >= 0.5f);
#if defined(__SSE2__)
    const __m128i words = _mm_packs_epi32(reinterpret_cast<__m128i>(r), reinterpret_cast<__m128i>(r));
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    Bytes4 out;
    std::memcpy(&out, &bytes, sizeof out);
    return out;
#else
    const Ints4 high = r > 255, low = r < 0;
    return __builtin_convertvector(((r & ~high) | (255 & high)) & ~low, Bytes4);
#endif
}

// The cached columns of a resize and the two source rows and weights of one
// destination row.
struct ResizeRow {
    const int* c0s;
    const int* c1s;
    const float* dxs;
    const float* rests;
    const std::uint8_t* top;
    const std::uint8_t* bottom;
    float dy, restY;
    std::uint8_t* out;
};

// Four destination pixels from j on, from their four source pixels.
[[gnu::always_inline]] inline void resizeFour(const ResizeRow& r, int j, Floats4 topLeft, Floats4 topRight,
                                              Floats4 bottomLeft, Floats4 bottomRight) {
    Floats4 dx, rest;
    std::memcpy(&dx, r.dxs + j, sizeof dx);
    std::memcpy(&rest, r.rests + j, sizeof rest);
    const Floats4 value = topLeft * r.restY * rest + topRight * dx * r.restY + bottomLeft * r.dy * rest +
                          bottomRight * r.dy * dx;
    const Bytes4 bytes = roundResizedPixels(value);
    std::memcpy(r.out + j, &bytes, sizeof bytes);
}

// With a grey palette: a column pair is two neighbouring source pixels, read
// as one 16-bit word (the top row's four words, then the bottom's).
[[gnu::always_inline]] inline void resizeGreyFour(const ResizeRow& r, int j) {
    const int* a = r.c0s + j;
    const Words8 pairs = {pairAt(r.top + a[0]),    pairAt(r.top + a[1]),    pairAt(r.top + a[2]),
                          pairAt(r.top + a[3]),    pairAt(r.bottom + a[0]), pairAt(r.bottom + a[1]),
                          pairAt(r.bottom + a[2]), pairAt(r.bottom + a[3])};
    const Words8 left = pairs & 0xFF, right = pairs >> 8;
    resizeFour(r, j, lowHalfAsFloats(left), lowHalfAsFloats(right), highHalfAsFloats(left), highHalfAsFloats(right));
}

[[gnu::always_inline]] inline void resizeMappedFour(const ResizeRow& r, int j, const std::uint8_t* map) {
    const int* a = r.c0s + j;
    const int* b = r.c1s + j;
    const std::uint8_t* top = r.top;
    const std::uint8_t* bottom = r.bottom;
    const Ints4 topLeft = {map[top[a[0]]], map[top[a[1]]], map[top[a[2]]], map[top[a[3]]]};
    const Ints4 topRight = {map[top[b[0]]], map[top[b[1]]], map[top[b[2]]], map[top[b[3]]]};
    const Ints4 bottomLeft = {map[bottom[a[0]]], map[bottom[a[1]]], map[bottom[a[2]]], map[bottom[a[3]]]};
    const Ints4 bottomRight = {map[bottom[b[0]]], map[bottom[b[1]]], map[bottom[b[2]]], map[bottom[b[3]]]};
    resizeFour(r, j, __builtin_convertvector(topLeft, Floats4), __builtin_convertvector(topRight, Floats4),
               __builtin_convertvector(bottomLeft, Floats4), __builtin_convertvector(bottomRight, Floats4));
}

}  // namespace

void bilinearResize(int W, int H, const std::uint8_t* src, const std::uint8_t* map, float sx, float sy,
                    std::uint8_t* dst, int* outWidth, int* outHeight) {
    const int Wn = static_cast<int>(sx * static_cast<float>(W)) / 4 * 4;
    const int Hn = static_cast<int>(sy * static_cast<float>(H));
    *outWidth = Wn;
    *outHeight = Hn;
    // The source column pair and weights of each destination column are the
    // same on every row; one-row or one-column sources read their only row or
    // column twice.
    struct Column {
        int c0, c1;
        float dx, rest;  // rest = 1 - dx
    };
    auto column = [&](int j) {
        const float u = static_cast<float>(j) / sx;
        int c = static_cast<int>(u);
        if (c > W - 2) c = W - 2;
        if (c < 0) c = 0;
        const float dx = u - static_cast<float>(c);
        return Column{c < W ? c : W - 1, c + 1 < W ? c + 1 : W - 1, dx, 1 - dx};
    };
    // The cached columns, kept field by field for four at a time.
    constexpr int kColumns = 1024;
    alignas(16) int c0s[kColumns], c1s[kColumns];
    alignas(16) float dxs[kColumns], rests[kColumns];
    const bool cached = Wn - 1 <= kColumns;
    // With a grey palette and at least two source columns, the right pixel of
    // every column pair is the one after its left pixel (c0 <= W - 2).
    bool identity = W >= 2;
    for (int v = 0; v < 256 && identity; ++v) identity = map[v] == v;
    if (cached)
        for (int j = 0; j < Wn - 1; ++j) {
            const Column k = column(j);
            c0s[j] = k.c0;
            c1s[j] = k.c1;
            dxs[j] = k.dx;
            rests[j] = k.rest;
        }
    for (int i = 0; i < Hn; ++i) {
        const float v = static_cast<float>(i) / sy;
        int r = static_cast<int>(v);
        if (r > H - 2) r = H - 2;
        if (r < 0) r = 0;
        const float dy = v - static_cast<float>(r);
        const float restY = 1 - dy;
        const std::uint8_t* top = src + std::ptrdiff_t(r < H ? r : H - 1) * W;
        const std::uint8_t* bottom = src + std::ptrdiff_t(r + 1 < H ? r + 1 : H - 1) * W;
        std::uint8_t* row = dst + std::ptrdiff_t(i) * Wn;
        // Every destination pixel is a function of its own column, so a row
        // of four or more ends with its last four, some of them formed again.
        int j = 0;
        if (cached && Wn - 1 >= 4) {
            const ResizeRow rr{c0s, c1s, dxs, rests, top, bottom, dy, restY, row};
            const int last = Wn - 5;
            if (identity) {
                for (; j < last; j += 4) resizeGreyFour(rr, j);
                resizeGreyFour(rr, last);
            } else {
                for (; j < last; j += 4) resizeMappedFour(rr, j, map);
                resizeMappedFour(rr, last, map);
            }
            j = Wn - 1;
        }
        for (; j < Wn - 1; ++j) {
            const Column k = cached ? Column{c0s[j], c1s[j], dxs[j], rests[j]} : column(j);
            const float value = static_cast<float>(map[top[k.c0]]) * restY * k.rest +
                                static_cast<float>(map[top[k.c1]]) * k.dx * restY +
                                static_cast<float>(map[bottom[k.c0]]) * dy * k.rest +
                                static_cast<float>(map[bottom[k.c1]]) * dy * k.dx;
            // Upscaling past the last row extrapolates: clamp both ways.
            row[j] = static_cast<std::uint8_t>(roundResizedPixel(value));
        }
        if (Wn > 0) row[Wn - 1] = map[top[W - 1]];
    }
}

namespace {

// The noise generator: state s becomes s * kNoiseMultiplier + kNoiseIncrement
// (modulo 2^32) before each value, (s >> 16) & 0x7FFF.
constexpr std::uint32_t kNoiseSeed = 1101, kNoiseMultiplier = 214013u, kNoiseIncrement = 2531011u;

// k steps of the generator at once: s -> s * a + c.
struct NoiseJump {
    std::uint32_t a = 1, c = 0;
};
constexpr NoiseJump noiseJump(int k) {
    NoiseJump j;
    for (int i = 0; i < k; ++i) {
        j.a *= kNoiseMultiplier;
        j.c = j.c * kNoiseMultiplier + kNoiseIncrement;
    }
    return j;
}

using States4 = std::uint32_t __attribute__((vector_size(16)));
using Values8 = std::int16_t __attribute__((vector_size(16)));

// The two sets of four states as eight 16-bit values, each (s >> 16) & 0x7FFF.
inline Values8 noiseValues(States4 low, States4 high) {
    const States4 a = (low >> 16) & 0x7FFF, b = (high >> 16) & 0x7FFF;
#if defined(__SSE2__)
    return reinterpret_cast<Values8>(_mm_packs_epi32(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
#else
    return Values8{static_cast<std::int16_t>(a[0]), static_cast<std::int16_t>(a[1]), static_cast<std::int16_t>(a[2]),
                   static_cast<std::int16_t>(a[3]), static_cast<std::int16_t>(b[0]), static_cast<std::int16_t>(b[1]),
                   static_cast<std::int16_t>(b[2]), static_cast<std::int16_t>(b[3])};
#endif
}

// The noisy bytes of the first `count` pixels of value m, eight at a time
// (room for count rounded up to eight): the eight lanes hold eight
// consecutive states and jump eight steps each round.
void noisyValues(int m, std::int64_t count, std::uint8_t* out) {
    constexpr NoiseJump kEight = noiseJump(8);
    std::uint32_t first[8];
    std::uint32_t s = kNoiseSeed;
    for (std::uint32_t& state : first) state = s = s * kNoiseMultiplier + kNoiseIncrement;
    States4 low, high;
    std::memcpy(&low, first, sizeof low);
    std::memcpy(&high, first + 4, sizeof high);
    for (std::int64_t i = 0; i < count; i += 8) {
        const Values8 value = noiseValues(low, high);
        // value % 10 - 5 moves m; the byte range clamps it.
        Values8 v = static_cast<std::int16_t>(m - 5) + value % 10;
        v = v < 0 ? Values8{} : v;
        v = v > 255 ? Values8{} + 255 : v;
        lanes::storeNarrowed(out + i, v);
        low = low * kEight.a + kEight.c;
        high = high * kEight.a + kEight.c;
    }
}

}  // namespace

void addBackgroundNoise(std::uint8_t* pixels, int width, int height) {
    const std::int64_t n = std::int64_t(width) * height;
    PartialCountsOf<std::int64_t> counts;
    counts.addBytes(pixels, static_cast<std::size_t>(n));
    std::int64_t histogram[256];
    for (int v = 0; v < 256; ++v) histogram[v] = counts.total(v);
    int m = 0;
    for (int v = 1; v < 256; ++v)
        if (histogram[v] > histogram[m]) m = v;
    if (histogram[m] * 2 <= n) return;
    // The k-th pixel of value m takes the k-th noisy byte.
    std::vector<std::uint8_t> noise(static_cast<std::size_t>(histogram[m] + 8));
    noisyValues(m, histogram[m], noise.data());
    const std::uint8_t* next = noise.data();
    std::int64_t i = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time where all or none of them have the value.
    const __m128i mode = _mm_set1_epi8(static_cast<char>(m));
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        const int hits = _mm_movemask_epi8(_mm_cmpeq_epi8(block, mode));
        if (hits == 0) continue;
        if (hits == 0xFFFF) {
            std::memcpy(pixels + i, next, 16);
            next += 16;
            continue;
        }
        for (int k = 0; k < 16; ++k)
            if (pixels[i + k] == m) pixels[i + k] = *next++;
    }
#endif
    for (; i < n; ++i)
        if (pixels[i] == m) pixels[i] = *next++;
}

ExtractionHolder::ExtractionHolder()
    : engine_(new Codex), a_(new std::uint8_t[kHolderBufferBytes]), b_(new std::uint8_t[kHolderBufferBytes]) {}

int ExtractionHolder::run(int count, const ImageInputEntry* in, ImageOutputEntry* out) {
    if (count < 1 || count > 10) return kHolderBadImageCount;
    if (!in || !out) return kHolderNullEntry;
    for (int i = 0; i < count; ++i) {
        int result;
        try {
            result = runOne(in[i], out[i]);
        } catch (int code) {
            result = code;
        } catch (...) {
            result = kHolderUnexpected;
        }
        if (!keepPlanes) engine_->releaseAfterRun();
        if (result != 0) return result;
    }
    return 0;
}

int ExtractionHolder::intake(const ImageInputEntry& in) {
    dpiX_ = dpiY_ = 0;
    if (!in.dib) return kHolderNullEntry;
    if (in.dibBytes < kBitmapInfoHeaderBytes) return kHolderBadBitmap;
    const std::uint8_t* h = in.dib;
    const std::int64_t headerSize = get32(h);
    if (headerSize < 40 || headerSize > 124) return kHolderBadBitmap;
    const std::int32_t rawWidth = get32(h + 4), rawHeight = get32(h + 8);
    const int planes = get16(h + 12), bits = get16(h + 14);
    const std::int32_t compression = get32(h + 16), coloursUsed = get32(h + 32);
    if (rawWidth <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || bits != 8 || planes != 1 || compression != 0 ||
        (coloursUsed != 0 && coloursUsed != 256))
        return kHolderBadBitmap;
    const std::int64_t stride = (std::int64_t(rawWidth) + 3) / 4 * 4;
    const std::int64_t rows = rawHeight < 0 ? -std::int64_t(rawHeight) : rawHeight;
    const std::int64_t pixelBytes = stride * rows;
    if (std::uint64_t(headerSize) + 1024 + std::uint64_t(pixelBytes) > in.dibBytes) return kHolderBadBitmap;
    const std::uint8_t* palette = h + headerSize;
    const std::uint8_t* pixels = palette + 1024;

    // Palette: grey as it stands, else every index maps to its green.
    std::uint8_t map[256];
    for (int i = 0; i < 256; ++i) map[i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 256; ++i) {
        const std::uint8_t* e = palette + 4 * i;
        if (e[0] != i || e[1] != i || e[2] != i) {
            for (int k = 0; k < 256; ++k) map[k] = palette[4 * k + 1];
            break;
        }
    }

    const int dpiX = dpiOfPixelsPerMetre(get32(h + 24)), dpiY = dpiOfPixelsPerMetre(get32(h + 28));
    dpiX_ = dpiX;
    dpiY_ = dpiY;
    if (dpiX < 100 || dpiX > 1000 || dpiY < 100 || dpiY > 1000) return kHolderResolution;
    int width = 0, height = 0;
    std::uint8_t* current = nullptr;
    std::uint8_t* other = nullptr;
    if (dpiX >= 345 && dpiX <= 355 && dpiY >= 345 && dpiY <= 355) {
        if (stride > 1024 || rows > 1024) return kHolderTooLarge;
        for (std::int64_t i = 0; i < pixelBytes; ++i) a_[static_cast<std::size_t>(i)] = map[pixels[i]];
        width = static_cast<int>(stride);
        height = static_cast<int>(rows);
        current = a_.get();
        other = b_.get();
    } else {
        const float sx = 350.0f / static_cast<float>(dpiX), sy = 350.0f / static_cast<float>(dpiY);
        const std::int64_t tw = (static_cast<std::int64_t>(static_cast<float>(stride) * sx) + 3) / 4 * 4;
        const std::int64_t th = static_cast<std::int64_t>(static_cast<float>(rows) * sy);
        if (tw > 1024 || th > 1024) return kHolderTooLarge;
        bilinearResize(static_cast<int>(stride), static_cast<int>(rows), pixels, map, sx, sy, b_.get(), &width,
                       &height);
        current = b_.get();
        other = a_.get();
    }
    if (engine_->writeSwitch) {
        engine_->imageWidth500 = sideAt500(stride, dpiX);
        engine_->imageHeight500 = sideAt500(rows, dpiY);
    }
    if (rawHeight > 0) {
        for (int y = 0; y < height; ++y)
            std::memcpy(other + std::ptrdiff_t(y) * width, current + std::ptrdiff_t(height - 1 - y) * width,
                        static_cast<std::size_t>(width));
        std::swap(current, other);
    }
    current_ = current;
    width_ = width;
    height_ = height;
    return 0;
}

int ExtractionHolder::runOne(const ImageInputEntry& in, ImageOutputEntry& out) {
    int result = intake(in);
    if (result != 0) return result;
    Codex& e = *engine_;
    RunRequest request;
    request.fingerCode = static_cast<std::uint8_t>(in.fingerCode);
    request.width = static_cast<std::uint16_t>(width_);
    request.height = static_cast<std::uint16_t>(height_);
    request.pixels = current_;
    request.integritySum = integritySum(current_, width_, height_);
    result = e.run(&request, nullptr);
    if (result == kRunImageFlat) {
        addBackgroundNoise(current_, width_, height_);
        request.integritySum = integritySum(current_, width_, height_);
        result = e.run(&request, nullptr);
        if (result == kRunImageFlat) return kHolderFlat;
    }
    if (result != 0) return kHolderRunFailed;
    e.singularPointCore(1);
    e.featureCore();
    if (!e.writeSwitch) return 0;
    int size = 0;
    const int measured = e.measureTemplate(&size);
    if (measured < 0) return measured;
    if (size > kMaxPayloadTemplate) return kHolderTemplateTooLarge;
    if (!out.payload) return kHolderNullEntry;
    const int written = e.writeTemplate(out.payload + kNativeFingerHeadBytes);
    if (written < 0) return written;
    writeNativeFingerHead(out.payload, size, e.minutiae, e.minutiaCount, e.templateHead[head::kImageQuality]);
    out.fingerCode = in.fingerCode;
    return 0;
}

}  // namespace dy6t
