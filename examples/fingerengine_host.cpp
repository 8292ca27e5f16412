// Example host for libDactyra6T.so: loads the library as an application would and
// exercises its public interface.
//
//   fingerengine_host version
//   fingerengine_host match IMAGE1 IMAGE2 [DPI]
//       both images as grey bitmaps, native templates, the two matchers'
//       scores, the fused score and the decision
//   fingerengine_host iso IMAGE [DPI]
//       an ISO finger minutiae record of the image, converted to the internal
//       record and back, checked minutia by minutia and matched with itself
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Dactyra6T.h"
#include "host_common.h"
#include "imageio/imageio.h"

namespace {

// The fused score (DY6T_LITEmatch's score) at which two native templates of
// one finger are declared a match: 1 % of the impostor pairs of the four
// FVC2002 B sets (all against all) score as high (matcheval evaluate
// --images). Harder images give more false matches at the same threshold.
constexpr float kMatchThreshold = 23.28f;

// The status values Dactyra6T.h lists for every function, and those only
// DY6T_LITEinitSDK gives.
const host::Status kEngineCodes[] = {
    {DY6T_OK, "DY6T_OK", "success"},
    {DY6T_NO_MEMORY, "DY6T_NO_MEMORY", "no memory, or the caller's buffer is too small"},
    {DY6T_FAILED, "DY6T_FAILED", "processing, decoding, conversion or matching failed"},
    {DY6T_BAD_ARGUMENT, "DY6T_BAD_ARGUMENT", "null pointer, size or resolution not positive, bad type or header"},
    {DY6T_UNSUPPORTED, "DY6T_UNSUPPORTED", "template type not supported by this operation"},
    {DY6T_NO_INTEGRAL, "DY6T_NO_INTEGRAL", "the integral-list matcher is missing"},
    {DY6T_FLAT_IMAGE, "DY6T_FLAT_IMAGE", "the image is flat even after the background-noise retry"},
};
const host::Status kInitCodes[] = {
    {DY6T_BAD_ARGUMENT, "DY6T_BAD_ARGUMENT", "the handle pointer is null"},
    {DY6T_NO_MEMORY, "DY6T_NO_MEMORY", "no memory"},
    {2, nullptr, "the engine context could not be made"},
    {DY6T_FAILED, "DY6T_FAILED", "the matcher could not be made"},
};

std::string statusText(int status) { return host::describe(status, kEngineCodes); }

// Opens the engine; false, having said why, when it cannot.
bool initEngine(EngineHandle** h) {
    const int rc = DY6T_LITEinitSDK(h);
    if (rc != 0)
        std::fprintf(stderr, "fingerengine_host: DY6T_LITEinitSDK failed with status %s\n",
                     host::describe(rc, kInitCodes).c_str());
    return rc == 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: fingerengine_host version\n"
                 "       fingerengine_host match IMAGE1 IMAGE2 [DPI]\n"
                 "       fingerengine_host iso IMAGE [DPI]\n"
                 "DPI: the images' resolution, a whole number %d..%d (default 500)\n",
                 host::kMinDpi, host::kMaxDpi);
    return 2;
}

struct Engine {
    EngineHandle* h = nullptr;
    ~Engine() { DY6T_LITEcloseSDK(&h); }
};

struct Template {
    void* p = nullptr;
    int size = 0;
    explicit Template(unsigned type) { DY6T_LITEallocateTemplateFmt(nullptr, &p, type); }
    ~Template() { DY6T_LITEfreeTemplate(nullptr, &p); }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(p); }
};

bool readGrey(const char* path, imageio::Image* out) {
    try {
        *out = imageio::read(path, 1, host::kLibraryMaxPixels);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fingerengine_host: %s\n", e.what());
        return false;
    }
}

// Formats the image as a bitmap and extracts a native template from it.
bool nativeTemplate(Engine& e, const char* path, int dpi, Template* t, unsigned char* quality) {
    imageio::Image img;
    if (!readGrey(path, &img)) return false;
    std::vector<unsigned char> dib(std::size_t((img.width + 3) / 4 * 4) * img.height + 1064);
    int dibSize = static_cast<int>(dib.size());
    int rc = DY6T_LITEformatDIB(img.pixels.data(), img.width, img.height, dpi, &dibSize,
                                reinterpret_cast<GreyDib*>(dib.data()));
    if (rc == 0)
        rc = DY6TprocessDIB(e.h, reinterpret_cast<const GreyDib*>(dib.data()), img.width, img.height, dpi, 0, 0,
                            DY6T_NATIVE, t->p, &t->size, quality);
    if (rc != 0)
        std::fprintf(stderr, "fingerengine_host: %s: extraction failed with status %s\n", path, statusText(rc).c_str());
    return rc == 0;
}

int match(const char* a, const char* b, int dpi) {
    Engine e;
    if (!initEngine(&e.h)) return 1;
    Template ta(DY6T_NATIVE), tb(DY6T_NATIVE);
    unsigned char qa = 0, qb = 0;
    if (!nativeTemplate(e, a, dpi, &ta, &qa) || !nativeTemplate(e, b, dpi, &tb, &qb)) return 1;
    int context = 0, raw = 0;
    float fused = 0;
    const int rc = DY6T_LITEmatch(e.h, ta.p, DY6T_NATIVE, tb.p, DY6T_NATIVE, &context, &raw, &fused);
    if (rc != 0) {
        std::fprintf(stderr, "fingerengine_host: matching failed with status %s\n", statusText(rc).c_str());
        return 1;
    }
    std::printf("image quality (0..100): %s %d, %s %d\n", a, qa, b, qb);
    std::printf("context score (CCompar, 0..160): %d\n", context);
    std::printf("matcher score (neighbour matcher, raw, no upper bound): %d\n", raw);
    std::printf("fused score (raw / 150 + context score): %.2f\n", fused);
    std::printf("%s (threshold %.2f on the fused score: 1 %% false matches on the FVC2002 B images, more on harder "
                "ones)\n",
                fused >= kMatchThreshold ? "MATCH" : "NO MATCH", kMatchThreshold);
    return 0;
}

int be16(const unsigned char* p) { return p[0] << 8 | p[1]; }

// The minutiae of an ISO record: x, y (14 bits), type (2 bits) and angle byte.
struct IsoMinutia {
    int x, y, type, angle;
    bool operator==(const IsoMinutia& o) const { return x == o.x && y == o.y && type == o.type && angle == o.angle; }
};
std::vector<IsoMinutia> isoMinutiae(const Template& t) {
    std::vector<IsoMinutia> out;
    const unsigned char* r = t.bytes();
    const int count = r[27];
    for (int i = 0; i < count && 28 + 6 * (i + 1) <= t.size; ++i) {
        const unsigned char* m = r + 28 + 6 * i;
        out.push_back({be16(m) & 0x3FFF, be16(m + 2) & 0x3FFF, m[0] >> 6, m[4]});
    }
    return out;
}

int iso(const char* path, int dpi) {
    Engine e;
    if (!initEngine(&e.h)) return 1;
    imageio::Image img;
    if (!readGrey(path, &img)) return 1;
    Template record(DY6T_ISO_RECORD), internal(DY6T_DY5C), back(DY6T_ISO_RECORD);
    unsigned char quality = 0;
    int rc = DY6T_LITEprocess(e.h, img.pixels.data(), img.width, img.height, dpi, 1, 0, DY6T_ISO_RECORD, record.p,
                              &record.size, &quality);
    if (rc != 0) {
        std::fprintf(stderr, "fingerengine_host: %s: extraction failed with status %s\n", path, statusText(rc).c_str());
        return 1;
    }
    int finger = 1, impression = 0, width = 0, height = 0;
    rc = DY6T_LITEconvertTemplate(record.p, DY6T_ISO_RECORD, nullptr, nullptr, nullptr, nullptr, DY6T_DY5C, 0, 0,
                                  &width, &height, internal.p, &internal.size);
    if (rc == 0)
        rc = DY6T_LITEconvertTemplate(internal.p, DY6T_DY5C, &finger, &impression, &width, &height, DY6T_ISO_RECORD, 0,
                                      0, nullptr, nullptr, back.p, &back.size);
    if (rc != 0) {
        std::fprintf(stderr, "fingerengine_host: conversion failed with status %s\n", statusText(rc).c_str());
        return 1;
    }
    const std::vector<IsoMinutia> before = isoMinutiae(record), after = isoMinutiae(back);
    int same = 0;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) same += before[i] == after[i];
    std::printf("ISO record of %s: %d bytes, %zu minutiae, image %d x %d, quality %d\n", path, record.size,
                before.size(), width, height, quality);
    std::printf("internal record: %d bytes, %d minutiae\n", internal.size,
                internal.bytes()[18] | internal.bytes()[19] << 8);
    std::printf("ISO record again: %d bytes, %zu minutiae\n", back.size, after.size());
    std::printf("minutiae with position, type and direction unchanged: %d of %zu (%s)\n", same, before.size(),
                same == static_cast<int>(before.size()) && before.size() == after.size() ? "all unchanged"
                                                                                          : "CHANGED");
    int context = 0, raw = 0;
    float score = 0;
    rc = DY6T_LITEmatch(e.h, record.p, DY6T_ISO_RECORD, back.p, DY6T_ISO_RECORD, &context, &raw, &score);
    if (rc != 0) {
        std::fprintf(stderr, "fingerengine_host: matching failed with status %s\n", statusText(rc).c_str());
        return 1;
    }
    std::printf("round-tripped record against the original: matcher score %d, score %.2f (raw / 150 * 2)\n", raw,
                score);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "version") return host::reportLoaded("libDactyra6T.so", "Dactyra6T");
    // The resolution is the last argument when there is one.
    const bool isMatch = command == "match" && (argc == 4 || argc == 5);
    const bool isIso = command == "iso" && (argc == 3 || argc == 4);
    if (!isMatch && !isIso) return usage();
    int dpi = 500;
    if (argc == (isMatch ? 5 : 4) && !host::parseDpi("fingerengine_host", argv[argc - 1], dpi)) return usage();
    return isMatch ? match(argv[2], argv[3], dpi) : iso(argv[2], dpi);
}
