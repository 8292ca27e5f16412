// A tiny host of the installed SDK: calls what the libraries export, then
// checks that every library it expects was loaded from under PREFIX (argv[1]),
// never from a build tree. Built with SDK_ONLY it includes and links the
// fingerprint SDK layer alone, and the engine must still come along. Given a
// finger image (argv[2], an uncompressed 8-bit grey TIFF), it makes an image
// object of it with the installed header's functions, checks its quality,
// creates templates, verifies and releases the object, then makes, uses and
// releases objects of a small cut of it a few hundred times, holding no more
// memory at the end.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <string>
#include <vector>

#ifdef SDK_ONLY
#include "HvnDactyra6.h"
#else
#include "Dactyra6T.h"
#include "HvnDactyra6.h"
#include "HvnVEMLO.h"
#include "OMRAFaceQuality.h"
#endif
#include "host_common.h"  // the example hosts' helper, copied in beside this file

namespace {

// A little-endian baseline TIFF of 8-bit grey, uncompressed (as the FVC sets
// are stored); false for anything else.
bool readGreyTiff(const std::string& path, std::vector<std::uint8_t>* pixels, int* width, int* height) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u16 = [&](std::size_t at) { return at + 2 <= f.size() ? unsigned(f[at] | f[at + 1] << 8) : 0u; };
    const auto u32 = [&](std::size_t at) {
        return at + 4 <= f.size() ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16 : 0u;
    };
    if (f.size() < 8 || f[0] != 'I' || f[1] != 'I' || u16(2) != 42) return false;
    const std::size_t ifd = u32(4);
    std::uint32_t w = 0, h = 0, bits = 0, compression = 0, offsets = 0, offsetCount = 0, offsetType = 0;
    for (unsigned i = 0, n = u16(ifd); i < n; ++i) {
        const std::size_t e = ifd + 2 + 12 * std::size_t(i);
        const unsigned tag = u16(e), type = u16(e + 2);
        const std::uint32_t count = u32(e + 4), value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256) w = value;
        if (tag == 257) h = value;
        if (tag == 258) bits = value;
        if (tag == 259) compression = value;
        if (tag == 273) offsets = value, offsetCount = count, offsetType = type;
    }
    if (bits != 8 || compression != 1 || w == 0 || h == 0 || w > 4096 || h > 4096 || offsetCount == 0) return false;
    // Strips follow each other; their offsets sit in the entry or in a list.
    const std::size_t rowsPerStrip = (h + offsetCount - 1) / offsetCount;
    pixels->assign(std::size_t(w) * h, 0);
    for (std::uint32_t s = 0; s < offsetCount; ++s) {
        const std::size_t start = offsetCount == 1 ? offsets : (offsetType == 3 ? u16(offsets + 2 * s) : u32(offsets + 4 * s));
        const std::size_t first = s * rowsPerStrip, rows = std::min<std::size_t>(rowsPerStrip, h - first);
        if (start + rows * w > f.size()) return false;
        std::copy(f.begin() + std::ptrdiff_t(start), f.begin() + std::ptrdiff_t(start + rows * w),
                  pixels->begin() + std::ptrdiff_t(first * w));
    }
    *width = int(w);
    *height = int(h);
    return true;
}

bool ok(const char* what, SdkStatus s) {
    if (HVN_FAILED(s)) std::printf("%s failed: 0x%08X\n", what, unsigned(s));
    return !HVN_FAILED(s);
}

// Bytes the C library's allocator holds for the process right now.
std::size_t allocatedBytes() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// A host's day: objects of a small cut of the finger made, checked, turned
// into a template, verified against and released, over and over, must leave
// nothing behind.
bool cyclesHoldNoMemory(const std::vector<std::uint8_t>& grey, int width, int height, HvnHandle quality,
                        HvnHandle creator, HvnHandle verify) {
    const int W = std::min(128, width), H = std::min(128, height);
    std::vector<std::uint8_t> cut(std::size_t(W) * H);
    for (int y = 0; y < H; ++y)
        std::copy_n(grey.begin() + std::ptrdiff_t(std::size_t((height - H) / 2 + y) * width + (width - W) / 2), W,
                    cut.begin() + std::ptrdiff_t(std::size_t(y) * W));
    std::int32_t capacity = 0;
    if (!ok("size", HvnGetFingerTemplateSize(creator, HVN_FORMAT_ISO, &capacity))) return false;
    std::vector<std::uint8_t> iso(std::size_t(capacity > 0 ? capacity : 1));
    // Every tenth cycle also checks quality and verifies against the object:
    // each runs the extraction in an engine of its own, ten times the cost.
    const auto cycle = [&](bool full) {
        HvnHandle image = nullptr;
        std::int32_t level = 0, written = 0;
        float value = 0, score = 0;
        if (!ok("cut object", HvnCreateImageObject(&image, cut.data(), W, -H, 8, W, nullptr))) return false;
        const bool done =
            ok("cut template", HvnCreateFingerTemplate(creator, image, 500, 1, 1, HVN_FORMAT_ISO, iso.data(), &written)) &&
            (!full || (ok("cut quality", HvnCheckFingerQuality(quality, image, 500, &level, &value)) &&
                       ok("cut verify", HvnVerifyFinger(verify, HVN_FORMAT_ISO, iso.data(), image, 500, 1, 1, &score))));
        return ok("cut release", HvnReleaseImageObject(image)) && done;
    };
    // The warm-up takes the library's and the C library's one-time growth
    // (some 8 KB over the first hundred full cycles).
    const int warmUp = 400, cycles = 300;
    for (int i = 0; i < warmUp; ++i)
        if (!cycle(i % 10 == 0)) return false;
    const std::size_t before = allocatedBytes();
    for (int i = 0; i < cycles; ++i)
        if (!cycle(i % 10 == 0)) return false;
    const std::size_t after = allocatedBytes();
    const long long growth = static_cast<long long>(after) - static_cast<long long>(before);
    std::printf("%d cycles of a %d x %d cut: %lld bytes more held\n", cycles, W, H, growth);
    // An object's header left behind is some 48 bytes a cycle, its grey
    // image W x H; the C library's caches of freed blocks move the count by
    // up to some 2 KB.
    return growth < 4096;
}

// The fingerprint SDK on one image object made by the installed functions.
int fingerprintRound(const std::string& tiff) {
    std::vector<std::uint8_t> grey;
    int width = 0, height = 0;
    if (!readGreyTiff(tiff, &grey, &width, &height)) {
        std::printf("cannot read %s as an 8-bit grey TIFF\n", tiff.c_str());
        return 1;
    }
    HvnHandle image = nullptr, quality = nullptr, creator = nullptr, verify = nullptr;
    // Rows top-down, `width` bytes apart.
    if (!ok("image object", HvnCreateImageObject(&image, grey.data(), width, -height, 8, width, nullptr))) return 1;
    std::int32_t level = 0, size101 = 0, size401 = 0, written101 = 0, written401 = 0;
    float value = 0, score = 0;
    bool good = ok("quality handle", HvnCreateFingerQualityCheckHandle(&quality)) &&
                ok("quality", HvnCheckFingerQuality(quality, image, 500, &level, &value)) &&
                ok("creator handle", HvnCreateFingerTemplateCreatorHandle(&creator, 0)) &&
                ok("size", HvnGetFingerTemplateSize(creator, HVN_FORMAT_ISO, &size101)) &&
                ok("size", HvnGetFingerTemplateSize(creator, HVN_FORMAT_CONTAINER, &size401));
    std::vector<std::uint8_t> iso(std::size_t(size101 > 0 ? size101 : 1)), container(std::size_t(size401 > 0 ? size401 : 1));
    good = good &&
           ok("ISO template", HvnCreateFingerTemplate(creator, image, 500, 1, 1, HVN_FORMAT_ISO, iso.data(), &written101)) &&
           ok("container", HvnCreateFingerTemplate(creator, image, 500, 1, 1, HVN_FORMAT_CONTAINER, container.data(),
                                                  &written401)) &&
           ok("verify handle", HvnCreateVerifyFingerHandle(&verify, 0)) &&
           ok("verify", HvnVerifyFinger(verify, HVN_FORMAT_CONTAINER, container.data(), image, 500, 1, 1, &score));
    if (good) {
        std::printf("image %d x %d: quality level %d (%.0f), ISO record %d bytes, container %d bytes, "
                    "verified against itself: %.2f\n",
                    width, height, level, value, written101, written401, score);
        if (written101 < 28 || written401 < 82 || score <= 0) good = false;
    }
    good = ok("release", HvnReleaseImageObject(image)) && good;
    if (good) good = cyclesHoldNoMemory(grey, width, height, quality, creator, verify);
    if (verify) HvnDestroyVerifyFingerHandle(verify);
    if (creator) HvnDestroyFingerTemplateCreatorHandle(creator);
    if (quality) HvnDestroyFingerQualityCheckHandle(quality);
    return good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: host PREFIX [FINGER.tif]\n");
        return 2;
    }
    const std::string prefix = argv[1];
#ifdef SDK_ONLY
    const char* expected[] = {"libHvnDactyra6.so", "libDactyra6T.so"};
#else
    FaceQuality quality;
    std::printf("OMRAFaceQuality %s, %s\n", quality.GetVersion(), Halvern::VemloProductInfo::GetVersion());
    const char* expected[] = {"libOMRAFaceQuality.so", "libHvnVEMLO.so", "libDactyra6T.so", "libHvnDactyra6.so"};
#endif
    int status = 0;
    for (const char* name : expected) {
        const std::string path = host::loadedLibrary(name);
        if (path.empty()) {
            std::printf("%s: not loaded\n", name);
            status = 1;
        } else if (path.compare(0, prefix.size(), prefix) != 0) {
            std::printf("%s: loaded from %s, outside %s\n", name, path.c_str(), prefix.c_str());
            status = 1;
        } else {
            std::printf("%s: %s\n", name, path.c_str());
        }
    }
    if (argc == 3 && fingerprintRound(argv[2]) != 0) status = 1;
    return status;
}
